// Making, filling and removing the private folder of one page count, all by descriptor.
#include "CountFolder.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <exception>
#include <string>
#include <vector>

namespace cupslayer {
namespace {

// The counting child makes no folders of its own beyond one for its work; a deeper tree is not followed
// (each level holds a descriptor and a stack frame while it is emptied).
constexpr int kDeepestRemoval = 32;
constexpr const char* kCountPrefix = "count-";
// How many names are tried before making a folder is given up (a name taken, an account in use).
constexpr int kMostNameAttempts = 64;

bool IsPlainName(const std::string& leaf) {
  return !leaf.empty() && leaf != "." && leaf != ".." && leaf.find('/') == std::string::npos &&
         leaf.find('\0') == std::string::npos;
}

std::string ErrnoText(const std::string& what) { return what + ": " + std::strerror(errno); }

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

// The base folder all counts of this process make their folders in, open for the life of the process.
struct Base {
  int fd = -1;
  std::string path;
  std::string why;  // why there is none
};

// Opens (making it first if needed) the folder name inside parent, and accepts it only as a folder of this
// user that nobody else may change: mode bits beyond mode are taken away.
int OpenPrivateFolder(int parent, const std::string& name, mode_t mode, std::string& why) {
  if (mkdirat(parent, name.c_str(), mode) != 0 && errno != EEXIST) {
    why = ErrnoText("cannot make " + name);
    return -1;
  }
  const int fd = openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    why = ErrnoText("cannot open " + name + " (not a folder of its own?)");
    return -1;
  }
  struct stat status {};
  if (fstat(fd, &status) != 0 || status.st_uid != geteuid()) {
    why = name + " belongs to another user";
    close(fd);
    return -1;
  }
  if ((status.st_mode & 07777) != mode && fchmod(fd, mode) != 0) {
    why = ErrnoText("cannot make " + name + " private");
    close(fd);
    return -1;
  }
  return fd;
}

// Whether the folder at path may hold a private folder of ours: it is ours or root's, and whoever else may
// write to it cannot remove what others made there (the sticky bit of /tmp).
int OpenSafeParent(const std::string& path, bool mustBeOwnPrivate, std::string& why) {
  const int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    why = ErrnoText("cannot open " + path);
    return -1;
  }
  struct stat status {};
  const bool read = fstat(fd, &status) == 0;
  const bool owner = read && (status.st_uid == geteuid() || status.st_uid == 0);
  const bool othersWrite = read && (status.st_mode & (S_IWGRP | S_IWOTH)) != 0;
  const bool sticky = read && (status.st_mode & S_ISVTX) != 0;
  const bool own = read && status.st_uid == geteuid() && (status.st_mode & 077) == 0;
  if (!owner || (othersWrite && !sticky) || (mustBeOwnPrivate && !own)) {
    why = path + " may be changed by another user";
    close(fd);
    return -1;
  }
  return fd;
}

