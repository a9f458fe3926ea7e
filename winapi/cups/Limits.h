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

// ---- Queries ----

// (one IPP request a file: their own limits go here)

// ---- Watches ----

// (queue watches, subscriptions and the printer directory: their spans go here)

// How long a printer enumeration waits for the directory's fresh answer of the server's queues before it
// answers from the last one: the window asks for printers on its own thread, and a local server answers in
// a few milliseconds, so only a slow server ever shows the last listing (its late answer serves the next).
constexpr std::chrono::milliseconds kPrinterListingWait{100};
// The directory thread's own bound for one answer: a server with a hundred thousand queues answers in seconds.
constexpr std::chrono::milliseconds kPrintersAnswerLimit = 120s;
// Printers found on the network by DNS-SD: one browse lasts until avahi has said all it knows (well under a
// second from its cache), at most this long; the next starts after a pause, so a printer that appears or
// leaves shows within a few seconds. After a minute without an enumeration the browses become rare, so an
// idle viewer asks the network for nothing it does not show.
constexpr std::chrono::milliseconds kDiscoveryBrowseLimit{3000};
constexpr std::chrono::milliseconds kDiscoveryPause{2000};
constexpr std::chrono::seconds kDiscoveryBusyFor{60};
constexpr std::chrono::seconds kDiscoveryIdlePause{30};

// ---- Counting ----

// (the page counter, its sandbox and its child processes: their limits go here)

}  // namespace cupslayer::limits
