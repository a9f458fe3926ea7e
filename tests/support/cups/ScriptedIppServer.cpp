// The scripted print server: HTTP/1.1 over a unix socket, one thread per connection, IPP by libcups.
#include "ScriptedIppServer.h"

#include "HangWatchdog.h"
#include "PrivateServer.h"

#include <cups/cups.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>

namespace scriptedipp {
namespace {

// How often a blocked read or a pause looks whether the server is stopping.
constexpr int kWakeMilliseconds = 20;
// A request's header that grows past this is not a request.
constexpr std::size_t kMostHeaderBytes = 64 * 1024;

// The lambda takes unsigned char because tolower is undefined for negative values, which a plain
// char above 127 may have.
std::string LowerCase(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

std::string Trimmed(const std::string& text) {
  const std::size_t first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return "";
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// A read position in a string it only refers to, so the string must outlive the reader.
struct MemoryReader {
  const std::string& bytes;
  std::size_t next = 0;
};

// Hands out at most what is left and returns 0 at the end, so a message that stops in the middle
// becomes a read error in libcups and not an overrun.
ssize_t ReadFromMemory(void* context, ipp_uchar_t* buffer, std::size_t size) {
  auto* reader = static_cast<MemoryReader*>(context);
  const std::size_t taken = std::min(size, reader->bytes.size() - reader->next);
  std::memcpy(buffer, reader->bytes.data() + reader->next, taken);
  reader->next += taken;
  return static_cast<ssize_t>(taken);
}

ssize_t AppendToString(void* context, ipp_uchar_t* buffer, std::size_t size) {
  static_cast<std::string*>(context)->append(reinterpret_cast<const char*>(buffer), size);
  return static_cast<ssize_t>(size);
}

// Null for an empty body and for one libcups cannot parse. Reading stops after the end tag, so
// document data behind the message is not looked at.
std::shared_ptr<ipp_t> ParsedIpp(const std::string& body) {
  if (body.empty()) return nullptr;
  MemoryReader reader{body};
  std::shared_ptr<ipp_t> ipp(ippNew(), IppDeleter());
  ipp_state_t state;
  while ((state = ippReadIO(&reader, ReadFromMemory, 1, nullptr, ipp.get())) != IPP_STATE_DATA) {
    if (state == IPP_STATE_ERROR) return nullptr;
  }
  return ipp;
}

const char* ReasonPhrase(int status) {
  switch (status) {
    case 100:
      return "Continue";
    case 200:
      return "OK";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 500:
      return "Internal Server Error";
    case 503:
      return "Service Unavailable";
    default:
      return "Status";
  }
}

// The reading and writing side of one connection, giving up when the server stops or the client goes.
class Wire {
 public:
  // Neither owns the socket nor the flag: Serve closes the one through CloseConnection, and the
  // server holds the other.
  Wire(int fd, const std::atomic<bool>& stopping) : m_fd(fd), m_stopping(stopping) {}

  // Reads until the buffer holds a whole request; false when the client went away or the server stops.
  bool ReadRequest(Request& request, std::string& body) {
    std::size_t headerEnd;
    while ((headerEnd = m_pending.find("\r\n\r\n")) == std::string::npos) {
      // The size is checked only while the blank line is missing. Giving up here ends the
      // connection without an answer.
      if (m_pending.size() > kMostHeaderBytes || !ReadMore()) return false;
    }
    const std::string header = m_pending.substr(0, headerEnd);
    // What follows the blank line stays buffered: it is the start of the body, or of the next
    // request when there is no body.
    m_pending.erase(0, headerEnd + 4);
    if (!ParseHeader(header, request)) return false;
    // A client that sends this header may hold its body back until it hears the interim answer. It
    // must go out before the body is read, or both sides would wait.
    if (const std::optional<std::string> expect = request.Header("expect")) {
      if (LowerCase(*expect) == "100-continue" && !Send("HTTP/1.1 100 Continue\r\n\r\n")) return false;
    }
    // Chunked framing is looked at first because it overrides a Content-Length sent along with it.
    const std::optional<std::string> encoding = request.Header("transfer-encoding");
    if (encoding && LowerCase(*encoding).find("chunked") != std::string::npos) return ReadChunkedBody(body);
    const std::optional<std::string> length = request.Header("content-length");
    // Without a length the body is empty, and the next buffered byte starts the next request.
    return ReadBytes(length ? std::strtoull(length->c_str(), nullptr, 10) : 0, body);
  }

  bool Send(const std::string& bytes) { return Send(bytes.data(), bytes.size()); }
  std::uint64_t Sent() const { return m_sent; }

  // A send may take only part of the bytes, so this loops until all are gone. MSG_NOSIGNAL turns a
  // vanished client into an error; otherwise SIGPIPE would end the test process.
  bool Send(const char* bytes, std::size_t size) {
    while (size > 0) {
      const ssize_t sent = send(m_fd, bytes, size, MSG_NOSIGNAL);
      if (sent < 0 && errno == EINTR) continue;
      if (sent <= 0 || m_stopping) return false;
      m_sent += static_cast<std::uint64_t>(sent);
      bytes += sent;
      size -= static_cast<std::size_t>(sent);
    }
    return true;
  }

  // Waits, but no longer than the server runs.
  bool Pause(std::chrono::milliseconds span) {
    // Sleeps in slices of at most 5 ms, so a long scripted pause does not hold up the destructor.
    // A span of zero returns at once.
    const auto until = Clock::now() + span;
    while (Clock::now() < until) {
      if (m_stopping) return false;
      std::this_thread::sleep_for(std::min<Clock::duration>(until - Clock::now(), std::chrono::milliseconds(5)));
    }
    return !m_stopping;
  }

 private:
  // Appends at least one byte to the buffer or returns false. It polls in short turns because a
  // plain blocking recv would not notice the stop flag.
  bool ReadMore() {
    char chunk[64 * 1024];
    for (;;) {
      if (m_stopping) return false;
      pollfd waiting{m_fd, POLLIN, 0};
      const int ready = poll(&waiting, 1, kWakeMilliseconds);
      if (ready < 0 && errno != EINTR) return false;
      // Nothing arrived in this turn, or a signal interrupted it: go round and look at the stop
      // flag again.
      if (ready <= 0) continue;
      const ssize_t got = recv(m_fd, chunk, sizeof(chunk), 0);
      if (got < 0 && errno == EINTR) continue;
      // Zero means the client closed its side, so no further request can come.
      if (got <= 0) return false;
      m_pending.append(chunk, static_cast<std::size_t>(got));
      return true;
    }
  }

  // Appends to the target instead of replacing it, which lets the chunks of a body add up. Bytes
  // beyond size stay buffered, and size 0 succeeds without touching the socket.
  bool ReadBytes(std::uint64_t size, std::string& into) {
    while (m_pending.size() < size) {
      if (!ReadMore()) return false;
    }
    into.append(m_pending, 0, static_cast<std::size_t>(size));
    m_pending.erase(0, static_cast<std::size_t>(size));
    return true;
  }

  // Returns the line without its CRLF but consumes both, under the same size limit as a header.
  bool ReadLine(std::string& line) {
    std::size_t end;
    while ((end = m_pending.find("\r\n")) == std::string::npos) {
      if (m_pending.size() > kMostHeaderBytes || !ReadMore()) return false;
    }
    line = m_pending.substr(0, end);
    m_pending.erase(0, end + 2);
    return true;
  }

  // Joins the chunks: "5", "hello", "0" and an empty line, each ended by CRLF, give the body
  // "hello".
  bool ReadChunkedBody(std::string& body) {
    for (;;) {
      std::string sizeLine;
      if (!ReadLine(sizeLine)) return false;
      // The size is hexadecimal, and parsing stops at the first other character, so an extension
      // after a semicolon is ignored: "1a;x" is 26.
      const std::uint64_t size = std::strtoull(sizeLine.c_str(), nullptr, 16);
      if (size == 0) break;
      // The CRLF that closes the chunk's data. Left in the buffer, it would be read as the next
      // size line and end the body early.
      std::string crlf;
      if (!ReadBytes(size, body) || !ReadLine(crlf)) return false;
    }
    for (;;) {  // trailer fields, up to the empty line
      std::string trailer;
      if (!ReadLine(trailer)) return false;
      if (trailer.empty()) return true;
    }
  }

  // Splits "POST /printers/a HTTP/1.1" at its first two spaces into method and path; the version
  // is dropped. The header arrives without its closing blank line, so the last field is the one
  // with no CRLF after it.
  static bool ParseHeader(const std::string& header, Request& request) {
    std::size_t lineEnd = header.find("\r\n");
    const std::string requestLine = header.substr(0, lineEnd);
    const std::size_t firstSpace = requestLine.find(' ');
    const std::size_t secondSpace = requestLine.find(' ', firstSpace + 1);
    if (firstSpace == std::string::npos || secondSpace == std::string::npos) return false;
    request.method = requestLine.substr(0, firstSpace);
    request.path = requestLine.substr(firstSpace + 1, secondSpace - firstSpace - 1);
    while (lineEnd != std::string::npos) {
      const std::size_t start = lineEnd + 2;
      lineEnd = header.find("\r\n", start);
      const std::string line = header.substr(start, lineEnd == std::string::npos ? std::string::npos : lineEnd - start);
      const std::size_t colon = line.find(':');
      // A line without a colon is skipped and does not fail the request.
      if (colon == std::string::npos) continue;
      // Names are stored in lower case because Request::Header compares them exactly. Repeated
      // fields are all kept, in order.
      request.headers.emplace_back(LowerCase(Trimmed(line.substr(0, colon))), Trimmed(line.substr(colon + 1)));
    }
    return true;
  }

  int m_fd;
  const std::atomic<bool>& m_stopping;
  // Bytes received but not yet consumed. They carry over from one request to the next, so a client
  // may send the second before the first is answered.
  std::string m_pending;
  // Total for the whole connection, headers and interim answers included; Serve takes differences
  // of it.
  std::uint64_t m_sent = 0;
};

// The body of an answer, chunked or not, as it goes out.
class BodyWriter {
 public:
  BodyWriter(Wire& wire, bool chunked) : m_wire(wire), m_chunked(chunked) {}

  bool Write(const char* bytes, std::size_t size) {
    // An empty chunk is the end mark of a chunked body, so writing nothing must send nothing.
    if (size == 0) return true;
    if (!m_chunked) return m_wire.Send(bytes, size);
    char sizeLine[32];
    // Chunk sizes are hexadecimal: 26 bytes are announced as "1a".
    std::snprintf(sizeLine, sizeof(sizeLine), "%zx\r\n", size);
    return m_wire.Send(sizeLine) && m_wire.Send(bytes, size) && m_wire.Send("\r\n");
  }
  bool Write(const std::string& bytes) { return Write(bytes.data(), bytes.size()); }

  // Sends the closing chunk. When a write fails before this, the client sees a chunked body that
  // never ended.
  bool Finish() { return !m_chunked || m_wire.Send("0\r\n\r\n"); }

 private:
  Wire& m_wire;
  bool m_chunked;
};

// Prepared bytes win over a message. The request id is then written into bytes 4 to 7, most
// significant first, because a client expects its own id back and the script does not know it. Id
// 258 becomes 00 00 01 02; anything shorter than eight bytes is left as it is.
std::string IppPartOf(const Answer& answer, int requestId) {
  std::string bytes;
  if (answer.preparedIpp) {
    bytes = *answer.preparedIpp;
  } else if (answer.ipp) {
    bytes = Serialized(answer.ipp.get());
  }
  if (bytes.size() >= 8) {
    const auto id = static_cast<std::uint32_t>(requestId);
    for (int i = 0; i < 4; ++i) bytes[4 + i] = static_cast<char>((id >> (8 * (3 - i))) & 0xFF);
  }
  return bytes;
}

// Lowers only the answer's names, so the caller must pass its name in lower case.
bool HasHeader(const Answer& answer, const char* lowerCaseName) {
  return std::any_of(answer.headers.begin(), answer.headers.end(),
                     [&](const auto& field) { return LowerCase(field.first) == lowerCaseName; });
}

// Writes the answer; false when the connection is to be closed after it (or is gone).
bool WriteAnswer(Wire& wire, const Request& request, const Answer& answer) {
  const std::string ippPart = IppPartOf(answer, request.requestId);
  // Three repeats of 10 bytes and an ending of 4 make 34. Without repeats this is 0, since an
  // endless body has no length.
  const std::uint64_t repeated = answer.repeats ? *answer.repeats * answer.endlessly.size() + answer.ending.size() : 0;
  const std::uint64_t trueLength = ippPart.size() + answer.data.size() + repeated;
  std::string header = "HTTP/1.1 " + std::to_string(answer.httpStatus) + " " + ReasonPhrase(answer.httpStatus) + "\r\n";
  // A script's own content type is kept. An IPP request gets this type even when the scripted
  // answer has no IPP part.
  if (!HasHeader(answer, "content-type") && (!ippPart.empty() || request.operation != 0)) {
    header += "Content-Type: application/ipp\r\n";
  }
  // Chunked framing comes first, then an announced length, which is sent as given even if the body
  // differs from it, then the true length. An endless body that is not chunked gets no length, so
  // only the closing connection ends it.
  if (answer.chunked) {
    header += "Transfer-Encoding: chunked\r\n";
  } else if (answer.announcedLength) {
    header += "Content-Length: " + std::to_string(*answer.announcedLength) + "\r\n";
  } else if (answer.endlessly.empty() || answer.repeats) {
    header += "Content-Length: " + std::to_string(trueLength) + "\r\n";
  }
  if (answer.closeAfter) header += "Connection: close\r\n";
  for (const auto& [name, value] : answer.headers) header += name + ": " + value + "\r\n";
  header += "\r\n";

  // The pauses split the answer in time: before the headers, between headers and body, and after
  // the data. Each ends early when the server stops, and the connection is then given up.
  if (!wire.Pause(answer.pauseBeforeHeaders) || !wire.Send(header)) return false;
  if (answer.pauseBeforeBody.count() > 0 && !wire.Pause(answer.pauseBeforeBody)) return false;
  BodyWriter body(wire, answer.chunked);
  if (!body.Write(ippPart) || !body.Write(answer.data)) return false;
  if (answer.pauseAfterData.count() > 0 && !wire.Pause(answer.pauseAfterData)) return false;
  if (answer.repeats) {
    for (std::uint64_t i = 0; i < *answer.repeats; ++i) {
      if (!body.Write(answer.endlessly)) return false;
    }
    if (!body.Write(answer.ending)) return false;
  } else if (!answer.endlessly.empty()) {
    // Runs until a send fails, because the client left or the server stops. Nothing can follow
    // such a body, so the connection is not used again.
    while (body.Write(answer.endlessly)) {
    }
    return false;
  }
  // The body is finished even when the connection closes afterwards, so closeAfter alone does not
  // cut an answer short.
  return body.Finish() && !answer.closeAfter;
}

// NameInPrinterUri takes the name back out of such a URI, so both must agree on "/printers/".
std::string PrinterUriOf(const std::string& name) { return "ipp://localhost/printers/" + name; }

// IPP wants the charset first and the language second in the operation group, so callers add their
// attributes after these. The id 1 is replaced by IppPartOf when the answer goes out.
IppMessage NewAnswer(ipp_status_t status) {
  IppMessage answer(ippNew());
  ippSetVersion(answer.get(), 2, 0);
  ippSetStatusCode(answer.get(), status);
  ippSetRequestId(answer.get(), 1);
  ippAddString(answer.get(), IPP_TAG_OPERATION, IPP_TAG_CHARSET, "attributes-charset", nullptr, "utf-8");
  ippAddString(answer.get(), IPP_TAG_OPERATION, IPP_TAG_LANGUAGE, "attributes-natural-language", nullptr, "en");
  return answer;
}

Answer WithIpp(IppMessage ipp) {
  Answer answer;
  answer.ipp = std::move(ipp);
  return answer;
}

void AddPrinterGroup(ipp_t* message, const std::string& name) {
  // Starts a new group. Without it the attributes of two printers in a row would run together into
  // one.
  ippAddSeparator(message);
  ippAddString(message, IPP_TAG_PRINTER, IPP_TAG_NAME, "printer-name", nullptr, name.c_str());
  ippAddString(message, IPP_TAG_PRINTER, IPP_TAG_URI, "printer-uri-supported", nullptr, PrinterUriOf(name).c_str());
  ippAddString(message, IPP_TAG_PRINTER, IPP_TAG_TEXT, "printer-info", nullptr, (name + " queue").c_str());
  ippAddString(message, IPP_TAG_PRINTER, IPP_TAG_TEXT, "printer-make-and-model", nullptr, "Local Raw Printer");
  ippAddString(message, IPP_TAG_PRINTER, IPP_TAG_TEXT, "printer-location", nullptr, "scratch");
  ippAddInteger(message, IPP_TAG_PRINTER, IPP_TAG_ENUM, "printer-type", CUPS_PRINTER_LOCAL);
  ippAddInteger(message, IPP_TAG_PRINTER, IPP_TAG_ENUM, "printer-state", IPP_PSTATE_IDLE);
  ippAddBoolean(message, IPP_TAG_PRINTER, "printer-is-accepting-jobs", 1);
}

std::optional<std::string> NameInPrinterUri(const Request& request) {
  const std::optional<std::string> uri = request.Text("printer-uri");
  if (!uri) return std::nullopt;
  const std::string prefix = "/printers/";
  const std::size_t at = uri->find(prefix);
  if (at == std::string::npos) return std::nullopt;
  return uri->substr(at + prefix.size());
}

// Every subscription gets this id, so creating one twice yields the same one, and the events carry
// it too.
constexpr int kSubscriptionId = 1;
constexpr int kUpTime = 1000;

Answer SubscriptionAnswer(const Request& request, const std::string& printer) {
  IppMessage answer = NewAnswer(IPP_STATUS_OK);
  ippAddSeparator(answer.get());
  ippAddInteger(answer.get(), IPP_TAG_SUBSCRIPTION, IPP_TAG_INTEGER, "notify-subscription-id", kSubscriptionId);
  // Grants the lease asked for, or 86400 seconds, which is one day.
  ippAddInteger(answer.get(), IPP_TAG_SUBSCRIPTION, IPP_TAG_INTEGER, "notify-lease-duration",
                request.Integer("notify-lease-duration").value_or(86400));
  ippAddString(answer.get(), IPP_TAG_SUBSCRIPTION, IPP_TAG_NAME, "printer-name", nullptr, printer.c_str());
  return WithIpp(std::move(answer));
}

// The events from the sequence number asked for up to the last change, each a new job on the printer.
Answer NotificationsAnswer(const Request& request, const std::string& printer, int changes) {
  IppMessage answer = NewAnswer(IPP_STATUS_OK);
  ippAddInteger(answer.get(), IPP_TAG_OPERATION, IPP_TAG_INTEGER, "notify-get-interval", 30);
  ippAddInteger(answer.get(), IPP_TAG_OPERATION, IPP_TAG_INTEGER, "printer-up-time", kUpTime);
  // With changes at 3, asking from 2 yields events 2 and 3, and asking from 4 yields a successful
  // answer without events. Numbers below 1 count as 1.
  for (int sequence = std::max(1, request.Integer("notify-sequence-numbers").value_or(1)); sequence <= changes;
       ++sequence) {
    ippAddSeparator(answer.get());
    ipp_t* event = answer.get();
    ippAddString(event, IPP_TAG_EVENT_NOTIFICATION, IPP_TAG_CHARSET, "notify-charset", nullptr, "utf-8");
    ippAddString(event, IPP_TAG_EVENT_NOTIFICATION, IPP_TAG_LANGUAGE, "notify-natural-language", nullptr, "en");
    ippAddInteger(event, IPP_TAG_EVENT_NOTIFICATION, IPP_TAG_INTEGER, "notify-subscription-id", kSubscriptionId);
    ippAddInteger(event, IPP_TAG_EVENT_NOTIFICATION, IPP_TAG_INTEGER, "notify-sequence-number", sequence);
    ippAddString(event, IPP_TAG_EVENT_NOTIFICATION, IPP_TAG_KEYWORD, "notify-subscribed-event", nullptr, "job-created");
    ippAddString(event, IPP_TAG_EVENT_NOTIFICATION, IPP_TAG_TEXT, "notify-text", nullptr, "Job created.");
    ippAddString(event, IPP_TAG_EVENT_NOTIFICATION, IPP_TAG_URI, "notify-printer-uri", nullptr,
                 PrinterUriOf(printer).c_str());
    ippAddString(event, IPP_TAG_EVENT_NOTIFICATION, IPP_TAG_NAME, "printer-name", nullptr, printer.c_str());
    ippAddInteger(event, IPP_TAG_EVENT_NOTIFICATION, IPP_TAG_INTEGER, "printer-up-time", kUpTime);
  }
  return WithIpp(std::move(answer));
}

}  // namespace

// Compares exactly, which works because ParseHeader stored the names in lower case. Of repeated
// fields the first wins.
std::optional<std::string> Request::Header(const std::string& lowerCaseName) const {
  for (const auto& [name, value] : headers) {
    if (name == lowerCaseName) return value;
  }
  return std::nullopt;
}

// The first value only. Missing attribute, no IPP message and a value that is no text all give
// nothing.
std::optional<std::string> Request::Text(const char* name) const {
  if (!ipp) return std::nullopt;
  ipp_attribute_t* attribute = ippFindAttribute(ipp.get(), name, IPP_TAG_ZERO);
  if (attribute == nullptr) return std::nullopt;
  const char* text = ippGetString(attribute, 0, nullptr);
  if (text == nullptr) return std::nullopt;
  return std::string(text);
}

std::optional<int> Request::Integer(const char* name) const {
  if (!ipp) return std::nullopt;
  ipp_attribute_t* attribute = ippFindAttribute(ipp.get(), name, IPP_TAG_ZERO);
  if (attribute == nullptr) return std::nullopt;
  // ippGetInteger gives 0 for other types, which could not be told from a real 0, so the type is
  // checked first.
  const ipp_tag_t tag = ippGetValueTag(attribute);
  if (tag != IPP_TAG_INTEGER && tag != IPP_TAG_ENUM) return std::nullopt;
  return ippGetInteger(attribute, 0);
}

// All text values of the attribute in order; values that are no text are left out.
std::vector<std::string> Request::Texts(const char* name) const {
  std::vector<std::string> texts;
  if (!ipp) return texts;
  ipp_attribute_t* attribute = ippFindAttribute(ipp.get(), name, IPP_TAG_ZERO);
  for (int i = 0; attribute != nullptr && i < ippGetCount(attribute); ++i) {
    if (const char* text = ippGetString(attribute, i, nullptr)) texts.emplace_back(text);
  }
  return texts;
}

ScriptedIppServer::ScriptedIppServer(Handler handler) : m_handler(std::move(handler)) {
  ArmHangWatchdog();
  // A socket of its own per server: the layer keys its back-off and its kept page counts by the server.
  static std::atomic<int> servers{0};
  m_path = ScratchDirectory("ipp") + "/scripted" + std::to_string(++servers) + ".sock";
  m_listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The address was zeroed, so copying one byte less than fits leaves a terminator. A longer path
  // is cut here and then refused by the length check below.
  std::strncpy(address.sun_path, m_path.c_str(), sizeof(address.sun_path) - 1);
  // bind fails on a path that already exists, such as a socket file left by an earlier process.
  unlink(m_path.c_str());
  const bool listening = m_listener >= 0 && m_path.size() < sizeof(address.sun_path) &&
                         bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
                         listen(m_listener, 64) == 0;
  // Records a test failure but lets construction go on. The thread is started either way, so the
  // destructor can always join it.
  EXPECT_TRUE(listening) << "cannot listen on " << m_path;
  m_acceptor = std::thread([this] { Accept(); });
}

// The order matters: raise the flag, end the acceptor so that no connection is added, wake the
// blocked ones, join their threads, and only then release the listener and its path.
ScriptedIppServer::~ScriptedIppServer() {
  m_stopping = true;
  m_acceptor.join();
  {
    // Wakes connections blocked in the middle of an answer the client stopped reading.
    std::lock_guard<std::mutex> lock(m_mutex);
    // Uses shutdown because closing is left to each connection's own thread. The lock must be gone
    // before the joins, since those threads take it to record their bytes and to close.
    for (Connection& connection : m_connections) {
      if (connection.fd >= 0) shutdown(connection.fd, SHUT_RDWR);
    }
  }
  // No new connections come any more, so the list can be walked without the lock while threads finish.
  for (Connection& connection : m_connections) connection.thread.join();
  if (m_listener >= 0) close(m_listener);
  unlink(m_path.c_str());
}

void ScriptedIppServer::Accept() {
  int numbered = 0;
  while (!m_stopping) {
    // While holding, clients can still connect, because the kernel queues them on the listening
    // socket, but nobody reads their requests.
    if (m_holding) {
      std::this_thread::sleep_for(std::chrono::milliseconds(kWakeMilliseconds));
      continue;
    }
    pollfd waiting{m_listener, POLLIN, 0};
    // The timeout brings the loop back to look at both flags.
    if (poll(&waiting, 1, kWakeMilliseconds) <= 0) continue;
    const int fd = accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    // Held until the entry is complete. The new thread first takes the same lock, so it cannot see
    // a half-filled entry.
    std::lock_guard<std::mutex> lock(m_mutex);
    // The thread keeps a reference to this entry, so the container must not move its elements when
    // it grows. Entries stay after their connection closes, and the destructor joins them all.
    Connection& connection = m_connections.emplace_back();
    connection.fd = fd;
    connection.number = ++numbered;
    connection.thread = std::thread([this, &connection] { Serve(connection); });
  }
}

// Answers one request after another on the same connection until reading fails or WriteAnswer says
// to stop. The descriptor is closed at the end on every such path.
void ScriptedIppServer::Serve(Connection& connection) {
  int fd;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    fd = connection.fd;
  }
  {
    std::lock_guard<std::mutex> lock(CupsEnvironmentLock());
    ippDelete(ippNew());  // this thread's libcups settings, made while no test changes CUPS_SERVER
  }
  Wire wire(fd, m_stopping);
  for (;;) {
    Request request;
    std::string body;
    if (!wire.ReadRequest(request, body)) break;
    if (request.method == "POST") {
      // A body that does not parse leaves the message null, and the request still reaches the
      // handler.
      request.ipp = ParsedIpp(body);
      if (request.ipp) {
        request.operation = ippGetOperation(request.ipp.get());
        request.requestId = ippGetRequestId(request.ipp.get());
      }
    }
    // Recorded before the handler runs, so a test can see a request whose answer is still being
    // held back.
    const std::size_t recorded = Record(request, connection.number);
    // Called without the server's lock, so a handler may ask the server for its requests.
    // Connections run in parallel, so the handler must cope with calls from several threads at
    // once.
    const Answer answer = m_handler(request);
    const std::uint64_t sentBefore = wire.Sent();
    const bool goesOn = WriteAnswer(wire, request, answer);
    // The difference leaves out earlier answers on this connection and the interim 100 answer, but
    // counts the headers of this one. A cut-off answer is recorded with what was sent.
    RecordAnswerBytes(recorded, wire.Sent() - sentBefore);
    if (!goesOn) break;
  }
  CloseConnection(connection);
}

// Closing and marking happen under one lock. Otherwise the destructor could shut down a descriptor
// number the system has already given to something else.
void ScriptedIppServer::CloseConnection(Connection& connection) {
  std::lock_guard<std::mutex> lock(m_mutex);
  close(connection.fd);
  connection.fd = -1;
}

void ScriptedIppServer::RecordAnswerBytes(std::size_t index, std::uint64_t bytes) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_requests[index].answerBytes = bytes;
}

// Returns the position in the list, by which Serve later fills in the bytes sent. That works
// because requests are only appended.
std::size_t ScriptedIppServer::Record(const Request& request, int connectionNumber) {
  RecordedRequest recorded{request.method,
                           request.path,
                           request.operation,
                           request.Text("requesting-user-name"),
                           request.Header("authorization"),
                           request.Integer("job-id"),
                           request.Integer("document-number"),
                           Clock::now(),
                           connectionNumber,
                           0};
  std::lock_guard<std::mutex> lock(m_mutex);
  // PQV_TRACE_SCRIPTED_IPP=1 shows what the layer asks, for a test that fails in a way it does not explain.
  static const bool tracing = std::getenv("PQV_TRACE_SCRIPTED_IPP") != nullptr;
  // Must come before the move below, which empties the record. A missing job or document number
  // prints as 0.
  if (tracing) {
    std::fprintf(stderr, "[scripted ipp %s] #%d %s %s %s job %d document %d\n", m_path.c_str(), connectionNumber,
                 recorded.method.c_str(), recorded.path.c_str(),
                 recorded.operation != 0 ? ippOpString(static_cast<ipp_op_t>(recorded.operation)) : "-",
                 recorded.jobId.value_or(0), recorded.documentNumber.value_or(0));
  }
  m_requests.push_back(std::move(recorded));
  return m_requests.size() - 1;
}

// Returns a copy, so the caller can walk it while connections go on recording.
std::vector<RecordedRequest> ScriptedIppServer::Requests() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_requests;
}

