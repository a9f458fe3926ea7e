// Finding the page-count helper from the running program's own location.
#include "HelperLocation.h"

#include "CupsLayerTesting.h"

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <exception>
#include <mutex>

namespace cupslayer {
namespace {

// A test's choice of helper (std::nullopt inside: none at all). Never destroyed: counts may still look
// while the program's statics go away.
struct Override {
  std::mutex mutex;
  std::optional<std::optional<std::string>> path;
};
Override& chosen = *new Override;

// Where the running program's helper is to be, and whether it is there as an executable file; looked up once.
const std::pair<std::string, bool>& Found() {
  static const auto& found = *new std::pair<std::string, bool>([] {
    char path[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", path, sizeof(path) - 1);
    if (length <= 0) return std::pair<std::string, bool>{"(the program's own location is unknown)", false};
    const std::string helper = PageCountHelperFor(std::string(path, static_cast<std::size_t>(length)));
    struct stat status {};
    return std::pair<std::string, bool>{
        helper, stat(helper.c_str(), &status) == 0 && S_ISREG(status.st_mode) && access(helper.c_str(), X_OK) == 0};
  }());
  return found;
}

}  // namespace

std::string PageCountHelperFor(const std::string& executable) {
  const std::size_t slash = executable.rfind('/');
  const std::string folder = slash == std::string::npos ? std::string(".") : executable.substr(0, slash);
  const std::size_t folderSlash = folder.rfind('/');
  if (folder.substr(folderSlash == std::string::npos ? 0 : folderSlash + 1) != "bin")
    return folder + "/" + kPageCountHelperName;
  const std::string prefix = folderSlash == std::string::npos ? std::string(".") : folder.substr(0, folderSlash);
  return prefix + "/" + kPageCountHelperInstallFolder + "/" + kPageCountHelperName;
}

std::optional<std::string> PageCountHelperPath(std::string* lookedAt) {
  try {
    std::lock_guard<std::mutex> lock(chosen.mutex);
    if (lookedAt != nullptr) *lookedAt = chosen.path ? chosen.path->value_or("(none, for a test)") : Found().first;
    return chosen.path ? *chosen.path : InstalledPageCountHelperPath();
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::optional<std::string> InstalledPageCountHelperPath() {
  return Found().second ? std::optional<std::string>(Found().first) : std::nullopt;
}

namespace testing {

void UsePageCountHelper(std::optional<std::string> path) {
  std::lock_guard<std::mutex> lock(chosen.mutex);
  chosen.path = std::move(path);
}

void UseInstalledPageCountHelper() {
  std::lock_guard<std::mutex> lock(chosen.mutex);
  chosen.path.reset();
}

}  // namespace testing
}  // namespace cupslayer
