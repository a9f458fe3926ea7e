// Counting a queued document's pages with the page-count helper in a sandbox of its own, so that a hostile
// document can neither crash nor stall the viewer, nor reach anything but its copy and scratch space.
#pragma once

#include "ChildProcess.h"
#include "Outcome.h"

#include <atomic>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace cupslayer {

// Where the helper of a program at executable is: <prefix>/bin/X has it at <prefix>/libexec/printqueue/, a
// program anywhere else (the build tree) beside itself; never on a search path or at a path compiled in.
std::string PageCountHelperFor(const std::string& executable);

// The running program's helper (or a test's choice) when it is a regular, executable file; std::nullopt
// otherwise, with the place looked at in *lookedAt when given.
std::optional<std::string> PageCountHelperPath(std::string* lookedAt = nullptr);

struct CountInput {
  const MemoryFile* document = nullptr;                      // read from its start
  std::string documentFormat;                                // as the server gave it; may be empty
  const MemoryFile* ppd = nullptr;                           // the printer's PPD; null for a raw queue
  std::vector<std::pair<std::string, std::string>> options;  // the job's options, unfiltered
};

// What one count may spend; a scratch space of 0 is kCountScratchBytes and kCountScratchPerDocumentByte
// times the document.
struct CountLimits : ChildLimits {
  long long scratchBytes = 0;
  long processes = limits::kCountProcesses;
};

struct DocumentCount {
  std::optional<long> pages;
  // HelperFailed with the reason in words (the limit that stopped it), the helper's exit status or signal
  // and its last words; LocalIoError when the files could not be handed over; Cancelled.
  Outcome outcome = Outcome::Of(OutcomeKind::Answered);
};

// The pages the document will print as, or why it has none; never throws, and is killed soon after *stop
// turns true. Only the layout options (LayoutOptions.h) reach the print filters.
DocumentCount CountDocumentInSandbox(const CountInput& input, const std::atomic<bool>* stop = nullptr,
                                     CountLimits limits = CountLimits{});

// Runs program in a count's sandbox, the document at /input/document and the PPD at /input/printer.ppd when
// given, killed soon after *stop turns true; kNotStarted with the reason in *why when none can be made.
ChildOutcome RunInCountSandbox(const std::string& program, const std::vector<std::string>& arguments,
                               const CountLimits& limits = CountLimits{}, const MemoryFile* document = nullptr,
                               std::string* why = nullptr, const MemoryFile* ppd = nullptr,
                               const std::atomic<bool>* stop = nullptr);

namespace counting {
// The accounts root's counts run as, one a count: far above every account (and subordinate id range) a
// Debian system hands out.
constexpr unsigned kFirstCountAccount = 0x7E000000u;
constexpr unsigned kCountAccounts = 1u << 16;
}  // namespace counting

}  // namespace cupslayer
