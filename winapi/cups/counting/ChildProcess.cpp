// Forking and confining a child process, watching it against a wall clock and reaping it with its group.
#include "ChildProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <exception>

namespace cupslayer {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kExitPollMilliseconds = static_cast<int>(limits::kCountExitPoll.count());
constexpr int kStopCheckMilliseconds = static_cast<int>(limits::kCountStopCheck.count());

using Resource = decltype(RLIMIT_CPU);

struct Limit {
  Resource resource;
  rlimit value;
};

// Everything the child does between fork and exec, prepared before the fork: the child of a multithreaded
// process may only make async-signal-safe calls, so no allocation, no locks, no lookups.
struct Prepared {
  std::vector<char*> argv;
  std::vector<char*> envp;
  const char* program = nullptr;
  // The child's descriptors by number: standard input, output and error, the program, then the passed ones.
  std::vector<int> placed;
  std::vector<Limit> limits;
  int mostDescriptors = 1024;
  bool dropPrivileges = false;
  ChildAccount account;
  pid_t parent = 0;
};

std::vector<char*> PointersInto(std::vector<std::string>& strings) {
  std::vector<char*> pointers;
  pointers.reserve(strings.size() + 1);
  for (std::string& text : strings) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

[[noreturn]] void ChildFails() { _exit(127); }

void CloseDescriptorsFrom(int first, int mostDescriptors) {
#ifdef SYS_close_range
  if (syscall(SYS_close_range, static_cast<unsigned>(first), ~0U, 0U) == 0) return;
#endif
  for (int fd = first; fd < mostDescriptors; ++fd) ::close(fd);
}

bool DropToAccount(const ChildAccount& account) {
  // Raw system calls: they change only this (the only) thread, and are async-signal-safe. setgroups first,
  // while still allowed to.
  const gid_t groups[] = {account.gid};
  if (syscall(SYS_setgroups, 1, groups) != 0) return false;
  if (syscall(SYS_setresgid, account.gid, account.gid, account.gid) != 0) return false;
  if (syscall(SYS_setresuid, account.uid, account.uid, account.uid) != 0) return false;
  return getuid() == account.uid && geteuid() == account.uid && getgid() == account.gid && getegid() == account.gid &&
         syscall(SYS_setresuid, 0, 0, 0) != 0;
}

// Places the descriptors at their numbers, each first copied above all of them so that placing one cannot
// overwrite another, and closes everything else.
constexpr std::size_t kMostPlaced = 24;
constexpr int kProgramDescriptor = STDERR_FILENO + 1;
static_assert(kProgramDescriptor + 1 == kFirstPassedDescriptor, "the passed descriptors follow the program's");

void PlaceDescriptors(const Prepared& p) {
  const int count = static_cast<int>(p.placed.size());
  if (p.placed.size() > kMostPlaced) ChildFails();
  int moved[kMostPlaced];
  for (int i = 0; i < count; ++i) {
    if ((moved[i] = fcntl(p.placed[i], F_DUPFD, count)) < 0) ChildFails();
  }
  for (int i = 0; i < count; ++i) {
    if (dup2(moved[i], i) < 0) ChildFails();  // open across exec, but for the program's own
  }
  if (fcntl(kProgramDescriptor, F_SETFD, FD_CLOEXEC) != 0) ChildFails();
  CloseDescriptorsFrom(count, p.mostDescriptors);
}

[[noreturn]] void RunChild(const Prepared& p) {
  // A session of its own: its own process group, which is killed as a whole, and no controlling terminal
  // through which a document could type into the user's.
  if (setsid() < 0) ChildFails();
  PlaceDescriptors(p);

  // Ignored signals and the signal mask survive exec; the child starts from the defaults.
  struct sigaction defaults {};
  defaults.sa_handler = SIG_DFL;
  for (int signal = 1; signal < NSIG; ++signal) {
    if (signal != SIGKILL && signal != SIGSTOP) sigaction(signal, &defaults, nullptr);
  }
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);

  for (const Limit& limit : p.limits) {
    if (setrlimit(limit.resource, &limit.value) != 0) ChildFails();
  }
  if (chdir("/") != 0) ChildFails();
  if (p.dropPrivileges && !DropToAccount(p.account)) ChildFails();
  if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) ChildFails();
  // Set after the drop: changing credentials clears it. The check after it closes the race with a parent
  // that died before it was set.
  prctl(PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0);
  if (getppid() != p.parent) ChildFails();
  // Executed through a descriptor opened before the privileges were dropped: the same file that was looked
  // up, even where the unprivileged account could not walk the path to it.
  syscall(SYS_execveat, kProgramDescriptor, "", p.argv.data(), p.envp.data(), AT_EMPTY_PATH);
  ChildFails();
}

