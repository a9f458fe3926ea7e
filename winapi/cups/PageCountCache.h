// The page counts of queued jobs that the layer counted itself, kept for the life of the process so no
// job's documents are fetched twice. A job is known by its server, id and creation time, so a new job that
// reuses an id (a server started afresh) is counted anew.
#pragma once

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

  static PageCountCache& Instance();

  // The count kept for the job: its pages, or 0 for a job whose pages cannot be counted; std::nullopt
  // for a job still to be counted.
  std::optional<long> Find(const CountedJobKey& key) const;

  // The job's count is known (0: it cannot be counted); it is never fetched again.
  void Keep(const CountedJobKey& key, long pages);

  // A fetch of the job's documents ran out of time; after kMostAttempts the job counts as uncountable.
  void Unfinished(const CountedJobKey& key);

  // How many jobs were counted or given up, and how many documents were fetched; for tests and benchmarks.
  std::size_t KnownJobs() const;
  std::size_t DocumentsFetched() const;
  void NoteDocumentFetched();
  void Clear();

 private:
  struct Entry {
    long pages = 0;
    int attempts = 0;
    bool known = false;
  };

  mutable std::mutex m_mutex;
  std::map<CountedJobKey, Entry> m_entries;
  std::size_t m_knownJobs = 0;
  std::size_t m_documentsFetched = 0;
};

}  // namespace cupslayer
