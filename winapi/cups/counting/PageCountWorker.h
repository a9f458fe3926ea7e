// The layer's page counter: a worker thread that fetches the documents of queued jobs whose pages the
// server does not give, counts them in a sandboxed child process and keeps the counts. The listings never
// wait for it: they ask for a job to be counted and show its pages once the count is in.
#pragma once

#include "CupsConnection.h"
#include "PageCountCache.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>

namespace cupslayer {

struct CountRequest {
  CountedJobKey key;
  ServerAddress server;
  std::string printerName;
};

class PageCountWorker {
 public:
  static PageCountWorker& Instance();
  ~PageCountWorker();

  // Asks for the job to be counted, unless it already waits or is being counted. Returns at once.
  void Request(CountRequest request);

  // Waits until no job waits to be counted or is being counted; false when the limit passed first.
  bool WaitUntilIdle(std::chrono::milliseconds limit);

 private:
  PageCountWorker() = default;
  void Run();
  void Count(const CountRequest& request);
  CupsConnection* ConnectionTo(const ServerAddress& server);

  struct Driver {
    bool known = false;  // the server answered: it has a PPD for the queue, or none (a raw queue)
    std::string ppd;     // empty for a raw queue
    std::chrono::steady_clock::time_point fetchedAt{};
  };
  enum class DriverResult { Known, NoAnswer };
  DriverResult DriverOf(CupsConnection& connection, const CountRequest& request, Driver& driver);

  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::deque<CountRequest> m_waiting;
  std::set<CountedJobKey> m_pending;  // waiting or being counted
  std::atomic<bool> m_stopping{false};
  std::thread m_thread;

  // Only the worker thread touches these.
  std::optional<CupsConnection> m_connection;
  ServerAddress m_connectedTo;
  std::map<std::pair<std::string, std::string>, Driver> m_drivers;
};

// Waits until every page count asked for so far is in; false when the limit passed first. For tests.
bool WaitForPageCounts(std::chrono::milliseconds limit);

}  // namespace cupslayer
