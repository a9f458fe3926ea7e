// Test hooks of the page counter; never included by the program itself.
#pragma once

#include <optional>
#include <string>

namespace cupslayer::testing {

// Makes the counter use this helper (std::nullopt: no helper at all) instead of the running program's own,
// until called again with UseInstalledPageCountHelper.
void UsePageCountHelper(std::optional<std::string> path);
void UseInstalledPageCountHelper();

// Makes the page counter run this many counts side by side (0: as many as it would), if called before
// its first count; for the benchmark's serial run.
void UseCountWorkers(unsigned workers);

}  // namespace cupslayer::testing
