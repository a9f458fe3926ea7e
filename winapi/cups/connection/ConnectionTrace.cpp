// How the connection's requests read in the trace.
#include "ConnectionTrace.h"

#include "Trace.h"

#include <cstring>
#include <optional>
#include <utility>

namespace cupslayer {
namespace {

// The queue a request is about, from its printer-uri ("" for the server itself).
std::string TracedPrinter(ipp_t* request) {
  // The lookup matches only an attribute of the uri type. A request without one, such as a query
  // about the server as a whole, yields an empty name.
  const std::optional<std::string> uri = TextOf(ippFindAttribute(request, "printer-uri", IPP_TAG_URI));
  if (!uri) return {};
  char scheme[32], user[256], host[256], resource[HTTP_MAX_URI];
  int port = 0;
  // Results below HTTP_URI_STATUS_OK are errors, while those above it are warnings, such as a
  // missing resource, and still fill the parts. HTTP_URI_CODING_ALL decodes percent escapes, so a
  // queue written My%20Queue reads "My Queue" in the trace.
  if (httpSeparateURI(HTTP_URI_CODING_ALL, uri->c_str(), scheme, sizeof(scheme), user, sizeof(user), host, sizeof(host),
                      &port, resource, sizeof(resource)) < HTTP_URI_STATUS_OK) {
    // A uri that cannot be split is shown whole, so the line still tells what was asked for.
    return *uri;
  }
  const std::string path = resource;
  // rfind from position 0 matches only at the start of the path: "/printers/office" gives
  // "office", while "/" or "/jobs/7" matches neither folder and gives no name.
  for (const char* folder : {"/printers/", "/classes/"}) {
    if (path.rfind(folder, 0) == 0) return path.substr(std::strlen(folder));
  }
  return {};
}

// What the server's HTTP status means for the program, which never gives a password.
const char* HttpMeaning(http_status_t status) {
  switch (status) {
    case HTTP_STATUS_UNAUTHORIZED:
      return ": the server wants a password or proof the program cannot give";
    case HTTP_STATUS_FORBIDDEN:
      return ": the server does not allow it to this user";
    case HTTP_STATUS_UPGRADE_REQUIRED:
      return ": the server requires encryption, and the connection could not be upgraded to it";
    case HTTP_STATUS_SERVICE_UNAVAILABLE:
      return ": the server is busy";
    default:
      return "";
  }
}

// The notes add up in a fixed order and the status's meaning comes last: a 503 after two retries
// reads "HTTP 503, asked again 2 times: the server is busy".
std::string HttpNote(const ExchangeNote& note) {
  std::string text = "HTTP " + std::to_string(static_cast<int>(note.http));
  if (note.upgraded) text.append(", upgraded to TLS as the server requires");
  if (note.authenticated) text.append(", after authenticating");
  if (note.resent) text.append(", sent again on a new connection");
  if (note.busyRetries > 0) text.append(", asked again ").append(std::to_string(note.busyRetries)).append(" times");
  return text.append(HttpMeaning(note.http));
}

// Why no answer came, with the HTTP status when the server sent one.
std::string NoAnswerWhy(const ExchangeNote& note) {
  std::string why = note.failure != nullptr ? note.failure : "no answer";
  // HTTP_STATUS_NONE means no status line arrived, and then there is nothing to put in brackets.
  if (note.http != HTTP_STATUS_NONE) why.append(" (").append(HttpNote(note)).append(")");
  return why;
}

std::string TracedServer(const ServerAddress& server) {
  // A host that starts with a slash is a local socket's path, for which a port would say nothing.
  if (!server.host.empty() && server.host.front() == '/') return server.host;
  return server.host + ":" + std::to_string(server.port);
}

// The part of a line after the request's name, for an outcome without an answer to show.
void TraceWithoutAnswer(const std::string& what, const Outcome& outcome, const ExchangeNote& note,
                        const Deadline& deadline, Deadline::Clock::time_point started) {
  const auto took = Deadline::Clock::now() - started;
  if (outcome.ServerAnswered()) {
    // The server is there and said no, or said something the layer cannot read: never "no answer".
    std::string why = note.failure != nullptr ? std::string(note.failure) + ", " : std::string();
    Trace(what, ": ", KindText(outcome.kind), " (", why, HttpNote(note), "), ", took);
    return;
  }
  // The limit is the whole span from start to deadline, not what remains: started at second 10
  // with a deadline at second 40 and failed at second 12, it shows 2 seconds of 30.
  Trace(what, ": no answer: ", NoAnswerWhy(note), ", ", took, " of a limit of ", deadline.At() - started);
}

}  // namespace

// Gives, for example, "Get-Job-Attributes printer=office job=42". ippFindAttribute moves the
// request's own cursor, so don't call this while walking the request with ippNextAttribute.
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
    // 0 stands for an absent number, as these IPP ids start at 1.
    if (value != 0) text.append(label).append(std::to_string(value));
  }
  return text;
}

// Cancellation is tested first, so it is the reason given even when the time has run out as well.
// The deadline is read at the moment of the call, so ask right after the failure.
const char* DeadlineFailure(const Deadline& deadline, const char* otherwise) {
  if (deadline.Cancelled()) return "cancelled, the program is ending";
  if (deadline.Passed()) return "deadline passed";
  return otherwise;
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

void TraceExchange(ipp_t* request, ipp_t* answer, const Outcome& outcome, const ExchangeNote& note,
                   const Deadline& deadline, Deadline::Clock::time_point started) {
  // This must come first: the lines below read the status code out of the answer.
  if (answer == nullptr) return TraceWithoutAnswer(TracedRequest(request), outcome, note, deadline, started);
  const auto took = Deadline::Clock::now() - started;
  if (outcome.kind == OutcomeKind::Answered) {
    Trace(TracedRequest(request), ": ", ippErrorString(ippGetStatusCode(answer)), " (", HttpNote(note), "), ", took);
  } else {
    // An IPP error usually travels inside an HTTP 200, so the line shows both statuses, then what
    // the layer made of them.
    Trace(TracedRequest(request), ": ", ippErrorString(ippGetStatusCode(answer)), " (", HttpNote(note), "), ", took,
          ": ", KindText(outcome.kind));
  }
}

void TraceGet(const std::string& resource, std::size_t bytes, const Outcome& outcome, const ExchangeNote& note,
              const Deadline& deadline, Deadline::Clock::time_point started) {
  // A GET has no IPP answer to test, so the outcome alone decides, and the byte count is left out
  // unless it is Answered.
  if (outcome.kind != OutcomeKind::Answered)
    return TraceWithoutAnswer("GET " + resource, outcome, note, deadline, started);
  Trace("GET ", resource, ": ", bytes, " bytes (", HttpNote(note), "), ", Deadline::Clock::now() - started);
}

}  // namespace cupslayer
