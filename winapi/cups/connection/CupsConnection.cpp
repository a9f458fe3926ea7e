// Connecting to the print server and exchanging requests with it, each bounded by a deadline.
#include "CupsConnection.h"

#include "AnswerReader.h"
#include "ConnectionPool.h"
#include "ConnectionTrace.h"
#include "Trace.h"

#include <cups/cups.h>

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace cupslayer {
namespace {

using limits::kBusyRetryPause;
using limits::kCancelPollSpan;
using limits::kMostAuthentications;
using limits::kMostBusyRetries;
using limits::kWakeSeconds;

// libcups asks for passwords on the terminal by default; the program must never block on a prompt, so
// every request that needs one fails instead. The callback, like the user whose peer credentials libcups
// gives, is kept per thread.
const char* DeclinePassword(const char*, http_t*, const char*, const char*, void*) { return nullptr; }

void PrepareThread(const ServerAddress& server) {
  thread_local bool installed = false;
  if (!installed) {
    cupsSetPasswordCB2(DeclinePassword, nullptr);
    installed = true;
  }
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

int KeepWaiting(http_t*, void* userData) {
  const auto* deadline = static_cast<const Deadline*>(userData);
  return deadline->Passed() ? 0 : 1;
}

// The outcome of a request that got no answer: the program closing, the deadline, or a lost server.
Outcome Unanswered(const Deadline& deadline) {
  if (deadline.Cancelled()) return Outcome::Of(OutcomeKind::Cancelled);
  if (deadline.Passed()) return Outcome::Of(OutcomeKind::TimedOut);
  return Outcome::Of(OutcomeKind::ServerLost);
}

// A refusal of this HTTP status, with the IPP status it means for the trace.
Outcome RefusedWith(http_status_t http, ipp_status_t ipp) {
  Outcome outcome = Outcome::FromHttp(http);
  outcome.ippStatus = ipp;
  return outcome;
}

}  // namespace

int Deadline::MillisecondsLeft() const {
  if (Cancelled()) return 0;
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(m_at - Clock::now()).count();
  if (left <= 0) return Clock::now() >= m_at ? 0 : 1;
  return static_cast<int>(std::min<long long>(left, 1000000));
}

ServerAddress CurrentServerAddress() {
  ServerAddress address;
  // The server libcups talks to: CUPS_SERVER, client.conf, else the local scheduler.
  const char* server = cupsServer();
  address.host = server != nullptr ? server : "";
  address.port = ippPort();
  const char* user = cupsUser();
  address.user = user != nullptr ? user : "";
  return address;
}

CupsConnection::CupsConnection(HttpPtr http, ServerAddress server, Link link)
    : m_http(std::move(http)), m_server(std::move(server)), m_link(link) {}

CupsConnection::~CupsConnection() { Settle(); }

std::optional<CupsConnection> CupsConnection::Open(const Deadline& deadline) {
  return Open(CurrentServerAddress(), deadline);
}

std::optional<CupsConnection> CupsConnection::Open(const ServerAddress& server, const Deadline& deadline) {
  PrepareThread(server);
  CupsConnection connection(nullptr, server, Link::Closed);
  // A server the process has just talked to is there.
  if (HttpPtr kept = ConnectionPool::Instance().Take(server)) {
    connection.m_http = std::move(kept);
  } else {
    const auto started = TraceOn() ? Deadline::Clock::now() : Deadline::Clock::time_point{};
    connection.m_http = Connect(server, deadline);
    if (TraceOn()) TraceConnect(server, connection.m_http != nullptr, deadline, started);
    if (!connection.m_http) return std::nullopt;
  }
  // Known to answer connections; until its first request the object holds none, as between requests.
  connection.m_link = Link::KeptAlive;
  connection.Settle();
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

std::optional<std::string> CupsConnection::PrinterUri(const std::string& printerName) const {
  return cupslayer::PrinterUri(printerName, m_server.port);
}

std::optional<std::string> CupsConnection::ServerUri() const {
  char uri[HTTP_MAX_URI];
  if (httpAssembleURI(HTTP_URI_CODING_ALL, uri, sizeof(uri), "ipp", nullptr, "localhost", m_server.port, "/") !=
      HTTP_URI_STATUS_OK) {
    return std::nullopt;
  }
  return std::string(uri);
}

void CupsConnection::Arm(const Deadline& deadline) {
  *m_deadline = deadline;
  httpSetTimeout(m_http.get(), kWakeSeconds, KeepWaiting, m_deadline.get());
}

// A connection to send on: the one in hand when it is between answers, else the same one connected anew
// (which keeps the credentials and the encryption it has), else one borrowed from the pool or new.
bool CupsConnection::Ready(const Deadline& deadline, bool anew) {
  if (m_http && !anew && (m_link == Link::Fresh || m_link == Link::KeptAlive)) return true;
  if (m_http) return Reconnect(deadline);
  if (HttpPtr kept = ConnectionPool::Instance().Take(m_server)) {
    m_http = std::move(kept);
    m_link = Link::KeptAlive;
  } else {
    m_http = Connect(m_server, deadline);
    if (!m_http) return false;
    m_link = Link::Fresh;
  }
  Arm(deadline);
  return true;
}

bool CupsConnection::Reconnect(const Deadline& deadline) {
  if (deadline.Passed() || httpReconnect2(m_http.get(), deadline.MillisecondsLeft(), nullptr) != 0) return false;
  m_link = Link::Fresh;
  Arm(deadline);
  return true;
}

// Every request carries the credentials the server accepted earlier on this connection.
void CupsConnection::SetFields() {
  httpClearFields(m_http.get());
  const char* credentials = httpGetAuthString(m_http.get());
  if (credentials != nullptr && *credentials != '\0') {
    httpSetField(m_http.get(), HTTP_FIELD_AUTHORIZATION, credentials);
  }
}

// libcups' own cupsSendRequest waits up to a second for a "100 Continue" that a hung server never sends,
// beyond any timeout set on the connection; so the request is posted here without asking for one.
bool CupsConnection::PostRequest(ipp_t* request) {
  httpSetField(m_http.get(), HTTP_FIELD_CONTENT_TYPE, "application/ipp");
  httpSetLength(m_http.get(), ippLength(request));
  if (httpPost(m_http.get(), "/") != 0) return false;
  ippSetState(request, IPP_STATE_IDLE);
  ipp_state_t state;
  while ((state = ippWrite(m_http.get(), request)) != IPP_STATE_DATA) {
    if (state == IPP_STATE_ERROR) return false;
  }
  return httpFlushWrite(m_http.get()) >= 0;
}

bool CupsConnection::SendHead(const Sending& sending, const Deadline& deadline) {
  for (int attempt = 0; attempt < 2; ++attempt) {
    // A connection the server closed while it was idle fails at once: connect anew once.
    if (!Ready(deadline, attempt > 0)) return false;
    SetFields();
    const bool sent = sending.request != nullptr ? PostRequest(sending.request)
                                                 : httpGet(m_http.get(), sending.resource.c_str()) == 0;
    if (sent) return true;
    m_link = Link::InAnswer;
  }
  return false;
}

bool CupsConnection::AnswerArrives(const Deadline& deadline) {
  if (httpGetReady(m_http.get()) > 0) return true;
  pollfd waiting{httpGetFd(m_http.get()), POLLIN, 0};
  int left;
  while ((left = deadline.MillisecondsLeft()) > 0) {
    if (deadline.CancelFlag() != nullptr) left = std::min(left, static_cast<int>(kCancelPollSpan.count()));
    const int ready = poll(&waiting, 1, left);
    if (ready > 0) return true;
    if (ready < 0 && errno != EINTR) return false;
  }
  return false;
}

// The HTTP status of the answer to the request just sent; HTTP_STATUS_ERROR when none came in time.
http_status_t CupsConnection::AnswerStatus(const Deadline& deadline) {
  if (!AnswerArrives(deadline)) return HTTP_STATUS_ERROR;
  http_status_t status;
  do {
    status = httpUpdate(m_http.get());
  } while (status == HTTP_STATUS_CONTINUE && !deadline.Passed());
  if (deadline.Passed()) return HTTP_STATUS_ERROR;
  return status;
}

// Answers the server's call for authentication from its WWW-Authenticate header; libcups tries peer
// credentials, the local certificate and the user's Kerberos ticket and, for a password, asks the declining
// callback. The rest of the refusal is left unread, so the request is sent again on the connection connected
// anew. With the trace on, the note says which scheme it was and why it failed.
bool CupsConnection::Authenticate(const Sending& sending, ExchangeNote& note) {
  const bool answered = cupsDoAuthentication(m_http.get(), sending.method, sending.resource.c_str()) == 0;
  if (TraceOn()) NoteAuthentication(m_http.get(), answered, note);
  return answered;
}

// The server requires encryption: as libcups does, the connection is connected anew and upgraded to TLS
// (an OPTIONS request asking for the upgrade), and keeps its encryption when it is connected anew later.
bool CupsConnection::Upgrade(const Deadline& deadline) {
  if (!Reconnect(deadline)) return false;
  if (httpEncryption(m_http.get(), HTTP_ENCRYPTION_REQUIRED) != 0) {
    m_link = Link::InAnswer;
    return false;
  }
  ConnectionPool::Instance().NoteEncryptionRequired(m_server);
  m_link = Link::Fresh;
  return true;
}

// A pause before a busy server is asked again, longer each time, holding no connection to it; false when
// the retries are used up or the request's deadline leaves no room for the pause and an answer.
bool CupsConnection::PauseForBusy(Attempts& attempts, const Deadline& deadline, ExchangeNote& note) {
  if (attempts.busyRetries >= kMostBusyRetries) return false;
  const auto pause = kBusyRetryPause * (attempts.busyRetries + 1);
  if (deadline.Passed() || deadline.At() - Deadline::Clock::now() <= 2 * pause) return false;
  Settle();  // no socket held at the busy server while waiting
  const auto until = Deadline::Clock::now() + pause;
  while (Deadline::Clock::now() < until) {
    if (deadline.Cancelled()) return false;
    std::this_thread::sleep_for(std::min<Deadline::Clock::duration>(kCancelPollSpan, until - Deadline::Clock::now()));
  }
  note.busyRetries = ++attempts.busyRetries;
  return true;
}

// What the exchange loop does after the answer's HTTP status: read the answer, send the request again
// (after authenticating, upgrading to TLS, a busy pause, or on a new connection), or stop with an outcome.
CupsConnection::Move CupsConnection::AfterStatus(http_status_t status, const Sending& sending, const Deadline& deadline,
                                                 bool keptAlive, Attempts& attempts, ExchangeNote& note,
                                                 Outcome& stop) {
  switch (status) {
    case HTTP_STATUS_OK:
      return Move::Read;
    case HTTP_STATUS_UNAUTHORIZED:
      if (attempts.authentications++ < kMostAuthentications && Authenticate(sending, note) && !deadline.Passed()) {
        note.authenticated = true;
        return Move::Resend;
      }
      stop = RefusedWith(status, IPP_STATUS_ERROR_NOT_AUTHENTICATED);
      return Move::Stop;
    case HTTP_STATUS_FORBIDDEN:
      stop = RefusedWith(status, IPP_STATUS_ERROR_FORBIDDEN);
      return Move::Stop;
    case HTTP_STATUS_UPGRADE_REQUIRED:
      if (!attempts.upgraded) {
        attempts.upgraded = true;
        if (Upgrade(deadline)) {
          note.upgraded = true;
          return Move::Resend;
        }
      }
      stop = RefusedWith(status, IPP_STATUS_ERROR_CUPS_UPGRADE_REQUIRED);
      return Move::Stop;
    case HTTP_STATUS_SERVICE_UNAVAILABLE:
      if (PauseForBusy(attempts, deadline, note)) return Move::Resend;
      stop = RefusedWith(status, IPP_STATUS_ERROR_BUSY);
      stop.kind = OutcomeKind::Busy;
      return Move::Stop;
    case HTTP_STATUS_ERROR:
      if (keptAlive && !note.resent && !deadline.Passed()) {
        note.resent = true;  // the server closed a kept-alive connection instead of answering: once more, anew
        m_link = Link::InAnswer;
        return Move::Resend;
      }
      note.failure = DeadlineFailure(deadline, "the connection closed without an answer");
      stop = Unanswered(deadline);
      return Move::Stop;
    default:
      stop = Outcome::FromHttp(status);
      // "Not found" for the server's one IPP resource says nothing about a queue or a job.
      if (sending.request != nullptr && stop.kind == OutcomeKind::NotFound) stop.kind = OutcomeKind::Refused;
      if (stop.kind != OutcomeKind::NotFound) note.failure = "an HTTP status other than OK";
      return Move::Stop;
  }
}

// The one exchange loop of every request: send, wait for the status, answer what the server asks for,
// send again where that helps, and have readAnswer read an answer of status OK. The connection is left
// KeptAlive after an answer read to its end, InAnswer otherwise.
template <typename ReadAnswer>
Outcome CupsConnection::Cycle(const Sending& sending, const Deadline& deadline, ExchangeNote& note,
                              ReadAnswer readAnswer) {
  if (deadline.Passed()) {
    note.failure = DeadlineFailure(deadline, "deadline passed");
    return Unanswered(deadline);
  }
  PrepareThread(m_server);
  if (m_http) Arm(deadline);
  Attempts attempts;
  for (;;) {
    const bool keptAlive = m_http && m_link == Link::KeptAlive;
    if (!SendHead(sending, deadline)) {
      m_link = Link::InAnswer;
      note.failure = DeadlineFailure(deadline, "could not be sent, the connection failed");
      return Unanswered(deadline);
    }
    m_link = Link::InAnswer;  // until the answer is read to its end
    const http_status_t status = AnswerStatus(deadline);
    if (status != HTTP_STATUS_ERROR) note.http = status;
    Outcome outcome;
    const Move move = AfterStatus(status, sending, deadline, keptAlive, attempts, note, outcome);
    if (move == Move::Resend) continue;
    if (move == Move::Stop) return outcome;
    outcome = readAnswer(note);
    if (outcome.kind == OutcomeKind::Busy && PauseForBusy(attempts, deadline, note)) continue;
    // An answer that began and broke off keeps the status it came with: the server was there.
    if (!outcome.ServerAnswered() && outcome.httpStatus == HTTP_STATUS_NONE) outcome.httpStatus = status;
    return outcome;
  }
}

// Data after an answer, and a file, are read within the same bounds as an IPP answer: the byte limit, the
// deadline, and a server that stops sending inside them given up after limits::kMostAnswerSilence.
Outcome CupsConnection::ReadBody(const DataSink& sink, std::size_t mostBytes, const Deadline& deadline,
                                 ExchangeNote& note) {
  ConnectionAnswerSource source(m_http.get(), mostBytes, deadline, *m_deadline);
  std::vector<unsigned char> piece(limits::kReadPieceBytes);
  long got;
  while ((got = source.Read(piece.data(), piece.size())) > 0) {
    if (!sink(reinterpret_cast<const char*>(piece.data()), static_cast<std::size_t>(got))) {
      note.failure = "the data could not be kept";
      return Outcome::Of(OutcomeKind::LocalIoError, note.failure);
    }
  }
  Arm(deadline);
  if (got < 0) {
    note.failure = source.FailureText();
    return Outcome::Of(source.FailureKind(), note.failure);
  }
  m_link = Link::KeptAlive;
  return Outcome::FromHttp(HTTP_STATUS_OK);
}

// Answers are read as they arrive (AnswerReader.h): only what the request is read for is kept, within the
// byte limit of the whole body (or of the IPP part before a document) and by the deadline; a job or printer
// libcups cannot read is dropped alone and named in the trace.
Outcome CupsConnection::ReadIppAnswerOf(IppPtr& answer, ipp_t* request, bool wholeBody, const Deadline& deadline,
                                        ExchangeNote& note, GroupTaker* taker) {
  WantedNames wanted = WantedNames::ForRequest(request);
  ConnectionAnswerSource source(m_http.get(), wholeBody ? kMostAnswerBytes : limits::kMostDocumentIppPartBytes,
                                deadline, *m_deadline);
  AnswerRead read = ReadIppAnswer(source, wanted, wholeBody ? AnswerExtent::WholeBody : AnswerExtent::IppPart, taker);
  Arm(deadline);
  if (TraceOn()) TraceDropped(TracedRequest(request), read);
  note.failure = read.failure;
  // A whole body read to its end leaves the connection ready for the next request; one whose end could not
  // be read (its answer complete all the same) is closed.
  if (read.answer && wholeBody && read.bodyEnded) m_link = Link::KeptAlive;
  answer = std::move(read.answer);
  return read.outcome;
}

Reply CupsConnection::Exchange(ipp_t* request, const Deadline& deadline, bool wholeBody, GroupTaker* taker) {
  ExchangeNote note;
  const auto started = TraceOn() ? Deadline::Clock::now() : Deadline::Clock::time_point{};
  Reply reply;
  reply.outcome = Cycle(Sending{"POST", "/", request}, deadline, note, [&](ExchangeNote& n) {
    return ReadIppAnswerOf(reply.answer, request, wholeBody, deadline, n, taker);
  });
  if (TraceOn()) TraceExchange(request, reply.answer.get(), reply.outcome, note, deadline, started);
  return reply;
}

// A connection that carried its answer to the end goes back to the pool; one in the middle of an answer
// is closed, so that no socket stays open between requests.
void CupsConnection::Settle() {
  if (m_link == Link::KeptAlive) {
    ConnectionPool::Instance().Give(m_server, std::move(m_http));
    m_http.reset();
    m_link = Link::Closed;
    return;
  }
  Drop();
}

void CupsConnection::Drop() {
  m_http.reset();
  m_link = Link::Closed;
}

Reply CupsConnection::Send(IppPtr request, const Deadline& deadline, GroupTaker* taker) {
  Reply reply = Exchange(request.get(), deadline, true, taker);
  Settle();
  return reply;
}

Reply CupsConnection::SendForData(IppPtr request, const Deadline& deadline) {
  Reply reply = Exchange(request.get(), deadline, false);
  // The document after a successful answer stays on the connection for ReadBody.
  if (!reply.Ok()) Settle();
  return reply;
}

Outcome CupsConnection::Get(const std::string& resource, std::string& data, std::size_t mostBytes,
                            const Deadline& deadline) {
  data.clear();
  ExchangeNote note;
  const auto started = TraceOn() ? Deadline::Clock::now() : Deadline::Clock::time_point{};
  const DataSink append = [&](const char* bytes, std::size_t size) { return (data.append(bytes, size), true); };
  const Outcome outcome = Cycle(Sending{"GET", resource, nullptr}, deadline, note,
                                [&](ExchangeNote& n) { return ReadBody(append, mostBytes, deadline, n); });
  if (!outcome.Ok()) data.clear();
  Settle();
  if (TraceOn()) TraceGet(resource, data.size(), outcome, note, deadline, started);
  return outcome;
}

Outcome CupsConnection::ReadData(const DataSink& sink, std::size_t mostBytes, const Deadline& deadline) {
  if (!m_http || m_link != Link::InAnswer) return Outcome::Of(OutcomeKind::ServerLost, "no data to read");
  ExchangeNote note;
  const Outcome outcome = ReadBody(sink, mostBytes, deadline, note);
  Settle();
  return outcome;
}

}  // namespace cupslayer
