// One connection to the print server that libcups selects, bounded in time: connecting and every request
// give up at a deadline, and libcups never prompts for a password on it.
#pragma once

#include "IppValues.h"

#include <chrono>
#include <memory>
#include <optional>
#include <string>

namespace cupslayer {

// The moment by which a spooler call must have its answer.
class Deadline {
 public:
  using Clock = std::chrono::steady_clock;

  static Deadline After(std::chrono::milliseconds span) { return Deadline(Clock::now() + span); }
  explicit Deadline(Clock::time_point at) : m_at(at) {}

  bool Passed() const { return Clock::now() >= m_at; }
  // Whole milliseconds left, at least 1 while the deadline is ahead, 0 once it has passed.
  int MillisecondsLeft() const;
  Clock::time_point At() const { return m_at; }

 private:
  Clock::time_point m_at;
};

// How long one spooler call may wait for the server in all: a listing must give up within a second.
constexpr std::chrono::milliseconds kCallTimeLimit{900};

// The server libcups talks to: CUPS_SERVER, client.conf, else the local scheduler.
std::string CurrentServer();

class CupsConnection {
 public:
  // Connects by the deadline; std::nullopt when the server cannot be reached in time.
  static std::optional<CupsConnection> Open(const Deadline& deadline);

  // Sends the request and reads the whole answer by the deadline. nullptr when the server could not be
  // reached or did not answer in time; otherwise the answer, whatever its status.
  IppPtr Send(IppPtr request, const Deadline& deadline);

  // Sends the request and reads the answer's IPP part by the deadline, leaving any data that follows it
  // (a document) to be read with ReadBody. nullptr as for Send.
  IppPtr SendForData(IppPtr request, const Deadline& deadline);

  // Reads up to size bytes of the data that follows an answer; 0 at its end, negative on a failure or
  // when the deadline passed.
  long ReadBody(char* buffer, std::size_t size, const Deadline& deadline);

  // Drops the connection; the next request connects anew. Used after data was left unread.
  void Reset();

  http_t* Http() const { return m_http.get(); }

 private:
  explicit CupsConnection(HttpPtr http) : m_http(std::move(http)) {}
  void Arm(const Deadline& deadline);
  bool Post(ipp_t* request, const Deadline& deadline);
  bool AnswerArrives(const Deadline& deadline);
  IppPtr ReadAnswer(const Deadline& deadline);

  HttpPtr m_http;
  // Where the timeout callback looks for the deadline of the request in flight; owned by the heap so the
  // address stays valid when the connection is moved.
  std::unique_ptr<Deadline::Clock::time_point> m_deadline = std::make_unique<Deadline::Clock::time_point>();
  bool m_broken = false;
};

}  // namespace cupslayer
