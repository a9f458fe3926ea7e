// Connecting to the print server and exchanging requests with it, each bounded by a deadline.
#include "CupsConnection.h"

#include "AnswerReader.h"
#include "ConnectionPool.h"
#include "ConnectionTrace.h"
#include "Trace.h"

#include <cups/cups.h>

#include <strings.h>

#include <thread>
#include <utility>
#include <vector>

namespace cupslayer {
namespace {

using limits::kCancelPollSpan;

// libcups asks for passwords on the terminal by default; the program must never block on a prompt, so a
// request that needs one fails instead. The callback and the user are kept per thread by libcups.
const char* DeclinePassword(const char*, http_t*, const char*, const char*, void*) { return nullptr; }

void PrepareThread(const ServerAddress& server) {
  [[maybe_unused]] thread_local const bool installed = (cupsSetPasswordCB2(DeclinePassword, nullptr), true);
  const char* threadUser = cupsUser();
  if (!server.user.empty() && (threadUser == nullptr || server.user != threadUser)) cupsSetUser(server.user.c_str());
}

HttpPtr Connect(const ServerAddress& server, const Deadline& deadline) {
  const int left = deadline.MillisecondsLeft();
  if (left == 0) return nullptr;
  // libcups' choice (CUPS_ENCRYPTION, client.conf), or TLS from the start for a server that required it.
  const http_encryption_t encryption = ConnectionPool::Instance().EncryptionFor(server, cupsEncryption());
  return HttpPtr(httpConnect2(server.host.c_str(), server.port, nullptr, AF_UNSPEC, encryption, 1, left, nullptr));
}

int KeepWaiting(http_t*, void* deadline) { return static_cast<const Deadline*>(deadline)->Passed() ? 0 : 1; }

// What became of a request that got no answer, and why: the program closing, the deadline, else otherwise
// (the server lost).
Outcome Unanswered(const Deadline& deadline, const char*& why, const char* otherwise) {
  const bool cancelled = deadline.Cancelled(), passed = deadline.Passed();
  why = cancelled ? "cancelled, the program is ending" : passed ? "deadline passed" : otherwise;
  return Outcome::Of(cancelled ? OutcomeKind::Cancelled : passed ? OutcomeKind::TimedOut : OutcomeKind::ServerLost);
}

// libcups' own cupsSendRequest waits up to a second for a "100 Continue" that a hung server never sends,
// beyond any timeout set on the connection; so the request is posted here without asking for one.
bool PostRequest(http_t* http, ipp_t* request) {
  httpSetField(http, HTTP_FIELD_CONTENT_TYPE, "application/ipp");
  httpSetLength(http, ippLength(request));
  if (httpPost(http, "/") != 0) return false;
  ippSetState(request, IPP_STATE_IDLE);
  ipp_state_t state;
  while ((state = ippWrite(http, request)) != IPP_STATE_DATA) {
    if (state == IPP_STATE_ERROR) return false;
  }
  return httpFlushWrite(http) >= 0;
}

// The HTTP status of the answer to the request just sent; HTTP_STATUS_ERROR when none came in time. The
// wait looks at a cancel flag every kCancelPollSpan.
http_status_t AnswerStatus(http_t* http, const Deadline& deadline) {
  for (int left; (left = deadline.MillisecondsLeft()) > 0;) {
    if (deadline.CancelFlag() != nullptr) left = std::min(left, static_cast<int>(kCancelPollSpan.count()));
    if (httpWait(http, left) == 0) continue;
    http_status_t status = httpUpdate(http);
    while (status == HTTP_STATUS_CONTINUE && !deadline.Passed()) status = httpUpdate(http);
    return deadline.Passed() ? HTTP_STATUS_ERROR : status;
  }
  return HTTP_STATUS_ERROR;
}

// Whether the server closing the connection is the body's end (no length, no chunks announced).
bool EndsWhenClosed(http_t* http) {
  const char* length = httpGetField(http, HTTP_FIELD_CONTENT_LENGTH);
  const char* coding = httpGetField(http, HTTP_FIELD_TRANSFER_ENCODING);
  return (length == nullptr || *length == '\0') && (coding == nullptr || strcasecmp(coding, "chunked") != 0);
}

// The body on a connection, by the deadline, at most mostBytes, and no longer than kMostAnswerSilence
// without a byte; armed is the deadline the connection's blocked reads look at.
class ConnectionAnswerSource : public AnswerSource {
 public:
  ConnectionAnswerSource(http_t* http, std::size_t mostBytes, const Deadline& deadline, Deadline& armed)
      : m_http(http), m_mostBytes(mostBytes), m_deadline(deadline), m_armed(armed) {}

