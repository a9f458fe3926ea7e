// Handing one document to the page-count helper in its sandbox and reading back its count.
#include "SandboxedCount.h"

#include "Bubblewrap.h"
#include "HelperExit.h"
#include "LayoutOptions.h"
#include "SeccompFilter.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <csignal>
#include <cstdint>
#include <exception>

namespace cupslayer {
namespace {

// bubblewrap's own status when it could not make the sandbox; a process of the sandbox killed by a signal
// makes bubblewrap end with 128 and the signal.
constexpr int kSandboxNotMade = 1;
constexpr int kSignalledBase = 128;

// Owns one file descriptor and closes it at the end of its scope, so each early return in the
// functions below releases what was opened before it. A negative number stands for a failed open
// and is not closed. Copying is deleted because two owners would close the same number twice, and
// by the second time it might belong to another file.
class Descriptor {
 public:
  explicit Descriptor(int fd) : m_fd(fd) {}
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() {
    if (m_fd >= 0) close(m_fd);
  }
  int Get() const { return m_fd; }

 private:
  int m_fd;
};

// The helper prints the count as a decimal number and a line end, and nothing else.
std::optional<long> ParseCount(const std::string& output) {
  std::string digits = output;
  // Just one line end is taken off, so "12\n" gives 12, while "12\n\n" is refused below because
  // the newline left over is not a digit.
  if (!digits.empty() && digits.back() == '\n') digits.pop_back();
  // INT32_MAX, 2147483647, has ten digits. Ten digits reach 9999999999 at most, which fits the
  // 64-bit value, so the loop needs no overflow check of its own. Leading zeros count towards the
  // ten.
  if (digits.empty() || digits.size() > 10) return std::nullopt;
  std::int64_t value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  // Zero is refused as well as too large a number: a document with a count has at least one page.
  if (value < 1 || value > INT32_MAX) return std::nullopt;
  return static_cast<long>(value);
}

// Limits must not be negative: rlim_t is unsigned, so a cast of -1 would give the largest value
// instead of a small one. The wall time stays a duration, as it is not a resource limit of the
// kernel.
ChildLimits ChildLimitsOf(const CountLimits& limits) {
  ChildLimits child;
  child.wallTime = limits.wallTime;
  child.cpuSeconds = static_cast<rlim_t>(limits.cpuSeconds);
  child.memoryBytes = static_cast<rlim_t>(limits.memoryBytes);
  child.fileBytes = static_cast<rlim_t>(limits.fileBytes);
  child.openFiles = static_cast<rlim_t>(limits.openFiles);
  return child;
}

// The last lines of the helper's standard error, for the trace (its earlier lines are the tools' chatter;
// the last ones say which tool failed and why), joined by " / ".
std::string LastLines(const std::string& tail) {
  constexpr int kLines = 3;
  std::string text = tail;
  std::string lines;
  // Works backwards from the end, one line a round. "a\nb\n\nc\nd\n" gives "d", then "c / d", then
  // "b / c / d"; the blank line is stripped with the line ends and uses up no round.
  for (int taken = 0; taken < kLines; ++taken) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    if (text.empty()) break;
    const std::size_t lineStart = text.rfind('\n');
    const std::string line = lineStart == std::string::npos ? text : text.substr(lineStart + 1);
    lines = lines.empty() ? line : line + " / " + lines;
    // Cuts the line just taken together with the newline before it. Without a newline it was the
    // first line, so the whole text goes and the next round stops.
    text.erase(lineStart == std::string::npos ? 0 : lineStart);
  }
  return lines;
}

// Builds the result for a count that ends without a helper status to read. The failure and detail
// must be set before the message, which is made from them. The text is made with the default
// limits, so this suits only failures whose reason names no limit; the others go through
// FromChild, which has the real ones.
DocumentCount Failed(CountFailure failure, OutcomeKind kind, std::string detail = {}) {
  DocumentCount count;
  count.failure = failure;
  count.detail = std::move(detail);
  count.outcome = Outcome::Of(kind, CountFailureText(count));
  return count;
}

// What the sandbox's end says: bubblewrap passes on the helper's status, or 128 and the signal that ended
// it, or 1 when the sandbox itself could not be made.
DocumentCount FromChild(const ChildOutcome& child, const CountLimits& limits) {
  DocumentCount count;
  // Starts out as a failure; only a parsed count replaces this outcome.
  count.outcome = Outcome::Of(OutcomeKind::HelperFailed);
  count.outcome.helperStderrTail = LastLines(child.errorTail);
  int status = child.exitStatus;
  int signal = child.signal;
  switch (child.ending) {
    case ChildOutcome::Ending::kNotStarted:
      count.failure = CountFailure::NotStarted;
      break;
    case ChildOutcome::Ending::kExited:
      // Status 137 becomes signal 9, as if the child had been reported killed by it. 128 itself
      // names no signal and stays a plain status.
      if (status > kSignalledBase && status < kSignalledBase + NSIG) signal = status - kSignalledBase;
      break;
    case ChildOutcome::Ending::kSignalled:
      break;
    case ChildOutcome::Ending::kOverWallTime:
      count.failure = CountFailure::OverWallTime;
      break;
    case ChildOutcome::Ending::kTooMuchOutput:
      count.failure = CountFailure::BadOutput;
      break;
    case ChildOutcome::Ending::kStopped:
      // Leaves at once, so a cancelled count carries neither the helper's error lines nor a signal
      // or status.
      return Failed(CountFailure::Stopped, OutcomeKind::Cancelled);
  }
  // The other endings already have their failure from the switch above, and the status or signal
  // of a child killed for them must not replace it.
  if (child.ending == ChildOutcome::Ending::kExited || child.ending == ChildOutcome::Ending::kSignalled) {
    if (signal != 0) {
      count.outcome.helperSignal = signal;
      count.signal = signal;
      // The kernel sends SIGXCPU for passing the CPU limit and SIGXFSZ for passing the file size
      // limit. Any other signal, SIGKILL included, counts as a crash.
      count.failure = signal == SIGXCPU   ? CountFailure::OverCpuTime
                      : signal == SIGXFSZ ? CountFailure::OverFileSize
                                          : CountFailure::Crashed;
    } else {
      count.outcome.helperExit = status;
      switch (status) {
        case helperexit::kCounted:
          // Output is read only under this status; whatever was printed before another status is
          // ignored.
          count.pages = ParseCount(child.output);
          if (count.pages) {
            // Replaces the whole outcome, so the exit status and error lines stored above do not
            // appear beside a successful count.
            count.outcome = Outcome::Of(OutcomeKind::Answered);
            return count;
          }
          count.failure = CountFailure::BadOutput;
          break;
        // Status 1 is taken as bubblewrap's, so the helper cannot use it for a meaning of its own.
        case kSandboxNotMade:
          count.failure = CountFailure::NoSandbox;
          break;
        case helperexit::kRawNotCountable:
          count.failure = CountFailure::RawNotPdfOrPostScript;
          break;
        case helperexit::kToolMissing:
          count.failure = CountFailure::ToolMissing;
          break;
        case helperexit::kOutOfMemory:
          count.failure = CountFailure::OverMemory;
          break;
        case helperexit::kToolOverLimit:
          count.failure = CountFailure::OverCpuTime;
          break;
        default:
          count.failure = CountFailure::Uncountable;
          break;
      }
    }
  }
  // The message is the reason alone; the helper's own words are beside it in the outcome.
  std::string tail;
  std::swap(tail, count.outcome.helperStderrTail);
  // Takes this count's limits, so that a message such as the wall time one names the value that
  // was really in force.
  count.outcome.message = CountFailureText(count, limits);
  count.outcome.helperStderrTail = std::move(tail);
  return count;
}

// The sandbox's command for program run from its descriptor with arguments; false with the reason in why
// when no sandbox can be made. The descriptors handed over stay owned by the caller.
bool SandboxCommand(const CountFolder& folder, int programFile, int filterFile,
                    const std::vector<std::string>& arguments, ChildCommand& command) {
  // The child's descriptors, in this order from kFirstPassedDescriptor: the folder, the program, the filter.
  const int folderNumber = kFirstPassedDescriptor;
  // These numbers must follow the order of passedDescriptors below: a swap there would make the
  // sandbox run or read the wrong file.
  const int programNumber = kFirstPassedDescriptor + 1;
  const int filterNumber = kFirstPassedDescriptor + 2;
  command.program = kBubblewrapProgram;
  command.arguments = SandboxArguments(folderNumber, filterNumber);
  // The program runs from its descriptor, so it need not lie inside the sandbox (a build tree), and no
  // path of it can be swapped.
  command.arguments.push_back("--");
  // The number is the child's, not the caller's: the path is looked up by the process that starts
  // the program inside the sandbox.
  command.arguments.push_back("/proc/self/fd/" + std::to_string(programNumber));
  command.arguments.insert(command.arguments.end(), arguments.begin(), arguments.end());
  command.environment = {"PATH=/usr/bin:/bin", "LC_ALL=C"};
  command.workingFolder = "/";
  command.account = folder.Account();
  command.passedDescriptors = {folder.Descriptor(), programFile, filterFile};
  command.collectErrors = true;
  return true;
}

// Why no sandbox can be made for the folder (empty when one can).
std::string SandboxMissing(const CountFolder& folder) {
  if (folder.Descriptor() < 0) return "the count has no folder";
  if (geteuid() == 0 && !folder.Account()) return "the count's folder has no account of its own";
  // Shows only that bubblewrap can be executed. If it then fails to make the sandbox, that appears
  // as its exit status and becomes NoSandbox in FromChild.
  if (access(kBubblewrapProgram, X_OK) != 0)
    return std::string("bubblewrap (") + kBubblewrapProgram + ") is not installed";
  return {};
}

// Checks everything that can fail before a child exists, each with its own reason, then builds the
// helper's arguments and turns the child's end into a result. Exceptions pass through to
// CountDocumentInSandbox.
DocumentCount Count(const CountFolder& folder, const CountInput& input, const std::atomic<bool>* stop,
                    const CountLimits& limits) {
  std::string lookedAt;
  const std::optional<std::string> helper = PageCountHelperPath(&lookedAt);
  if (!helper) return Failed(CountFailure::NoHelper, OutcomeKind::HelperFailed, "not at " + lookedAt);
  std::string documentLeaf;
  std::string ppdLeaf;
  // Holds also yields the names the helper is given in place of the caller's paths. A missing PPD
  // is no error: a raw queue has none.
  if (folder.Descriptor() < 0 || !folder.Holds(input.documentPath, &documentLeaf) ||
      (input.ppdPath && !folder.Holds(*input.ppdPath, &ppdLeaf))) {
    return Failed(CountFailure::BadInput, OutcomeKind::LocalIoError, "the files are not in the count's folder");
  }
  const std::string missing = SandboxMissing(folder);
  if (!missing.empty()) return Failed(CountFailure::NoSandbox, OutcomeKind::HelperFailed, missing);
  std::string why;
  // This and the helper's descriptor must stay open until RunConfinedChild returns, which their
  // scope ensures.
  const Descriptor filter(NewSeccompFilterDescriptor(why));
  if (filter.Get() < 0) return Failed(CountFailure::NoSandbox, OutcomeKind::HelperFailed, why);
  // O_PATH gives a handle for running the file without needing permission to read it; O_CLOEXEC
  // keeps it from leaking into other programs started meanwhile.
  const Descriptor helperFile(open(helper->c_str(), O_PATH | O_CLOEXEC));
  if (helperFile.Get() < 0) return Failed(CountFailure::NoHelper, OutcomeKind::HelperFailed, "cannot open " + *helper);

  std::vector<std::string> arguments = {"--format=" + input.documentFormat};
  if (input.ppdPath) arguments.push_back("--ppd=" + ppdLeaf);
  for (const JobOption& option : LayoutOptions(input.options)) {
    // The pair "number-up" and "2" becomes --option=number-up=2.
    arguments.push_back("--option=" + option.first + "=" + option.second);
  }
  // By the usual convention, what follows is no option, even if the document's name starts with a
  // dash.
  arguments.push_back("--");
  arguments.push_back(documentLeaf);
  ChildCommand command;
  SandboxCommand(folder, helperFile.Get(), filter.Get(), arguments, command);
  return FromChild(RunConfinedChild(command, ChildLimitsOf(limits), stop), limits);
}

}  // namespace

