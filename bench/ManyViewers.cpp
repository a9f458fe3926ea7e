// One office print server and many viewers of one queue: starts N viewer processes (listing_viewer, or real
// windows of the program with bench_window_viewer), each as one of the given users in turn (as an office's
// people run theirs) or as the user running this, and measures what they cost the server and how quickly
// they show a change, writing one JSON object.
//
//   bench_many_viewers module|window PRINTER JOBS N CUPSD_PID_FILE IDLE_SECONDS [OPTIONS]
//     --viewers-as U1,U2,...   the viewers' users, round-robin (through setpriv; only root can); default: this user
//     --viewer PATH            the module viewer to run (a copy the users can reach); default: the build's
//     --user U                 who runs `lp` and owns the new job and cancels it (default: this user)
//     --lp-printer Q           the queue `lp` prints to (default PRINTER): another queue of the server keeps
//                              lp's held jobs out of the viewers' listings
//     --restart SCRIPT DIR     restart the server mid-row with `bash SCRIPT --restart-server DIR` (stop by PID,
//                              start again) and time `lp` while the viewers list afresh
//     --settle S               seconds after the last first listing before the idle span (default 3)
//     --spacing MS             milliseconds between two viewers' starts (default 0)
//     --trace K DIR            K viewers spread over the crowd, the first and the last among them, trace
//                              (PRINTQUEUE_DEBUG=1) into DIR/viewer-I.trace (I from 1, in order of start)
//     --linger S               seconds the viewers run on after the last figure (for a log of what follows)
//
// In order: the server's CPU alone; the viewers started, `lp` timed twice while they make their first
// listings, each viewer until its listing holds JOBS lines (at most kFirstListingBound); after the settle
// span, the server's CPU while they idle; `lp` while idle; a held job of the user added (by Print-Job with
// its page total, so no viewer counts it) until every viewer lists one line more, then cancelled by the user
// until every viewer lists one fewer; with --restart, the server restarted and `lp` timed twice while the
// viewers list again; the viewers ended by PID. The server's client connections (those it accepted and those
// waiting in its listening queue) are sampled every 250 ms
// from the viewers' start to their end. Times of "shown" are from the server's answer to the change to the
// viewer's first listing with the line count changed, on the real-time clock the viewers write: a user sees
// other users' jobs without their titles, so a job is told by the count alone.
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
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

using namespace std::chrono_literals;

constexpr auto kFirstListingBound = 420s;
constexpr auto kChangeBound = 30s;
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

int Count(const std::vector<double>& shown, double bound) {
  return static_cast<int>(std::count_if(shown.begin(), shown.end(), [bound](double s) { return s <= bound; }));
}

// A held job with its page total, owned by user ("" for the benchmark's own); its id, or 0.
int AddHeldJob(const std::string& printer, const std::string& user, const std::string& title) try {
  bench::CupsConnection connection;
  testsupport::HeldJob job;
  job.printerUri = bench::PrinterUri(printer);
  job.user = user;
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

struct Run {
  std::string outcome = "failed";  // "answered", "no answer" (within the bound), "failed" (the command said why)
  double seconds = -1;
  std::string output;  // its standard output
  std::string said;    // the first line it wrote to its standard error
};

// The command prefix that runs a program as user (nothing for the benchmark's own user).
std::vector<std::string> AsUser(const std::string& user) {
  if (user.empty()) return {};
  return {"/usr/bin/setpriv", "--reuid=" + user, "--regid=" + user, "--init-groups"};
}

// A command run to its end (killed past bound), timed until it exits.
Run TimeCommand(const std::vector<std::string>& command, const std::string& scratch, std::chrono::seconds bound) {
  std::vector<char*> arguments;
  for (const std::string& part : command) arguments.push_back(const_cast<char*>(part.c_str()));
  arguments.push_back(nullptr);
  const std::string output = scratch + ".out";
  const std::string errors = scratch + ".err";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  Run run;
  pid_t pid = -1;
  const auto started = std::chrono::steady_clock::now();
  const int failed = posix_spawn(&pid, arguments[0], &actions, nullptr, arguments.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (failed != 0) return run;
  int status = 0;
  for (;;) {
    if (waitpid(pid, &status, WNOHANG) == pid) break;
    if (std::chrono::steady_clock::now() - started > bound) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      run.outcome = "no answer";
      break;
    }
    std::this_thread::sleep_for(5ms);
  }
  if (run.outcome != "no answer") {
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) run.outcome = "answered";
  }
  std::ifstream complaint(errors);
  std::getline(complaint, run.said);
  for (char& c : run.said) {
    if (c == '"' || c == '\\' || static_cast<unsigned char>(c) < 0x20) c = ' ';
  }
  std::ifstream said(output);
  run.output.assign(std::istreambuf_iterator<char>(said), std::istreambuf_iterator<char>());
  std::remove(errors.c_str());
  std::remove(output.c_str());
  return run;
}