std::size_t ScriptedIppServer::CountOf(int operation) const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return static_cast<std::size_t>(std::count_if(m_requests.begin(), m_requests.end(),
                                                [&](const RecordedRequest& r) { return r.operation == operation; }));
}

// Counts connections accepted so far, closed ones included.
std::size_t ScriptedIppServer::Connections() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_connections.size();
}

std::string Serialized(ipp_t* ipp) {
  std::string bytes;
  // Writing leaves the message in its final state, so without this reset a message sent a second
  // time would come out empty.
  ippSetState(ipp, IPP_STATE_IDLE);
  ipp_state_t state;
  while ((state = ippWriteIO(&bytes, AppendToString, 1, nullptr, ipp)) != IPP_STATE_DATA) {
    // On an error the partial bytes are dropped, and the answer then has no IPP part.
    if (state == IPP_STATE_ERROR) return "";
  }
  return bytes;
}

Answer IppStatusAnswer(ipp_status_t status) { return WithIpp(NewAnswer(status)); }

Answer PrinterAnswer(const std::string& name) {
  IppMessage answer = NewAnswer(IPP_STATUS_OK);
  AddPrinterGroup(answer.get(), name);
  return WithIpp(std::move(answer));
}

Answer PrintersAnswer(const std::vector<std::string>& names) {
  IppMessage answer = NewAnswer(IPP_STATUS_OK);
  for (const std::string& name : names) AddPrinterGroup(answer.get(), name);
  return WithIpp(std::move(answer));
}