DocumentCount CountDocumentInSandbox(const CountFolder& folder, const CountInput& input, const std::atomic<bool>* stop,
                                     const CountLimits& limits) {
  try {
    return Count(folder, input, stop, limits);
  } catch (const std::exception&) {
    return Failed(CountFailure::NotStarted, OutcomeKind::HelperFailed, "out of memory");
  }
}

ChildOutcome RunInCountSandbox(const CountFolder& folder, const std::string& program,
                               const std::vector<std::string>& arguments, const CountLimits& limits,
                               const std::atomic<bool>* stop, std::string* why) {
  try {
    std::string reason = SandboxMissing(folder);
    // The three steps are chained through -1: without a sandbox no filter is made, and without a
    // filter the program is not opened. The test of programFile below therefore covers all three.
    const Descriptor filter(reason.empty() ? NewSeccompFilterDescriptor(reason) : -1);
    const Descriptor programFile(filter.Get() >= 0 ? open(program.c_str(), O_PATH | O_CLOEXEC) : -1);
    if (programFile.Get() < 0) {
      // An empty reason means that the sandbox check and the filter succeeded, so it was the
      // opening of the program that failed.
      if (why != nullptr) *why = reason.empty() ? "cannot open " + program : reason;
      return ChildOutcome{};
    }
    ChildCommand command;
    SandboxCommand(folder, programFile.Get(), filter.Get(), arguments, command);
    return RunConfinedChild(command, ChildLimitsOf(limits), stop);
  } catch (const std::exception&) {
    if (why != nullptr) *why = "out of memory";
    return ChildOutcome{};
  }
}