struct LpRun : Run {
  int jobId = 0;
  int listedBefore = -1;  // how many viewers had made their first listing when it started
};

// `lp` of a held page as user would run it; the job it made is for the caller to cancel (CancelJob waits for
// the server as long as it takes, so not while it is busiest).
LpRun TimeLp(const std::string& printer, const std::string& user, const std::string& file) {
  std::vector<std::string> command = AsUser(user);
  command.insert(command.end(), {"/usr/bin/lp", "-d", printer, "-H", "hold", "-t", "lp-while-viewing", file});
  LpRun lp;
  static_cast<Run&>(lp) = TimeCommand(command, file, kLpBound);
  // "request id is PRINTER-17 (1 file(s))"
  const std::size_t dash = lp.output.rfind('-', lp.output.find(" ("));
  if (lp.outcome == "answered" && dash != std::string::npos) lp.jobId = std::atoi(lp.output.c_str() + dash + 1);
  return lp;
}

std::string ReadPid(const std::string& file) {
  std::ifstream in(file);
  std::string pid;
  in >> pid;
  return pid;
}

// Connections waiting in the listening queue of the server's socket (accepted by the kernel, not yet by
// cupsd, which takes one new connection a turn of its loop): the Recv-Q that `ss` gives a listening unix
// socket; -1 when ss does not name the socket.
int Waiting(const std::string& socket) {
  FILE* ss = popen("/usr/bin/ss -xlnH 2>/dev/null", "r");
  if (ss == nullptr) return -1;
  int waiting = -1;
  char line[4096];
  while (std::fgets(line, sizeof(line), ss) != nullptr) {
    std::istringstream fields(line);
    std::string kind, state, path;
    int queued = 0, backlog = 0;
    if (fields >> kind >> state >> queued >> backlog >> path && path == socket) waiting = queued;
  }
  pclose(ss);
  return waiting;
}

// The server's client connections, sampled every 250 ms on a thread of its own, from the server whose PID
// the file names at each sample (a restart gives it another): those it accepted (its sockets less the ones
// it had before any viewer) and those waiting in its listening queue.
class ConnectionSampler {
 public:
  struct Sample {
    int held = 0;     // accepted and waiting
    int waiting = 0;  // in the listening queue
  };

  ConnectionSampler(std::string pidFile, int baseSockets, std::string socket)
      : m_pidFile(std::move(pidFile)), m_base(baseSockets), m_socket(std::move(socket)), m_thread([this] { Run(); }) {}
  ~ConnectionSampler() {
    m_done = true;
    m_thread.join();
  }
  // The samples taken so far, from the index given on.
  std::vector<Sample> Since(std::size_t from) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return {m_samples.begin() + static_cast<std::ptrdiff_t>(std::min(from, m_samples.size())), m_samples.end()};
  }
  std::size_t Taken() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_samples.size();
  }

 private:
  void Run() {
    while (!m_done) {
      const std::string pid = ReadPid(m_pidFile);
      if (!pid.empty()) {
        Sample sample;
        sample.waiting = std::max(0, Waiting(m_socket));
        sample.held = std::max(0, SocketCount(pid) - m_base) + sample.waiting;
        std::lock_guard<std::mutex> lock(m_mutex);
        m_samples.push_back(sample);
      }
      std::this_thread::sleep_for(250ms);
    }
  }

  std::string m_pidFile;
  int m_base;
  std::string m_socket;
  mutable std::mutex m_mutex;
  std::vector<Sample> m_samples;
  std::atomic<bool> m_done{false};
  std::thread m_thread;
};

void Split(const std::string& text, std::vector<std::string>& parts) {
  std::istringstream in(text);
  for (std::string part; std::getline(in, part, ',');) {
    if (!part.empty()) parts.push_back(part);
  }
}

