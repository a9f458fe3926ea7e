// One connection to a print server, bounded in time: connecting and every request give up at a deadline.
// Between requests it holds no socket: it borrows one from the process's pool for each.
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
#include <tuple>
#include <utility>

namespace cupslayer {

class GroupTaker;
struct ExchangeNote;

// Takes size bytes of data as they come; false when they could not be kept.
using DataSink = std::function<bool(const char* data, std::size_t size)>;

// The moment by which a call must have its answer, and a flag that ends every wait as the program closes.
class Deadline {
 public:
  using Clock = std::chrono::steady_clock;

  static Deadline After(std::chrono::milliseconds span) { return Deadline(Clock::now() + span); }
  explicit Deadline(Clock::time_point at, const std::atomic<bool>* cancelled = nullptr)
      : m_at(at), m_cancelled(cancelled) {}

  bool Passed() const { return Cancelled() || Clock::now() >= m_at; }
  bool Cancelled() const { return m_cancelled != nullptr && m_cancelled->load(); }
  int MillisecondsLeft() const {  // at least 1 while the deadline is ahead, 0 once it has passed
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(m_at - Clock::now()).count();
    return Cancelled() || left <= 0 ? 0 : static_cast<int>(std::min<long long>(left, 1000000));
  }
  Clock::time_point At() const { return m_at; }
  const std::atomic<bool>* CancelFlag() const { return m_cancelled; }
  // The earlier of this deadline and one span from now.
  Deadline Within(std::chrono::milliseconds span) const {
    return Deadline(std::min(m_at, Clock::now() + span), m_cancelled);
  }

 private:
  Clock::time_point m_at;
  const std::atomic<bool>* m_cancelled;
};

using limits::kCallTimeLimit;

// Where requests go and in whose name. libcups keeps these per thread, so a worker thread takes them from
// the thread that asked for its work.
struct ServerAddress {
  std::string host;  // a host name or the path of a unix socket
  int port = 0;
  std::string user;  // requesting-user-name

  auto Tied() const { return std::tie(host, port, user); }
  bool operator==(const ServerAddress& other) const { return Tied() == other.Tied(); }
  bool operator!=(const ServerAddress& other) const { return !(*this == other); }
  bool operator<(const ServerAddress& other) const { return Tied() < other.Tied(); }
  // This machine's own server over its unix socket: peer credentials, no TLS.
  bool IsLocalSocket() const { return !host.empty() && host.front() == '/'; }
  std::string Text() const { return IsLocalSocket() ? host : host + ":" + std::to_string(port); }
};

// The calling thread's server, port and user, as libcups selects them.
ServerAddress CurrentServerAddress();

class CupsConnection {
 public:
  // Connects to the server by the deadline; std::nullopt when it cannot.
  static std::optional<CupsConnection> Open(const ServerAddress& server, const Deadline& deadline);

  ~CupsConnection() { Settle(); }  // gives a connection between answers back to the pool
  CupsConnection(CupsConnection&&) = default;
  CupsConnection& operator=(CupsConnection&&) = default;

  // A request naming the connection's user as requesting-user-name.
  IppPtr NewRequest(ipp_op_t operation) const;
  // The printer-uri of the queue of this name, or of a resource ("/ipp/print"); the server's own URI.
  std::optional<std::string> PrinterUri(const std::string& name) const {
    return Uri(name.rfind('/', 0) == 0 ? name : "/printers/" + name);
  }
  std::optional<std::string> ServerUri() const { return Uri("/"); }

  // Sends the request and reads the whole answer by the deadline: the outcome, and the IPP answer when one
  // was read, whatever its status. With a taker, the groups of its tag go to it as they are read.
  Reply Send(IppPtr request, const Deadline& deadline, GroupTaker* taker = nullptr) {
    return Exchange(std::move(request), deadline, true, taker);
  }

  // Reads only the answer's IPP part, leaving the data after it (a document) to ReadData when Ok.
  Reply SendForData(IppPtr request, const Deadline& deadline) { return Exchange(std::move(request), deadline, false); }
  // Reads that data to its end into sink, within the bounds of an answer; LocalIoError when sink refuses.
  Outcome ReadData(const DataSink& sink, std::size_t mostBytes, const Deadline& deadline);

  // GET of a file the server publishes (a PPD) into data, at most mostBytes; NotFound when it has none.
  Outcome Get(const std::string& resource, std::string& data, std::size_t mostBytes, const Deadline& deadline);

  void Reset() { m_http.reset(); }               // the next request connects anew (data was left unread)
  http_t* Http() const { return m_http.get(); }  // null between requests: the next borrows one or connects

 private:
  enum class Link {
    Fresh,      // connected, nothing sent on it yet
    KeptAlive,  // carried an answer to its end: the server may close it while idle, so a lost request is resent
    InAnswer,   // in the middle of an answer (or of a failed one): the next request must connect anew
  };
  struct Sending {
    const char* method;
    std::string resource;
    ipp_t* request;  // null for a GET
  };
  template <typename ReadAnswer>
  Outcome Cycle(const Sending& sending, const Deadline& deadline, ExchangeNote& note, ReadAnswer readAnswer);

  CupsConnection(HttpPtr http, ServerAddress server, Link link)
      : m_http(std::move(http)), m_server(std::move(server)), m_link(link) {}
  std::optional<std::string> Uri(const std::string& resource) const;
  void Arm(const Deadline& deadline);
  bool Ready(const Deadline& deadline, bool anew);
  bool Reconnect(const Deadline& deadline);
  bool SendHead(const Sending& sending, const Deadline& deadline);
  std::optional<Outcome> AfterStatus(http_status_t status, const Sending& sending, const Deadline& deadline,
                                     bool keptAlive, ExchangeNote& note);
  bool Upgrade(const Deadline& deadline);
  bool PauseForBusy(const Deadline& deadline, ExchangeNote& note);
  Reply Exchange(IppPtr request, const Deadline& deadline, bool wholeBody, GroupTaker* taker = nullptr);
  Outcome ReadBody(const DataSink& sink, std::size_t mostBytes, const Deadline& deadline, ExchangeNote& note);
  void Settle();

  HttpPtr m_http;
  ServerAddress m_server;
  Link m_link;
  // Where the timeout callback looks for the request's deadline; on the heap, so a move keeps its address.
  std::unique_ptr<Deadline> m_deadline = std::make_unique<Deadline>(Deadline::Clock::time_point{});
};

}  // namespace cupslayer
