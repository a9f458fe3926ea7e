// One connection to the print server that libcups selects, bounded in time: connecting and every request
// give up at a deadline. Every request names the calling user; when the server asks for authentication the
// connection answers the way libcups' own clients do on the local socket (peer credentials, or the local
// certificate), and never prompts for a password. A server that requires encryption (426) gets it, as
// libcups' own clients upgrade; a busy server is asked again a few times. Between requests the connection
// holds no socket of its own: it borrows one from the process's pool for each request and gives it back.
#pragma once

#include "IppValues.h"
#include "Limits.h"
#include "Outcome.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace cupslayer {

class GroupTaker;

struct ExchangeNote;

// Takes size bytes of data as they come; false when they could not be kept.
using DataSink = std::function<bool(const char* data, std::size_t size)>;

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
  // Whether the server is reached over a unix socket (this machine's own; peer credentials, no TLS).
  bool IsLocalSocket() const { return !host.empty() && host.front() == '/'; }
  // The server as the trace names it: the socket's path, else host:port.
  std::string Text() const { return IsLocalSocket() ? host : host + ":" + std::to_string(port); }
};

// The calling thread's server, port and user, as libcups selects them.
ServerAddress CurrentServerAddress();

class CupsConnection {
 public:
  // Connects to the calling thread's server by the deadline; std::nullopt when it cannot be reached in time.
  static std::optional<CupsConnection> Open(const Deadline& deadline);
  // Connects to this server, in this user's name.
  static std::optional<CupsConnection> Open(const ServerAddress& server, const Deadline& deadline);

  // Gives a connection that is between answers back to the pool.
  ~CupsConnection();
  CupsConnection(CupsConnection&&) = default;
  CupsConnection& operator=(CupsConnection&&) = default;

  // A new request of this operation, naming the connection's user as requesting-user-name.
  IppPtr NewRequest(ipp_op_t operation) const;

  // The printer-uri by which the server knows the queue of this name; std::nullopt when none can be made.
  std::optional<std::string> PrinterUri(const std::string& printerName) const;
  // The URI of the server itself, for requests about all its queues.
  std::optional<std::string> ServerUri() const;

  // Sends the request and reads the whole answer by the deadline: the outcome, and the answer whatever its
  // status when one was read. No answer when the server could not be reached, did not answer in time, sent
  // more than kMostAnswerBytes, refused at the HTTP level (authentication it cannot be given, forbidden,
  // encryption it could not be upgraded to: Refused with the HTTP status), stayed busy after being asked
  // again (Busy), or sent something that is not IPP. An answer that began and then broke off or came too
  // late (ServerLost, TimedOut) keeps the HTTP status it began with. With a taker, the answer's groups of the taker's
  // tag are handed to it as they are read (AnswerReader.h) instead of kept in the answer.
  Reply Send(IppPtr request, const Deadline& deadline, GroupTaker* taker = nullptr);

  // Sends the request and reads the answer's IPP part by the deadline, leaving any data that follows it
  // (a document) to be read with ReadData when the outcome is Ok.
  Reply SendForData(IppPtr request, const Deadline& deadline);
  // Reads that data to its end, handing it to sink as it comes: TooLarge past mostBytes, TimedOut at the
  // deadline or after limits::kMostAnswerSilence without a byte, ServerLost when it breaks off,
  // LocalIoError when sink refuses it.
  Outcome ReadData(const DataSink& sink, std::size_t mostBytes, const Deadline& deadline);

  // GET of a file the server publishes (a printer's PPD): its bytes into data, at most mostBytes (TooLarge
  // past them). NotFound for a file the server does not have; Refused, Busy, TimedOut, ServerLost as for Send.
  Outcome Get(const std::string& resource, std::string& data, std::size_t mostBytes, const Deadline& deadline);

  // Drops the connection; the next request connects anew. Used after data was left unread.
  void Reset() { Drop(); }

  // The connection in use; null between requests.
  http_t* Http() const { return m_http.get(); }

 private:
  // Where the connection stands between and within requests.
  enum class Link {
    Closed,     // no connection: the next request borrows one from the pool or connects
    Fresh,      // connected, nothing sent on it yet
    KeptAlive,  // carried an answer to its end: the server may close it while idle, so a lost request is resent
    InAnswer,   // in the middle of an answer (or of a failed one): the next request must connect anew
  };
  // One request as the exchange loop sends it: an IPP message posted to the server, or a GET of a file.
  struct Sending {
    const char* method;
    std::string resource;
    ipp_t* request;  // null for a GET
  };
  struct Attempts {
    int authentications = 0;
    int busyRetries = 0;
    bool upgraded = false;
  };
  enum class Move { Read, Resend, Stop };
  template <typename ReadAnswer>
  Outcome Cycle(const Sending& sending, const Deadline& deadline, ExchangeNote& note, ReadAnswer readAnswer);

  CupsConnection(HttpPtr http, ServerAddress server, Link link);
  void Arm(const Deadline& deadline);
  bool Ready(const Deadline& deadline, bool anew);
  bool Reconnect(const Deadline& deadline);
  bool SendHead(const Sending& sending, const Deadline& deadline);
  bool PostRequest(ipp_t* request);
  void SetFields();
  bool AnswerArrives(const Deadline& deadline);
  http_status_t AnswerStatus(const Deadline& deadline);
  Move AfterStatus(http_status_t status, const Sending& sending, const Deadline& deadline, bool keptAlive,
                   Attempts& attempts, ExchangeNote& note, Outcome& stop);
  bool Authenticate(const Sending& sending, ExchangeNote& note);
  bool Upgrade(const Deadline& deadline);
  bool PauseForBusy(Attempts& attempts, const Deadline& deadline, ExchangeNote& note);
  Reply Exchange(ipp_t* request, const Deadline& deadline, bool wholeBody, GroupTaker* taker = nullptr);
  Outcome ReadIppAnswerOf(IppPtr& answer, ipp_t* request, bool wholeBody, const Deadline& deadline, ExchangeNote& note,
                          GroupTaker* taker);
  Outcome ReadBody(const DataSink& sink, std::size_t mostBytes, const Deadline& deadline, ExchangeNote& note);
  void Settle();
  void Drop();

  HttpPtr m_http;
  ServerAddress m_server;
  Link m_link = Link::Closed;
  // Where the timeout callback looks for the deadline of the request in flight; owned by the heap so the
  // address stays valid when the connection is moved.
  std::unique_ptr<Deadline> m_deadline = std::make_unique<Deadline>(Deadline::Clock::time_point{});
};

}  // namespace cupslayer