// Removes the count folders that no living count holds (a program killed while it counted).
void RemoveLeftovers(int base) {
  const int listing = openat(base, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listing < 0) return;
  DIR* entries = fdopendir(listing);
  if (entries == nullptr) {
    close(listing);
    return;
  }
  std::vector<std::string> names;
  while (const dirent* entry = readdir(entries)) {
    if (std::strncmp(entry->d_name, kCountPrefix, std::strlen(kCountPrefix)) == 0) names.push_back(entry->d_name);
  }
  closedir(entries);
  for (const std::string& name : names) {
    const int folder = openat(base, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (folder < 0) continue;
    if (flock(folder, LOCK_EX | LOCK_NB) == 0) RemoveAt(base, name.c_str(), 0);
    close(folder);
  }
}

Base OpenBase() {
  Base base;
  struct Candidate {
    std::string parent;
    std::string name;
    bool parentMustBeOwnPrivate;
  };
  std::vector<Candidate> candidates;
  const bool root = geteuid() == 0;
  if (root) {
    // Never the temporary folder of the environment: root may have been given one another user owns.
    candidates.push_back({"/run", "printqueue", false});
    candidates.push_back({"/var/tmp", "printqueue-0", false});
  } else {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime != nullptr && runtime[0] == '/') candidates.push_back({runtime, "printqueue", true});
    const char* temporary = std::getenv("TMPDIR");
    const std::string own = "printqueue-" + std::to_string(geteuid());
    if (temporary != nullptr && temporary[0] == '/') candidates.push_back({temporary, own, false});
    candidates.push_back({"/tmp", own, false});
  }
  // Root's base lets a count's own account pass through to its folder; nothing more.
  const mode_t mode = root ? 0711 : 0700;
  std::string reasons;
  for (const Candidate& candidate : candidates) {
    std::string why;
    const int parent = OpenSafeParent(candidate.parent, candidate.parentMustBeOwnPrivate, why);
    if (parent >= 0) {
      base.fd = OpenPrivateFolder(parent, candidate.name, mode, why);
      close(parent);
    }
    if (base.fd >= 0) {
      base.path = candidate.parent + "/" + candidate.name;
      RemoveLeftovers(base.fd);
      return base;
    }
    reasons += (reasons.empty() ? "" : "; ") + why;
  }
  base.why = "no private folder for counts (" + reasons + ")";
  return base;
}

const Base& TheBase() {
  // Never destroyed: counts may still run while the program's statics go away.
  static const Base& base = *new Base(OpenBase());
  return base;
}

unsigned RandomNumber() {
  unsigned value = 0;
  if (getrandom(&value, sizeof(value), 0) != static_cast<ssize_t>(sizeof(value))) {
    value = static_cast<unsigned>(getpid()) * 2654435761u ^ static_cast<unsigned>(clock());
  }
  return value;
}

bool AccountIsUnused(unsigned id) {
  std::vector<char> buffer(16384);
  passwd user{};
  passwd* foundUser = nullptr;
  group grp{};
  group* foundGroup = nullptr;
  return getpwuid_r(static_cast<uid_t>(id), &user, buffer.data(), buffer.size(), &foundUser) == 0 &&
         foundUser == nullptr &&
         getgrgid_r(static_cast<gid_t>(id), &grp, buffer.data(), buffer.size(), &foundGroup) == 0 &&
         foundGroup == nullptr;
}

}  // namespace

