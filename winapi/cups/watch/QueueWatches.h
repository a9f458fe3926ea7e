// The queues being listed, each kept current by its own watch. A queue is watched from its first listing
// until it has not been listed for a while; the program's end stops every watch and cancels what it
// subscribed.
#pragma once

#include "QueueWatch.h"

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

  // The watch of this queue on this server, started now if there is none (or the last one ended).
  std::shared_ptr<QueueWatch> Watch(const ServerAddress& server, const std::string& printerName);

  // How many queues are watched; for tests and benchmarks.
  std::size_t Count() const;

 private:
  QueueWatches() = default;
  using Key = std::tuple<std::string, int, std::string, std::string>;  // host, port, user, queue

  mutable std::mutex m_mutex;
  std::map<Key, std::shared_ptr<QueueWatch>> m_watches;
};

// Starts watching the queue on the calling thread's server, if nobody does yet, and waits until its first
// answer is in; false when the limit passed first or the server was lost. For tests and benchmarks.
bool WaitForQueueAnswer(const std::string& printerName, std::chrono::milliseconds limit);

}  // namespace cupslayer
