// One connection to the print server that libcups selects, bounded in time: connecting and every request
// give up at a deadline. Every request names the calling user; when the server asks for authentication the
// connection answers the way libcups' own clients do on the local socket (peer credentials, or the local
// certificate), and never prompts for a password.
#pragma once

#include "IppValues.h"
#include "Limits.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>

namespace cupslayer {

class AnswerBody;
struct ExchangeNote;

// The moment by which a spooler call must have its answer; for the layer's worker also a flag that ends
// every wait at once when the program closes.
class Deadline {
 public:
  using Clock = std::chrono::steady_clock;

  static Deadline After(std::chrono::milliseconds span) { return Deadline(Clock::now() + span); }
  explicit Deadline(Clock::time_point at, const std::atomic<bool>* cancelled = nullptr)
      : m_at(at), m_cancelled(cancelled) {}

  bool Passed() const { return Cancelled() || Clock::now() >= m_at; }
  bool Cancelled() const { return m_cancelled != nullptr && m_cancelled->load(); }
  // Whole milliseconds left, at least 1 while the deadline is ahead, 0 once it has passed.
  int MillisecondsLeft() const;
  Clock::time_point At() const { return m_at; }
  const std::atomic<bool>* CancelFlag() const { return m_cancelled; }
  // The earlier of this deadline and one span from now, keeping the cancel flag.
  Deadline Within(std::chrono::milliseconds span) const {
    return Deadline(std::min(m_at, Clock::now() + span), m_cancelled);
  }

 private:
  Clock::time_point m_at;
  const std::atomic<bool>* m_cancelled;
};

using limits::kCallTimeLimit;
using limits::kMostAnswerBytes;

// Where requests go and in whose name. libcups keeps the server, its port and the user per thread, so a
// worker thread takes them from the thread that asked for its work.
struct ServerAddress {
  std::string host;  // a host name or the path of a unix socket
  int port = 0;
  std::string user;  // requesting-user-name

  bool operator==(const ServerAddress& other) const {
    return host == other.host && port == other.port && user == other.user;
  }
  bool operator!=(const ServerAddress& other) const { return !(*this == other); }
};

// The calling thread's server, port and user, as libcups selects them.
ServerAddress CurrentServerAddress();

// What came back for a request that has a document after its answer.
enum class HttpOutcome { Answered, Refused, NotFound, NoAnswer };

class CupsConnection {
 public:
  // Connects to the calling thread's server by the deadline; std::nullopt when it cannot be reached in time.
  static std::optional<CupsConnection> Open(const Deadline& deadline);
  // Connects to this server, in this user's name.
  static std::optional<CupsConnection> Open(const ServerAddress& server, const Deadline& deadline);

  // A new request of this operation, naming the connection's user as requesting-user-name.
  IppPtr NewRequest(ipp_op_t operation) const;

  // The printer-uri by which the server knows the queue of this name; std::nullopt when none can be made.
  std::optional<std::string> PrinterUri(const std::string& printerName) const;
  // The URI of the server itself, for requests about all its queues.
  std::optional<std::string> ServerUri() const;

  // Sends the request and reads the whole answer by the deadline. nullptr when the server could not be
  // reached, did not answer in time or sent more than kMostAnswerBytes; otherwise the answer, whatever its
  // status. A request the server refuses at the HTTP level (authentication it cannot be given, forbidden)
  // comes back as an answer with the matching IPP status, so callers tell a refusal from a lost server.
  IppPtr Send(IppPtr request, const Deadline& deadline);

  // Sends the request and reads the answer's IPP part by the deadline, leaving any data that follows it
  // (a document) to be read with ReadBody. nullptr as for Send.
  IppPtr SendForData(IppPtr request, const Deadline& deadline);

  // Whether the server sent an HTTP answer to the last request, whatever became of it: a request that
  // failed with this true was refused or answered with something unreadable, the server is not lost.
  bool ServerAnswered() const { return m_serverAnswered; }

  // GET of a file the server publishes (a printer's PPD): its bytes into data, at most mostBytes.
  // NotFound for a file the server does not have; NoAnswer also when the file is larger than mostBytes.
  HttpOutcome Get(const std::string& resource, std::string& data, std::size_t mostBytes, const Deadline& deadline);

  // Reads up to size bytes of the data that follows an answer; 0 at its end, negative on a failure or
  // when the deadline passed.
  long ReadBody(char* buffer, std::size_t size, const Deadline& deadline);

  // Drops the connection; the next request connects anew. Used after data was left unread.
  void Reset();

  http_t* Http() const { return m_http.get(); }

 private:
  CupsConnection(HttpPtr http, ServerAddress server) : m_http(std::move(http)), m_server(std::move(server)) {}
  void Arm(const Deadline& deadline);
  bool Reconnect(const Deadline& deadline);
  bool Post(ipp_t* request, const Deadline& deadline);
  bool StartGet(const std::string& resource, const Deadline& deadline);
  HttpOutcome FetchFile(const std::string& resource, std::string& data, std::size_t mostBytes, const Deadline& deadline,
                        ExchangeNote& note);
  void SetFields();
  bool AnswerArrives(const Deadline& deadline);
  http_status_t AnswerStatus(const Deadline& deadline);
  bool Authenticate(const char* method, const std::string& resource);
  IppPtr TracedExchange(ipp_t* request, const Deadline& deadline, bool wholeBody);
  IppPtr Exchange(ipp_t* request, const Deadline& deadline, bool wholeBody, ExchangeNote& note);
  bool ReadWholeBody(AnswerBody& body, std::size_t mostBytes, const Deadline& deadline);

  HttpPtr m_http;
  ServerAddress m_server;
  // Whether this connection has carried an answer: a server may close a kept-alive connection between
  // requests, and a request lost that way is sent once more on a new connection.
  bool m_reused = false;
  bool m_serverAnswered = false;
  // Where the timeout callback looks for the deadline of the request in flight; owned by the heap so the
  // address stays valid when the connection is moved.
  std::unique_ptr<Deadline> m_deadline = std::make_unique<Deadline>(Deadline::Clock::time_point{});
  bool m_broken = false;
};

}  // namespace cupslayer
