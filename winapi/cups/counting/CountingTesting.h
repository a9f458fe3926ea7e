// Test hooks of the page counter; never included by the program itself.
#pragma once

#include <optional>
#include <string>

namespace cupslayer::testing {

// Makes the counter use this helper (std::nullopt: no helper at all) instead of the running program's own,
// until called again with UseInstalledPageCountHelper.
void UsePageCountHelper(std::optional<std::string> path);
void UseInstalledPageCountHelper();

}  // namespace cupslayer::testing
