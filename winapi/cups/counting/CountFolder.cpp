// Making, filling and removing the private folder of one page count.
#include "CountFolder.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <exception>
#include <string>
#include <vector>

namespace cupslayer {
namespace {

// The counting child makes no folders of its own beyond one for its work; a deeper tree is not followed
// (each level holds a descriptor and a stack frame while it is emptied).
constexpr int kDeepestRemoval = 32;

std::string TemporaryDirectory() {
  const char* configured = std::getenv("TMPDIR");
  if (configured != nullptr && configured[0] == '/') return configured;
  return "/tmp";
}

bool IsPlainName(const std::string& leaf) {
  return !leaf.empty() && leaf != "." && leaf != ".." && leaf.find('/') == std::string::npos &&
         leaf.find('\0') == std::string::npos;
}

// Removes name under the folder open as parent, never following a symbolic link: whatever the child left
// in the folder (links to files elsewhere, folders it made unreadable) is removed, nothing outside it.
void RemoveAt(int parent, const char* name, int depth) {
  if (unlinkat(parent, name, 0) == 0 || errno == ENOENT) return;
  if (depth > kDeepestRemoval) return;
  int folder = openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (folder < 0 && errno == EACCES && fchmodat(parent, name, S_IRWXU, AT_SYMLINK_NOFOLLOW) == 0) {
    folder = openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  }
  if (folder < 0) return;
  fchmod(folder, S_IRWXU);  // entries of a folder without write permission cannot be removed
  DIR* entries = fdopendir(folder);
  if (entries == nullptr) {
    close(folder);
    return;
  }
  std::vector<std::string> names;
  while (const dirent* entry = readdir(entries)) {
    const std::string entryName = entry->d_name;
    if (entryName != "." && entryName != "..") names.push_back(entryName);
  }
  for (const std::string& entryName : names) RemoveAt(dirfd(entries), entryName.c_str(), depth + 1);
  closedir(entries);
  unlinkat(parent, name, AT_REMOVEDIR);
}

}  // namespace

std::optional<CountFolder> CountFolder::Create() {
  try {
    std::optional<ChildAccount> account;
    if (geteuid() == 0) {
      account = LookUpUnprivilegedAccount();
      if (!account) return std::nullopt;
    }
    std::string pattern = TemporaryDirectory() + "/printqueue-count-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) return std::nullopt;
    CountFolder folder(pattern, account);
    // mkdtemp makes it 0700 already; the umask cannot widen that.
    if (account && chown(folder.m_path.c_str(), account->uid, account->gid) != 0) return std::nullopt;
    return folder;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

CountFolder::CountFolder(std::string path, std::optional<ChildAccount> account)
    : m_path(std::move(path)), m_account(account) {}

CountFolder::CountFolder(CountFolder&& other) noexcept : m_path(std::move(other.m_path)), m_account(other.m_account) {
  other.m_path.clear();
}

CountFolder& CountFolder::operator=(CountFolder&& other) noexcept {
  if (this != &other) {
    Remove();
    m_path = std::move(other.m_path);
    m_account = other.m_account;
    other.m_path.clear();
  }
  return *this;
}

CountFolder::~CountFolder() { Remove(); }

void CountFolder::Remove() noexcept {
  if (m_path.empty()) return;
  RemoveAt(AT_FDCWD, m_path.c_str(), 0);
  m_path.clear();
}

std::optional<std::string> CountFolder::WriteFile(const std::string& leaf, std::string_view data) const {
  if (m_path.empty() || !IsPlainName(leaf)) return std::nullopt;
  try {
    std::string path = FilePath(leaf);
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, S_IRUSR | S_IWUSR);
    if (fd < 0) return std::nullopt;
    bool written = !m_account || fchown(fd, m_account->uid, m_account->gid) == 0;
    std::size_t done = 0;
    while (written && done < data.size()) {
      const ssize_t wrote = write(fd, data.data() + done, data.size() - done);
      if (wrote < 0 && errno == EINTR) continue;
      if (wrote <= 0) written = false;
      if (wrote > 0) done += static_cast<std::size_t>(wrote);
    }
    if (close(fd) != 0) written = false;
    if (!written) {
      unlink(path.c_str());
      return std::nullopt;
    }
    return path;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace cupslayer
