// The kept page counts.
#include "PageCountCache.h"

namespace cupslayer {

// Keeps an entry per job key in a map, with one mutex guarding the entries and both counters. An
// entry starts unknown, gathers failed attempts through Unfinished, and becomes known there or in
// Keep; only Clear undoes that.
PageCountCache& PageCountCache::Instance() {
  // Never destroyed: the layer's threads may still use it while the program's statics go away.
  static PageCountCache& cache = *new PageCountCache;
  return cache;
}

std::optional<long> PageCountCache::Find(const CountedJobKey& key) const {
  std::lock_guard<std::mutex> lock(m_mutex);
  auto found = m_entries.find(key);
  // An entry that has only failed attempts so far reads as missing, so the caller tries again.
  if (found == m_entries.end() || !found->second.known) return std::nullopt;
  return found->second.pages;
}

void PageCountCache::Keep(const CountedJobKey& key, long pages) {
  std::lock_guard<std::mutex> lock(m_mutex);
  Entry& entry = m_entries[key];
  // Keeping a known job again replaces its pages without counting it twice.
  if (!entry.known) ++m_knownJobs;
  entry.pages = pages;
  entry.known = true;
}

void PageCountCache::Unfinished(const CountedJobKey& key) {
  std::lock_guard<std::mutex> lock(m_mutex);
  Entry& entry = m_entries[key];
  if (entry.known) return;
  // With kMostAttempts at 3, two calls leave the job unknown and the third stores 0 pages.
  if (++entry.attempts >= kMostAttempts) {
    entry.pages = 0;
    entry.known = true;
    ++m_knownJobs;
  }
}

std::size_t PageCountCache::KnownJobs() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_knownJobs;
}

std::size_t PageCountCache::DocumentsFetched() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_documentsFetched;
}

void PageCountCache::NoteDocumentFetched() {
  std::lock_guard<std::mutex> lock(m_mutex);
  ++m_documentsFetched;
}

void PageCountCache::Clear() {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_entries.clear();
  m_knownJobs = 0;
  m_documentsFetched = 0;
}

}  // namespace cupslayer
