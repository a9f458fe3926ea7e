// Handing one document to the page-count helper in a confined child process and reading back its count.
#include "SandboxedCount.h"

#include "LayoutOptions.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdint>
#include <exception>

namespace cupslayer {
namespace {

constexpr const char* kHelperName = "printqueue-pagecount";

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

std::optional<long> Count(const CountFolder& folder, const CountInput& input, const std::atomic<bool>* stop,
                          const CountLimits& limits) {
  // Never destroyed: the page counter's thread may still count while the program's statics go away.
  static const std::optional<std::string>& helper = *new std::optional<std::string>(FindHelper());
  if (!helper || folder.Path().empty()) return std::nullopt;
  if (!IsInFolder(input.documentPath, folder)) return std::nullopt;
  if (input.ppdPath && !IsInFolder(*input.ppdPath, folder)) return std::nullopt;
  if (geteuid() == 0) {
    if (!folder.Account()) return std::nullopt;
    if (!HandToAccount(input.documentPath, *folder.Account())) return std::nullopt;
    if (input.ppdPath && !HandToAccount(*input.ppdPath, *folder.Account())) return std::nullopt;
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

  const ChildOutcome outcome = RunConfinedChild(command, ChildLimitsOf(limits), stop);
  if (!outcome.Succeeded()) return std::nullopt;
  return ParseCount(outcome.output);
}

}  // namespace

std::optional<long> CountPagesInSandbox(const CountFolder& folder, const CountInput& input,
                                        const std::atomic<bool>* stop, const CountLimits& limits) {
  try {
    return Count(folder, input, stop, limits);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::optional<std::string> PageCountHelperPath() {
  try {
    return FindHelper();
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace cupslayer
