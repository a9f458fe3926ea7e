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

// Never destroyed: counts may still look while the program's statics go away.
std::mutex& OverrideMutex() {
  static std::mutex& mutex = *new std::mutex;
  return mutex;
}
// A test's choice of helper while one is made (std::nullopt inside: none at all).
std::optional<std::optional<std::string>>& Override() {
  static auto& path = *new std::optional<std::optional<std::string>>;
  return path;
}

// Where the running program's helper is to be, and whether it is there as an executable file.
std::pair<std::string, bool> Look() {
  char path[PATH_MAX];
  const ssize_t length = readlink("/proc/self/exe", path, sizeof(path) - 1);
  if (length <= 0) return {"(the program's own location is unknown)", false};
  const std::string helper = PageCountHelperFor(std::string(path, static_cast<std::size_t>(length)));
  struct stat status {};
  return {helper, stat(helper.c_str(), &status) == 0 && S_ISREG(status.st_mode) && access(helper.c_str(), X_OK) == 0};
}

// Looked up once. Never destroyed, as above.
const std::pair<std::string, bool>& Found() {
  static const auto& found = *new std::pair<std::string, bool>(Look());
  return found;
}

}  // namespace

std::string PageCountHelperFor(const std::string& executable) {
  const std::size_t slash = executable.rfind('/');
  const std::string folder = slash == std::string::npos ? std::string(".") : executable.substr(0, slash);
  const std::size_t folderSlash = folder.rfind('/');
  const std::string folderName = folderSlash == std::string::npos ? folder : folder.substr(folderSlash + 1);
  if (folderName == "bin") {
    const std::string prefix = folderSlash == std::string::npos ? std::string(".") : folder.substr(0, folderSlash);
    return prefix + "/" + kPageCountHelperInstallFolder + "/" + kPageCountHelperName;
  }
  return folder + "/" + kPageCountHelperName;
}

std::optional<std::string> PageCountHelperPath(std::string* lookedAt) {
  try {
    {
      std::lock_guard<std::mutex> lock(OverrideMutex());
      if (Override()) {
        if (lookedAt != nullptr) *lookedAt = Override()->value_or("(none, for a test)");
        return *Override();
      }
    }
    if (lookedAt != nullptr) *lookedAt = Found().first;
    return InstalledPageCountHelperPath();
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::optional<std::string> InstalledPageCountHelperPath() {
  return Found().second ? std::optional<std::string>(Found().first) : std::nullopt;
}

namespace testing {

void UsePageCountHelper(std::optional<std::string> path) {
  std::lock_guard<std::mutex> lock(OverrideMutex());
  Override() = std::move(path);
}

void UseInstalledPageCountHelper() {
  std::lock_guard<std::mutex> lock(OverrideMutex());
  Override().reset();
}

}  // namespace testing
}  // namespace cupslayer