int MillisecondsUntil(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  if (left <= 0) return 0;
  return static_cast<int>(std::min<long long>(left, INT_MAX));
}

bool HasExited(pid_t pid) {
  siginfo_t info{};
  // WNOWAIT leaves it a zombie: its process group id cannot be reused until it is reaped, so the group
  // kill that follows cannot hit a stranger.
  if (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) return errno == ECHILD;
  return info.si_pid == pid;
}

enum class ReadResult { kMore, kEnd, kTooMuch };

// Reads what is there on fd into text, at most most bytes: standard output fails beyond them (kTooMuch);
// of standard error (tail) only the last most bytes are kept, since only its end says why a run failed.
// Appended within the room reserved before the fork, so this never allocates.
ReadResult ReadAvailable(int fd, std::string& text, std::size_t most, bool tail) {
  char chunk[512];
  for (;;) {
    const ssize_t got = ::read(fd, chunk, sizeof(chunk));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return got < 0 && errno == EAGAIN ? ReadResult::kMore : ReadResult::kEnd;
    const std::size_t size = static_cast<std::size_t>(got);
    if (text.size() + size > most && !tail) return ReadResult::kTooMuch;
    if (size >= most) {
      text.assign(chunk + size - most, most);
    } else {
      if (text.size() + size > most) text.erase(0, text.size() + size - most);
      text.append(chunk, size);
    }
  }
}

ChildOutcome::Ending Watch(pid_t pid, int outputRead, int errorRead, const ChildLimits& limits,
                           const std::atomic<bool>* stop, std::string& output, std::string& errorTail) {
  const Clock::time_point deadline = Clock::now() + limits.wallTime;
  const Descriptor exitWatch(static_cast<int>(syscall(SYS_pidfd_open, pid, 0)));
  bool outputOpen = true;
  bool errorOpen = true;
  while (!HasExited(pid)) {
    if (stop != nullptr && stop->load()) return ChildOutcome::Ending::kStopped;
    const int left = MillisecondsUntil(deadline);
    if (left == 0) return ChildOutcome::Ending::kOverWallTime;
    pollfd watched[3] = {{outputOpen ? outputRead : -1, POLLIN, 0},
                         {errorOpen ? errorRead : -1, POLLIN, 0},
                         {exitWatch.Get(), POLLIN, 0}};
    // Without a process descriptor to wait on (an old kernel), its end is looked for this often.
    int wait = exitWatch.Valid() ? left : std::min(left, kExitPollMilliseconds);
    if (stop != nullptr) wait = std::min(wait, kStopCheckMilliseconds);
    if (poll(watched, 3, wait) < 0 && errno != EINTR) return ChildOutcome::Ending::kNotStarted;
    if (watched[0].revents != 0) {
      const ReadResult read = ReadAvailable(outputRead, output, limits.mostOutputBytes, false);
      if (read == ReadResult::kTooMuch) return ChildOutcome::Ending::kTooMuchOutput;
      outputOpen = read == ReadResult::kMore;
    }
    if (watched[1].revents != 0) {
      errorOpen = ReadAvailable(errorRead, errorTail, limits.errorTailBytes, true) == ReadResult::kMore;
    }
  }
  // What it wrote just before it ended is still in the pipes.
  ReadAvailable(errorRead, errorTail, limits.errorTailBytes, true);
  if (ReadAvailable(outputRead, output, limits.mostOutputBytes, false) == ReadResult::kTooMuch) {
    return ChildOutcome::Ending::kTooMuchOutput;
  }
  return ChildOutcome::Ending::kExited;
}