  long Read(unsigned char* buffer, std::size_t size) override {
    if (m_deadline.Passed()) return Late();
    // One byte past the limit tells an answer of exactly the limit from a larger one.
    const std::size_t asked = std::min(size, m_mostBytes - std::min(m_read, m_mostBytes) + 1);
    m_armed = m_deadline.Within(limits::kMostAnswerSilence);
    const ssize_t got = httpRead2(m_http, reinterpret_cast<char*>(buffer), asked);
    if (m_deadline.Passed()) return Late();
    if (got <= 0 && m_armed.Passed()) {
      return Fail(OutcomeKind::TimedOut, "no byte of the answer for as long as a small request may take");
    }
    if (got < 0 || (got == 0 && httpGetRemaining(m_http) > 0 && !EndsWhenClosed(m_http))) {
      return Fail(OutcomeKind::ServerLost, "an answer cut off, the connection broke");
    }
    if (got == 0) return 0;
    m_read += static_cast<std::size_t>(got);
    if (m_read > m_mostBytes) return Fail(OutcomeKind::TooLarge, "an answer over the size limit");
    return static_cast<long>(got);
  }

 private:
  http_t* m_http;
  std::size_t m_mostBytes;
  const Deadline& m_deadline;
  Deadline& m_armed;
  std::size_t m_read = 0;

