// The wait after a print server failed to answer; telling an overwhelmed local server from a stopped one.
#include "ServerBackoff.h"

#include "Trace.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace cupslayer {

ServerBackoff& ServerBackoff::Instance() {
  // Never destroyed: the layer's threads may still use it while the program's statics go away.
  static ServerBackoff& backoff = *new ServerBackoff;
  return backoff;
}

ServerBackoff::Clock::duration ServerBackoff::WaitLeft(const ServerAddress& server) const {
  std::lock_guard<std::mutex> lock(m_mutex);
  const auto found = m_failing.find(server);
  const Clock::time_point now = m_now();
  return found != m_failing.end() && now < found->second.until ? found->second.until - now : Clock::duration::zero();
}

void ServerBackoff::Failed(const ServerAddress& server) {
  std::lock_guard<std::mutex> lock(m_mutex);
  Failures& failures = m_failing[server];
  ++failures.inRow;
  const Clock::duration wait =
      std::min<Clock::duration>(kFirstWait * (1 << std::min(failures.inRow - 1, 16)), kLongestWait);
  failures.until = m_now() + wait;
  Trace("server ", server.Text(), " lost: backing off, every request to it fails at once for ", wait, " (failure ",
        failures.inRow, " in a row)");
}

void ServerBackoff::Answered(const ServerAddress& server) {
  std::lock_guard<std::mutex> lock(m_mutex);
  const auto found = m_failing.find(server);
  if (found == m_failing.end()) return;
  Trace("server ", server.Text(), " answers again: back-off over after ", found->second.inRow, " failures in a row");
  m_failing.erase(found);
}

// One connect that is not waited for: a full queue of waiting connections answers EAGAIN at once, a
// stopped server ECONNREFUSED or ENOENT.
bool ListenerQueueFull(const ServerAddress& server) {
  sockaddr_un address{};
  if (!server.IsLocalSocket() || server.host.size() >= sizeof(address.sun_path)) return false;
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, server.host.c_str(), server.host.size() + 1);
  const int probe = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (probe < 0) return false;
  const bool full =
      connect(probe, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0 && errno == EAGAIN;
  close(probe);  // a connection that got in is taken and dropped by the server like any other
  return full;
}

}  // namespace cupslayer