std::optional<CountFolder> CountFolder::Create(std::string* why) {
  try {
    const Base& base = TheBase();
    const auto fail = [why](const std::string& reason) -> std::optional<CountFolder> {
      if (why != nullptr) *why = reason;
      return std::nullopt;
    };
    if (base.fd < 0) return fail(base.why);
    const bool root = geteuid() == 0;
    const unsigned start = RandomNumber();
    for (int attempt = 0; attempt < kMostNameAttempts; ++attempt) {
      std::optional<ChildAccount> account;
      std::string name = kCountPrefix;
      if (root) {
        // The folder's name holds its account, so two counts (of this program or another) never share one.
        const unsigned id =
            counting::kFirstCountAccount + (start + static_cast<unsigned>(attempt)) % counting::kCountAccounts;
        if (!AccountIsUnused(id)) continue;
        account = ChildAccount{static_cast<uid_t>(id), static_cast<gid_t>(id)};
        name += std::to_string(id);
      } else {
        static const char kDigits[] = "0123456789abcdef";
        for (int i = 0; i < 4; ++i) {
          const unsigned value = RandomNumber();
          for (int digit = 0; digit < 4; ++digit) name += kDigits[(value >> (4 * digit)) & 0xF];
        }
      }
      if (mkdirat(base.fd, name.c_str(), 0700) != 0) {
        if (errno == EEXIST) continue;
        return fail(ErrnoText("cannot make a count folder in " + base.path));
      }
      const int fd = openat(base.fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (fd < 0) continue;
      // Locked for its life; a program starting meanwhile may have taken it for a leftover and removed it
      // before the lock was ours: then the name no longer leads to this folder, and another is made.
      struct stat held {};
      struct stat named {};
      if (flock(fd, LOCK_EX | LOCK_NB) != 0 || fstat(fd, &held) != 0 ||
          fstatat(base.fd, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 || held.st_ino != named.st_ino ||
          held.st_dev != named.st_dev) {
        close(fd);
        continue;
      }
      CountFolder folder(base.fd, name, base.path + "/" + name, fd, account);
      if (account && fchown(fd, account->uid, account->gid) != 0) {
        return fail(ErrnoText("cannot give the count folder to its account"));
      }
      return folder;
    }
    return fail("no free name or account for a count folder in " + base.path);
  } catch (const std::exception&) {
    if (why != nullptr) *why = "out of memory";
    return std::nullopt;
  }
}

CountFolder::CountFolder(int baseFd, std::string name, std::string path, int fd, std::optional<ChildAccount> account)
    : m_baseFd(baseFd), m_name(std::move(name)), m_path(std::move(path)), m_fd(fd), m_account(account) {}

CountFolder::CountFolder(CountFolder&& other) noexcept
    : m_baseFd(other.m_baseFd),
      m_name(std::move(other.m_name)),
      m_path(std::move(other.m_path)),
      m_fd(other.m_fd),
      m_account(other.m_account) {
  other.m_fd = -1;
  other.m_name.clear();
  other.m_path.clear();
}

CountFolder& CountFolder::operator=(CountFolder&& other) noexcept {
  if (this != &other) {
    Remove();
    m_baseFd = other.m_baseFd;
    m_name = std::move(other.m_name);
    m_path = std::move(other.m_path);
    m_fd = other.m_fd;
    m_account = other.m_account;
    other.m_fd = -1;
    other.m_name.clear();
    other.m_path.clear();
  }
  return *this;
}

CountFolder::~CountFolder() { Remove(); }

void CountFolder::Remove() noexcept {
  if (m_fd < 0) return;
  // Removed while still locked, so no other program takes it for a leftover half-way.
  RemoveAt(m_baseFd, m_name.c_str(), 0);
  close(m_fd);
  m_fd = -1;
  m_name.clear();
  m_path.clear();
}

std::string CountFolder::FilePath(const std::string& leaf) const {
  return "/proc/self/fd/" + std::to_string(m_fd) + "/" + leaf;
}

bool CountFolder::Holds(const std::string& path, std::string* leaf) const {
  if (m_fd < 0) return false;
  const std::string prefix = FilePath("");
  if (path.compare(0, prefix.size(), prefix) != 0) return false;
  const std::string name = path.substr(prefix.size());
  if (!IsPlainName(name)) return false;
  if (leaf != nullptr) *leaf = name;
  return true;
}

void CountFolder::RemoveFile(const std::string& leaf) const {
  if (m_fd >= 0 && IsPlainName(leaf)) unlinkat(m_fd, leaf.c_str(), 0);
}

std::optional<std::string> CountFolder::WriteFile(const std::string& leaf, std::string_view data) const {
  if (m_fd < 0 || !IsPlainName(leaf)) return std::nullopt;
  try {
    // Readable by the count's own account: the folder is its, and nobody else can reach it.
    const int fd =
        openat(m_fd, leaf.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, m_account ? 0644 : 0600);
    if (fd < 0) return std::nullopt;
    bool written = true;
    std::size_t done = 0;
    while (written && done < data.size()) {
      const ssize_t wrote = write(fd, data.data() + done, data.size() - done);
      if (wrote < 0 && errno == EINTR) continue;
      if (wrote <= 0) written = false;
      if (wrote > 0) done += static_cast<std::size_t>(wrote);
    }
    if (close(fd) != 0) written = false;
    if (!written) {
      unlinkat(m_fd, leaf.c_str(), 0);
      return std::nullopt;
    }
    return FilePath(leaf);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace cupslayer
