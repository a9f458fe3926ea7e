// The page counts of queued jobs that the layer counted itself, kept so no job's documents are fetched
// twice. A job is known by its server, id and creation time, so a new job that reuses an id (a server
// started afresh) is counted anew. Counts no listing has asked for in a while (the job left its queue,
// or the queue is no longer listed) are forgotten once there are many, so memory follows what is listed.
#pragma once

#include <chrono>
#include <cstddef>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>

namespace cupslayer {

struct CountedJobKey {
  std::string server;
  int jobId = 0;
  long long createdAt = 0;

  bool operator<(const CountedJobKey& other) const {
    return std::tie(server, jobId, createdAt) < std::tie(other.server, other.jobId, other.createdAt);
  }
};

class PageCountCache {
 public:
  // A job whose fetch ran out of time is tried again in later listings, this many times in all.
  static constexpr int kMostAttempts = 3;
  // Beyond this many jobs, counts not asked for in the last kForgetAfter are forgotten.
  static constexpr std::size_t kManyJobs = 50000;
  static constexpr std::chrono::minutes kForgetAfter{10};

  static PageCountCache& Instance();

  // The count kept for the job: its pages, or 0 for a job whose pages cannot be counted; std::nullopt
  // for a job still to be counted.
  std::optional<long> Find(const CountedJobKey& key) const;

  // The job's count is known (0: it cannot be counted); it is never fetched again.
  void Keep(const CountedJobKey& key, long pages);

  // A fetch of the job's documents ran out of time; after kMostAttempts the job counts as uncountable.
  // How many attempts the job has had.
  int Unfinished(const CountedJobKey& key);

  // How many documents were fetched; for tests.
  std::size_t DocumentsFetched() const;
  void NoteDocumentFetched();

 private:
  using Clock = std::chrono::steady_clock;
  struct Entry {
    long pages = 0;
    int attempts = 0;
    bool known = false;
    mutable Clock::time_point askedAt = Clock::now();
  };
  Entry& EntryFor(const CountedJobKey& key);

  mutable std::mutex m_mutex;
  std::map<CountedJobKey, Entry> m_entries;
  std::size_t m_forgetAbove = kManyJobs;
  std::size_t m_documentsFetched = 0;
};

}  // namespace cupslayer
