// A private folder for one page count: the document, the printer's PPD and everything the counting child
// writes live in it, and it goes with everything in it when the count is done.
#pragma once

#include "ChildProcess.h"

#include <optional>
#include <string>
#include <string_view>

namespace cupslayer {

// A private folder for one count: 0700 under the temporary directory ($TMPDIR, else /tmp), owned by the
// unprivileged account the counters run as when the program runs as root; removed with everything in it
// when destroyed.
class CountFolder {
 public:
  // A new, empty folder; std::nullopt when it cannot be made, or when the program runs as root and there is
  // no unprivileged account to hand it to.
  static std::optional<CountFolder> Create();

  CountFolder(CountFolder&& other) noexcept;
  CountFolder& operator=(CountFolder&& other) noexcept;
  CountFolder(const CountFolder&) = delete;
  CountFolder& operator=(const CountFolder&) = delete;
  ~CountFolder();

  const std::string& Path() const { return m_path; }

  // The path of the file named leaf (a plain name, no '/') in the folder.
  std::string FilePath(const std::string& leaf) const { return m_path + "/" + leaf; }

  // Writes a new file named leaf (a plain name, no '/') holding data, readable by the counting child;
  // its path, or std::nullopt when leaf is not a plain name, the file exists already, or writing failed.
  std::optional<std::string> WriteFile(const std::string& leaf, std::string_view data) const;

  // The account the counting child runs as when the program runs as root; std::nullopt otherwise.
  const std::optional<ChildAccount>& Account() const { return m_account; }

 private:
  CountFolder(std::string path, std::optional<ChildAccount> account);
  void Remove() noexcept;

  std::string m_path;
  std::optional<ChildAccount> m_account;
};

}  // namespace cupslayer
