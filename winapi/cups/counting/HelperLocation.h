// Where the page-count helper is: only where this program's own install put it, resolved from the running
// program's location, never from a search path or a path compiled in.
#pragma once

#include <optional>
#include <string>

namespace cupslayer {

// The helper's name, and where an install puts it below its prefix.
constexpr const char* kPageCountHelperName = "printqueue-pagecount";
constexpr const char* kPageCountHelperInstallFolder = "libexec/printqueue";

// The helper for a program at executable: <prefix>/bin/X has it at <prefix>/libexec/printqueue/; a program
// anywhere else (the build tree, whose build puts a copy of the helper beside each program) beside itself.
// Only a path is made; nothing is looked at.
std::string PageCountHelperFor(const std::string& executable);

// The helper of the running program (/proc/self/exe) when it is there as a regular, executable file;
// std::nullopt otherwise, with the place looked at in *lookedAt when given. Looked up once.
std::optional<std::string> PageCountHelperPath(std::string* lookedAt = nullptr);
// The same, whatever helper a test chose (testing::UsePageCountHelper).
std::optional<std::string> InstalledPageCountHelperPath();

}  // namespace cupslayer
