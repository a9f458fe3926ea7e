// One office print server and many viewers of one queue: starts N viewer processes (listing_viewer, or real
// windows of the program with bench_window_viewer), and measures what they cost the server and how quickly
// they show a change, writing one JSON object.
//
//   bench_many_viewers module|window PRINTER JOBS N CUPSD_PID_FILE IDLE_SECONDS [LP_USER]
//
// In order: the server's CPU alone; the viewers started, each until its listing holds JOBS lines (at most
// kFirstListingBound); the server's CPU and its client connections while they idle; a held job added (by
// Print-Job with its page total, so no viewer counts it) until every viewer lists it, then cancelled until
// every viewer has dropped it; `lp` by LP_USER (root when empty) timed while the viewers run; the viewers
// ended by PID. Times of "shown" are from the server's answer to the change to the viewer's first listing
// that shows it, on the real-time clock the viewers write.
#include "BenchConnection.h"
#include "HeldJobs.h"
#include "ViewerCrowd.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

using namespace std::chrono_literals;

constexpr auto kFirstListingBound = 180s;
constexpr auto kChangeBound = 20s;
constexpr auto kLpBound = 10s;
constexpr auto kAloneSpan = 5s;

long long CpuTicks(const std::string& pid) {
  std::ifstream stat("/proc/" + pid + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const std::size_t end = text.rfind(')');
  if (end == std::string::npos) return -1;
  std::istringstream fields(text.substr(end + 2));
  std::string field;
  long long ticks = 0;
  for (int number = 3; number <= 15 && fields >> field; ++number) {
    if (number == 14 || number == 15) ticks += std::atoll(field.c_str());
  }
  return ticks;
}

double PercentOfCore(long long ticks, double seconds) {
  return 100.0 * static_cast<double>(ticks) / static_cast<double>(sysconf(_SC_CLK_TCK)) / seconds;
}

// The sockets cupsd holds open: its listening sockets and one per client connection.
int SocketCount(const std::string& pid) {
  int sockets = 0;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/" + pid + "/fd", error)) {
    std::error_code ignored;
    const std::filesystem::path target = std::filesystem::read_symlink(entry.path(), ignored);
    if (target.string().rfind("socket:", 0) == 0) ++sockets;
  }
  return sockets;
}

// Seconds from the change to each viewer's time; viewers that never showed it are left out.
std::vector<double> SecondsAfter(const std::vector<long long>& times, long long since) {
  std::vector<double> seconds;
  for (long long at : times) {
    if (at >= 0) seconds.push_back(static_cast<double>(std::max(0LL, at - since)) / 1000.0);
  }
  std::sort(seconds.begin(), seconds.end());
  return seconds;
}

double Median(const std::vector<double>& sorted) { return sorted.empty() ? -1 : sorted[sorted.size() / 2]; }
double Max(const std::vector<double>& sorted) { return sorted.empty() ? -1 : sorted.back(); }

// A held job with its page total, owned by the benchmark's user; its id, or 0.
int AddHeldJob(const std::string& printer, const std::string& title) try {
  bench::CupsConnection connection;
  testsupport::HeldJob job;
  job.printerUri = bench::PrinterUri(printer);
  job.title = title;
  return testsupport::SubmitJob(connection.Get(), job);
} catch (const std::exception&) {
  return 0;  // the server did not let the benchmark connect
}

bool CancelJob(const std::string& printer, int id) try {
  bench::CupsConnection connection;
  return cupsCancelJob2(connection.Get(), printer.c_str(), id, 0) == IPP_STATUS_OK;
} catch (const std::exception&) {
  return false;
}

struct LpRun {
  std::string outcome = "failed";  // "answered", "no answer" (within the bound), "failed" (lp said why)
  double seconds = -1;
  int jobId = 0;
  std::string said;  // the first line lp wrote to its standard error
};

