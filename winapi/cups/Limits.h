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

// The most bytes of one answer the layer reads: far above the answer for any real queue (10,000 jobs are
// about 3 MB), so only a broken or hostile server reaches it, and then the request fails. The bytes are
// read as they come and only the attributes asked for are kept.
constexpr std::size_t kMostAnswerBytes = 256u * 1024 * 1024;

// The most jobs or printers (groups of any kind) one answer may carry: as many as the largest queue the
// viewer is made for, so that an answer of tiny jobs costs no more than that queue (about 300 bytes a job
// kept, whatever few bytes the job took in the answer). An answer with more fails as too large.
constexpr std::size_t kMostAnswerGroups = 1000000;

// An answer that brings no byte for this long is given up, however far its deadline: the server hangs
// inside it (a Content-Length it never fills). cupsd writes an answer it has made whole, so a long queue's
// answer, slow to start on a busy server, never pauses once it flows. As long as a small request may take.
constexpr std::chrono::milliseconds kMostAnswerSilence = 15s;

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

// The most bytes of the IPP part of a document answer (CUPS-Get-Document), before the document itself:
// cupsd sends a few hundred, so an IPP part that goes on is the server's fault and ends the request.
constexpr std::size_t kMostDocumentIppPartBytes = 4u * 1024 * 1024;

// The most values of one attribute an answer's reader keeps: the layer reads the first value of almost
// every attribute, and no list it asks for (events, reasons) comes near this; the rest are skipped.
constexpr int kMostValuesPerAttribute = 256;

// The most names an answer's reader looks at: longer ones are no attribute the layer asks for (keywords
// are at most 255 bytes), so they are skipped unread.
constexpr std::size_t kMostAttributeNameBytes = 255;

// How many dropped attributes or groups of one answer the reader describes for the trace; the rest are
// only counted, so an answer of a million bad attributes costs no memory for their descriptions.
constexpr std::size_t kMostDroppedTexts = 50;
// What one read from the server's connection asks for at most: an answer is taken in pieces this size.
constexpr std::size_t kReadPieceBytes = 64 * 1024;

// ---- Queries ----

// (one IPP request a file: their own limits go here)

// The most bytes fetched of one document (CUPS-Get-Document): a larger document's pages stay uncounted.
constexpr std::size_t kMostDocumentBytes = 256u * 1024 * 1024;

// ---- Watches ----

// A queue nobody lists is kept this long, with its subscription.
constexpr std::chrono::milliseconds kWatchForgetAfter = 10s;
// The watch's requests are not bound by the window. The small ones (lookup, subscription, events, one job)
// have a shorter limit, not too short: a server busy with many viewers' first listings answers them only
// after what was queued before, and taking that for a hang would fetch the whole queue again.
constexpr std::chrono::milliseconds kWatchConnectLimit = 5s;
constexpr std::chrono::milliseconds kWatchSmallRequestLimit = 15s;
constexpr std::chrono::milliseconds kWatchQueueAnswerLimit = 120s;
// Cancelling the subscription as the watch ends must not hold up the program's exit.
constexpr std::chrono::milliseconds kWatchCancelLimit = 500ms;
// Events: at the server's notify-get-interval, within these bounds, so a new job shows within 3 s.
constexpr std::chrono::milliseconds kEventPollDefault = 1000ms;
constexpr std::chrono::milliseconds kEventPollShortest = 500ms;
constexpr std::chrono::milliseconds kEventPollLongest = 1500ms;
// Without events: the change signals once a second; a server slow to give them at most a tenth of its
// time, but at least every 2 s, so a new job still shows within 3 s.
constexpr std::chrono::milliseconds kSignalPollEvery = 1000ms;
constexpr int kSignalPollCostFactor = 10;
constexpr std::chrono::milliseconds kSignalPollLongest = 2s;
// Without events, a whole fetch for a move the signals cannot explain waits a random part of this many
// times what the last whole answer took, at most the longest: the viewers a server refused subscriptions
// are many, and their whole fetches at once would hold up its one thread and every user's print job.
constexpr int kWholeSpreadCostFactor = 300;
constexpr std::chrono::milliseconds kLongestWholeSpread = 120s;
// A failed subscription is asked for again after the first span, a refused one (too many) after the second.
constexpr std::chrono::milliseconds kResubscribeAfterFailure = 30s;
constexpr std::chrono::milliseconds kResubscribeAfterRefusal = 300s;
// The guard, for changes without an event (a retitle): the change signals every kGuardSignalsEvery, the
// whole queue when they moved, else every kGuardCostFactor times what a whole answer took (a 6,000th of
// the server's time), each span drawn within kGuardJitter so that viewers' guards never fall together.
constexpr std::chrono::milliseconds kGuardSignalsEvery = 10s;
constexpr int kGuardCostFactor = 6000;
constexpr std::chrono::milliseconds kShortestGuard = 5s;
constexpr std::chrono::milliseconds kLongestGuard = 7200s;
constexpr double kGuardJitter = 0.25;
// The whole queue comes in parts of this many jobs (first-job-id and limit), so that the server's one thread
// serves others between them; a part that took longer than kBusyServerAnswer is followed by a pause of
// about kPartPauseFactor times the excess, so that many viewers' first listings keep few connections waiting.
constexpr int kListingPartJobs = 100;
constexpr int kPartPauseFactor = 8;
// After a whole answer of this many jobs the memory its reading freed goes back to the system (the
// allocator would keep the reader's peak resident).
constexpr std::size_t kReturnMemoryAfterJobs = 10000;
// More jobs than this named in one answer of events (or gone at once without events) fetch the whole queue.
constexpr int kMostJobsPatchedAtOnce = 20;
// A server this slow to give its change signals is busy, not broken: events it did not answer in time are
// asked for again rather than the subscription given up.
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
// The back-off after a server was lost (connection/ServerBackoff): the first wait, doubled after each
// further failure in a row up to the longest. Kept per server (host, port and user).
constexpr std::chrono::milliseconds kBackoffFirstWait = 500ms;
constexpr std::chrono::milliseconds kBackoffLongestWait = 4000ms;