void AddJobGroup(ipp_t* message, const ScriptedJob& job) {
  ippAddSeparator(message);
  ippAddInteger(message, IPP_TAG_JOB, IPP_TAG_INTEGER, "job-id", job.id);
  ippAddString(message, IPP_TAG_JOB, IPP_TAG_NAME, "job-name", nullptr, job.name.c_str());
  ippAddString(message, IPP_TAG_JOB, IPP_TAG_NAME, "job-originating-user-name", nullptr, job.user.c_str());
  ippAddString(message, IPP_TAG_JOB, IPP_TAG_NAME, "job-originating-host-name", nullptr, job.host.c_str());
  ippAddInteger(message, IPP_TAG_JOB, IPP_TAG_ENUM, "job-state", job.state);
  ippAddInteger(message, IPP_TAG_JOB, IPP_TAG_INTEGER, "job-priority", 50);
  ippAddInteger(message, IPP_TAG_JOB, IPP_TAG_INTEGER, "job-impressions-completed", 0);
  ippAddInteger(message, IPP_TAG_JOB, IPP_TAG_INTEGER, "time-at-creation", static_cast<int>(job.createdAt));
  ippAddString(message, IPP_TAG_JOB, IPP_TAG_MIMETYPE, "document-format", nullptr, job.format.c_str());
  ippAddInteger(message, IPP_TAG_JOB, IPP_TAG_INTEGER, "number-of-documents", static_cast<int>(job.documents.size()));
  // Left out when unset, so a client can tell an unknown count from a count of 0.
  if (job.impressions) ippAddInteger(message, IPP_TAG_JOB, IPP_TAG_INTEGER, "job-impressions", *job.impressions);
}

