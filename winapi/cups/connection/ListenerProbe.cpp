// One connect to a local server's socket that is not waited for: a full queue of waiting connections answers
// EAGAIN at once, a stopped server ECONNREFUSED or ENOENT.
#include "ListenerProbe.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace cupslayer {

bool ListenerQueueFull(const ServerAddress& server) {
  if (!server.IsLocalSocket()) return false;
  sockaddr_un address{};
  if (server.host.size() >= sizeof(address.sun_path)) return false;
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
