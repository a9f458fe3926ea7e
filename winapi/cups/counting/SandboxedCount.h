// Counting a queued document's pages in a confined child process (the page-count helper), so that a
// hostile or broken document can neither crash nor stall the viewer: a crash, a runaway or a document that
// breaks a limit ends the child, and the count is simply unknown.
#pragma once

#include "CountFolder.h"

#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace cupslayer {

struct CountInput {
  std::string documentPath;            // a file inside the folder (written by the caller)
  std::string documentFormat;          // as the server gave it; may be empty
  std::optional<std::string> ppdPath;  // the printer's PPD inside the folder; std::nullopt for a raw queue
  std::vector<std::pair<std::string, std::string>> options;  // the job's options, unfiltered
};

// What one count may spend. The defaults let a large, sound document (hundreds of pages of text through
// the print filters, a big PDF) finish on a slow machine, and stop a hostile one well before it hurts.
struct CountLimits {
  // Interpreting PostScript or converting text and images takes seconds per hundred pages; beyond this a
  // document is treated as one that never ends.
  std::chrono::milliseconds wallTime{30000};
  // Per process of the tree; below the wall time, so a document that spins is stopped by its own limit.
  long cpuSeconds = 20;
  // Per process: qpdf on a large real PDF needs a few hundred MiB; a page tree of a million entries or a
  // decompression bomb needs several GiB and is refused.
  long long memoryBytes = 1LL << 30;
  // The converted PDF of a large document fits easily; a document that inflates without end does not.
  long long fileBytes = 512LL << 20;
  // The helper, cupsfilter's filter chain and Ghostscript (fonts, resources) stay far below this.
  long openFiles = 128;
};

// Why a document got no count.
enum class CountFailure {
  None,                   // counted
  NoHelper,               // the page-count helper is not installed
  BadInput,               // the files are not where a count may read them, or cannot be handed to the counter
  NotStarted,             // the helper could not be started
  Uncountable,            // its pages cannot be told exactly (a damaged file, a format the filters refuse)
  RawNotPdfOrPostScript,  // it goes to the printer as it is and is neither PDF nor PostScript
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
  int signal = 0;  // the signal the helper died of, for Crashed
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

// Why the document has no count, in words, for the trace.
std::string CountFailureText(const DocumentCount& count, const CountLimits& limits = CountLimits{});

// The page-count helper this program runs: beside the program's own executable or in the install's
// libexec folder, else the one of the build tree; std::nullopt when none is there.
std::optional<std::string> PageCountHelperPath();

}  // namespace cupslayer
