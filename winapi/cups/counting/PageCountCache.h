// The page counts the layer made, kept so no job's documents are fetched twice. A job is known by its server
// (host, port and user: what one user may count, another may not), id, creation time and UUID, so a new job
// that reuses an id is counted anew. Counts no listing asked for in a while are forgotten once there are many.
#pragma once

#include "CupsConnection.h"
#include "Limits.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <tuple>

namespace cupslayer {

struct CountedJobKey {
  ServerAddress server;
  int jobId = 0;
  long long createdAt = 0;
  std::uint64_t identity = 0;  // the job's UUID, hashed (JobFacts)

  auto Tied() const { return std::tie(server.host, server.port, server.user, jobId, createdAt, identity); }
  bool operator<(const CountedJobKey& other) const { return Tied() < other.Tied(); }
};

class PageCountCache {
 public:
  using Clock = std::chrono::steady_clock;
  using Now = std::function<Clock::time_point()>;

  static constexpr int kMostAttempts = limits::kMostCountAttempts;

  static PageCountCache& Instance();  // the layer's own, on the steady clock
  // One on the clock now (tests), forgetting once it holds manyJobs.
  explicit PageCountCache(Now now, std::size_t manyJobs = limits::kManyCountedJobs);

  // The job's pages, 0 when they cannot be counted, std::nullopt while not counted; marks it asked for now.
  std::optional<long> Find(const CountedJobKey& key) const;

  void Keep(const CountedJobKey& key, long pages);

  // A fetch of the job's documents failed: its attempts so far; after kMostAttempts it is kept as 0.
  int Unfinished(const CountedJobKey& key);

  std::size_t Size() const;
  std::size_t DocumentsFetched() const { return m_documentsFetched; }  // for tests
  void NoteDocumentFetched() { ++m_documentsFetched; }

 private:
  struct Entry {
    std::optional<long> pages;
    int attempts = 0;
    Clock::time_point askedAt{};
  };
  Entry& EntryFor(const CountedJobKey& key);

  Now m_now;
  std::size_t m_manyJobs;
  mutable std::mutex m_mutex;
  mutable std::map<CountedJobKey, Entry> m_entries;
  std::size_t m_forgetAbove;
  std::atomic<std::size_t> m_documentsFetched{0};
};

}  // namespace cupslayer
