// The page counter on a queue of held jobs the server has no page total for: how long until every job of
// the queue is listed with its pages, counting side by side (as the program does) or one at a time; and how
// long one good job waits behind jobs whose PostScript never ends.
//
//   bench_count listed QUEUE [--serial]        {"jobs": N, "workers": W, "first_line_ms": ..., "listed_ms": ...,
//                                              "viewer_cpu_ms": ...} (this process's own processor time)
//   bench_count behind QUEUE JOB [--serial]    {"workers": W, "good_line_ms": ...} for job JOB of QUEUE
//   bench_count late QUEUE DOCUMENT [--serial] the queue's jobs listed (their counts started), then DOCUMENT
//                                              submitted held with lp: {"workers": W, "good_line_ms": ...}
//
// One process per run: the layer keeps the counts it made for the life of the process. PQV_COUNT_WORKERS=N
// sets how many counts run at once (else the layer's own choice: the processors it may run on).
#include "CupsLayerTesting.h"
#include "PageCountWorker.h"
#include "SpoolerApi.h"

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// The queue's jobs and their pages, as one listing of the program shows them.
std::map<DWORD, DWORD> PagesOfJobs(const std::string& printer) {
  std::map<DWORD, DWORD> pages;
  HANDLE handle = nullptr;
  PRINTER_DEFAULTSA defaults{nullptr, nullptr, 0};
  std::string name = printer;
  if (!OpenPrinterA(&name[0], &handle, &defaults)) return pages;
  DWORD needed = 0, returned = 0, none = 0;
  EnumJobsA(handle, 0, 0xFFFFFFFF, 1, reinterpret_cast<LPBYTE>(&none), 0, &needed, &returned);
  std::vector<std::uint32_t> words((needed + 3) / 4 + 1);
  if (EnumJobsA(handle, 0, 0xFFFFFFFF, 1, reinterpret_cast<LPBYTE>(words.data()), needed, &needed, &returned)) {
    for (DWORD i = 0; i < returned; ++i) {
      JOB_INFO_1A record;
      std::memcpy(&record, reinterpret_cast<const BYTE*>(words.data()) + i * sizeof(record), sizeof(record));
      pages[record.JobId] = record.TotalPages;
    }
  }
  ClosePrinter(handle);
  return pages;
}

double MillisecondsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double CpuMilliseconds(int who) {
  rusage used{};
  getrusage(who, &used);
  return (used.ru_utime.tv_sec + used.ru_stime.tv_sec) * 1e3 + (used.ru_utime.tv_usec + used.ru_stime.tv_usec) / 1e3;
}

constexpr auto kListingPeriod = std::chrono::milliseconds(20);
constexpr auto kGiveUp = std::chrono::minutes(10);

int Listed(const std::string& printer) {
  const Clock::time_point start = Clock::now();
  double firstLine = -1;
  std::size_t jobs = 0;
  while (Clock::now() - start < kGiveUp) {
    const std::map<DWORD, DWORD> pages = PagesOfJobs(printer);
    std::size_t withPages = 0;
    for (const auto& job : pages) withPages += job.second > 0 ? 1 : 0;
    if (withPages > 0 && firstLine < 0) firstLine = MillisecondsSince(start);
    jobs = pages.size();
    if (jobs > 0 && withPages == jobs) {
      std::printf(
          "{\"jobs\": %zu, \"workers\": %u, \"first_line_ms\": %.1f, \"listed_ms\": %.1f, \"viewer_cpu_ms\": %.0f}\n",
          jobs, cupslayer::PageCountWorker::Workers(), firstLine, MillisecondsSince(start),
          CpuMilliseconds(RUSAGE_SELF));
      return 0;
    }
    std::this_thread::sleep_for(kListingPeriod);
  }
  std::fprintf(stderr, "bench_count: %s not fully listed in time (%zu jobs)\n", printer.c_str(), jobs);
  return 1;
}

int Behind(const std::string& printer, DWORD goodJob) {
  const Clock::time_point start = Clock::now();
  while (Clock::now() - start < kGiveUp) {
    const std::map<DWORD, DWORD> pages = PagesOfJobs(printer);
    const auto good = pages.find(goodJob);
    if (good != pages.end() && good->second > 0) {
      std::printf("{\"workers\": %u, \"good_line_ms\": %.1f, \"jobs\": %zu}\n", cupslayer::PageCountWorker::Workers(),
                  MillisecondsSince(start), pages.size());
      std::fflush(stdout);
      std::_Exit(0);  // the looping jobs' sandboxes die with the process
    }
    std::this_thread::sleep_for(kListingPeriod);
  }
  std::fprintf(stderr, "bench_count: job %lu of %s never listed\n", static_cast<unsigned long>(goodJob),
               printer.c_str());
  return 1;
}

// The good job arrives while the queue's other jobs are being counted already.
int Late(const std::string& printer, const std::string& document) {
  PagesOfJobs(printer);
  std::this_thread::sleep_for(std::chrono::seconds(1));  // the first counts are under way
  const std::string command = "lp -d '" + printer + "' -H hold -t good '" + document + "'";
  FILE* lp = popen(command.c_str(), "r");
  if (lp == nullptr) return 1;
  char line[256] = {};
  const bool read = std::fgets(line, sizeof(line), lp) != nullptr;
  pclose(lp);
  const char* dash = read ? std::strrchr(line, '-') : nullptr;
  if (dash == nullptr) return 1;
  return Behind(printer, static_cast<DWORD>(std::strtoul(dash + 1, nullptr, 10)));
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 2 ? argv[1] : "";
  const bool serial = std::strcmp(argv[argc - 1], "--serial") == 0;
  if (serial) cupslayer::testing::UseCountWorkers(1);
  if (const char* workers = std::getenv("PQV_COUNT_WORKERS")) cupslayer::testing::UseCountWorkers(std::atoi(workers));
  if (mode == "listed") return Listed(argv[2]);
  if (mode == "behind" && argc > 3) return Behind(argv[2], static_cast<DWORD>(std::strtoul(argv[3], nullptr, 10)));
  if (mode == "late" && argc > 3) return Late(argv[2], argv[3]);
  std::fprintf(stderr,
               "usage: %s listed QUEUE [--serial] | behind QUEUE JOB [--serial] | late QUEUE DOCUMENT [--serial]\n",
               argv[0]);
  return 2;
}
