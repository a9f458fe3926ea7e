// Counting a queued document's pages with the page-count helper in a sandbox of its own (bubblewrap, a
// system-call filter, resource limits, an account of its own under root), so that a hostile or broken
// document can neither crash nor stall the viewer, nor reach anything but its own folder: a crash, a
// runaway or a document that breaks a limit ends the sandbox, and the count is simply unknown.
#pragma once

#include "CountFolder.h"
#include "HelperLocation.h"
#include "Limits.h"
#include "Outcome.h"

#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace cupslayer {

struct CountInput {
  std::string documentPath;            // a file inside the folder (written by the caller; its FilePath)
  std::string documentFormat;          // as the server gave it; may be empty
  std::optional<std::string> ppdPath;  // the printer's PPD inside the folder; std::nullopt for a raw queue
  std::vector<std::pair<std::string, std::string>> options;  // the job's options, unfiltered
};

// What one count may spend (the defaults: Limits.h).
struct CountLimits {
  std::chrono::milliseconds wallTime = limits::kCountWallTime;
  long cpuSeconds = limits::kCountCpuSeconds;
  long long memoryBytes = limits::kCountMemoryBytes;
  long long fileBytes = limits::kCountFileBytes;
  long openFiles = limits::kCountOpenFiles;
};

// Why a document got no count.
enum class CountFailure {
  None,                   // counted
  NoHelper,               // the page-count helper is not installed
  NoSandbox,              // bubblewrap is not installed or cannot make the sandbox here
  BadInput,               // the files are not where a count may read them, or cannot be handed to the counter
  NotStarted,             // the helper could not be started
  Uncountable,            // its pages cannot be told exactly (a damaged file, a format the filters refuse)
  RawNotPdfOrPostScript,  // it goes to the printer as it is and is neither PDF nor PostScript
  ToolMissing,            // a program the helper runs (cupsfilter, Ghostscript) is not installed
  OverMemory,             // the helper ran out of memory under CountLimits::memoryBytes
  OverWallTime,           // the count ran past CountLimits::wallTime
  OverCpuTime,            // the helper ran past CountLimits::cpuSeconds
  OverFileSize,           // the helper wrote a file past CountLimits::fileBytes
  Crashed,                // the helper died of another signal
  BadOutput,              // the helper printed something that is not a count
  Stopped                 // the caller asked the count to stop
};

struct DocumentCount {
  std::optional<long> pages;  // the count, when failure is None
  CountFailure failure = CountFailure::None;
  int signal = 0;      // the signal the helper died of, for Crashed
  std::string detail;  // what was looked for where, when the count could not start (no helper, no sandbox)
  // The same as the layer's result: Answered with a count; HelperFailed with the helper's exit status or
  // signal and the tail of its standard error; LocalIoError when the files could not be handed over;
  // Cancelled when the count was stopped.
  Outcome outcome = Outcome::Of(OutcomeKind::Answered);
};

// The pages the document will print as, or why it has none: it cannot be counted exactly, or the count
// broke one of the limits. Blocks the calling thread until the count finished or was killed; never throws.
// When *stop turns true the count is killed within kStopCheckMilliseconds and ends Stopped. The options are
// filtered to the layout options (LayoutOptions.h) before they reach the print filters.
DocumentCount CountDocumentInSandbox(const CountFolder& folder, const CountInput& input,
                                     const std::atomic<bool>* stop = nullptr,
                                     const CountLimits& limits = CountLimits{});

// The pages alone, as CountDocumentInSandbox counts them; std::nullopt for a document without a count.
std::optional<long> CountPagesInSandbox(const CountFolder& folder, const CountInput& input,
                                        const std::atomic<bool>* stop = nullptr,
                                        const CountLimits& limits = CountLimits{});

// Runs program (run from its descriptor, wherever it lies) with arguments in the sandbox a count of the
// folder runs in, under the same limits; what it printed and how it ended. kNotStarted with the reason in
// *why when no sandbox can be made. The page counter's own sandbox, for checking what it lets through.
ChildOutcome RunInCountSandbox(const CountFolder& folder, const std::string& program,
                               const std::vector<std::string>& arguments, const CountLimits& limits = CountLimits{},
                               const std::atomic<bool>* stop = nullptr, std::string* why = nullptr);

// Why the document has no count, in words, for the trace: the reason, its detail, and the last line the
// helper (or bubblewrap) wrote on its standard error.
std::string CountFailureText(const DocumentCount& count, const CountLimits& limits = CountLimits{});

}  // namespace cupslayer