  long Late() { return (failureKind = Unanswered(m_deadline, failure, "").kind, -1); }
};

}  // namespace

ServerAddress CurrentServerAddress() {
  const char* server = cupsServer();  // CUPS_SERVER, client.conf, else the local scheduler
  const char* user = cupsUser();
  return ServerAddress{server != nullptr ? server : "", ippPort(), user != nullptr ? user : ""};
}

std::optional<CupsConnection> CupsConnection::Open(const ServerAddress& server, const Deadline& deadline) {
  PrepareThread(server);
  CupsConnection connection(ConnectionPool::Instance().Take(server), server, Link::KeptAlive);
  if (!connection.m_http) {
    const auto started = Deadline::Clock::now();
    connection.m_http = Connect(server, deadline);
    const auto took = Deadline::Clock::now() - started;
    if (!connection.m_http) {
      const char* why;
      Unanswered(deadline, why, "nothing answers there, or it refused the connection");
      Trace("cannot connect to ", server.Text(), ": ", why, ", ", took);
      return std::nullopt;
    }
    Trace("connected to ", server.Text(), " as user ", server.user.empty() ? "(none)" : server.user, ", ", took);
  }
  connection.Settle();  // known to answer; until its first request it holds no socket
  return connection;
}

IppPtr CupsConnection::NewRequest(ipp_op_t operation) const {
  IppPtr request(ippNewRequest(operation));
  if (!m_server.user.empty()) {
    ippAddString(request.get(), IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr,
                 m_server.user.c_str());
  }
  return request;
}

std::optional<std::string> CupsConnection::Uri(const std::string& resource) const {
  char uri[HTTP_MAX_URI];
  const http_uri_status_t made = httpAssembleURI(HTTP_URI_CODING_ALL, uri, sizeof(uri), "ipp", nullptr, "localhost",
                                                 m_server.port, resource.c_str());
  return made == HTTP_URI_STATUS_OK ? std::optional<std::string>(uri) : std::nullopt;
}

void CupsConnection::Arm(const Deadline& deadline) {
  *m_deadline = deadline;
  httpSetTimeout(m_http.get(), limits::kWakeSeconds, KeepWaiting, m_deadline.get());
}

// A connection to send on: the one in hand when it is between answers, else the same one connected anew
// (which keeps its credentials and encryption), else one borrowed from the pool or new.
bool CupsConnection::Ready(const Deadline& deadline, bool anew) {
  if (m_http && !anew && (m_link == Link::Fresh || m_link == Link::KeptAlive)) return true;
  if (m_http) return Reconnect(deadline);
  m_http = ConnectionPool::Instance().Take(m_server);
  m_link = m_http ? Link::KeptAlive : Link::Fresh;
  if (!m_http) m_http = Connect(m_server, deadline);
  if (!m_http) return false;
  Arm(deadline);
  return true;
}

bool CupsConnection::Reconnect(const Deadline& deadline) {
  if (deadline.Passed() || httpReconnect2(m_http.get(), deadline.MillisecondsLeft(), nullptr) != 0) return false;
  m_link = Link::Fresh;
  Arm(deadline);
  return true;
}

bool CupsConnection::SendHead(const Sending& sending, const Deadline& deadline) {
  for (int attempt = 0; attempt < 2; ++attempt) {
    // A connection the server closed while it was idle fails at once: connect anew once.
    if (!Ready(deadline, attempt > 0)) return false;
    // Every request carries the credentials the server accepted earlier on this connection.
    httpClearFields(m_http.get());
    const char* credentials = httpGetAuthString(m_http.get());
    if (credentials != nullptr && *credentials != '\0') {
      httpSetField(m_http.get(), HTTP_FIELD_AUTHORIZATION, credentials);
    }
    if (sending.request != nullptr ? PostRequest(m_http.get(), sending.request)
                                   : httpGet(m_http.get(), sending.resource.c_str()) == 0) {
      return true;
    }
  }
  return false;
}

// As libcups does: connected anew and upgraded to TLS (OPTIONS with Upgrade), kept on later reconnects.
bool CupsConnection::Upgrade(const Deadline& deadline) {
  if (!Reconnect(deadline) || httpEncryption(m_http.get(), HTTP_ENCRYPTION_REQUIRED) != 0) return false;
  ConnectionPool::Instance().NoteEncryptionRequired(m_server);
  return true;
}

// A pause before a busy server is asked again, longer each time, holding no connection; false when the
// retries are used up or the deadline leaves no room for the pause and an answer.
bool CupsConnection::PauseForBusy(const Deadline& deadline, ExchangeNote& note) {
  if (note.busyRetries >= limits::kMostBusyRetries) return false;
  const auto pause = limits::kBusyRetryPause * (note.busyRetries + 1);
  if (deadline.Passed() || deadline.At() - Deadline::Clock::now() <= 2 * pause) return false;
  Settle();
  for (const auto until = Deadline::Clock::now() + pause; Deadline::Clock::now() < until;) {
    if (deadline.Cancelled()) return false;
    std::this_thread::sleep_for(std::min<Deadline::Clock::duration>(kCancelPollSpan, until - Deadline::Clock::now()));
  }
  ++note.busyRetries;
  return true;
}

// After an HTTP status other than OK: send the request again (std::nullopt), or stop with an outcome.
std::optional<Outcome> CupsConnection::AfterStatus(http_status_t status, const Sending& sending,
                                                   const Deadline& deadline, bool keptAlive, ExchangeNote& note) {
  switch (status) {
    case HTTP_STATUS_UNAUTHORIZED:
      // libcups answers from WWW-Authenticate (peer credentials, the local certificate, a Kerberos ticket;
      // a password from the declining callback); the request goes again on the connection connected anew.
      if (note.authentications++ < limits::kMostAuthentications) {
        const bool answered = cupsDoAuthentication(m_http.get(), sending.method, sending.resource.c_str()) == 0;
        if (TraceOn()) NoteAuthentication(m_http.get(), answered, note);
        if (answered && !deadline.Passed()) return (note.authenticated = true, std::nullopt);
      }
      return Outcome::FromAnswer(IPP_STATUS_ERROR_NOT_AUTHENTICATED, status);
    case HTTP_STATUS_FORBIDDEN:
      return Outcome::FromAnswer(IPP_STATUS_ERROR_FORBIDDEN, status);
    case HTTP_STATUS_UPGRADE_REQUIRED:
      if (!note.upgraded && Upgrade(deadline)) return (note.upgraded = true, std::nullopt);
      return Outcome::FromAnswer(IPP_STATUS_ERROR_CUPS_UPGRADE_REQUIRED, status);
    case HTTP_STATUS_SERVICE_UNAVAILABLE:
      if (PauseForBusy(deadline, note)) return std::nullopt;
      return Outcome::FromAnswer(IPP_STATUS_ERROR_BUSY, status);
    case HTTP_STATUS_ERROR:
      // The server closed a kept-alive connection instead of answering: once more, anew.
      if (keptAlive && !note.resent && !deadline.Passed()) return (note.resent = true, std::nullopt);
      return Unanswered(deadline, note.failure, "the connection closed without an answer");
    default:
      Outcome stop = Outcome::FromHttp(status);
      // "Not found" for the server's one IPP resource says nothing about a queue or a job.
      if (sending.request != nullptr && stop.kind == OutcomeKind::NotFound) stop.kind = OutcomeKind::Refused;
      if (stop.kind != OutcomeKind::NotFound) note.failure = "an HTTP status other than OK";
      return stop;
  }
}

// The one exchange loop of every request: send, answer what the server asks for, send again where that
// helps, and have readAnswer read an answer of status OK.
template <typename ReadAnswer>
Outcome CupsConnection::Cycle(const Sending& sending, const Deadline& deadline, ExchangeNote& note,
                              ReadAnswer readAnswer) {
  if (deadline.Passed()) return Unanswered(deadline, note.failure, "deadline passed");
  PrepareThread(m_server);
  if (m_http) Arm(deadline);
  for (;;) {
    const bool keptAlive = m_http && m_link == Link::KeptAlive;
    const bool sent = SendHead(sending, deadline);
    m_link = Link::InAnswer;  // until the answer is read to its end
    if (!sent) return Unanswered(deadline, note.failure, "could not be sent, the connection failed");
    const http_status_t status = AnswerStatus(m_http.get(), deadline);
    if (status != HTTP_STATUS_ERROR) note.http = status;
    if (status != HTTP_STATUS_OK) {
      if (std::optional<Outcome> stop = AfterStatus(status, sending, deadline, keptAlive, note)) return *stop;
      continue;
    }
    Outcome outcome = readAnswer();
    if (outcome.kind == OutcomeKind::Busy && PauseForBusy(deadline, note)) continue;
    // An answer that began and broke off keeps the status it came with: the server was there.
    if (!outcome.ServerAnswered() && outcome.httpStatus == HTTP_STATUS_NONE) outcome.httpStatus = status;
    return outcome;
  }
}

// Data after an answer, and a file, are read within the same bounds as an IPP answer.
Outcome CupsConnection::ReadBody(const DataSink& sink, std::size_t mostBytes, const Deadline& deadline,
                                 ExchangeNote& note) {
  ConnectionAnswerSource source(m_http.get(), mostBytes, deadline, *m_deadline);
  std::vector<unsigned char> piece(limits::kReadPieceBytes);
  long got;
  while ((got = source.Read(piece.data(), piece.size())) > 0) {
    if (!sink(reinterpret_cast<const char*>(piece.data()), static_cast<std::size_t>(got))) {
      return Outcome::Of(OutcomeKind::LocalIoError, note.failure = "the data could not be kept");
    }
  }
  Arm(deadline);
  if (got < 0) return Outcome::Of(source.failureKind, note.failure = source.failure);
  m_link = Link::KeptAlive;
  return Outcome::FromHttp(HTTP_STATUS_OK);
}

// A document after the IPP part is left on the connection for ReadData.
Reply CupsConnection::Exchange(IppPtr request, const Deadline& deadline, bool wholeBody, GroupTaker* taker) {
  ExchangeNote note;
  const std::string what = TraceOn() ? TracedRequest(request.get()) : "";
  Reply reply;
  reply.outcome = Cycle(Sending{"POST", "/", request.get()}, deadline, note, [&] {
    ConnectionAnswerSource source(
        m_http.get(), wholeBody ? limits::kMostAnswerBytes : limits::kMostDocumentIppPartBytes, deadline, *m_deadline);
    AnswerRead read = ReadIppAnswer(source, WantedNames::ForRequest(request.get()),
                                    wholeBody ? AnswerExtent::WholeBody : AnswerExtent::IppPart, taker);
    Arm(deadline);
    for (const std::string& text : read.dropped) Trace(what, ": ", text);  // the first, then how many more
    if (read.droppedCount > read.dropped.size()) {
      Trace(what, ": ", read.droppedCount - read.dropped.size(), " more parts of the answer dropped");
    }
    note.failure = read.failure;
    // A body whose end could not be read (its answer complete all the same) closes the connection.
    if (read.answer && wholeBody && read.bodyEnded) m_link = Link::KeptAlive;
    reply.answer = std::move(read.answer);
    return read.outcome;
  });
  if (TraceOn()) {
    const char* answer = reply.answer ? ippErrorString(ippGetStatusCode(reply.answer.get())) : "";
    TraceRequest(what, answer, reply.outcome, note, deadline);
  }
  if (wholeBody || !reply.Ok()) Settle();
  return reply;
}

// A connection in the middle of an answer is closed, so that no socket stays open between requests.
void CupsConnection::Settle() {
  if (m_link == Link::KeptAlive) ConnectionPool::Instance().Give(m_server, std::move(m_http));
  m_http.reset();
}

Outcome CupsConnection::ReadData(const DataSink& sink, std::size_t mostBytes, const Deadline& deadline) {
  if (!m_http || m_link != Link::InAnswer) return Outcome::Of(OutcomeKind::ServerLost, "no data to read");
  ExchangeNote note;
  const Outcome outcome = ReadBody(sink, mostBytes, deadline, note);
  Settle();
  return outcome;
}

Outcome CupsConnection::Get(const std::string& resource, std::string& data, std::size_t mostBytes,
                            const Deadline& deadline) {
  data.clear();
  ExchangeNote note;
  const DataSink append = [&](const char* bytes, std::size_t size) { return (data.append(bytes, size), true); };
  const Outcome outcome = Cycle(Sending{"GET", resource, nullptr}, deadline, note,
                                [&] { return ReadBody(append, mostBytes, deadline, note); });
  if (!outcome.Ok()) data.clear();
  Settle();
  if (TraceOn()) {
    TraceRequest("GET " + resource, outcome.Ok() ? std::to_string(data.size()) + " bytes" : "", outcome, note,
                 deadline);
  }
  return outcome;
}

}  // namespace cupslayer
