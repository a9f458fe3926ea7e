// The wait after a print server failed to answer.
#include "ServerBackoff.h"

#include "Trace.h"

#include <algorithm>

namespace cupslayer {

ServerBackoff& ServerBackoff::Instance() {
  // Never destroyed: the layer's threads may still use it while the program's statics go away.
  static ServerBackoff& backoff = *new ServerBackoff;
  return backoff;
}

bool ServerBackoff::Waiting(const std::string& server, Clock::time_point now) const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_failuresInRow > 0 && server == m_server && now < m_until;
}

ServerBackoff::Clock::duration ServerBackoff::WaitLeft(const std::string& server, Clock::time_point now) const {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (m_failuresInRow == 0 || server != m_server || now >= m_until) return Clock::duration::zero();
  return m_until - now;
}

void ServerBackoff::Failed(const std::string& server, Clock::time_point now) {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (server != m_server) {
    m_server = server;
    m_failuresInRow = 0;
  }
  ++m_failuresInRow;
  auto wait = kFirstWait;
  for (int i = 1; i < m_failuresInRow && wait < kLongestWait; ++i) wait *= 2;
  m_until = now + std::min(wait, kLongestWait);
  Trace("server ", server, " lost: backing off, every request to it fails at once for ", std::min(wait, kLongestWait),
        " (failure ", m_failuresInRow, " in a row)");
}

void ServerBackoff::Answered(const std::string& server) {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (server != m_server || m_failuresInRow == 0) return;
  Trace("server ", server, " answers again: back-off over after ", m_failuresInRow, " failures in a row");
  m_failuresInRow = 0;
}

}  // namespace cupslayer
