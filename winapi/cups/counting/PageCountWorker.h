// The layer's page counter: worker threads that fetch the documents of queued jobs whose pages the server
// does not give, count them in sandboxes of their own and keep the counts. The listings never wait for it:
// they ask for a job to be counted and show its pages once the count is in.
#pragma once

#include "CupsConnection.h"
#include "JobDetailsQuery.h"
#include "PageCountCache.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <tuple>
#include <vector>

namespace cupslayer {

struct CountRequest {
  CountedJobKey key;
  std::string printerName;
  // Which listing asked last (a larger number: later): the queue on screen is the one listed last, and its
  // jobs are counted first.
  std::uint64_t listing = 0;
};

// How costly a document format is to count, cheapest first: a PDF is read in milliseconds, text goes
// through one filter, PostScript may need interpreting, images are rasterised.
int CountCostOf(const std::string& documentFormat);

class PageCountWorker {
 public:
  static PageCountWorker& Instance();
  ~PageCountWorker();

  // A new listing number for Request (later listings get larger ones).
  static std::uint64_t NextListing();

  // Asks for the job to be counted, unless it already waits or is being counted (then it only moves up to
  // this listing's place). Returns at once.
  void Request(CountRequest request);

  // Waits until no job waits to be counted or is being counted; false when the limit passed first.
  bool WaitUntilIdle(std::chrono::milliseconds limit);

  // How many counts run side by side: the processors the program may run on, as many as the machine's
  // memory holds at limits::kCountMemoryShare each.
  static unsigned Workers();

 private:
  // One job on its way: first its details are looked up (a cheap request), which tell its format and so
  // its place in the line; then its documents are fetched and counted.
  struct Waiting {
    CountRequest request;
    std::optional<JobDetails> details;
    int cost = 0;
    std::uint64_t arrival = 0;
  };
  // A waiting job's place in the line, first first: jobs whose details are still to be looked up, then the
  // jobs of the latest listing, the cheapest formats, the earliest asked.
  using Place = std::tuple<int, std::uint64_t, int, std::uint64_t>;
  static Place PlaceOf(const Waiting& waiting);
  // The PPD of a queue, shared by the workers.
  struct Driver {
    std::string ppd;  // empty for a raw queue
    std::chrono::steady_clock::time_point fetchedAt{};
  };
  class Worker;
  friend class Worker;

  PageCountWorker() = default;
  void StartWorkers();
  bool Take(Waiting& next);

  void Enter(Waiting waiting);
  void Put(Waiting waiting);
  void Done(const CountedJobKey& key);
  std::optional<Driver> KeptDriver(const ServerAddress& server, const std::string& printer);
  void KeepDriver(const ServerAddress& server, const std::string& printer, const Driver& driver);

  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::map<Place, Waiting> m_line;
  // Every job waiting or being counted, with its place in the line while it waits.
  std::map<CountedJobKey, std::optional<Place>> m_pending;
  // Jobs listed again while a worker had them (looking up their details): the latest listing, which they
  // take when put back in the line, so that a job on screen never falls behind the jobs listed with it.
  std::map<CountedJobKey, std::uint64_t> m_listedWhileWorked;
  std::uint64_t m_arrivals = 0;
  std::atomic<bool> m_stopping{false};
  std::vector<std::thread> m_threads;
  std::map<std::tuple<std::string, int, std::string, std::string>, Driver> m_drivers;
};

}  // namespace cupslayer
