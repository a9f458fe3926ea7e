// Starting, finding and forgetting the watches of listed queues.
#include "QueueWatches.h"

#include <vector>

namespace cupslayer {

QueueWatches& QueueWatches::Instance() {
  static QueueWatches watches;
  return watches;
}

QueueWatches::~QueueWatches() {
  std::map<Key, std::shared_ptr<QueueWatch>> ending;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    ending.swap(m_watches);
  }
  // An open printer may still hold its watch; every watch is stopped here all the same, so no thread of
  // the layer outlives the program's statics.
  for (auto& entry : ending) entry.second->Stop();
}

std::shared_ptr<QueueWatch> QueueWatches::Watch(const ServerAddress& server, const std::string& printerName) {
  std::vector<std::shared_ptr<QueueWatch>> ended;  // released outside the lock
  std::lock_guard<std::mutex> lock(m_mutex);
  for (auto it = m_watches.begin(); it != m_watches.end();) {
    if (it->second->Ended()) {
      ended.push_back(std::move(it->second));
      it = m_watches.erase(it);
    } else {
      ++it;
    }
  }
  std::shared_ptr<QueueWatch>& watch = m_watches[Key{server.host, server.port, server.user, printerName}];
  if (!watch) watch = std::make_shared<QueueWatch>(server, printerName);
  return watch;
}

std::size_t QueueWatches::Count() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_watches.size();
}

bool WaitForQueueAnswer(const std::string& printerName, std::chrono::milliseconds limit) {
  return QueueWatches::Instance()
      .Watch(CurrentServerAddress(), printerName)
      ->WaitForFirstAnswer(std::chrono::steady_clock::now() + limit);
}

}  // namespace cupslayer
