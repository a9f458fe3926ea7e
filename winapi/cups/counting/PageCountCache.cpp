// The kept page counts.
#include "PageCountCache.h"

#include <algorithm>

namespace cupslayer {

PageCountCache& PageCountCache::Instance() {
  // Never destroyed: the layer's threads may still use it while the program's statics go away.
  static PageCountCache& cache = *new PageCountCache;
  return cache;
}

std::optional<long> PageCountCache::Find(const CountedJobKey& key) const {
  std::lock_guard<std::mutex> lock(m_mutex);
  auto found = m_entries.find(key);
  if (found == m_entries.end()) return std::nullopt;
  found->second.askedAt = Clock::now();
  if (!found->second.known) return std::nullopt;
  return found->second.pages;
}

// The job's entry, made now if there is none; first forgetting the counts nobody asked for lately when
// there are many.
PageCountCache::Entry& PageCountCache::EntryFor(const CountedJobKey& key) {
  if (m_entries.size() >= m_forgetAbove) {
    const Clock::time_point before = Clock::now() - kForgetAfter;
    for (auto it = m_entries.begin(); it != m_entries.end();) {
      if (it->second.askedAt < before) {
        it = m_entries.erase(it);
      } else {
        ++it;
      }
    }
    // Many jobs still listed: look again only when the table has grown by as much once more.
    m_forgetAbove = std::max(kManyJobs, 2 * m_entries.size());
  }
  return m_entries[key];
}

void PageCountCache::Keep(const CountedJobKey& key, long pages) {
  std::lock_guard<std::mutex> lock(m_mutex);
  Entry& entry = EntryFor(key);
  entry.pages = pages;
  entry.known = true;
}

int PageCountCache::Unfinished(const CountedJobKey& key) {
  std::lock_guard<std::mutex> lock(m_mutex);
  Entry& entry = EntryFor(key);
  if (entry.known) return entry.attempts;
  if (++entry.attempts >= kMostAttempts) {
    entry.pages = 0;
    entry.known = true;
  }
  return entry.attempts;
}

std::size_t PageCountCache::DocumentsFetched() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_documentsFetched;
}

void PageCountCache::NoteDocumentFetched() {
  std::lock_guard<std::mutex> lock(m_mutex);
  ++m_documentsFetched;
}

}  // namespace cupslayer
