// Every limit and timeout of the spooler layer, a section per room; each value is written here and nowhere else.
#pragma once

#include <chrono>
#include <cstddef>

namespace cupslayer::limits {

using namespace std::chrono_literals;

// ---- The spooler calls (entry points) ----

// How long one spooler call may wait for the server in all: a listing must give up within a second.
constexpr std::chrono::milliseconds kCallTimeLimit{900};
// An enumeration's wait for a fresh answer before the last one: half the window's 100 ms budget for a freeze.
constexpr std::chrono::milliseconds kPrinterListingWait{50};
// A queue's first listing waits this long: the window asks again each second, so a slow queue shows later.
constexpr std::chrono::milliseconds kFirstJobsWait{50};
// An enumeration that failed for want of room keeps its printers this long for the caller's second attempt.
constexpr std::chrono::milliseconds kKeptPrintersLifetime = 5s;

// ---- The connection ----

// The most bytes of one answer: 10,000 jobs are about 3 MB, so only a broken or hostile server reaches it.
constexpr std::size_t kMostAnswerBytes = 256u * 1024 * 1024;
// The most groups (jobs, printers) of one answer: the largest queue the viewer is made for.
constexpr std::size_t kMostAnswerGroups = 1000000;
// An answer silent this long hangs, whatever its deadline: cupsd writes an answer it has made whole.
constexpr std::chrono::milliseconds kMostAnswerSilence = 15s;
// How often a blocked read looks at its deadline, and a cancellable wait at its flag.
constexpr double kWakeSeconds = 0.05;
constexpr std::chrono::milliseconds kCancelPollSpan{50};
// Answers to the server's call for authentication in one request: peer credentials, then the certificate.
constexpr int kMostAuthentications = 2;
// A busy server (HTTP 503, server-error-busy) is asked again this often, the pause growing by this much.
constexpr int kMostBusyRetries = 2;
constexpr std::chrono::milliseconds kBusyRetryPause{250};
// A TCP connection is kept this long for the request that follows at once (the jobs after an event).
constexpr std::chrono::milliseconds kKeptAliveSpan{50};
// The IPP part before a document: cupsd sends a few hundred bytes, so one that goes on is the server's fault.
constexpr std::size_t kMostDocumentIppPartBytes = 4u * 1024 * 1024;
// Values kept of one attribute: no list the layer asks for (events, reasons) comes near this.
constexpr int kMostValuesPerAttribute = 256;
// Longer names are no attribute the layer asks for (keywords are at most 255 bytes).
constexpr std::size_t kMostAttributeNameBytes = 255;
// Dropped groups or attributes of one answer described for the trace; the rest are only counted.
constexpr std::size_t kMostDroppedTexts = 50;
// What one read from the server's connection asks for at most.
constexpr std::size_t kReadPieceBytes = 64 * 1024;

// ---- Queries ----

// The most bytes fetched of one document: a larger document's pages stay uncounted.
constexpr std::size_t kMostDocumentBytes = 256u * 1024 * 1024;

// ---- Watches ----

// A queue nobody lists is kept this long, with its subscription.
constexpr std::chrono::milliseconds kWatchForgetAfter = 10s;
// The watch's request limits, not too short: a server busy with many viewers answers late, not hung.
constexpr std::chrono::milliseconds kWatchConnectLimit = 5s;
constexpr std::chrono::milliseconds kWatchSmallRequestLimit = 15s;
constexpr std::chrono::milliseconds kWatchQueueAnswerLimit = 120s;
// Cancelling the subscription as the watch ends must not hold up the program's exit.
constexpr std::chrono::milliseconds kWatchCancelLimit = 500ms;
// Events: at the server's notify-get-interval, within these bounds, so a new job shows within 3 s.
constexpr std::chrono::milliseconds kEventPollDefault = 1000ms;
constexpr std::chrono::milliseconds kEventPollShortest = 500ms;
constexpr std::chrono::milliseconds kEventPollLongest = 1500ms;
// Without events: the signals each second, at most a tenth of a slow server's time, so a job shows in 3 s.
constexpr std::chrono::milliseconds kSignalPollEvery = 1000ms;
constexpr int kSignalPollCostFactor = 10;
constexpr std::chrono::milliseconds kSignalPollLongest = 2s;
// Without events, an unexplained whole fetch waits a random part of this times the last: refused viewers at once
// would hold up the server's one thread.
constexpr int kWholeSpreadCostFactor = 300;
constexpr std::chrono::milliseconds kLongestWholeSpread = 120s;
// A failed subscription is asked for again after the first span, a refused one (too many) after the second.
constexpr std::chrono::milliseconds kResubscribeAfterFailure = 30s;
constexpr std::chrono::milliseconds kResubscribeAfterRefusal = 300s;
// The guard, for changes without an event (a retitle): the signals, the whole queue when they moved, else at a
// 6,000th of the server's time, jittered so viewers' guards never fall together.
constexpr std::chrono::milliseconds kGuardSignalsEvery = 10s;
constexpr int kGuardCostFactor = 6000;
constexpr std::chrono::milliseconds kShortestGuard = 5s;
constexpr std::chrono::milliseconds kLongestGuard = 7200s;
constexpr double kGuardJitter = 0.25;
// The whole queue comes in parts so the server serves others between them; a slow part pauses the next.
constexpr int kListingPartJobs = 100;
constexpr int kPartPauseFactor = 8;
// After a whole answer this long the memory its reading freed goes back to the system.
constexpr std::size_t kReturnMemoryAfterJobs = 10000;
// More jobs than this named in one answer of events (or gone at once without events) fetch the whole queue.
constexpr int kMostJobsPatchedAtOnce = 20;
// Signals this slow mean a busy server, not a broken one: late events are asked again, the subscription kept.
constexpr std::chrono::milliseconds kBusyServerAnswer = 200ms;
// Events that change nothing this many times in a row (a server echoing the number asked for): no events.
constexpr int kMostIdleEventAnswers = 3;
// A busy answer is asked again after this, doubled each time up to the longest.
constexpr std::chrono::milliseconds kBusyRetryFirst = 250ms;
constexpr std::chrono::milliseconds kBusyRetryLongest = 4s;
// A lost server is tried this often, so that the list is right soon after it answers again.
constexpr std::chrono::milliseconds kReconnectEvery = 1000ms;
// A refused or busy Get-Jobs keeps the last answer this long, then the listing fails with the refusal.
constexpr std::chrono::milliseconds kStaleAnswerLimit = 30s;
// The subscription's lease: a busy moment does not lose it, one left by a program that died goes soon.
constexpr std::chrono::seconds kSubscriptionLease{120};
// The back-off after a server (host, port, user) was lost, doubled after each failure in a row.
constexpr std::chrono::milliseconds kBackoffFirstWait = 500ms;
constexpr std::chrono::milliseconds kBackoffLongestWait = 4000ms;
// The directory thread's bounds: a server with a hundred thousand queues answers in seconds.
constexpr std::chrono::milliseconds kPrintersConnectLimit = 5s;
constexpr std::chrono::milliseconds kPrintersAnswerLimit = 120s;
// DNS-SD browses, until avahi has said what it knows, then a pause; rare after a minute without enumerations.
constexpr std::chrono::milliseconds kDiscoveryBrowseLimit{3000};
constexpr std::chrono::milliseconds kDiscoveryPause{2000};
constexpr std::chrono::seconds kDiscoveryBusyFor{60};
constexpr std::chrono::seconds kDiscoveryIdlePause{30};

// ---- Counting ----

// A count's limits: enough for a large, sound document on a slow machine, too little for a hostile one to hurt.
constexpr std::chrono::milliseconds kCountWallTime{30000};
// CPU per process; the hard limit above, so the kernel's first word is SIGXCPU (which says why), not SIGKILL.
constexpr long kCountCpuSeconds = 20;
constexpr long kCountCpuHardSeconds = kCountCpuSeconds + 2;
// Address space per process: qpdf on a large PDF needs a few hundred MiB, a decompression bomb several GiB.
constexpr long long kCountMemoryBytes = 1LL << 30;
// The largest file a process of the count may write: the converted PDF of a large document fits easily.
constexpr long long kCountFileBytes = 512LL << 20;
// Descriptors per process: the helper, the filters and Ghostscript stay far below.
constexpr long kCountOpenFiles = 128;
// How soon a running count notices that the program is closing.
constexpr std::chrono::milliseconds kCountStopCheck{50};
// Processes of one count: the helper, the filter chain, Ghostscript and bubblewrap use about ten.
constexpr long kCountProcesses = 32;
// The count's tmpfs: this much and so many times the document, which a conversion writes once or twice.
constexpr long long kCountScratchBytes = 64LL << 20;
constexpr long long kCountScratchPerDocumentByte = 4;
// One count's share of memory (its largest process, scratch, two documents): no more counts than it holds.
constexpr long long kCountMemoryShare = 7LL << 28;  // 1.75 GiB
// The helper's standard output kept (a count is a number), and the tail of its standard error for the trace.
constexpr std::size_t kCountMostOutputBytes = 256;
constexpr std::size_t kCountErrorTailBytes = 400;
// The counter's request and document limits: the window waits for no count, so these may be long.
constexpr std::chrono::milliseconds kCountRequestLimit{15000};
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

}  // namespace cupslayer::limits
