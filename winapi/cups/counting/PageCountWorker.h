// The layer's page counter: threads that fetch the documents of queued jobs whose pages the server does not
// give, count them in sandboxes of their own and keep the counts. The listings never wait for it: they ask
// for a job to be counted and show its pages once the count is in.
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
#include <set>
#include <thread>
#include <tuple>
#include <vector>

namespace cupslayer {

struct CountRequest {
  CountedJobKey key;
  std::string printerName;
  std::uint64_t listing = 0;  // which listing asked last (larger: later); the queue listed last goes first
};

class PageCountWorker {
 public:
  static PageCountWorker& Instance();
  ~PageCountWorker();

  // Asks for the job to be counted, unless it waits or is being counted already (then it only moves up to
  // this listing's place). Returns at once.
  void Request(CountRequest request);

  // Waits until no job waits or is being counted; false when the limit passed first.
  bool WaitUntilIdle(std::chrono::milliseconds limit);

  // How many counts run at once: the processors the program may run on, as many as the machine's memory
  // holds at limits::kCountMemoryShare each. Twice as many threads fetch, so that the next documents are in
  // memory when a count ends.
  static unsigned Workers();

 private:
  // A job on its way: first its details (a cheap request: its format, and so its place), then its documents.
  struct Waiting {
    CountRequest request;
    std::optional<JobDetails> details;
    int cost = 0;
    std::uint64_t arrival = 0;
  };
  // First first: jobs whose details are still to be looked up, then the latest listing's, the cheapest
  // formats, the earliest asked.
  using Place = std::tuple<int, std::uint64_t, int, std::uint64_t>;
  static Place PlaceOf(const Waiting& waiting);
  struct Driver {  // a queue's PPD (empty for a raw queue), shared by the threads
    std::string ppd;
    std::chrono::steady_clock::time_point fetchedAt{};
  };
  class Worker;
  // A job's claim on the count slots: while its document is fetched no dearer job takes a slot before it;
  // from its first count on it holds one for the rest of the job.
  enum class Claim { kNone, kFetching, kHolding };

  PageCountWorker() = default;
  bool Take(Waiting& next);
  void Enter(Waiting waiting);
  void Put(Waiting waiting);
  void LookedUp(bool countsAtOnce);
  bool TakeSlot(int cost, Claim& claim);
  void Done(const CountedJobKey& key, int cost, Claim claim);

  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::map<Place, Waiting> m_line;
  // Every job waiting (with its place) or being worked on (with the latest listing that asked meanwhile,
  // taken when it is put back, so that a job on screen never falls behind the jobs listed with it).
  struct Pending {
    std::optional<Place> place;
    std::uint64_t listedMeanwhile = 0;
  };
  std::map<CountedJobKey, Pending> m_pending;
  std::uint64_t m_arrivals = 0;
  int m_lookingUp = 0;            // details being looked up: until they are in, no dearer count starts
  std::multiset<int> m_fetching;  // the formats of jobs fetched for a count: none dearer goes before them
  unsigned m_counting = 0;
  unsigned m_slots = 0;
  std::atomic<bool> m_stopping{false};
  std::vector<std::thread> m_threads;
  std::map<std::tuple<std::string, int, std::string, std::string>, Driver> m_drivers;
};

}  // namespace cupslayer
