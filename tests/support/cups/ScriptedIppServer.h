// A print server of the tests' own on a unix socket, whose every answer a test scripts: any HTTP status and
// headers, an IPP answer built with libcups, data after it, a length that lies, pauses, a body without end,
// a connection closed after the answer. It keeps every request it was sent, so a test can look at what
// the layer asked for and how often.
#pragma once

#include <cups/ipp.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace scriptedipp {

// libcups copies CUPS_SERVER into a thread's own settings at the thread's first call. A server thread's first
// call and a test's change of CUPS_SERVER both hold this lock, so that the copy never meets the change.
inline std::mutex& CupsEnvironmentLock() {
  static std::mutex lock;
  return lock;
}

struct IppDeleter {
  void operator()(ipp_t* ipp) const { ippDelete(ipp); }
};
using IppMessage = std::unique_ptr<ipp_t, IppDeleter>;

using Clock = std::chrono::steady_clock;

// One request as the server read it.
struct Request {
  std::string method;  // "POST", "GET", ...
  std::string path;    // "/", "/printers/Office.ppd", ...
  // The HTTP header fields, names in lower case, in the order they came.
  std::vector<std::pair<std::string, std::string>> headers;
  // The IPP request of a POST; null for other methods or a body libcups cannot parse.
  std::shared_ptr<ipp_t> ipp;
  int operation = 0;  // an ipp_op_t; 0 without an IPP request
  int requestId = 0;

  std::optional<std::string> Header(const std::string& lowerCaseName) const;
  // The first value of the named operation (or any) attribute, as text or as an integer.
  std::optional<std::string> Text(const char* name) const;
  std::optional<int> Integer(const char* name) const;
  // Every value of a multi-valued keyword attribute such as requested-attributes.
  std::vector<std::string> Texts(const char* name) const;
};

// What the server sends back for one request.
struct Answer {
  int httpStatus = 200;
  // Extra header fields, e.g. {"WWW-Authenticate", "Basic realm=\"CUPS\""}.
  std::vector<std::pair<std::string, std::string>> headers;
  // The IPP answer, written with the request's request-id; null for an answer without an IPP part.
  IppMessage ipp;
  // An IPP answer written beforehand (see Serialized), for answers too large to build per request; its
  // request-id is replaced by the request's. Used instead of ipp when set.
  std::shared_ptr<const std::string> preparedIpp;
  // Bytes after the IPP part: a document, or a hand-made IPP part when there is no ipp.
  std::string data;
  // The Content-Length announced instead of the true one.
  std::optional<std::uint64_t> announcedLength;
  bool chunked = false;
  // Waits before the status line and between the header and the body.
  std::chrono::milliseconds pauseBeforeHeaders{0};
  std::chrono::milliseconds pauseBeforeBody{0};
  // A wait after the IPP part and data, before what follows them (the endless part, or the body's end):
  // an answer that stalls in the middle.
  std::chrono::milliseconds pauseAfterData{0};
  // After the body, this is sent over and over, as fast as the client reads, until it goes away or the
  // server stops (the answer announces no length, or is chunked). Empty: the body ends.
  std::string endlessly;
  // Sends endlessly only this many times, then ending, and the body ends (its length announced as usual):
  // a very large answer that is never held in memory whole.
  std::optional<std::uint64_t> repeats;
  std::string ending;
  // Closes the connection after the answer.
  bool closeAfter = false;
};

// What the server keeps of each request.
struct RecordedRequest {
  std::string method;
  std::string path;
  int operation = 0;
  std::optional<std::string> user;  // requesting-user-name
  std::optional<std::string> authorization;
  std::optional<int> jobId;
  std::optional<int> documentNumber;
  Clock::time_point at;
  int connection = 0;  // the server's number for the connection it came over, from 1
  // The bytes of the answer sent, its header included, once it was sent (or the client went away).
  std::uint64_t answerBytes = 0;
};

class ScriptedIppServer {
 public:
  using Handler = std::function<Answer(const Request&)>;

