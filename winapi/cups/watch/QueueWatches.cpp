// Starting, finding and forgetting the watches of listed queues.
#include "QueueWatches.h"

#include "CupsLayerTesting.h"

#include <algorithm>
#include <iterator>
#include <utility>

namespace cupslayer {

QueueWatches& QueueWatches::Instance() {
  static QueueWatches watches;
  return watches;
}

QueueWatches::~QueueWatches() {
  // An open printer may still hold its watch; every watch is stopped here all the same, so no thread of
  // the layer outlives the program's statics.
  std::lock_guard<std::mutex> lock(m_mutex);
  for (auto& entry : m_watches) entry.second->Stop();
  for (auto& watch : m_ending) watch->Stop();
}

std::shared_ptr<QueueWatch> QueueWatches::Watch(const ServerAddress& server, const std::string& printerName) {
  std::list<std::shared_ptr<QueueWatch>> finished;  // released outside the lock
  std::lock_guard<std::mutex> lock(m_mutex);
  for (auto it = m_watches.begin(); it != m_watches.end();) {
    if (it->second->Ended()) m_ending.push_back(std::move(it->second));
    it = it->second ? std::next(it) : m_watches.erase(it);  // a watch moved to the ending ones leaves its entry
  }
  const auto done =
      std::stable_partition(m_ending.begin(), m_ending.end(), [](const auto& w) { return !w->Finished(); });
  finished.splice(finished.end(), m_ending, done, m_ending.end());
  std::shared_ptr<QueueWatch>& watch = m_watches[Key{server.host, server.port, server.user, printerName}];
  // Acquire marks it listed under the watch's own lock, so it cannot decide to end between here and the
  // caller's first wait.
  if (watch && !watch->Acquire()) m_ending.push_back(std::move(watch));
  if (!watch) watch = std::make_shared<QueueWatch>(server, printerName, m_spans);
  return watch;
}

std::size_t QueueWatches::Count() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_watches.size();
}

WatchSpans QueueWatches::SwapSpans(WatchSpans spans) {
  std::lock_guard<std::mutex> lock(m_mutex);
  std::swap(spans, m_spans);
  return spans;
}

bool WaitForQueueAnswer(const std::string& printerName, std::chrono::milliseconds limit) {
  return QueueWatches::Instance()
      .Watch(CurrentServerAddress(), printerName)
      ->WaitForFirstAnswer(std::chrono::steady_clock::now() + limit);
}

}  // namespace cupslayer
