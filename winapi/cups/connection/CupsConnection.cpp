// Connecting to the print server and exchanging requests with it, each bounded by a deadline.
#include "CupsConnection.h"

#include "AnswerReader.h"
#include "Trace.h"

#include <cups/cups.h>

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace cupslayer {

// An answer read whole into memory in pieces of their own, handed to the IPP parser from there. Pieces
// rather than one growing block: a block doubling toward a large answer would hold it one and a half
// times over at the end.
class AnswerBody {
 public:
  static constexpr std::size_t kPieceBytes = 1024 * 1024;

  std::size_t Size() const { return m_size; }
  void Append(const char* data, std::size_t size) {
    while (size > 0) {
      if (m_pieces.empty() || m_pieces.back().size() == kPieceBytes) {
        m_pieces.emplace_back();
        m_pieces.back().reserve(kPieceBytes);
      }
      std::vector<char>& piece = m_pieces.back();
      const std::size_t taken = std::min(size, kPieceBytes - piece.size());
      piece.insert(piece.end(), data, data + taken);
      data += taken;
      size -= taken;
      m_size += taken;
    }
  }
  std::string Joined() const {
    std::string whole;
    whole.reserve(m_size);
    for (const std::vector<char>& piece : m_pieces) whole.append(piece.data(), piece.size());
    return whole;
  }
  // Copies the next bytes out, from where the last call ended; fewer at the end.
  std::size_t Read(unsigned char* buffer, std::size_t size) {
    std::size_t done = 0;
    while (done < size && m_readPiece < m_pieces.size()) {
      const std::vector<char>& piece = m_pieces[m_readPiece];
      const std::size_t taken = std::min(size - done, piece.size() - m_readOffset);
      std::memcpy(buffer + done, piece.data() + m_readOffset, taken);
      done += taken;
      m_readOffset += taken;
      if (m_readOffset == piece.size()) {
        ++m_readPiece;
        m_readOffset = 0;
      }
    }
    return done;
  }

 private:
  std::vector<std::vector<char>> m_pieces;
  std::size_t m_size = 0;
  std::size_t m_readPiece = 0;
  std::size_t m_readOffset = 0;
};

// What became of one request, for the trace.
struct ExchangeNote {
  http_status_t http = HTTP_STATUS_NONE;  // the last HTTP status the server sent
  const char* failure = nullptr;          // why there is no answer, when there is none
  bool authenticated = false;             // the server asked for authentication and was answered
  bool resent = false;                    // sent once more on a new connection
};

namespace {

// How often a blocked read wakes up to look at the deadline.
constexpr double kWakeSeconds = 0.05;

// How many times one request answers the server's call for authentication: peer credentials first, then
// the local certificate, as libcups tries them.
constexpr int kMostAuthentications = 2;

// libcups asks for passwords on the terminal by default; the program must never block on a prompt, so
// every request that needs one fails instead. The callback is kept per thread, as libcups keeps it.
const char* DeclinePassword(const char*, http_t*, const char*, const char*, void*) { return nullptr; }

void DeclinePasswordPrompts() {
  thread_local bool installed = false;
  if (installed) return;
  cupsSetPasswordCB2(DeclinePassword, nullptr);
  installed = true;
}

int KeepWaiting(http_t*, void* userData) {
  const auto* deadline = static_cast<const Deadline*>(userData);
  return deadline->Passed() ? 0 : 1;
}

// A cancellable wait looks at its flag this often.
constexpr int kCancelPollMilliseconds = 50;

// An answer of the server's own making for a request it refused before reading it.
IppPtr RefusalAnswer(ipp_status_t status) {
  IppPtr answer(ippNew());
  ippSetStatusCode(answer.get(), status);
  return answer;
}

// Why a request got no answer, where the deadline is the reason.
const char* DeadlineFailure(const Deadline& deadline, const char* otherwise) {
  if (deadline.Cancelled()) return "cancelled, the program is ending";
  if (deadline.Passed()) return "deadline passed";
  return otherwise;
}

// The queue a request is about, from its printer-uri ("" for the server itself).
std::string TracedPrinter(ipp_t* request) {
  const std::optional<std::string> uri = TextOf(ippFindAttribute(request, "printer-uri", IPP_TAG_URI));
  if (!uri) return {};
  char scheme[32], user[256], host[256], resource[HTTP_MAX_URI];
  int port = 0;
  if (httpSeparateURI(HTTP_URI_CODING_ALL, uri->c_str(), scheme, sizeof(scheme), user, sizeof(user), host, sizeof(host),
                      &port, resource, sizeof(resource)) < HTTP_URI_STATUS_OK) {
    return *uri;
  }
  const std::string path = resource;
  for (const char* folder : {"/printers/", "/classes/"}) {
    if (path.rfind(folder, 0) == 0) return path.substr(std::strlen(folder));
  }
  return {};
}

// The request as the trace names it: its operation, and the queue, job, document and subscription it is
// about.
std::string TracedRequest(ipp_t* request) {
  std::string text = ippOpString(ippGetOperation(request));
  const std::string printer = TracedPrinter(request);
  if (!printer.empty()) text.append(" printer=").append(printer);
  static const std::pair<const char*, const char*> kNumbers[] = {{"job-id", " job="},
                                                                 {"document-number", " document="},
                                                                 {"notify-subscription-id", " subscription="},
                                                                 {"notify-subscription-ids", " subscription="}};
  for (const auto& [attribute, label] : kNumbers) {
    const int value = IntegerOf(ippFindAttribute(request, attribute, IPP_TAG_INTEGER), 0);
    if (value != 0) text.append(label).append(std::to_string(value));
  }
  return text;
}

// Reads the answer with the layer's own reader as it arrives, keeping only what the request is read for,
// within its byte limit (the whole body, or the IPP part before a document) and the deadline.
AnswerRead ReadAnswerOf(http_t* http, ipp_t* request, AnswerExtent extent, const Deadline& deadline,
                        ExchangeNote& note) {
  WantedNames wanted = WantedNames::ForRequest(request);
  ConnectionAnswerSource source(
      http, extent == AnswerExtent::WholeBody ? kMostAnswerBytes : limits::kMostDocumentIppPartBytes, deadline);
  AnswerRead read = ReadIppAnswer(source, wanted, extent);
  if (!read.Ok()) note.failure = AnswerFailureText(read.failure);
  if (TraceOn()) TraceDropped(TracedRequest(request), read);
  return read;
}

// What the server's refusal means for the program, which never gives a password.
const char* RefusalMeaning(http_status_t status) {
  if (status == HTTP_STATUS_UNAUTHORIZED) return ": the server wants a password or proof the program cannot give";
  if (status == HTTP_STATUS_FORBIDDEN) return ": the server does not allow it to this user";
  return "";
}

std::string HttpNote(const ExchangeNote& note) {
  std::string text = "HTTP " + std::to_string(static_cast<int>(note.http));
  if (note.authenticated) text.append(", after authenticating");
  if (note.resent) text.append(", sent again on a new connection");
  return text.append(RefusalMeaning(note.http));
}

// Why no answer came, with the HTTP status when the server sent one.
std::string NoAnswerWhy(const ExchangeNote& note) {
  std::string why = note.failure != nullptr ? note.failure : "no answer";
  if (note.http != HTTP_STATUS_NONE) why.append(" (").append(HttpNote(note)).append(")");
  return why;
}

void TraceExchange(ipp_t* request, ipp_t* answer, const ExchangeNote& note, const Deadline& deadline,
                   Deadline::Clock::time_point started) {
  const auto took = Deadline::Clock::now() - started;
  if (answer != nullptr) {
    Trace(TracedRequest(request), ": ", ippErrorString(ippGetStatusCode(answer)), " (", HttpNote(note), "), ", took);
    return;
  }
  Trace(TracedRequest(request), ": no answer: ", NoAnswerWhy(note), ", ", took, " of a limit of ",
        deadline.At() - started);
}

std::string TracedServer(const ServerAddress& server) {
  if (!server.host.empty() && server.host.front() == '/') return server.host;
  return server.host + ":" + std::to_string(server.port);
}

void TraceConnect(const ServerAddress& server, bool connected, const Deadline& deadline,
                  Deadline::Clock::time_point started) {
  const auto took = Deadline::Clock::now() - started;
  if (connected) {
    Trace("connected to ", TracedServer(server), " as user ", server.user.empty() ? "(none)" : server.user, ", ", took);
  } else {
    Trace("cannot connect to ", TracedServer(server), ": ",
          DeadlineFailure(deadline, "nothing answers there, or it refused the connection"), ", ", took);
  }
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

std::optional<CupsConnection> CupsConnection::Open(const Deadline& deadline) {
  return Open(CurrentServerAddress(), deadline);
}

std::optional<CupsConnection> CupsConnection::Open(const ServerAddress& server, const Deadline& deadline) {
  DeclinePasswordPrompts();
  // libcups answers the server's call for peer credentials in the name of the thread's own user.
  const char* threadUser = cupsUser();
  if (!server.user.empty() && (threadUser == nullptr || server.user != threadUser)) cupsSetUser(server.user.c_str());
  const int left = deadline.MillisecondsLeft();
  const auto started = TraceOn() ? Deadline::Clock::now() : Deadline::Clock::time_point{};
  if (left == 0) {
    if (TraceOn()) TraceConnect(server, false, deadline, started);
    return std::nullopt;
  }
  HttpPtr http(httpConnect2(server.host.c_str(), server.port, nullptr, AF_UNSPEC, cupsEncryption(), 1, left, nullptr));
  if (TraceOn()) TraceConnect(server, http != nullptr, deadline, started);
  if (!http) return std::nullopt;
  CupsConnection connection(std::move(http), server);
  connection.Arm(deadline);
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

bool CupsConnection::Reconnect(const Deadline& deadline) {
  if (deadline.Passed() || httpReconnect2(m_http.get(), deadline.MillisecondsLeft(), nullptr) != 0) return false;
  m_broken = false;
  m_reused = false;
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
bool CupsConnection::Post(ipp_t* request, const Deadline& deadline) {
  for (int attempt = 0; attempt < 2; ++attempt) {
    if ((attempt > 0 || m_broken) && !Reconnect(deadline)) return false;
    SetFields();
    httpSetField(m_http.get(), HTTP_FIELD_CONTENT_TYPE, "application/ipp");
    httpSetLength(m_http.get(), ippLength(request));
    if (httpPost(m_http.get(), "/") != 0) {
      m_broken = true;  // a connection the server closed while it was idle: connect anew once
      continue;
    }
    ippSetState(request, IPP_STATE_IDLE);
    ipp_state_t state;
    while ((state = ippWrite(m_http.get(), request)) != IPP_STATE_DATA) {
      if (state == IPP_STATE_ERROR) break;
    }
    if (state == IPP_STATE_DATA && httpFlushWrite(m_http.get()) >= 0) return true;
    m_broken = true;
  }
  return false;
}

bool CupsConnection::StartGet(const std::string& resource, const Deadline& deadline) {
  for (int attempt = 0; attempt < 2; ++attempt) {
    if ((attempt > 0 || m_broken) && !Reconnect(deadline)) return false;
    SetFields();
    if (httpGet(m_http.get(), resource.c_str()) == 0) return true;
    m_broken = true;
  }
  return false;
}

bool CupsConnection::AnswerArrives(const Deadline& deadline) {
  if (httpGetReady(m_http.get()) > 0) return true;
  pollfd waiting{httpGetFd(m_http.get()), POLLIN, 0};
  int left;
  while ((left = deadline.MillisecondsLeft()) > 0) {
    if (deadline.CancelFlag() != nullptr) left = std::min(left, kCancelPollMilliseconds);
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
// credentials and the local certificate and, for a password, asks the declining callback. The rest of the
// refusal is left unread, so the next request connects anew.
bool CupsConnection::Authenticate(const char* method, const std::string& resource) {
  const bool answered = cupsDoAuthentication(m_http.get(), method, resource.c_str()) == 0;
  m_broken = true;
  return answered;
}

IppPtr CupsConnection::TracedExchange(ipp_t* request, const Deadline& deadline, bool wholeBody) {
  ExchangeNote note;
  const auto started = TraceOn() ? Deadline::Clock::now() : Deadline::Clock::time_point{};
  IppPtr answer = Exchange(request, deadline, wholeBody, note);
  if (TraceOn()) TraceExchange(request, answer.get(), note, deadline, started);
  return answer;
}

IppPtr CupsConnection::Exchange(ipp_t* request, const Deadline& deadline, bool wholeBody, ExchangeNote& note) {
  m_serverAnswered = false;
  if (deadline.Passed()) {
    note.failure = DeadlineFailure(deadline, "deadline passed");
    return nullptr;
  }
  Arm(deadline);
  int authentications = 0;
  for (;;) {
    const bool reused = m_reused && !m_broken;
    if (!Post(request, deadline)) {
      m_broken = true;
      note.failure = DeadlineFailure(deadline, "could not be sent, the connection failed");
      return nullptr;
    }
    // Until the answer is read to its end the connection is in the middle of it.
    m_broken = true;
    const http_status_t status = AnswerStatus(deadline);
    if (status != HTTP_STATUS_ERROR) note.http = status;
    if (status == HTTP_STATUS_UNAUTHORIZED) {
      if (authentications++ < kMostAuthentications && Authenticate("POST", "/") && !deadline.Passed()) {
        note.authenticated = true;
        continue;
      }
      return RefusalAnswer(IPP_STATUS_ERROR_NOT_AUTHENTICATED);
    }
    if (status == HTTP_STATUS_FORBIDDEN) return RefusalAnswer(IPP_STATUS_ERROR_FORBIDDEN);
    if (status == HTTP_STATUS_ERROR && reused && !note.resent && !deadline.Passed()) {
      note.resent = true;  // the server closed a kept-alive connection instead of answering: once more, anew
      continue;
    }
    if (status == HTTP_STATUS_ERROR) {
      note.failure = DeadlineFailure(deadline, "the connection closed without an answer");
      return nullptr;
    }
    m_serverAnswered = true;
    if (status != HTTP_STATUS_OK) {
      note.failure = "an HTTP status other than OK";
      return nullptr;
    }
    m_reused = true;
    AnswerRead read = ReadAnswerOf(m_http.get(), request, wholeBody ? AnswerExtent::WholeBody : AnswerExtent::IppPart,
                                   deadline, note);
    // An answer cut off, over its limit or without end is no answer; one that is not IPP is the server's.
    if (!read.Ok() && read.failure != AnswerRead::Failure::NotIpp) m_serverAnswered = false;
    if (wholeBody && read.bodyEnded) m_broken = false;
    return std::move(read.answer);
  }
}

// A file the server publishes is read whole in large pieces; the announced length is not trusted for
// anything. (IPP answers are read by the answer reader as they arrive.)
bool CupsConnection::ReadWholeBody(AnswerBody& body, std::size_t mostBytes, const Deadline& deadline) {
  std::vector<char> chunk(64 * 1024);
  for (;;) {
    const ssize_t got = httpRead2(m_http.get(), chunk.data(), chunk.size());
    if (got == 0) return !deadline.Passed();
    if (got < 0 || deadline.Passed()) return false;
    if (static_cast<std::size_t>(got) > mostBytes - body.Size()) return false;
    body.Append(chunk.data(), static_cast<std::size_t>(got));
  }
}

IppPtr CupsConnection::Send(IppPtr request, const Deadline& deadline) {
  return TracedExchange(request.get(), deadline, true);
}

IppPtr CupsConnection::SendForData(IppPtr request, const Deadline& deadline) {
  IppPtr answer = TracedExchange(request.get(), deadline, false);
  // Until any data after the answer is read to its end the connection is in the middle of an answer.
  m_broken = true;
  return answer;
}

HttpOutcome CupsConnection::Get(const std::string& resource, std::string& data, std::size_t mostBytes,
                                const Deadline& deadline) {
  const auto started = TraceOn() ? Deadline::Clock::now() : Deadline::Clock::time_point{};
  ExchangeNote note;
  const HttpOutcome outcome = FetchFile(resource, data, mostBytes, deadline, note);
  if (!TraceOn()) return outcome;
  const auto took = Deadline::Clock::now() - started;
  if (outcome == HttpOutcome::Answered) {
    Trace("GET ", resource, ": ", data.size(), " bytes (", HttpNote(note), "), ", took);
  } else if (outcome == HttpOutcome::NoAnswer) {
    Trace("GET ", resource, ": no answer: ", NoAnswerWhy(note), ", ", took, " of a limit of ", deadline.At() - started);
  } else {
    Trace("GET ", resource, ": ", outcome == HttpOutcome::NotFound ? "not found" : "refused", " (", HttpNote(note),
          "), ", took);
  }
  return outcome;
}

HttpOutcome CupsConnection::FetchFile(const std::string& resource, std::string& data, std::size_t mostBytes,
                                      const Deadline& deadline, ExchangeNote& note) {
  data.clear();
  if (deadline.Passed()) {
    note.failure = DeadlineFailure(deadline, "deadline passed");
    return HttpOutcome::NoAnswer;
  }
  Arm(deadline);
  int authentications = 0;
  for (;;) {
    if (!StartGet(resource, deadline)) {
      m_broken = true;
      note.failure = DeadlineFailure(deadline, "could not be sent, the connection failed");
      return HttpOutcome::NoAnswer;
    }
    m_broken = true;
    const http_status_t status = AnswerStatus(deadline);
    if (status != HTTP_STATUS_ERROR) note.http = status;
    if (status == HTTP_STATUS_UNAUTHORIZED) {
      if (authentications++ < kMostAuthentications && Authenticate("GET", resource) && !deadline.Passed()) {
        note.authenticated = true;
        continue;
      }
      return HttpOutcome::Refused;
    }
    if (status == HTTP_STATUS_NOT_FOUND) return HttpOutcome::NotFound;
    if (status == HTTP_STATUS_FORBIDDEN) return HttpOutcome::Refused;
    if (status != HTTP_STATUS_OK) {
      note.failure = DeadlineFailure(deadline, status == HTTP_STATUS_ERROR ? "the connection closed without an answer"
                                                                           : "an HTTP status other than OK");
      return HttpOutcome::NoAnswer;
    }
    m_reused = true;
    AnswerBody body;
    if (!ReadWholeBody(body, mostBytes, deadline)) {
      note.failure = DeadlineFailure(deadline, "a file cut off, or over the size limit");
      return HttpOutcome::NoAnswer;
    }
    data = body.Joined();
    m_broken = false;
    return HttpOutcome::Answered;
  }
}

long CupsConnection::ReadBody(char* buffer, std::size_t size, const Deadline& deadline) {
  if (deadline.Passed()) return -1;
  Arm(deadline);
  const ssize_t got = httpRead2(m_http.get(), buffer, size);
  if (got == 0) {
    if (deadline.Passed()) return -1;  // httpRead2 gives 0 also when the wait ran out
    m_broken = false;
    return 0;
  }
  if (got < 0 || deadline.Passed()) return -1;
  return static_cast<long>(got);
}

void CupsConnection::Reset() { m_broken = true; }

}  // namespace cupslayer
