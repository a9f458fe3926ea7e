// The listings against the benchmark's CUPS server, side by side with their floor (one bare IPP request
// for the same attributes) and with the lpstat command a user would run instead. All timings are wall
// time: lpstat runs as a child process and cupsd does most of the work.
//
//   bench_cups [benchmark flags] jobs PRINTER:COUNT ...   GetJobs for each queue of COUNT held jobs, once
//                                                         the layer keeps the queue (a copy from memory)
//   bench_cups first PRINTER:COUNT ...                    the first GetJobs of each queue in this process,
//                                                         and how long until a GetJobs lists it whole (JSON)
//   bench_cups [benchmark flags] printers COUNT           GetPrinters on a server with COUNT queues
#include "CupsFloor.h"
#include "TextList.h"
#include "mod_tolvernproj.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

extern char** environ;

namespace {

// Runs a command with its output thrown away, as a user's terminal would show it; false unless it
// exits 0.
bool RunQuietly(std::vector<std::string> command) {
  std::vector<char*> argv;
  for (std::string& word : command) argv.push_back(&word[0]);
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  pid_t child = 0;
  const int spawned = posix_spawnp(&child, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return false;
  int status = 0;
  if (waitpid(child, &status, 0) != child) return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::wstring Wide(const std::string& ascii) { return std::wstring(ascii.begin(), ascii.end()); }

// Counts the runs whose answer fell short. A short answer (a listing that gave up at its time limit, a
// failed command) is recorded rather than reported as an error: Google Benchmark 1.7 crashes on errors
// among interleaved repetitions. The table flags any.
class Shortfalls {
 public:
  explicit Shortfalls(benchmark::State& state) : m_state(state) {}
  ~Shortfalls() {
    m_state.counters["items"] = static_cast<double>(m_lastItems);
    m_state.counters["short"] = static_cast<double>(m_short);
  }
  void Answered(long items, long expected) {
    m_lastItems = items;
    if (items != expected) ++m_short;
  }
  void Succeeded(bool succeeded) {
    if (!succeeded) ++m_short;
  }

 private:
  benchmark::State& m_state;
  long m_lastItems = 0;
  long m_short = 0;
};

using Clock = std::chrono::steady_clock;

double MillisecondsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Lists the queue until a listing holds every job, as the window's ticks would; the milliseconds that took,
// or -1 when the limit passed first. The first listing of a queue waits for its first answer only up to the
// layer's bound; the ones after it list what the layer has, which is nothing until that answer is in.
double ListUntilWhole(const std::wstring& name, long count, TextList& list, Clock::time_point start) {
  constexpr auto kLimit = std::chrono::seconds(120);
  for (;;) {
    list.items.clear();
    mod_tolvernproj::GetJobs(name, list);
    if (static_cast<long>(list.items.size()) == count) return MillisecondsSince(start);
    if (Clock::now() - start > kLimit) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// The first GetJobs of each queue in this process: how long it took and what it listed, and how long from
// its start until a listing held every job.
int FirstListings(const std::vector<std::pair<std::string, long>>& queues) {
  std::printf("{");
  const char* separator = "";
  for (const auto& [printer, count] : queues) {
    const std::wstring name = Wide(printer);
    TextList list;
    const Clock::time_point start = Clock::now();
    mod_tolvernproj::GetJobs(name, list);
    const double firstMs = MillisecondsSince(start);
    const long firstItems = static_cast<long>(list.items.size());
    const double wholeMs = firstItems == count ? firstMs : ListUntilWhole(name, count, list, start);
    std::printf("%s\"%ld\": {\"first_ms\": %.3f, \"first_items\": %ld, \"whole_ms\": %.3f}", separator, count, firstMs,
                firstItems, wholeMs);
    separator = ", ";
  }
  std::printf("}\n");
  return 0;
}

// Registers a benchmark timed by the wall clock, in milliseconds: every run waits on the server.
void RegisterTimed(const std::string& name, std::function<void(benchmark::State&)> run) {
  benchmark::RegisterBenchmark(name.c_str(), [run](benchmark::State& state) { run(state); })
      ->UseRealTime()
      ->Unit(benchmark::kMillisecond);
}

// Times one listing through the module a run, each into an empty list; a run short of count items is short.
template <typename Listing>
void TimeListings(benchmark::State& state, long count, Listing listing) {
  Shortfalls shortfalls(state);
  TextList list;
  for (auto _ : state) {
    list.items.clear();
    listing(list);
    shortfalls.Answered(static_cast<long>(list.items.size()), count);
  }
}

void RegisterJobs(const std::string& printer, long count) {
  const std::string size = "/" + std::to_string(count);
  RegisterTimed("GetJobs/layer" + size, [printer, count](benchmark::State& state) {
    const std::wstring name = Wide(printer);
    // Untimed: the layer keeps the queue from its first listing until it goes unlisted for a while, which
    // other runs in between may have let happen.
    TextList whole;
    ListUntilWhole(name, count, whole, Clock::now());
    TimeListings(state, count, [&](TextList& list) { mod_tolvernproj::GetJobs(name, list); });
  });
  RegisterTimed("GetJobs/bare" + size, [printer, count](benchmark::State& state) {
    Shortfalls shortfalls(state);
    for (auto _ : state) shortfalls.Answered(bench::BareGetJobs(printer), count);
  });
  RegisterTimed("GetJobs/lpstat" + size, [printer](benchmark::State& state) {
    Shortfalls shortfalls(state);
    for (auto _ : state) shortfalls.Succeeded(RunQuietly({"lpstat", "-o", printer}));
  });
}

void RegisterPrinters(long count) {
  const std::string size = "/" + std::to_string(count);
  RegisterTimed("GetPrinters/layer" + size, [count](benchmark::State& state) {
    const TruthValue local = kTruthFalse;
    // Untimed: until the server's first answer is in, a listing comes back empty at once, and runs that
    // cheap would make the benchmark choose a number of runs that never ends once they list every queue.
    TextList first;
    for (const Clock::time_point start = Clock::now();
         first.items.empty() && Clock::now() - start < std::chrono::seconds(120);
         std::this_thread::sleep_for(std::chrono::milliseconds(5))) {
      mod_tolvernproj::GetPrinters(first, local);
    }
    TimeListings(state, count, [&](TextList& list) { mod_tolvernproj::GetPrinters(list, local); });
  });
  RegisterTimed("GetPrinters/bare" + size, [count](benchmark::State& state) {
    Shortfalls shortfalls(state);
    for (auto _ : state) shortfalls.Answered(bench::BareGetPrinters(), count);
  });
  RegisterTimed("GetPrinters/lpstat" + size, [](benchmark::State& state) {
    Shortfalls shortfalls(state);
    for (auto _ : state) shortfalls.Succeeded(RunQuietly({"lpstat", "-e"}));
  });
}

int Usage() {
  std::fprintf(stderr,
               "usage: bench_cups [benchmark flags] jobs PRINTER:COUNT ...\n"
               "       bench_cups first PRINTER:COUNT ...\n"
               "       bench_cups [benchmark flags] printers COUNT\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (std::getenv("CUPS_SERVER") == nullptr) {
    std::fprintf(stderr, "bench_cups: set CUPS_SERVER to the benchmark's own server\n");
    return 2;
  }
  if (argc < 3) return Usage();
  const std::string what = argv[1];
  if (what == "jobs" || what == "first") {
    std::vector<std::pair<std::string, long>> queues;
    for (int i = 2; i < argc; ++i) {
      const std::string queue = argv[i];
      const std::size_t colon = queue.rfind(':');
      if (colon == std::string::npos) return Usage();
      queues.emplace_back(queue.substr(0, colon), std::atol(queue.c_str() + colon + 1));
    }
    if (what == "first") return FirstListings(queues);
    for (const auto& [printer, count] : queues) RegisterJobs(printer, count);
  } else if (what == "printers" && argc == 3) {
    RegisterPrinters(std::atol(argv[2]));
  } else {
    return Usage();
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
