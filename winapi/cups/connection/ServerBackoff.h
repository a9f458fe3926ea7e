// Which print servers failed to answer, so that the next calls to one give up at once for a short while
// instead of each waiting out its own timeout. Each server (host, port and user) has a back-off of its own.
#pragma once

#include "CupsConnection.h"
#include "Limits.h"

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <utility>

namespace cupslayer {

class ServerBackoff {
 public:
  using Clock = std::chrono::steady_clock;
  using Now = std::function<Clock::time_point()>;

  static ServerBackoff& Instance();  // the layer's one, on the steady clock
  explicit ServerBackoff(Now now = [] { return Clock::now(); }) : m_now(std::move(now)) {}  // on another clock

  // How long calls to this server should still not be tried; zero when they may.
  Clock::duration WaitLeft(const ServerAddress& server) const;
  bool Waiting(const ServerAddress& server) const { return WaitLeft(server) > Clock::duration::zero(); }
  // A call failed: wait before the next try, kFirstWait doubled after each failure in a row up to kLongestWait.
  void Failed(const ServerAddress& server);
  // The server answered: the next failure starts from the shortest wait again.
  void Answered(const ServerAddress& server);

  static constexpr std::chrono::milliseconds kFirstWait = limits::kBackoffFirstWait;
  static constexpr std::chrono::milliseconds kLongestWait = limits::kBackoffLongestWait;

 private:
  struct Failures {
    Clock::time_point until{};
    int inRow = 0;
  };
  Now m_now;
  mutable std::mutex m_mutex;
  std::map<ServerAddress, Failures> m_failing;  // only servers with failures in a row
};

// True when the server is a local socket whose queue of connections waiting to be taken is full: it runs
// on, overwhelmed, and refuses new ones at once as a stopped one would. False over the network.
bool ListenerQueueFull(const ServerAddress& server);

}  // namespace cupslayer
