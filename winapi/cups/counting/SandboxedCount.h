// Counting a queued document's pages with the page-count helper in a sandbox of its own, so that a hostile
// or broken document can neither crash nor stall the viewer, nor reach anything but its own copy and scratch
// space: a crash, a runaway or a document that breaks a limit ends the sandbox, and the count is unknown.
// The sandbox (bubblewrap, /usr/bin/bwrap): its own user, process, IPC, network, UTS and mount namespaces;
// the system read-only (/usr and the few configuration files the converters read), a private /proc and
// /dev, the document and PPD as read-only copies of memory files, one small tmpfs of its own as the only
// writable place (also /tmp); no new namespaces inside; the system-call filter; the limits of ChildLimits;
// as root an unused account of its own; the whole tree killed when the viewer dies.
#pragma once

#include "ChildProcess.h"
#include "HelperLocation.h"
#include "Outcome.h"

#include <atomic>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace cupslayer {

// Inside the sandbox: the scratch space (the helper's working folder), the document and the PPD.
constexpr const char* kSandboxFolder = "/job";
constexpr const char* kSandboxDocument = "/input/document";
constexpr const char* kSandboxPpd = "/input/printer.ppd";

struct CountInput {
  const MemoryFile* document = nullptr;                      // read from its start
  std::string documentFormat;                                // as the server gave it; may be empty
  const MemoryFile* ppd = nullptr;                           // the printer's PPD; null for a raw queue
  std::vector<std::pair<std::string, std::string>> options;  // the job's options, unfiltered
};

// What one count may spend (the defaults: Limits.h); its scratch space, when not given, is
// kCountScratchBytes and kCountScratchPerDocumentByte times the document. The process limit is set inside
// the sandbox, by the installed helper before it starts the count's program: in the sandbox's own user
// namespace the kernel counts only the count's processes, not every process of the user.
struct CountLimits : ChildLimits {
  long long scratchBytes = 0;
  long processes = limits::kCountProcesses;
};

struct DocumentCount {
  std::optional<long> pages;
  // Answered with a count; HelperFailed with the reason in words (a limit names the limit), the helper's
  // exit status or signal and the tail of its standard error; LocalIoError when the files could not be
  // handed over; Cancelled when the count was stopped.
  Outcome outcome = Outcome::Of(OutcomeKind::Answered);
};

// The pages the document will print as, or why it has none. Blocks the calling thread until the count
// finished or was killed; never throws. When *stop turns true the count is killed within
// limits::kCountStopCheck and ends Cancelled. The options are filtered to the layout options
// (LayoutOptions.h) before they reach the print filters.
DocumentCount CountDocumentInSandbox(const CountInput& input, const std::atomic<bool>* stop = nullptr,
                                     const CountLimits& limits = CountLimits{});

// Runs program (run from its descriptor, wherever it lies) with arguments in the sandbox a count runs in,
// under the same limits, with the document at kSandboxDocument when given; what it printed and how it ended.
// kNotStarted with the reason in *why when no sandbox can be made. The page counter's own sandbox, for
// checking what it lets through.
ChildOutcome RunInCountSandbox(const std::string& program, const std::vector<std::string>& arguments,
                               const CountLimits& limits = CountLimits{}, const MemoryFile* document = nullptr,
                               std::string* why = nullptr);

namespace counting {
// The first account of the range root's counts run as, and how many there are: far above every account a
// Debian system hands out (and above the usual ranges of subordinate ids), each a count's for its life.
constexpr unsigned kFirstCountAccount = 0x7E000000u;
constexpr unsigned kCountAccounts = 1u << 16;
}  // namespace counting

}  // namespace cupslayer
