// Handing one document to the page-count helper in a confined child process and reading back its count.
#include "SandboxedCount.h"

#include "LayoutOptions.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <csignal>
#include <cstdint>
#include <exception>

namespace cupslayer {
namespace {

constexpr const char* kHelperName = "printqueue-pagecount";
// The helper's exit status for data that goes to the printer as it is and is neither PDF nor PostScript
// (pagecount/PageCountHelper.cpp).
constexpr int kHelperRawNotCountable = 3;

// cupsfilter is in /usr/sbin; the print filters are found through the filter folder, not PATH.
constexpr const char* kChildSearchPath = "PATH=/usr/bin:/bin:/usr/sbin:/sbin";

bool IsExecutableFile(const std::string& path) {
  struct stat status {};
  return stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode) && access(path.c_str(), X_OK) == 0;
}

std::string OwnExecutableFolder() {
  char path[PATH_MAX];
  const ssize_t length = readlink("/proc/self/exe", path, sizeof(path) - 1);
  if (length <= 0) return {};
  const std::string executable(path, static_cast<std::size_t>(length));
  return executable.substr(0, executable.rfind('/'));
}

std::optional<std::string> FindHelper() {
  std::vector<std::string> candidates;
  const std::string own = OwnExecutableFolder();
  if (!own.empty()) {
    candidates.push_back(own + "/" + kHelperName);
    candidates.push_back(own + "/../libexec/" + kHelperName);  // an installed tree that was moved
  }
  candidates.push_back(PQV_PAGECOUNT_HELPER_INSTALLED);
  candidates.push_back(PQV_PAGECOUNT_HELPER_BUILT);
  for (const std::string& candidate : candidates) {
    if (IsExecutableFile(candidate)) return candidate;
  }
  return std::nullopt;
}

// Whether path names a file directly inside the folder, by its spelling (the caller writes it there).
bool IsInFolder(const std::string& path, const CountFolder& folder) {
  const std::string prefix = folder.Path() + "/";
  if (folder.Path().empty() || path.compare(0, prefix.size(), prefix) != 0) return false;
  const std::string leaf = path.substr(prefix.size());
  return !leaf.empty() && leaf != "." && leaf != ".." && leaf.find('/') == std::string::npos;
}

// Gives a file the caller wrote in the folder to the account the child runs as, so the child can read it
// whatever mode it was written with. Only a regular file with one name: never a link the child could have
// planted in an earlier count to have root hand it something else.
bool HandToAccount(const std::string& path, const ChildAccount& account) {
  const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  struct stat status {};
  const bool handed = fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && status.st_nlink == 1 &&
                      fchown(fd, account.uid, account.gid) == 0;
  close(fd);
  return handed;
}

// The helper prints the count as a decimal number and a line end, and nothing else.
std::optional<long> ParseCount(const std::string& output) {
  std::string digits = output;
  if (!digits.empty() && digits.back() == '\n') digits.pop_back();
  if (digits.empty() || digits.size() > 10) return std::nullopt;
  std::int64_t value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  if (value < 1 || value > INT32_MAX) return std::nullopt;
  return static_cast<long>(value);
}

ChildLimits ChildLimitsOf(const CountLimits& limits) {
  ChildLimits child;
  child.wallTime = limits.wallTime;
  child.cpuSeconds = static_cast<rlim_t>(limits.cpuSeconds);
  child.memoryBytes = static_cast<rlim_t>(limits.memoryBytes);
  child.fileBytes = static_cast<rlim_t>(limits.fileBytes);
  child.openFiles = static_cast<rlim_t>(limits.openFiles);
  return child;
}

DocumentCount Failed(CountFailure failure, int signal = 0) { return DocumentCount{std::nullopt, failure, signal}; }

DocumentCount FromOutcome(const ChildOutcome& outcome) {
  switch (outcome.ending) {
    case ChildOutcome::Ending::kNotStarted:
      return Failed(CountFailure::NotStarted);
    case ChildOutcome::Ending::kExited:
      break;
    case ChildOutcome::Ending::kSignalled:
      if (outcome.signal == SIGXCPU) return Failed(CountFailure::OverCpuTime);
      if (outcome.signal == SIGXFSZ) return Failed(CountFailure::OverFileSize);
      return Failed(CountFailure::Crashed, outcome.signal);
    case ChildOutcome::Ending::kOverWallTime:
      return Failed(CountFailure::OverWallTime);
    case ChildOutcome::Ending::kTooMuchOutput:
      return Failed(CountFailure::BadOutput);
    case ChildOutcome::Ending::kStopped:
      return Failed(CountFailure::Stopped);
  }
  if (outcome.exitStatus == kHelperRawNotCountable) return Failed(CountFailure::RawNotPdfOrPostScript);
  if (outcome.exitStatus != 0) return Failed(CountFailure::Uncountable);
  const std::optional<long> pages = ParseCount(outcome.output);
  if (!pages) return Failed(CountFailure::BadOutput);
  return DocumentCount{pages, CountFailure::None, 0};
}

DocumentCount Count(const CountFolder& folder, const CountInput& input, const std::atomic<bool>* stop,
                    const CountLimits& limits) {
  // Never destroyed: the page counter's thread may still count while the program's statics go away.
  static const std::optional<std::string>& helper = *new std::optional<std::string>(FindHelper());
  if (!helper) return Failed(CountFailure::NoHelper);
  if (folder.Path().empty()) return Failed(CountFailure::BadInput);
  if (!IsInFolder(input.documentPath, folder)) return Failed(CountFailure::BadInput);
  if (input.ppdPath && !IsInFolder(*input.ppdPath, folder)) return Failed(CountFailure::BadInput);
  if (geteuid() == 0) {
    if (!folder.Account()) return Failed(CountFailure::BadInput);
    if (!HandToAccount(input.documentPath, *folder.Account())) return Failed(CountFailure::BadInput);
    if (input.ppdPath && !HandToAccount(*input.ppdPath, *folder.Account())) return Failed(CountFailure::BadInput);
  }

  ChildCommand command;
  command.program = *helper;
  command.arguments.push_back("--format=" + input.documentFormat);
  if (input.ppdPath) command.arguments.push_back("--ppd=" + *input.ppdPath);
  for (const JobOption& option : LayoutOptions(input.options)) {
    command.arguments.push_back("--option=" + option.first + "=" + option.second);
  }
  command.arguments.push_back("--");
  command.arguments.push_back(input.documentPath);
  command.environment = {kChildSearchPath, "HOME=" + folder.Path(), "TMPDIR=" + folder.Path(), "LC_ALL=C"};
  command.workingFolder = folder.Path();
  command.account = folder.Account();

  return FromOutcome(RunConfinedChild(command, ChildLimitsOf(limits), stop));
}

}  // namespace