Answer JobsAnswer(const std::vector<ScriptedJob>& jobs) {
  IppMessage answer = NewAnswer(IPP_STATUS_OK);
  for (const ScriptedJob& job : jobs) AddJobGroup(answer.get(), job);
  return WithIpp(std::move(answer));
}

Answer JobAttributesAnswer(const ScriptedJob& job) {
  IppMessage answer = NewAnswer(IPP_STATUS_OK);
  AddJobGroup(answer.get(), job);
  // The layout a job of one copy, one page per sheet, all pages has.
  ippAddInteger(answer.get(), IPP_TAG_JOB, IPP_TAG_INTEGER, "copies", 1);
  // These follow AddJobGroup without a separator and so belong to the same job group.
  ippAddInteger(answer.get(), IPP_TAG_JOB, IPP_TAG_INTEGER, "number-up", 1);
  ippAddString(answer.get(), IPP_TAG_JOB, IPP_TAG_KEYWORD, "sides", nullptr, "one-sided");
  return WithIpp(std::move(answer));
}

Answer DocumentAnswer(const std::string& format, const std::string& document) {
  IppMessage answer = NewAnswer(IPP_STATUS_OK);
  ippAddString(answer.get(), IPP_TAG_OPERATION, IPP_TAG_MIMETYPE, "document-format", nullptr, format.c_str());
  ippAddString(answer.get(), IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "compression", nullptr, "none");
  Answer result = WithIpp(std::move(answer));
  // The document travels as raw bytes right behind the IPP message in the same HTTP body;
  // WriteAnswer sends the two in that order.
  result.data = document;
  return result;
}

