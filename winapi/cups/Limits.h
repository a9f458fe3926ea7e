// Every limit and timeout of the spooler layer, in one place: what a request may wait, how many bytes an
// answer may hold, how often a queue is asked again, what a page count may use. Each room reads its own
// section; a value is written here once and nowhere else.
#pragma once

#include <chrono>
#include <cstddef>

namespace cupslayer::limits {

using namespace std::chrono_literals;

// ---- The spooler calls (entry points) ----

// How long one spooler call may wait for the server in all: a listing must give up within a second.
constexpr std::chrono::milliseconds kCallTimeLimit{900};

// ---- The connection ----

// The most bytes of one answer read into memory: far above the answer for any real queue (10,000 jobs are
// about 3 MB), so only a broken or hostile server reaches it, and then the request fails.
constexpr std::size_t kMostAnswerBytes = 256u * 1024 * 1024;

// How often a blocked read wakes up to look at its deadline, and how often a cancellable wait looks at its
// flag.
constexpr double kWakeSeconds = 0.05;
constexpr std::chrono::milliseconds kCancelPollSpan{50};

// How many times one request answers the server's call for authentication: peer credentials first, then
// the local certificate, as libcups tries them.
constexpr int kMostAuthentications = 2;

// A busy server (server-error-busy, HTTP 503) is asked again this many times, after a pause that grows by
// this much each time, while the request's deadline leaves room; then the request is Busy for its caller.
constexpr int kMostBusyRetries = 2;
constexpr std::chrono::milliseconds kBusyRetryPause{250};

// A TCP connection that carried a whole answer is kept this long for the process's next request to the
// same server (the request that follows at once: the jobs after an event, a document after its details),
// then closed: a viewer polling every half second holds a server slot a tenth of the time at most. A
// connection to a local socket is closed after each request, since connecting there costs nothing.
constexpr std::chrono::milliseconds kKeptAliveSpan{50};

// ---- Queries ----

// (one IPP request a file: their own limits go here)

// The most bytes fetched of one document (CUPS-Get-Document): a larger document's pages stay uncounted.
constexpr std::size_t kMostDocumentBytes = 256u * 1024 * 1024;

// ---- Watches ----

// (queue watches, subscriptions and the printer directory: their spans go here)

// ---- Counting ----

// (the page counter, its sandbox and its child processes: their limits go here)

}  // namespace cupslayer::limits
