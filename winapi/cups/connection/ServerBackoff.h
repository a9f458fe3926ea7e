// Remembers which print servers failed to answer, so that the next calls to one give up at once for a short
// while instead of each waiting out its own timeout; the window stays responsive while that server is away.
// Each server (host, port and user, as requests go) has a back-off of its own.
#pragma once

#include "CupsConnection.h"
#include "Limits.h"

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <tuple>

namespace cupslayer {

class ServerBackoff {
 public:
  using Clock = std::chrono::steady_clock;
  using Now = std::function<Clock::time_point()>;

  // The layer's one back-off, on the steady clock.
  static ServerBackoff& Instance();

  // A back-off of its own that reads the time from now(); for tests, which move the time themselves.
  explicit ServerBackoff(Now now = [] { return Clock::now(); });

  // True while calls to this server should not be tried.
  bool Waiting(const ServerAddress& server) const;

  // A call to the server failed: wait before the next try, longer after each failure in a row.
  void Failed(const ServerAddress& server);

  // How long calls to this server should still not be tried; zero when they may.
  Clock::duration WaitLeft(const ServerAddress& server) const;

  // The server answered: the next failure starts from the shortest wait again.
  void Answered(const ServerAddress& server);

  // The waits: the first after a failure, doubled after each further failure up to the longest.
  static constexpr std::chrono::milliseconds kFirstWait = limits::kBackoffFirstWait;
  static constexpr std::chrono::milliseconds kLongestWait = limits::kBackoffLongestWait;

 private:
  using Key = std::tuple<std::string, int, std::string>;  // host, port, user
  struct Failures {
    Clock::time_point until{};
    int inRow = 0;
  };
  static Key KeyOf(const ServerAddress& server) { return Key{server.host, server.port, server.user}; }
  Clock::duration LeftLocked(const Key& key) const;

  Now m_now;
  mutable std::mutex m_mutex;
  std::map<Key, Failures> m_failing;  // only servers with failures in a row
};

}  // namespace cupslayer
