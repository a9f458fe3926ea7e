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

// PageCountHelperPath first consults the shared Override under its mutex, and an active override
// decides alone, even when it holds no path. Otherwise the first call runs Look, which reads the
// executable's path, derives one candidate from it with PageCountHelperFor and tests that file.
// Later calls reuse this result, which the testing functions leave untouched.
struct Override {
  std::mutex mutex;
  bool active = false;
  std::optional<std::string> path;
};

Override& TheOverride() {
  // Never destroyed: counts may still look while the program's statics go away.
  static Override& kept = *new Override;
  return kept;
}

std::string OwnExecutable() {
  char path[PATH_MAX];
  // readlink adds no terminating null, so the string is built from the returned length; a failure
  // gives an empty string.
  const ssize_t length = readlink("/proc/self/exe", path, sizeof(path) - 1);
  if (length <= 0) return {};
  return std::string(path, static_cast<std::size_t>(length));
}

bool IsExecutableFile(const std::string& path) {
  struct stat status {};
  // A folder with search permission passes X_OK too, hence the regular-file test.
  return stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode) && access(path.c_str(), X_OK) == 0;
}

struct Found {
  std::string lookedAt;
  std::optional<std::string> path;
};

Found Look() {
  Found found;
  const std::string executable = OwnExecutable();
  if (executable.empty()) {
    found.lookedAt = "(the program's own location is unknown)";
    return found;
  }
  found.lookedAt = PageCountHelperFor(executable);
  // lookedAt stays set when this test fails, so a caller can still name the place.
  if (IsExecutableFile(found.lookedAt)) found.path = found.lookedAt;
  return found;
}

}  // namespace

std::string PageCountHelperFor(const std::string& executable) {
  const std::size_t slash = executable.rfind('/');
  const std::string folder = slash == std::string::npos ? std::string(".") : executable.substr(0, slash);
  const std::size_t folderSlash = folder.rfind('/');
  const std::string folderName = folderSlash == std::string::npos ? folder : folder.substr(folderSlash + 1);
  // "/usr/bin/app" gives the prefix "/usr" and a helper in the install folder below it;
  // "/build/out/app" gives one beside the program, in "/build/out".
  if (folderName == "bin") {
    const std::string prefix = folderSlash == std::string::npos ? std::string(".") : folder.substr(0, folderSlash);
    return prefix + "/" + kPageCountHelperInstallFolder + "/" + kPageCountHelperName;
  }
  return folder + "/" + kPageCountHelperName;
}

std::optional<std::string> PageCountHelperPath(std::string* lookedAt) {
  try {
    Override& override = TheOverride();
    {
      std::lock_guard<std::mutex> lock(override.mutex);
      if (override.active) {
        if (lookedAt != nullptr) *lookedAt = override.path.value_or("(none, for a test)");
        // The copy is made while the lock is held.
        return override.path;
      }
    }
    // A missing helper is remembered too; only a throw from Look makes the next call search again.
    static const Found& found = *new Found(Look());
    if (lookedAt != nullptr) *lookedAt = found.lookedAt;
    return found.path;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

namespace testing {

void UsePageCountHelper(std::optional<std::string> path) {
  Override& override = TheOverride();
  std::lock_guard<std::mutex> lock(override.mutex);
  override.active = true;
  override.path = std::move(path);
}

void UseInstalledPageCountHelper() {
  Override& override = TheOverride();
  std::lock_guard<std::mutex> lock(override.mutex);
  override.active = false;
  override.path.reset();
}

}  // namespace testing
}  // namespace cupslayer
