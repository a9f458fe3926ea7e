// bubblewrap's command line for a page count.
#include "Bubblewrap.h"

#include <dirent.h>

#include <algorithm>
#include <cstring>

namespace cupslayer {
namespace {

// Read by the converters where they exist: the dynamic linker's cache, fonts and their cache (text and
// images through the filters), Ghostscript's font maps.
const char* const kReadOnlyWhereThere[] = {
    "/etc/ld.so.cache", "/etc/fonts", "/var/cache/fontconfig", "/etc/ghostscript", "/var/lib/ghostscript",
};

// The scheduler's configuration folder: only its MIME type and conversion tables, which cupsfilter reads;
// never the server's own settings, certificates or keys.
constexpr const char* kSchedulerServerRoot = "/etc/cups";

bool EndsWith(const std::string& text, const char* end) {
  const std::size_t size = std::strlen(end);
  return text.size() >= size && text.compare(text.size() - size, size, end) == 0;
}

std::vector<std::string> MimeTables() {
  std::vector<std::string> tables;
  DIR* folder = opendir(kSchedulerServerRoot);
  if (folder == nullptr) return tables;
  while (const dirent* entry = readdir(folder)) {
    const std::string name = entry->d_name;
    if (EndsWith(name, ".types") || EndsWith(name, ".convs")) {
      tables.push_back(std::string(kSchedulerServerRoot) + "/" + name);
    }
  }
  closedir(folder);
  std::sort(tables.begin(), tables.end());
  return tables;
}

std::vector<std::string> CommonArguments() {
  std::vector<std::string> arguments = {
      "--unshare-all",     "--unshare-user", "--disable-userns",
      "--die-with-parent", "--cap-drop",     "ALL",
      "--ro-bind",         "/usr",           "/usr",
      "--symlink",         "usr/lib",        "/lib",
      "--symlink",         "usr/lib64",      "/lib64",
      "--symlink",         "usr/bin",        "/bin",
      "--symlink",         "usr/sbin",       "/sbin",
  };
  for (const char* path : kReadOnlyWhereThere) arguments.insert(arguments.end(), {"--ro-bind-try", path, path});
  for (const std::string& table : MimeTables()) arguments.insert(arguments.end(), {"--ro-bind-try", table, table});
  arguments.insert(arguments.end(), {"--proc", "/proc", "--dev", "/dev", "--tmpfs", "/tmp", "--clearenv", "--setenv",
                                     "PATH", "/usr/bin:/usr/sbin", "--setenv", "HOME", kSandboxFolder, "--setenv",
                                     "TMPDIR", kSandboxFolder, "--setenv", "LC_ALL", "C"});
  return arguments;
}

}  // namespace

std::vector<std::string> SandboxArguments(int folderDescriptor, int filterDescriptor) {
  // Never destroyed: counts may still start while the program's statics go away.
  static const std::vector<std::string>& common = *new std::vector<std::string>(CommonArguments());
  std::vector<std::string> arguments = common;
  arguments.insert(arguments.end(), {"--bind-fd", std::to_string(folderDescriptor), kSandboxFolder, "--chdir",
                                     kSandboxFolder, "--seccomp", std::to_string(filterDescriptor)});
  return arguments;
}

}  // namespace cupslayer