// An IPP request is told inside an IPP message, any other by HTTP status 404.
Answer NotFoundAnswer(const Request& request) {
  if (request.operation != 0) return IppStatusAnswer(IPP_STATUS_ERROR_NOT_FOUND);
  Answer answer;
  answer.httpStatus = 404;
  return answer;
}

// Searches only the current jobs, so an ended job is listed but its attributes and documents are
// not found. The pointer is good only while jobs is unchanged.
const ScriptedJob* ScriptedQueue::FindJob(int id) const {
  for (const ScriptedJob& job : jobs) {
    if (job.id == id) return &job;
  }
  return nullptr;
}

Answer ScriptedQueue::AnswerFor(const Request& request) const {
  // Queue names are compared without regard to case, so "Office" and "office" are the same
  // printer.
  const auto forThisPrinter = [&] {
    const std::optional<std::string> name = NameInPrinterUri(request);
    return name && LowerCase(*name) == LowerCase(printer);
  };
  switch (request.operation) {
    case IPP_OP_GET_PRINTER_ATTRIBUTES:
      return forThisPrinter() ? PrinterAnswer(printer) : NotFoundAnswer(request);
    case IPP_OP_CUPS_GET_PRINTERS:
      return PrintersAnswer({printer});
    case IPP_OP_GET_JOBS: {
      if (!forThisPrinter()) return NotFoundAnswer(request);
      // cupsd's first-job-id and limit: at most that many of the jobs numbered from it on
      const int first = request.Integer("first-job-id").value_or(0);
      // A missing, zero or negative limit becomes 0, which means no limit.
      const std::size_t limit = static_cast<std::size_t>(std::max(0, request.Integer("limit").value_or(0)));
      std::vector<ScriptedJob> listed;
      for (const ScriptedJob& job : request.Text("which-jobs") == std::string("completed") ? ended : jobs) {
        // With jobs 3, 5 and 8, first-job-id 4 and limit 1 give job 5 alone. Jobs come out in the
        // order of the script's list, which is not sorted here.
        if (job.id >= first && (limit == 0 || listed.size() < limit)) listed.push_back(job);
      }
      return JobsAnswer(listed);
    }
    case IPP_OP_GET_JOB_ATTRIBUTES: {
      const ScriptedJob* job = FindJob(request.Integer("job-id").value_or(0));
      return job != nullptr ? JobAttributesAnswer(*job) : NotFoundAnswer(request);
    }
    case IPP_OP_CUPS_GET_DOCUMENT: {
      const ScriptedJob* job = FindJob(request.Integer("job-id").value_or(0));
      const int number = request.Integer("document-number").value_or(0);
      // Documents are numbered from 1, and a missing number becomes 0 and is not found. For a job
      // of two documents, 1 and 2 map to indexes 0 and 1.
      if (job == nullptr || number < 1 || number > static_cast<int>(job->documents.size())) {
        return NotFoundAnswer(request);
      }
      return DocumentAnswer(job->format, job->documents[static_cast<std::size_t>(number - 1)]);
    }
    // A renewal gets the same answer as a creation; the subscription id it names is not compared.
    case IPP_OP_CREATE_PRINTER_SUBSCRIPTIONS:
    case IPP_OP_RENEW_SUBSCRIPTION:
      return SubscriptionAnswer(request, printer);
    case IPP_OP_CANCEL_SUBSCRIPTION:
      return IppStatusAnswer(IPP_STATUS_OK);
    case IPP_OP_GET_NOTIFICATIONS:
      return NotificationsAnswer(request, printer, changes);
    // Also reached by requests without an IPP operation, which then get the HTTP 404.
    default:
      return NotFoundAnswer(request);
  }
}

}  // namespace scriptedipp