ChildOutcome Run(const ChildCommand& command, const ChildLimits& limits, const std::atomic<bool>* stop) {
  ChildOutcome outcome;
  const bool asRoot = geteuid() == 0;
  if (command.program.empty() || command.program.front() != '/') return outcome;
  if (asRoot && (!command.account || command.account->uid == 0)) return outcome;

  std::vector<std::string> argvText;
  argvText.push_back(command.program);
  argvText.insert(argvText.end(), command.arguments.begin(), command.arguments.end());
  std::vector<std::string> envText = command.environment;

  Prepared p;
  p.argv = PointersInto(argvText);
  p.envp = PointersInto(envText);
  p.program = command.program.c_str();
  const auto value = [](long long bytes) { return static_cast<rlim_t>(bytes); };
  // The processor limit's hard value lies above the soft one, so the kernel's first word is SIGXCPU.
  const rlim_t cpuHard = value(limits.cpuSeconds + (limits::kCountCpuHardSeconds - limits::kCountCpuSeconds));
  p.limits = {
      {RLIMIT_CPU, {value(limits.cpuSeconds), cpuHard}},
      {RLIMIT_AS, {value(limits.memoryBytes), value(limits.memoryBytes)}},
      {RLIMIT_FSIZE, {value(limits.fileBytes), value(limits.fileBytes)}},
      {RLIMIT_NOFILE, {value(limits.openFiles), value(limits.openFiles)}},
      {RLIMIT_CORE, {0, 0}},
  };
  rlimit descriptors{};
  if (getrlimit(RLIMIT_NOFILE, &descriptors) == 0 && descriptors.rlim_cur != RLIM_INFINITY) {
    p.mostDescriptors = static_cast<int>(std::min<rlim_t>(descriptors.rlim_cur, INT_MAX));
  }
  p.dropPrivileges = asRoot;
  if (command.account) p.account = *command.account;
  p.parent = getpid();
  // Reading after the fork must not allocate: an exception there would leave the child unreaped.
  outcome.output.reserve(limits.mostOutputBytes);
  outcome.errorTail.reserve(limits.errorTailBytes + 1);

  const Descriptor programFile(::open(p.program, O_PATH | O_CLOEXEC));
  const Descriptor devNull(::open("/dev/null", O_RDWR | O_CLOEXEC));
  int output[2] = {-1, -1};
  int errors[2] = {-1, -1};
  const bool piped = pipe2(output, O_CLOEXEC | O_NONBLOCK) == 0 && pipe2(errors, O_CLOEXEC | O_NONBLOCK) == 0;
  const Descriptor outputRead(output[0]);
  Descriptor outputWrite(output[1]);
  const Descriptor errorRead(errors[0]);
  Descriptor errorWrite(errors[1]);
  // The child's writing ends block as usual.
  if (!programFile.Valid() || !devNull.Valid() || !piped || fcntl(outputWrite.Get(), F_SETFL, 0) != 0 ||
      fcntl(errorWrite.Get(), F_SETFL, 0) != 0) {
    return outcome;
  }
  p.placed = {devNull.Get(), outputWrite.Get(), errorWrite.Get(), programFile.Get()};
  p.placed.insert(p.placed.end(), command.passedDescriptors.begin(), command.passedDescriptors.end());

  const pid_t pid = fork();
  if (pid < 0) return outcome;
  if (pid == 0) RunChild(p);

  outputWrite.Close();
  errorWrite.Close();
  // The child makes its own session (and group) at once; a group kill before it did finds nothing, and the
  // child itself is killed by its process id below.
  outcome.ending = Watch(pid, outputRead.Get(), errorRead.Get(), limits, stop, outcome.output, outcome.errorTail);

  // The whole tree goes: the child itself when it overran, and whatever it left running in its group (a
  // sandbox's processes die with its PID namespace, whose first process is in the group).
  kill(-pid, SIGKILL);
  if (outcome.ending != ChildOutcome::Ending::kExited) kill(pid, SIGKILL);
  int status = 0;
  pid_t reaped;
  do {
    reaped = waitpid(pid, &status, 0);
  } while (reaped < 0 && errno == EINTR);
  if (outcome.ending != ChildOutcome::Ending::kExited) return outcome;
  if (reaped != pid) {
    outcome.ending = ChildOutcome::Ending::kNotStarted;
  } else if (WIFEXITED(status)) {
    outcome.exitStatus = WEXITSTATUS(status);
  } else {
    outcome.ending = ChildOutcome::Ending::kSignalled;
    outcome.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  }
  return outcome;
}

}  // namespace

MemoryFile::MemoryFile() : m_fd(memfd_create("printqueue-count", MFD_CLOEXEC)) {}

MemoryFile::MemoryFile(std::string_view data) : MemoryFile() {
  if (!Append(data.data(), data.size())) m_fd.Close();
}

bool MemoryFile::Append(const char* data, std::size_t size) {
  while (m_fd.Valid() && size > 0) {
    const ssize_t written = write(m_fd.Get(), data, size);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    data += written;
    size -= static_cast<std::size_t>(written);
  }
  return m_fd.Valid();
}

long long MemoryFile::Size() const {
  struct stat status {};
  return m_fd.Valid() && fstat(m_fd.Get(), &status) == 0 ? static_cast<long long>(status.st_size) : 0;
}

void Descriptor::Close() {
  if (m_fd >= 0) ::close(m_fd);
  m_fd = -1;
}

ChildOutcome RunConfinedChild(const ChildCommand& command, const ChildLimits& limits, const std::atomic<bool>* stop) {
  try {
    return Run(command, limits, stop);
  } catch (const std::exception&) {
    return ChildOutcome{};  // out of memory while preparing: nothing was started
  }
}

}  // namespace cupslayer
