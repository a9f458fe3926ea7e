// A private folder for one page count: the document, the printer's PPD and everything the sandboxed helper
// writes live in it, and it goes with everything in it when the count is done.
#pragma once

#include "ChildProcess.h"

#include <optional>
#include <string>
#include <string_view>

namespace cupslayer {

// A private folder for one count, inside a base folder only this program's user can write to: as root
// /run/printqueue (root's, 0711: others may pass through to a count's folder, never list or change it);
// otherwise $XDG_RUNTIME_DIR/printqueue, else printqueue-UID in $TMPDIR or /tmp (the user's, 0700), never
// under a folder another user may change. Every call on it goes through its descriptor (openat, fchown,
// unlinkat, O_NOFOLLOW), so a path swapped under it changes nothing. While a count lives its folder is
// locked; folders a killed program left behind are removed when the next one makes its first folder.
class CountFolder {
 public:
  // A new, empty folder; std::nullopt when none can be made, with the reason in *why when given. As root the
  // folder is given to an unused account of its own (Account()), which the sandboxed helper runs as.
  static std::optional<CountFolder> Create(std::string* why = nullptr);

  CountFolder(CountFolder&& other) noexcept;
  CountFolder& operator=(CountFolder&& other) noexcept;
  CountFolder(const CountFolder&) = delete;
  CountFolder& operator=(const CountFolder&) = delete;
  ~CountFolder();

  // The folder's descriptor (O_DIRECTORY); -1 for a folder moved from.
  int Descriptor() const { return m_fd; }
  // Where the folder is, for messages and tests; the layer itself never opens anything by this path.
  const std::string& Path() const { return m_path; }

  // The name this process reaches the file leaf (a plain name, no '/') in the folder by: through the
  // folder's descriptor (/proc/self/fd/N/leaf), so it names a file of this folder whatever became of its path.
  std::string FilePath(const std::string& leaf) const;

  // Writes a new file named leaf (a plain name, no '/') holding data, readable by the sandboxed helper; its
  // FilePath, or std::nullopt when leaf is not a plain name, the file exists already, or writing failed.
  std::optional<std::string> WriteFile(const std::string& leaf, std::string_view data) const;

  // Whether path is FilePath of a plain name in this folder; the name in *leaf when it is.
  bool Holds(const std::string& path, std::string* leaf = nullptr) const;

  // Removes the file leaf from the folder (by the folder's descriptor); nothing when there is none.
  void RemoveFile(const std::string& leaf) const;

  // The account of this count when the program runs as root (the folder is its); std::nullopt otherwise.
  const std::optional<ChildAccount>& Account() const { return m_account; }

 private:
  CountFolder(int baseFd, std::string name, std::string path, int fd, std::optional<ChildAccount> account);
  void Remove() noexcept;

  int m_baseFd = -1;  // the base folder's descriptor (kept for the life of the process, not owned)
  std::string m_name;
  std::string m_path;
  int m_fd = -1;
  std::optional<ChildAccount> m_account;
};

namespace counting {
// The first account of the range root's counts run as, and how many there are: far above every account a
// Debian system hands out (and above the usual ranges of subordinate ids), each a count's for its life.
constexpr unsigned kFirstCountAccount = 0x7E000000u;
constexpr unsigned kCountAccounts = 1u << 16;
}  // namespace counting

}  // namespace cupslayer
