// Remembers that the print server failed to answer, so that the next calls give up at once for a short
// while instead of each waiting out its own timeout; the window stays responsive while the server is away.
#pragma once

#include <chrono>
#include <mutex>
#include <string>

namespace cupslayer {

class ServerBackoff {
 public:
  using Clock = std::chrono::steady_clock;

  static ServerBackoff& Instance();

  // True while calls to this server should not be tried.
  bool Waiting(const std::string& server, Clock::time_point now = Clock::now()) const;

  // A call to the server failed: wait before the next try, longer after each failure in a row.
  void Failed(const std::string& server, Clock::time_point now = Clock::now());

  // How long calls to this server should still not be tried; zero when they may.
  Clock::duration WaitLeft(const std::string& server, Clock::time_point now = Clock::now()) const;

  // The server answered: the next failure starts from the shortest wait again.
  void Answered(const std::string& server);

  // The waits: the first after a failure, doubled after each further failure up to the longest.
  static constexpr std::chrono::milliseconds kFirstWait{500};
  static constexpr std::chrono::milliseconds kLongestWait{4000};

 private:
  mutable std::mutex m_mutex;
  std::string m_server;
  Clock::time_point m_until{};
  int m_failuresInRow = 0;
};

}  // namespace cupslayer