// `lp` as a user would run it (by LP_USER through setpriv when given), timed until it exits.
LpRun TimeLp(const std::string& printer, const std::string& user, const std::string& file) {
  std::vector<std::string> command;
  if (!user.empty()) {
    command = {"/usr/bin/setpriv", "--reuid=" + user, "--regid=" + user, "--init-groups"};
  }
  for (const char* part : {"/usr/bin/lp", "-d"}) command.emplace_back(part);
  command.insert(command.end(), {printer, "-H", "hold", "-t", "lp-while-viewing", file});
  std::vector<char*> arguments;
  for (std::string& part : command) arguments.push_back(part.data());
  arguments.push_back(nullptr);
  const std::string output = file + ".out";
  const std::string errors = file + ".err";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  LpRun run;
  pid_t pid = -1;
  const auto started = std::chrono::steady_clock::now();
  const int failed = posix_spawn(&pid, arguments[0], &actions, nullptr, arguments.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (failed != 0) return run;
  int status = 0;
  for (;;) {
    if (waitpid(pid, &status, WNOHANG) == pid) break;
    if (std::chrono::steady_clock::now() - started > kLpBound) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      run.outcome = "no answer";
      return run;
    }
    std::this_thread::sleep_for(5ms);
  }
  run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  std::ifstream complaint(errors);
  std::getline(complaint, run.said);
  std::remove(errors.c_str());
  for (char& c : run.said) {
    if (c == '"' || c == '\\' || static_cast<unsigned char>(c) < 0x20) c = ' ';
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return run;
  run.outcome = "answered";
  // "request id is PRINTER-17 (1 file(s))"
  std::ifstream said(output);
  const std::string text((std::istreambuf_iterator<char>(said)), std::istreambuf_iterator<char>());
  const std::size_t dash = text.rfind('-', text.find(" ("));
  if (dash != std::string::npos) run.jobId = std::atoi(text.c_str() + dash + 1);
  return run;
}

std::string ReadPid(const std::string& file) {
  std::ifstream in(file);
  std::string pid;
  in >> pid;
  return pid;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 7 || argc > 8) {
    std::fprintf(stderr,
                 "usage: bench_many_viewers module|window PRINTER JOBS N CUPSD_PID_FILE IDLE_SECONDS [LP_USER]\n");
    return 2;
  }
  std::string viewer = argv[1];
  if (viewer == "module") viewer = PQV_LISTING_VIEWER;
#ifdef PQV_WINDOW_VIEWER
  if (viewer == "window") viewer = PQV_WINDOW_VIEWER;
#endif
  const std::string printer = argv[2];
  const std::size_t jobs = static_cast<std::size_t>(std::atol(argv[3]));
  const int count = std::atoi(argv[4]);
  const std::string cupsd = ReadPid(argv[5]);
  const int idleSeconds = std::atoi(argv[6]);
  const std::string lpUser = argc > 7 ? argv[7] : "";
  if (cupsd.empty()) {
    std::fprintf(stderr, "bench_many_viewers: no cupsd PID in %s\n", argv[5]);
    return 2;
  }
  const std::string marker = "pqv-probe-" + std::to_string(getpid());

  // The server before any viewer: its CPU and the sockets it listens on.
  const int baseSockets = SocketCount(cupsd);
  long long ticks = CpuTicks(cupsd);
  std::this_thread::sleep_for(kAloneSpan);
  const double alonePercent = PercentOfCore(CpuTicks(cupsd) - ticks, std::chrono::duration<double>(kAloneSpan).count());

  const std::string errors = "/tmp/" + marker + ".viewers.err";
  ViewerCrowd crowd({viewer, printer, marker, "900"}, count, errors);
  const long long started = ViewerCrowd::NowMs();
  crowd.WaitForLines(jobs, kFirstListingBound);
  const std::vector<double> firstListed = SecondsAfter(crowd.FirstHadLines(jobs), started);

  // Idle: a few ticks to settle, then the server's CPU and its client connections over the span.
  std::this_thread::sleep_for(3s);
  std::vector<int> connections;
  ticks = CpuTicks(cupsd);
  const auto idleStart = std::chrono::steady_clock::now();
  const auto idleEnd = idleStart + std::chrono::seconds(idleSeconds);
  while (std::chrono::steady_clock::now() < idleEnd) {
    connections.push_back(std::max(0, SocketCount(cupsd) - baseSockets));
    std::this_thread::sleep_for(250ms);
  }
  const double idleSpan = std::chrono::duration<double>(std::chrono::steady_clock::now() - idleStart).count();
  const double idlePercent = PercentOfCore(CpuTicks(cupsd) - ticks, idleSpan);
  std::sort(connections.begin(), connections.end());

  // A new job, then its cancel.
  const std::string title = marker + "-new";
  const long long adding = ViewerCrowd::NowMs();
  const int id = AddHeldJob(printer, title);
  const long long added = ViewerCrowd::NowMs();
  crowd.WaitForShown(title, kChangeBound);
  const std::vector<double> shown = SecondsAfter(crowd.ShownAt(title), added);
  const bool cancelled = id != 0 && CancelJob(printer, id);
  const long long cancelledAt = ViewerCrowd::NowMs();
  if (cancelled) crowd.WaitForGone(title, kChangeBound);
  const std::vector<double> gone = SecondsAfter(crowd.GoneAt(title), cancelledAt);

  // lp by a user while the viewers run.
  const std::string document = "/tmp/" + marker + ".txt";
  {
    std::ofstream file(document);
    file << "A page printed while the viewers watch.\n";
  }
  chmod(document.c_str(), 0644);
  const LpRun lp = TimeLp(printer, lpUser, document);

  crowd.Stop();
  if (lp.jobId != 0) CancelJob(printer, lp.jobId);
  std::remove(document.c_str());
  std::remove((document + ".out").c_str());
  std::remove(errors.c_str());

  const double perViewer = count > 0 ? (idlePercent - alonePercent) / count : -1;
  std::printf(
      "{\"viewers\": %d, \"started\": %d, \"jobs\": %zu, \"cupsd_alone_percent\": %.3f, \"first_listed\": %zu, "
      "\"first_listed_median_s\": %.2f, \"first_listed_max_s\": %.2f, \"idle_seconds\": %.1f, "
      "\"cupsd_idle_percent\": %.3f, \"cupsd_idle_per_viewer_percent\": %.4f, \"connections_median\": %d, "
      "\"connections_max\": %d, \"new_shown\": %zu, \"new_median_s\": %.2f, \"new_max_s\": %.2f, "
      "\"cancel_shown\": %zu, \"cancel_median_s\": %.2f, \"cancel_max_s\": %.2f, \"added\": %s, "
      "\"add_seconds\": %.3f, \"lp\": \"%s\", \"lp_seconds\": %.3f, \"lp_said\": \"%s\"}\n",
      count, crowd.Started(), jobs, alonePercent, firstListed.size(), Median(firstListed), Max(firstListed), idleSpan,
      idlePercent, perViewer, connections.empty() ? -1 : connections[connections.size() / 2],
      connections.empty() ? -1 : connections.back(), shown.size(), Median(shown), Max(shown), gone.size(), Median(gone),
      Max(gone), id != 0 ? "true" : "false", static_cast<double>(added - adding) / 1000.0, lp.outcome.c_str(),
      lp.seconds, lp.said.c_str());
  return 0;
}