  // Listens on a fresh socket under the test's scratch directory; the handler is called on the server's
  // threads, one per connection, so what it shares with the test must be safe to share.
  explicit ScriptedIppServer(Handler handler);
  // Stops: every connection is shut, even in the middle of an answer, and every thread joined.
  ~ScriptedIppServer();
  ScriptedIppServer(const ScriptedIppServer&) = delete;
  ScriptedIppServer& operator=(const ScriptedIppServer&) = delete;

  std::string Socket() const { return m_path; }

  std::vector<RecordedRequest> Requests() const;
  // How many requests of this IPP operation came.
  std::size_t CountOf(int operation) const;
  std::size_t Connections() const;
  // While held, connections are left waiting in the socket's queue (of 64), as by a server busy with other
  // work; released, they are taken again.
  void HoldConnections(bool hold) { m_holding = hold; }

 private:
  struct Connection {
    int fd = -1;
    int number = 0;
    std::thread thread;
  };

  void Accept();
  void Serve(Connection& connection);
  std::size_t Record(const Request& request, int connectionNumber);
  void RecordAnswerBytes(std::size_t index, std::uint64_t bytes);
  void CloseConnection(Connection& connection);

  Handler m_handler;
  std::string m_path;
  int m_listener = -1;
  std::atomic<bool> m_stopping{false};
  std::atomic<bool> m_holding{false};
  std::thread m_acceptor;
  mutable std::mutex m_mutex;  // guards what follows
  std::list<Connection> m_connections;
  std::vector<RecordedRequest> m_requests;
};

// An IPP message as it goes over the wire.
std::string Serialized(ipp_t* ipp);

// The usual answers. Each echoes nothing by itself: the server sets the request-id.
struct ScriptedJob {
  int id = 0;
  std::string name = "report";
  std::string user = "alice";
  std::string host = "localhost";
  int state = IPP_JSTATE_HELD;
  long long createdAt = 1700000000;
  std::string format = "application/pdf";
  std::optional<int> impressions;
  // The bytes of each of the job's documents, in order.
  std::vector<std::string> documents;
};

// An answer of this IPP status with no further attributes.
Answer IppStatusAnswer(ipp_status_t status);
// Get-Printer-Attributes for a printer that exists (a raw queue, idle, accepting jobs).
Answer PrinterAnswer(const std::string& name);
// CUPS-Get-Printers with these printers, all local queues.
Answer PrintersAnswer(const std::vector<std::string>& names);
// Get-Jobs with these jobs.
Answer JobsAnswer(const std::vector<ScriptedJob>& jobs);
// Get-Job-Attributes of one job.
Answer JobAttributesAnswer(const ScriptedJob& job);
// CUPS-Get-Document: the IPP part with document-format, then the document's bytes.
Answer DocumentAnswer(const std::string& format, const std::string& document);
// "Not found": client-error-not-found for an IPP request, HTTP 404 for anything else (a PPD).
Answer NotFoundAnswer(const Request& request);

// The job attributes JobsAnswer writes, added to a message as one job group.
void AddJobGroup(ipp_t* message, const ScriptedJob& job);

// One printer with its queue: answers Get-Printer-Attributes, CUPS-Get-Printers, Get-Jobs,
// Get-Job-Attributes and CUPS-Get-Document from it, the subscription requests as cupsd does for a
// server-wide ippget subscription, and "not found" to anything else (its PPD too: a raw queue). Tests wrap
// it to change one answer.
struct ScriptedQueue {
  std::string printer = "Scripted";
  std::vector<ScriptedJob> jobs;
  // How many times the queue changed: Get-Notifications reports one job event per change, numbered from 1.
  int changes = 0;
  std::vector<ScriptedJob> ended{};  // the jobs that ended, the latest first (which-jobs=completed)

  Answer AnswerFor(const Request& request) const;
  const ScriptedJob* FindJob(int id) const;
};

}  // namespace scriptedipp
