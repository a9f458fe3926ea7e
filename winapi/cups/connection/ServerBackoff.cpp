// The wait after a print server failed to answer, kept per server.
#include "ServerBackoff.h"

#include "Trace.h"

#include <algorithm>

namespace cupslayer {

ServerBackoff& ServerBackoff::Instance() {
  // Never destroyed: the layer's threads may still use it while the program's statics go away.
  static ServerBackoff& backoff = *new ServerBackoff;
  return backoff;
}

ServerBackoff::ServerBackoff(Now now) : m_now(std::move(now)) {}

ServerBackoff::Clock::duration ServerBackoff::LeftLocked(const Key& key) const {
  const auto found = m_failing.find(key);
  if (found == m_failing.end()) return Clock::duration::zero();
  const Clock::time_point now = m_now();
  return now < found->second.until ? found->second.until - now : Clock::duration::zero();
}

bool ServerBackoff::Waiting(const ServerAddress& server) const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return LeftLocked(KeyOf(server)) > Clock::duration::zero();
}

ServerBackoff::Clock::duration ServerBackoff::WaitLeft(const ServerAddress& server) const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return LeftLocked(KeyOf(server));
}

void ServerBackoff::Failed(const ServerAddress& server) {
  std::lock_guard<std::mutex> lock(m_mutex);
  Failures& failures = m_failing[KeyOf(server)];
  ++failures.inRow;
  Clock::duration wait = kFirstWait;
  for (int i = 1; i < failures.inRow && wait < kLongestWait; ++i) wait *= 2;
  wait = std::min<Clock::duration>(wait, kLongestWait);
  failures.until = m_now() + wait;
  Trace("server ", server.Text(), " lost: backing off, every request to it fails at once for ",
        std::chrono::duration_cast<std::chrono::milliseconds>(wait), " (failure ", failures.inRow, " in a row)");
}

void ServerBackoff::Answered(const ServerAddress& server) {
  std::lock_guard<std::mutex> lock(m_mutex);
  const auto found = m_failing.find(KeyOf(server));
  if (found == m_failing.end()) return;
  Trace("server ", server.Text(), " answers again: back-off over after ", found->second.inRow, " failures in a row");
  m_failing.erase(found);
}

}  // namespace cupslayer