DocumentCount CountDocumentInSandbox(const CountFolder& folder, const CountInput& input, const std::atomic<bool>* stop,
                                     const CountLimits& limits) {
  try {
    return Count(folder, input, stop, limits);
  } catch (const std::exception&) {
    return Failed(CountFailure::NotStarted);
  }
}

std::optional<long> CountPagesInSandbox(const CountFolder& folder, const CountInput& input,
                                        const std::atomic<bool>* stop, const CountLimits& limits) {
  return CountDocumentInSandbox(folder, input, stop, limits).pages;
}

std::string CountFailureText(const DocumentCount& count, const CountLimits& limits) {
  switch (count.failure) {
    case CountFailure::None:
      return "counted";
    case CountFailure::NoHelper:
      return std::string("the page-count helper ") + kHelperName + " is not installed";
    case CountFailure::BadInput:
      return "its file could not be handed to the page-count helper";
    case CountFailure::NotStarted:
      return "the page-count helper could not be started";
    case CountFailure::Uncountable:
      return "its pages cannot be told exactly (a damaged file, or one the print filters do not convert)";
    case CountFailure::RawNotPdfOrPostScript:
      return "it goes to the printer as it is (a raw queue or raw data) and is neither PDF nor PostScript";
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

std::optional<std::string> PageCountHelperPath() {
  try {
    return FindHelper();
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace cupslayer
