// The kept page counts.
#include "PageCountCache.h"

#include <algorithm>

namespace cupslayer {

PageCountCache& PageCountCache::Instance() {
  // Never destroyed: the layer's threads may still use it while the program's statics go away.
  static PageCountCache& cache = *new PageCountCache([] { return Clock::now(); });
  return cache;
}

PageCountCache::PageCountCache(Now now, std::size_t manyJobs)
    : m_now(std::move(now)), m_manyJobs(manyJobs), m_forgetAbove(manyJobs) {}

std::optional<long> PageCountCache::Find(const CountedJobKey& key) const {
  std::lock_guard<std::mutex> lock(m_mutex);
  const auto found = m_entries.find(key);
  if (found == m_entries.end()) return std::nullopt;
  found->second.askedAt = m_now();
  return found->second.pages;
}

// The job's entry, made now if there is none; first forgetting the counts nobody asked for lately when
// there are many.
PageCountCache::Entry& PageCountCache::EntryFor(const CountedJobKey& key) {
  const Clock::time_point now = m_now();
  if (m_entries.size() >= m_forgetAbove && m_entries.find(key) == m_entries.end()) {
    const Clock::time_point before = now - limits::kForgetCountsAfter;
    for (auto it = m_entries.begin(); it != m_entries.end();)
      it = it->second.askedAt < before ? m_entries.erase(it) : ++it;
    // Many jobs still listed: look again only when the table has grown by as much once more.
    m_forgetAbove = std::max(m_manyJobs, 2 * m_entries.size());
  }
  auto [entry, made] = m_entries.try_emplace(key);
  if (made) entry->second.askedAt = now;
  return entry->second;
}

void PageCountCache::Keep(const CountedJobKey& key, long pages) {
  std::lock_guard<std::mutex> lock(m_mutex);
  EntryFor(key).pages = pages;
}

int PageCountCache::Unfinished(const CountedJobKey& key) {
  std::lock_guard<std::mutex> lock(m_mutex);
  Entry& entry = EntryFor(key);
  if (!entry.pages && ++entry.attempts >= kMostAttempts) entry.pages = 0;
  return entry.attempts;
}

std::size_t PageCountCache::Size() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_entries.size();
}

}  // namespace cupslayer