std::optional<long> CountPagesInSandbox(const CountFolder& folder, const CountInput& input,
                                        const std::atomic<bool>* stop, const CountLimits& limits) {
  return CountDocumentInSandbox(folder, input, stop, limits).pages;
}

namespace {

// The limits must be those the count ran under, since several reasons quote them. Sizes are
// shifted down to whole MiB: 536870912 bytes read as 512, and a fraction is dropped.
std::string ReasonText(const DocumentCount& count, const CountLimits& limits) {
  switch (count.failure) {
    case CountFailure::None:
      return "counted";
    case CountFailure::NoHelper:
      return std::string("the page-count helper ") + kPageCountHelperName + " is not installed";
    case CountFailure::NoSandbox:
      return "the sandbox for counting (bubblewrap) cannot run here";
    case CountFailure::BadInput:
      return "its file could not be handed to the page-count helper";
    case CountFailure::NotStarted:
      return "the page-count helper could not be started";
    case CountFailure::Uncountable:
      return "its pages cannot be told exactly (a damaged file, or one the print filters do not convert)";
    case CountFailure::RawNotPdfOrPostScript:
      return "it goes to the printer as it is (a raw queue or raw data) and is neither PDF nor PostScript";
    case CountFailure::ToolMissing:
      return "a program the count needs (cupsfilter or Ghostscript) is not installed";
    case CountFailure::OverMemory:
      return "its count used more than the limit of " + std::to_string(limits.memoryBytes >> 20) + " MiB of memory";
    case CountFailure::OverWallTime:
      return "its count took longer than the limit of " + std::to_string(limits.wallTime.count()) + " ms";
    case CountFailure::OverCpuTime:
      return "its count used more than the limit of " + std::to_string(limits.cpuSeconds) + " s of CPU";
    case CountFailure::OverFileSize:
      return "its count wrote a file larger than the limit of " + std::to_string(limits.fileBytes >> 20) + " MiB";
    case CountFailure::Crashed:
      return "the page-count helper died of signal " + std::to_string(count.signal);
    case CountFailure::BadOutput:
      return "the page-count helper printed no count";
    case CountFailure::Stopped:
      return "the count was stopped, the program is ending";
  }
  return "unknown";
}

}  // namespace

// Puts the parts together as "reason (detail); it said: lines", leaving out those that are empty.
// FromChild relies on this when it empties the error lines to get the reason alone.
std::string CountFailureText(const DocumentCount& count, const CountLimits& limits) {
  std::string text = ReasonText(count, limits);
  if (!count.detail.empty()) text += " (" + count.detail + ")";
  if (!count.outcome.helperStderrTail.empty()) text += "; it said: " + count.outcome.helperStderrTail;
  return text;
}

}  // namespace cupslayer
