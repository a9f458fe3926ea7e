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

// ---- Counting ----

// (the page counter, its sandbox and its child processes: their limits go here)

}  // namespace cupslayer::limits