std::string Json(const LpRun& lp) {
  std::ostringstream out;
  out << "{\"outcome\": \"" << lp.outcome << "\", \"seconds\": " << lp.seconds << ", \"said\": \"" << lp.said
      << "\", \"listed_before\": " << lp.listedBefore << "}";
  return out.str();
}

std::string Json(const std::vector<double>& shown, int viewers, double bound) {
  std::ostringstream out;
  out.setf(std::ios::fixed);
  out.precision(2);
  out << "{\"median_s\": " << Median(shown) << ", \"max_s\": " << Max(shown)
      << ", \"never\": " << viewers - Count(shown, bound) << "}";
  return out.str();
}

// Median and max of the connections held, and the max of those waiting among them.
std::string Json(const std::vector<ConnectionSampler::Sample>& samples) {
  std::vector<int> held;
  int waiting = samples.empty() ? -1 : 0;
  for (const ConnectionSampler::Sample& sample : samples) {
    held.push_back(sample.held);
    waiting = std::max(waiting, sample.waiting);
  }
  std::sort(held.begin(), held.end());
  std::ostringstream out;
  out << "{\"median\": " << (held.empty() ? -1 : held[held.size() / 2])
      << ", \"max\": " << (held.empty() ? -1 : held.back()) << ", \"waiting_max\": " << waiting << "}";
  return out.str();
}

int Listed(const ViewerCrowd& crowd, std::size_t jobs) {
  const std::vector<long long> times = crowd.FirstHadLines(jobs);
  return static_cast<int>(std::count_if(times.begin(), times.end(), [](long long at) { return at >= 0; }));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 7) {
    std::fprintf(stderr,
                 "usage: bench_many_viewers module|window PRINTER JOBS N CUPSD_PID_FILE IDLE_SECONDS [--viewers-as "
                 "U1,U2,...] [--user U] [--restart SCRIPT DIR] [--settle S] [--spacing MS] [--trace K DIR]\n");
    return 2;
  }
  std::string viewer = argv[1];
  const bool windows = viewer == "window";
  if (viewer == "module") viewer = PQV_LISTING_VIEWER;
#ifdef PQV_WINDOW_VIEWER
  if (viewer == "window") viewer = PQV_WINDOW_VIEWER;
