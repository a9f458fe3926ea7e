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

// What one count of one document may spend. They let a large, sound document (hundreds of pages of text
// through the print filters, a big PDF) finish on a slow machine, and stop a hostile one well before it hurts.
// Interpreting PostScript or converting text and images takes seconds per hundred pages; beyond this a
// document is treated as one that never ends (the count's budget: no other job waits longer for it).
constexpr std::chrono::milliseconds kCountWallTime{30000};
// Per process of the sandbox; below the wall time, so a document that spins is stopped by its own limit.
constexpr long kCountCpuSeconds = 20;
// Address space per process: qpdf on a large real PDF needs a few hundred MiB; a page tree of a million
// entries or a decompression bomb needs several GiB and is refused.
constexpr long long kCountMemoryBytes = 1LL << 30;
// The largest file a process of the count may write: the converted PDF of a large document fits easily.
constexpr long long kCountFileBytes = 512LL << 20;
// Descriptors per process: the helper, the filter chain and Ghostscript (fonts, resources) stay far below.
constexpr long kCountOpenFiles = 128;
// The most bytes of the helper's standard output (a count is a number and a line end) and of the tail of
// its standard error kept for the trace.
constexpr std::size_t kCountMostOutputBytes = 256;
constexpr std::size_t kCountErrorTailBytes = 400;

// How long one request of the counter may take: the counter keeps the window waiting for nothing, so a
// slow server only delays the counts.
constexpr std::chrono::milliseconds kCountRequestLimit{15000};
// How long one document may take to arrive; documents are bounded by kMostDocumentBytes (queries/).
constexpr std::chrono::milliseconds kCountDocumentLimit{60000};
// A job of more documents than this is not counted: it would keep a counter from every other job.
constexpr int kMostDocumentsPerJob = 1000;
// The most bytes of a PPD; real ones are well under a megabyte.
constexpr std::size_t kMostPpdBytes = 16u * 1024 * 1024;
// A queue's PPD is fetched again after this long, so a changed driver is seen.
constexpr std::chrono::seconds kDriverLifetime{60};
// A job whose documents could not be fetched (the server lost) is tried again, this many times in all.
constexpr int kMostCountAttempts = 3;
// Beyond this many jobs, counts no listing asked for in the last kForgetCountsAfter are forgotten.
constexpr std::size_t kManyCountedJobs = 50000;
constexpr std::chrono::minutes kForgetCountsAfter{10};
// Counts run side by side, one sandbox each, up to the machine's processors and never more than this.
constexpr unsigned kMostParallelCounts = 16;

}  // namespace cupslayer::limits
