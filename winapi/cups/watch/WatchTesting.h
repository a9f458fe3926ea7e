// Test hooks of the watches, kept out of the layer's own headers: shorter spans for the watches a test starts.
#pragma once

#include "QueueWatches.h"
#include "WatchSpans.h"

namespace cupslayer::testing {

// Gives the watches started while it lives these spans (the running ones keep theirs).
class ScopedWatchSpans {
 public:
  explicit ScopedWatchSpans(const WatchSpans& spans) : m_before(QueueWatches::Instance().SwapSpans(spans)) {}
  ~ScopedWatchSpans() { QueueWatches::Instance().SwapSpans(m_before); }
  ScopedWatchSpans(const ScopedWatchSpans&) = delete;
  ScopedWatchSpans& operator=(const ScopedWatchSpans&) = delete;

 private:
  WatchSpans m_before;
};

}  // namespace cupslayer::testing
