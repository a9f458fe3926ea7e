// The queues being listed, each kept current by its own watch until it has not been listed for a while; an
// open never gets a watch that is ending. The program's end stops every watch.
#pragma once

#include "QueueWatch.h"
#include "WatchSpans.h"

#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <tuple>

namespace cupslayer {

class QueueWatches {
 public:
  static QueueWatches& Instance();
  ~QueueWatches();

  // The live watch of this queue on this server, marked as listed; started now if there is none, or the
  // last one is ending.
  std::shared_ptr<QueueWatch> Watch(const ServerAddress& server, const std::string& printerName);

  // How many queues are watched; for tests and benchmarks.
  std::size_t Count() const;

  // Gives the watches started from now on these spans (WatchTesting.h); returns the ones before.
  WatchSpans SwapSpans(WatchSpans spans);

 private:
  QueueWatches() = default;
  using Key = std::tuple<std::string, int, std::string, std::string>;  // host, port, user, queue

  mutable std::mutex m_mutex;
  std::map<Key, std::shared_ptr<QueueWatch>> m_watches;
  // Watches that are ending, kept until their thread is done so that no open waits for their teardown.
  std::list<std::shared_ptr<QueueWatch>> m_ending;
  WatchSpans m_spans;
};

}  // namespace cupslayer
