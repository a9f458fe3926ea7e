// The page counts of queued jobs that the layer counted itself, kept so no job's documents are fetched
// twice. A job is known by its server (host, port and user: what one user may count, another may not),
// id and creation time, so a new job that reuses an id (a server started afresh) is counted anew. Counts no
// listing has asked for in a while (the job left its queue, or the queue is no longer listed) are forgotten
// once there are many, so memory follows what is listed.
#pragma once

#include "CupsConnection.h"
#include "Limits.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>

namespace cupslayer {

struct CountedJobKey {
  ServerAddress server;
  int jobId = 0;
  long long createdAt = 0;
  std::uint64_t identity = 0;  // the job's UUID, hashed (JobFacts)

  bool operator<(const CountedJobKey& other) const {
    return std::tie(server.host, server.port, server.user, jobId, createdAt, identity) <
           std::tie(other.server.host, other.server.port, other.server.user, other.jobId, other.createdAt,
                    other.identity);
  }
  bool operator==(const CountedJobKey& other) const {
    return server == other.server && jobId == other.jobId && createdAt == other.createdAt && identity == other.identity;
  }
};

class PageCountCache {
 public:
  using Clock = std::chrono::steady_clock;
  using Now = std::function<Clock::time_point()>;

  // A job whose fetch failed (the server lost) is tried again in later listings, this many times in all.
  static constexpr int kMostAttempts = limits::kMostCountAttempts;

  // The layer's own, on the steady clock.
  static PageCountCache& Instance();

  // A cache of its own that reads the time from now (tests), forgetting as the layer's does once it
  // holds manyJobs.
  explicit PageCountCache(Now now, std::size_t manyJobs = limits::kManyCountedJobs);

  // The count kept for the job: its pages, or 0 for a job whose pages cannot be counted; std::nullopt
  // for a job still to be counted. Marks the job as asked for now.
  std::optional<long> Find(const CountedJobKey& key) const;

  // The job's count is known (0: it cannot be counted); it is never fetched again.
  void Keep(const CountedJobKey& key, long pages);

  // A fetch of the job's documents failed; after kMostAttempts the job counts as uncountable. How many
  // attempts the job has had.
  int Unfinished(const CountedJobKey& key);

  // How many jobs it holds.
  std::size_t Size() const;

  // How many documents were fetched; for tests.
  std::size_t DocumentsFetched() const;
  void NoteDocumentFetched();

 private:
  struct Entry {
    long pages = 0;
    int attempts = 0;
    bool known = false;
    mutable Clock::time_point askedAt{};
  };
  Entry& EntryFor(const CountedJobKey& key);

  Now m_now;
  std::size_t m_manyJobs;
  mutable std::mutex m_mutex;
  std::map<CountedJobKey, Entry> m_entries;
  std::size_t m_forgetAbove;
  std::size_t m_documentsFetched = 0;
};

}  // namespace cupslayer