// How long a printer enumeration waits for the directory's fresh answer of the server's queues before it
// answers from the last one: the window asks for printers on its own thread, and a local server answers in
// a few milliseconds, so only a slow server ever shows the last listing (its late answer serves the next).
// Half the window's 100 ms budget for a freeze: the enumeration's own work comes on top of the wait.
constexpr std::chrono::milliseconds kPrinterListingWait{50};
// How long the first listing of a queue (its open and its jobs together) waits for the queue's first
// answer. The window rebuilds the job list every second, so a queue that takes longer shows on a later
// tick, and a long queue on a strict server (seconds) never freezes the window for more than this.
constexpr std::chrono::milliseconds kFirstJobsWait{50};
// An enumeration that failed for want of room keeps its printers this long, so that the caller's second
// attempt, made at once with the size it was told, is answered from the same listing.
constexpr std::chrono::milliseconds kKeptPrintersLifetime = 5s;
// The directory thread's bound for connecting to the server.
constexpr std::chrono::milliseconds kPrintersConnectLimit = 5s;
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

// What one count of one document may spend. They let a large, sound document (hundreds of pages of text
// through the print filters, a big PDF) finish on a slow machine, and stop a hostile one well before it hurts.
// Interpreting PostScript or converting text and images takes seconds per hundred pages; beyond this a
// document is treated as one that never ends (the count's budget: no other job waits longer for it).
constexpr std::chrono::milliseconds kCountWallTime{30000};
// Per process of the sandbox; below the wall time, so a document that spins is stopped by its own limit. The
// hard limit lies a little above, so the kernel's first word is SIGXCPU (at the same soft and hard limit it
// is SIGKILL, which says nothing of why).
constexpr long kCountCpuSeconds = 20;
constexpr long kCountCpuHardSeconds = kCountCpuSeconds + 2;
// Address space per process: qpdf on a large real PDF needs a few hundred MiB; a page tree of a million
// entries or a decompression bomb needs several GiB and is refused.
constexpr long long kCountMemoryBytes = 1LL << 30;
// The largest file a process of the count may write: the converted PDF of a large document fits easily.
constexpr long long kCountFileBytes = 512LL << 20;
// Descriptors per process: the helper, the filter chain and Ghostscript (fonts, resources) stay far below.
constexpr long kCountOpenFiles = 128;
// How soon a running count notices that the program is closing.
constexpr std::chrono::milliseconds kCountStopCheck{50};
// Processes (and threads) of one count at once: the helper, cupsfilter and its chain of filters, Ghostscript
// and bubblewrap's own two use about ten.
constexpr long kCountProcesses = 32;
// The count's only writable space, a tmpfs of its own: this much and so many times the document (the
// document itself is handed over read-only and takes none of it). Converting a document writes about its
// size once or twice.
constexpr long long kCountScratchBytes = 64LL << 20;
constexpr long long kCountScratchPerDocumentByte = 4;
// What one count may hold of the machine's memory: its largest process at its limit, with its scratch space,
// its document and the next one, fetched while it runs. Counts run side by side up to the processors the
// program may run on, and no more than the machine's memory holds at this much each.
constexpr long long kCountMemoryShare = 7LL << 28;  // 1.75 GiB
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

}  // namespace cupslayer::limits
