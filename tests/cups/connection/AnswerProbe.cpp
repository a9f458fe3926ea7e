// Listings through the module in a process of their own, for tests that measure what a server's answer
// costs the process: it lists every 100 ms until the listing has the lines asked for or the time is up,
// then prints the last listing's lines, how far the process's peak resident memory rose above what it was
// at the start, and the longest listing.
//
//   answer_probe jobs PRINTER SECONDS LINES     one "job ID" line per job line
//   answer_probe printers SECONDS LINES         one "printer NAME" line per printer
//   answer_probe answer PRINTER                 one whole fetch of the queue, its jobs held: "jobs N"
#include "CupsConnection.h"
#include "IppValues.h"
#include "JobQuery.h"
#include "QueueRequests.h"
#include "RecordingList.h"
#include "Truth.h"
#include "mod_tolvernproj.h"

#include <chrono>
#include <cstdio>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// VmHWM: the most memory the process has held resident, in kB.
long PeakResidentKb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

std::string Narrow(const std::wstring& text) { return std::string(text.begin(), text.end()); }

std::vector<std::string> ListOnce(bool jobs, const std::string& printer) {
  RecordingList list;
  std::vector<std::string> lines;
  if (jobs) {
    mod_tolvernproj::GetJobs(std::wstring(printer.begin(), printer.end()), list);
    for (const JobLine& line : list.jobLines) lines.push_back("job " + Narrow(line.Fields[kJobIdField]));
  } else {
    mod_tolvernproj::GetPrinters(list, kTruthFalse);
    for (const std::wstring& item : list.items) lines.push_back("printer " + Narrow(item));
  }
  return lines;
}

}  // namespace

// The queue's Get-Jobs answer as a queue's watch fetches it, its jobs held while the peak is read: what one
// whole answer costs the layer, without the listing's own copies of it.
int HoldOneAnswer(const std::string& printer, long startPeak) {
  using namespace cupslayer;
  std::optional<CupsConnection> connection =
      CupsConnection::Open(cupslayer::CurrentServerAddress(), Deadline::After(std::chrono::seconds(10)));
  if (!connection) return 1;
  const QueueAnswer answer = FetchJobs(*connection, printer, JobsAsked{}, Deadline::After(std::chrono::seconds(60)));
  if (!answer.outcome.Ok()) return 1;
  std::printf("jobs %zu\npeak-growth-kb %ld\n", answer.jobs.values.size(), PeakResidentKb() - startPeak);
  return 0;
}

int main(int argc, char** argv) {
  const long startPeak = PeakResidentKb();
  const std::vector<std::string> arguments(argv + 1, argv + argc);
  if (arguments.size() == 2 && arguments[0] == "answer") return HoldOneAnswer(arguments[1], startPeak);
  const bool jobs = !arguments.empty() && arguments[0] == "jobs";
  if (arguments.size() != (jobs ? 4u : 3u)) return 2;
  const std::string printer = jobs ? arguments[1] : "";
  const std::chrono::seconds limit(std::stoi(arguments[jobs ? 2 : 1]));
  const std::size_t wanted = std::stoul(arguments[jobs ? 3 : 2]);

  const auto until = Clock::now() + limit;
  std::vector<std::string> lines;
  Clock::duration longest{};
  for (;;) {
    const auto start = Clock::now();
    lines = ListOnce(jobs, printer);
    longest = std::max(longest, Clock::now() - start);
    if (lines.size() >= wanted || Clock::now() >= until) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  for (const std::string& line : lines) std::printf("%s\n", line.c_str());
  std::printf("peak-growth-kb %ld\n", PeakResidentKb() - startPeak);
  std::printf("longest-listing-ms %lld\n",
              static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(longest).count()));
  return 0;
}
