// The spooler layer's hooks for tests and benchmarks (the program itself sees only SpoolerApi.h): waiting
// for the layer's threads to have an answer in, and choosing the page-count helper the counts run.
#pragma once

#include <chrono>
#include <optional>
#include <string>

namespace cupslayer {

// Starts watching the queue on the calling thread's server, if nobody does yet, and waits until its first
// answer is in; false when the limit passed first or the server was lost.
bool WaitForQueueAnswer(const std::string& printerName, std::chrono::milliseconds limit);

// Waits until every page count asked for so far is in; false when the limit passed first.
bool WaitForPageCounts(std::chrono::milliseconds limit);

namespace testing {

// Makes the counter use this helper (std::nullopt: no helper at all) instead of the running program's own,
// until called again with UseInstalledPageCountHelper.
void UsePageCountHelper(std::optional<std::string> path);
void UseInstalledPageCountHelper();

// Makes the page counter run this many counts side by side (0: as many as it would), if called before
// its first count; for the benchmark's serial run.
void UseCountWorkers(unsigned workers);

}  // namespace testing
}  // namespace cupslayer