#endif
  const std::string printer = argv[2];
  const std::size_t jobs = static_cast<std::size_t>(std::atol(argv[3]));
  const int count = std::atoi(argv[4]);
  const std::string pidFile = argv[5];
  const std::string cupsd = ReadPid(pidFile);
  const int idleSeconds = std::atoi(argv[6]);
  std::vector<std::string> viewerUsers;
  std::string user, lpPrinter = printer, restartScript, restartDir, traceDir;
  int settleSeconds = 3, spacingMs = 0, traced = 0, lingerSeconds = 0;
  for (int i = 7; i < argc; ++i) {
    const std::string option = argv[i];
    const bool hasValue = i + 1 < argc;
    if (option == "--viewers-as" && hasValue) {
      Split(argv[++i], viewerUsers);
    } else if (option == "--viewer" && hasValue) {
      const std::string path = argv[++i];
      if (!windows) viewer = path;
    } else if (option == "--user" && hasValue) {
      user = argv[++i];
    } else if (option == "--lp-printer" && hasValue) {
      lpPrinter = argv[++i];
    } else if (option == "--restart" && i + 2 < argc) {
      restartScript = argv[++i];
      restartDir = argv[++i];
    } else if (option == "--settle" && hasValue) {
      settleSeconds = std::atoi(argv[++i]);
    } else if (option == "--spacing" && hasValue) {
      spacingMs = std::atoi(argv[++i]);
    } else if (option == "--linger" && hasValue) {
      lingerSeconds = std::atoi(argv[++i]);
    } else if (option == "--trace" && i + 2 < argc) {
      traced = std::atoi(argv[++i]);
      traceDir = argv[++i];
    } else {
      std::fprintf(stderr, "bench_many_viewers: unknown option %s\n", option.c_str());
      return 2;
    }
  }
  if (cupsd.empty()) {
    std::fprintf(stderr, "bench_many_viewers: no cupsd PID in %s\n", argv[5]);
    return 2;
  }
  if (windows && !viewerUsers.empty()) {
    std::fprintf(stderr, "bench_many_viewers: windows run as this user only\n");
    return 2;
  }
  const std::string marker = "pqv-probe-" + std::to_string(getpid());
  const std::string document = "/tmp/" + marker + ".txt";
  {
    std::ofstream file(document);
    file << "A page printed while the viewers watch.\n";
  }
  chmod(document.c_str(), 0644);

  // The server before any viewer: its CPU and the sockets it listens on.
  const int baseSockets = SocketCount(cupsd);
  long long ticks = CpuTicks(cupsd);
  std::this_thread::sleep_for(kAloneSpan);
  const double alonePercent = PercentOfCore(CpuTicks(cupsd) - ticks, std::chrono::duration<double>(kAloneSpan).count());

  // The viewers, each as its user with only what a session of its own gives it (a user cannot reach the
  // benchmark's own runtime folders).
  const char* server = std::getenv("CUPS_SERVER");
  std::error_code ignored;
  const std::string socket = server == nullptr ? "" : std::filesystem::weakly_canonical(server, ignored).string();
  const std::string errors = "/tmp/" + marker + ".viewers.err";
  auto launchOf = [&](int i) {
    ViewerCrowd::Launch launch;
    // The first to start, the last (likely among those the server grants no subscription) and between.
    bool tracing = false;
    for (int k = 0; k < traced && k < count; ++k) {
      tracing = tracing || i == (traced == 1 ? 0 : k * (count - 1) / (traced - 1));
    }
    if (windows) {
      if (tracing) launch.command = {"/usr/bin/env", "PRINTQUEUE_DEBUG=1"};
    } else {
      const std::string as = viewerUsers.empty() ? "" : viewerUsers[static_cast<std::size_t>(i) % viewerUsers.size()];
      launch.command = AsUser(as);
      launch.command.insert(launch.command.end(),
                            {"/usr/bin/env", "-i", "PATH=/usr/bin:/bin", "LC_ALL=C",
                             "HOME=" + std::string(as.empty() ? "/root" : "/nonexistent"), "CUPS_SERVER=" + socket});
      for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
        if (const char* value = std::getenv(name)) launch.command.push_back(std::string(name) + "=" + value);
      }
      if (tracing) launch.command.emplace_back("PRINTQUEUE_DEBUG=1");
    }
    launch.command.insert(launch.command.end(), {viewer, printer, marker, "1800"});
    launch.errorFile = tracing ? traceDir + "/viewer-" + std::to_string(i + 1) + ".trace" : errors;
    return launch;
  };
  ConnectionSampler sampler(pidFile, baseSockets, socket);
  const long long started = ViewerCrowd::NowMs();
  ViewerCrowd crowd(launchOf, count, std::chrono::milliseconds(spacingMs));

  // lp while the first listings run: once every viewer started, and again 5 s after that one's end.
  const int listedBeforeLp = Listed(crowd, jobs);
  LpRun lpFirst = TimeLp(lpPrinter, user, document);
  lpFirst.listedBefore = listedBeforeLp;
  std::this_thread::sleep_for(5s);
  const int listedBeforeAgain = Listed(crowd, jobs);
  LpRun lpFirstAgain = TimeLp(lpPrinter, user, document);
  lpFirstAgain.listedBefore = listedBeforeAgain;

  crowd.WaitForLines(jobs, kFirstListingBound);
  const std::vector<double> firstListed = SecondsAfter(crowd.FirstHadLines(jobs), started);
  const long long lastListed =
      firstListed.empty() ? ViewerCrowd::NowMs() : started + static_cast<long long>(Max(firstListed) * 1000);

  // Idle: from settle seconds after the last first listing, the server's CPU and its client connections.
  const long long idleFrom = std::max(ViewerCrowd::NowMs(), lastListed + settleSeconds * 1000LL);
  std::this_thread::sleep_for(std::chrono::milliseconds(idleFrom - ViewerCrowd::NowMs()));
  const std::size_t idleSamples = sampler.Taken();
  ticks = CpuTicks(cupsd);
  const auto idleStart = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(idleSeconds));
  const double idleSpan = std::chrono::duration<double>(std::chrono::steady_clock::now() - idleStart).count();
  const double idlePercent = PercentOfCore(CpuTicks(cupsd) - ticks, idleSpan);
  const std::vector<ConnectionSampler::Sample> idleConnections = sampler.Since(idleSamples);

  // The jobs of the lp runs so far, cancelled now that the first listings are over.
  for (const LpRun* lp : {&lpFirst, &lpFirstAgain}) {
    if (lp->jobId != 0) CancelJob(lpPrinter, lp->jobId);
  }
  const LpRun lpIdle = TimeLp(lpPrinter, user, document);
  if (lpIdle.jobId != 0) CancelJob(lpPrinter, lpIdle.jobId);

  // A new job of the user, then its cancel by the user, each told by the line count.
  crowd.WaitForCurrentLines(jobs, kChangeBound);
  const std::string title = marker + "-new";
  const long long adding = ViewerCrowd::NowMs();
  const int id = AddHeldJob(printer, user, title);
  const long long added = ViewerCrowd::NowMs();
  crowd.WaitForCountSince(jobs + 1, true, adding, kChangeBound);
  const std::vector<double> shown = SecondsAfter(crowd.FirstCountSince(jobs + 1, true, adding), added);
  std::vector<std::string> cancel = AsUser(user);
  cancel.insert(cancel.end(), {"/usr/bin/cancel", printer + "-" + std::to_string(id)});
  const long long cancelling = ViewerCrowd::NowMs();
  const Run cancelRun = id != 0 ? TimeCommand(cancel, document + ".cancel", kLpBound) : Run{};
  const bool cancelled = cancelRun.outcome == "answered";
  const long long cancelledAt = ViewerCrowd::NowMs();
  if (cancelled) crowd.WaitForCountSince(jobs, false, cancelling, kChangeBound);
  const std::vector<double> gone = SecondsAfter(crowd.FirstCountSince(jobs, false, cancelling), cancelledAt);
  if (id != 0 && !cancelled) CancelJob(printer, id);

  // The server restarted (stop by its PID, start again): lp while every viewer lists afresh.
  LpRun lpRestart, lpRestartAgain;
  std::string restartOutcome = "none";
  if (!restartScript.empty()) {
    const Run restart =
        TimeCommand({"/bin/bash", restartScript, "--restart-server", restartDir}, document + ".restart", 120s);
    restartOutcome = restart.outcome == "answered" ? "restarted" : "failed: " + restart.said;
    std::this_thread::sleep_for(2s);
    lpRestart = TimeLp(lpPrinter, user, document);
    std::this_thread::sleep_for(5s);
    lpRestartAgain = TimeLp(lpPrinter, user, document);
  }
  std::this_thread::sleep_for(std::chrono::seconds(lingerSeconds));
  const std::vector<ConnectionSampler::Sample> rowConnections = sampler.Since(0);

  crowd.Stop();
  for (const LpRun* lp : {&lpRestart, &lpRestartAgain}) {
    if (lp->jobId != 0) CancelJob(lpPrinter, lp->jobId);
  }
  std::remove(document.c_str());
  std::remove(errors.c_str());

  const double perViewer = count > 0 ? (idlePercent - alonePercent) / count : -1;
  const double bound = std::chrono::duration<double>(kChangeBound).count();
  std::printf(
      "{\"viewers\": %d, \"as\": \"%s\", \"started\": %d, \"jobs\": %zu, \"cupsd_alone_percent\": %.3f, "
      "\"first_listed\": %zu, \"first_listed_median_s\": %.2f, \"first_listed_max_s\": %.2f, \"settle_s\": %d, "
      "\"idle_seconds\": %.1f, \"cupsd_idle_percent\": %.3f, \"cupsd_idle_per_viewer_percent\": %.4f, "
      "\"connections_row\": %s, \"connections_idle\": %s, \"new_added\": %s, \"new\": %s, \"cancelled\": %s, "
      "\"cancel\": %s, \"lp_idle\": %s, \"lp_first\": [%s, %s], \"restart\": \"%s\", \"lp_restart\": [%s, %s], "
      "\"lp_printer\": \"%s\", \"change_bound_s\": %.0f}\n",
      count, viewerUsers.empty() ? "self" : "users", crowd.Started(), jobs, alonePercent, firstListed.size(),
      Median(firstListed), Max(firstListed), settleSeconds, idleSpan, idlePercent, perViewer,
      Json(rowConnections).c_str(), Json(idleConnections).c_str(), id != 0 ? "true" : "false",
      Json(shown, crowd.Started(), bound).c_str(), cancelled ? "true" : "false",
      Json(gone, crowd.Started(), bound).c_str(), Json(lpIdle).c_str(), Json(lpFirst).c_str(),
      Json(lpFirstAgain).c_str(), restartOutcome.c_str(), Json(lpRestart).c_str(), Json(lpRestartAgain).c_str(),
      lpPrinter.c_str(), bound);
  return 0;
}
