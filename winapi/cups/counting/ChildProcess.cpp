// Forking and confining a child process, watching it against a wall clock and reaping it with its group.
#include "ChildProcess.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <exception>

namespace cupslayer {
namespace {

using Clock = std::chrono::steady_clock;

// While the child runs and has not written, the parent looks for its end this often when the kernel
// offers no process descriptor to wait on.
constexpr int kExitPollMilliseconds = 10;

// After the child is reaped, how long the parent waits at most for the rest of its process group to die
// (killed processes take a moment to release their memory and files).
constexpr auto kGroupEndWait = std::chrono::milliseconds(1000);
constexpr auto kGroupEndPoll = std::chrono::milliseconds(5);

class Descriptor {
 public:
  Descriptor() = default;
  explicit Descriptor(int fd) : m_fd(fd) {}
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() { Close(); }
  int Get() const { return m_fd; }
  bool Valid() const { return m_fd >= 0; }
  void Close() {
    if (m_fd >= 0) ::close(m_fd);
    m_fd = -1;
  }
  void Reset(int fd) {
    Close();
    m_fd = fd;
  }

 private:
  int m_fd = -1;
};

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
  int programFile = -1;
  const char* folder = nullptr;
  std::vector<Limit> limits;
  int devNull = -1;
  int outputWrite = -1;
  int errorWrite = -1;  // standard error: a pipe to collect it, else /dev/null
  std::vector<int> passed;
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

// The program's descriptor and the passed ones, first copied above every number they are to take (and
// above the standard ones, which are placed in between), so that placing one cannot overwrite another.
struct Moved {
  static constexpr std::size_t kMostPassed = 16;
  int program = -1;
  int passed[kMostPassed] = {};
  int above = 0;
};

Moved MoveAbove(const Prepared& p) {
  Moved moved;
  if (p.passed.size() > Moved::kMostPassed) ChildFails();
  moved.above = kFirstPassedDescriptor + static_cast<int>(p.passed.size());
  moved.program = fcntl(p.programFile, F_DUPFD, moved.above);
  if (moved.program < 0) ChildFails();
  for (std::size_t i = 0; i < p.passed.size(); ++i) {
    moved.passed[i] = fcntl(p.passed[i], F_DUPFD, moved.above);
    if (moved.passed[i] < 0) ChildFails();
  }
  return moved;
}

// Places them at their numbers and closes everything above.
void PlaceDescriptors(const Prepared& p, const Moved& moved, int programDescriptor) {
  if (dup2(moved.program, programDescriptor) < 0 || fcntl(programDescriptor, F_SETFD, FD_CLOEXEC) != 0) ChildFails();
  for (std::size_t i = 0; i < p.passed.size(); ++i) {
    // dup2 leaves the copy open across exec.
    if (dup2(moved.passed[i], kFirstPassedDescriptor + static_cast<int>(i)) < 0) ChildFails();
  }
  CloseDescriptorsFrom(moved.above, p.mostDescriptors);
}

[[noreturn]] void RunChild(const Prepared& p) {
  // A session of its own: its own process group, which is killed as a whole, and no controlling terminal
  // through which a document could type into the user's.
  if (setsid() < 0) ChildFails();
  const Moved moved = MoveAbove(p);
  if (dup2(p.devNull, STDIN_FILENO) < 0 || dup2(p.outputWrite, STDOUT_FILENO) < 0 ||
      dup2(p.errorWrite, STDERR_FILENO) < 0) {
    ChildFails();
  }
  // The program is executed through a descriptor opened before the privileges were dropped: the same file
  // that was looked up, even where the unprivileged account could not walk the path to it.
  constexpr int kProgramDescriptor = STDERR_FILENO + 1;
  static_assert(kProgramDescriptor < kFirstPassedDescriptor, "the program's descriptor comes before the passed");
  PlaceDescriptors(p, moved, kProgramDescriptor);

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
  if (chdir(p.folder) != 0) ChildFails();
  if (p.dropPrivileges && !DropToAccount(p.account)) ChildFails();
  if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) ChildFails();
  // Set after the drop: changing credentials clears it. The check after it closes the race with a parent
  // that died before it was set.
  prctl(PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0);
  if (getppid() != p.parent) ChildFails();
  syscall(SYS_execveat, kProgramDescriptor, "", p.argv.data(), p.envp.data(), AT_EMPTY_PATH);
  execve(p.program, p.argv.data(), p.envp.data());  // kernels without execveat
  ChildFails();
}

// A descriptor numbered 3 or above, so that placing the child's standard descriptors cannot overwrite it
// (a program started with its own standard descriptors closed hands out 0, 1 and 2 first).
int AboveStandardDescriptors(int fd) {
  if (fd < 0 || fd > STDERR_FILENO) return fd;
  const int moved = fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
  ::close(fd);
  return moved;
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

// Whether a process of the group is still alive: a member killed a moment ago may still be releasing its
// memory and files. Zombies do not count; their reaper (init, or a subreaper that may never reap them) is
// not this program.
bool GroupHasLiveMember(pid_t group) {
  DIR* processes = opendir("/proc");
  if (processes == nullptr) return false;
  bool live = false;
  while (const dirent* entry = readdir(processes)) {
    if (entry->d_name[0] < '1' || entry->d_name[0] > '9') continue;
    char path[sizeof("/proc//stat") + sizeof(entry->d_name)];
    std::snprintf(path, sizeof(path), "/proc/%s/stat", entry->d_name);
    FILE* stat = std::fopen(path, "re");
    if (stat == nullptr) continue;
    char line[1024];
    const bool read = std::fgets(line, sizeof(line), stat) != nullptr;
    std::fclose(stat);
    // "pid (name) state ppid pgrp ...": the name may hold anything, so the fields after it are found from
    // its last parenthesis.
    const char* afterName = read ? std::strrchr(line, ')') : nullptr;
    char state = 0;
    int ppid = 0;
    int pgrp = 0;
    if (afterName != nullptr && std::sscanf(afterName + 1, " %c %d %d", &state, &ppid, &pgrp) == 3 && pgrp == group &&
        state != 'Z' && state != 'X') {
      live = true;
      break;
    }
  }
  closedir(processes);
  return live;
}

// Kills what is left of the group until nothing of it runs. A group id stays taken while any member is
// alive or unreaped, so the group cannot belong to anyone else yet.
void AwaitEndOfGroup(pid_t group) {
  const Clock::time_point giveUp = Clock::now() + kGroupEndWait;
  while (kill(-group, SIGKILL) == 0 && GroupHasLiveMember(group) && Clock::now() < giveUp) {
    const timespec pause{0, std::chrono::nanoseconds(kGroupEndPoll).count()};
    nanosleep(&pause, nullptr);
  }
}

enum class ReadResult { kMore, kEnd, kTooMuch };

ReadResult ReadAvailable(int fd, std::string& output, std::size_t most) {
  char chunk[512];
  for (;;) {
    const ssize_t got = ::read(fd, chunk, sizeof(chunk));
    if (got == 0) return ReadResult::kEnd;
    if (got < 0) return (errno == EINTR || errno == EAGAIN) ? ReadResult::kMore : ReadResult::kEnd;
    if (output.size() + static_cast<std::size_t>(got) > most) return ReadResult::kTooMuch;
    output.append(chunk, static_cast<std::size_t>(got));
  }
}

// Keeps the last most bytes of what arrives on fd (standard error: only its end says why a run failed).
void ReadTail(int fd, std::string& tail, std::size_t most, bool& open) {
  char chunk[512];
  for (;;) {
    const ssize_t got = ::read(fd, chunk, sizeof(chunk));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      if (got == 0 || errno != EAGAIN) open = false;
      return;
    }
    // Appended within the room reserved before the fork, so this never allocates.
    const std::size_t size = static_cast<std::size_t>(got);
    if (size >= most) {
      tail.assign(chunk + size - most, most);
    } else {
      if (tail.size() + size > most) tail.erase(0, tail.size() + size - most);
      tail.append(chunk, size);
    }
  }
}

ChildOutcome::Ending Watch(pid_t pid, int outputRead, int errorRead, const ChildLimits& limits,
                           const std::atomic<bool>* stop, std::string& output, std::string& errorTail) {
  const Clock::time_point deadline = Clock::now() + limits.wallTime;
  Descriptor exitWatch;
#ifdef SYS_pidfd_open
  exitWatch.Reset(static_cast<int>(syscall(SYS_pidfd_open, pid, 0)));
#endif
  bool outputOpen = true;
  bool errorOpen = errorRead >= 0;
  for (;;) {
    if (HasExited(pid)) break;
    if (stop != nullptr && stop->load()) return ChildOutcome::Ending::kStopped;
    const int left = MillisecondsUntil(deadline);
    if (left == 0) return ChildOutcome::Ending::kOverWallTime;
    pollfd watched[3];
    nfds_t count = 0;
    if (outputOpen) watched[count++] = pollfd{outputRead, POLLIN, 0};
    const nfds_t errorAt = count;
    if (errorOpen) watched[count++] = pollfd{errorRead, POLLIN, 0};
    if (exitWatch.Valid()) watched[count++] = pollfd{exitWatch.Get(), POLLIN, 0};
    int wait = exitWatch.Valid() ? left : std::min(left, kExitPollMilliseconds);
    if (stop != nullptr) wait = std::min(wait, kStopCheckMilliseconds);
    if (poll(watched, count, wait) < 0 && errno != EINTR) return ChildOutcome::Ending::kNotStarted;
    if (outputOpen && watched[0].revents != 0) {
      const ReadResult read = ReadAvailable(outputRead, output, limits.mostOutputBytes);
      if (read == ReadResult::kTooMuch) return ChildOutcome::Ending::kTooMuchOutput;
      if (read == ReadResult::kEnd) outputOpen = false;
    }
    if (errorOpen && watched[errorAt].revents != 0) ReadTail(errorRead, errorTail, limits.errorTailBytes, errorOpen);
  }
  if (errorRead >= 0) ReadTail(errorRead, errorTail, limits.errorTailBytes, errorOpen);
  // What it wrote just before it ended is still in the pipe.
  if (ReadAvailable(outputRead, output, limits.mostOutputBytes) == ReadResult::kTooMuch) {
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
  p.folder = command.workingFolder.c_str();
  p.limits = {
      {RLIMIT_CPU, {limits.cpuSeconds, limits.cpuSeconds}},
      {RLIMIT_AS, {limits.memoryBytes, limits.memoryBytes}},
      {RLIMIT_FSIZE, {limits.fileBytes, limits.fileBytes}},
      {RLIMIT_NOFILE, {limits.openFiles, limits.openFiles}},
      {RLIMIT_CORE, {0, 0}},
  };
  rlimit descriptors{};
  if (getrlimit(RLIMIT_NOFILE, &descriptors) == 0 && descriptors.rlim_cur != RLIM_INFINITY) {
    p.mostDescriptors = static_cast<int>(std::min<rlim_t>(descriptors.rlim_cur, INT_MAX));
  }
  p.dropPrivileges = asRoot;
  if (command.account) p.account = *command.account;
  p.parent = getpid();
  p.passed = command.passedDescriptors;
  // Reading after the fork must not allocate: an exception there would leave the child unreaped.
  outcome.output.reserve(limits.mostOutputBytes);
  outcome.errorTail.reserve(limits.errorTailBytes + 1);

  Descriptor programFile(AboveStandardDescriptors(::open(p.program, O_PATH | O_CLOEXEC)));
  if (!programFile.Valid()) return outcome;
  p.programFile = programFile.Get();
  Descriptor devNull(AboveStandardDescriptors(::open("/dev/null", O_RDWR | O_CLOEXEC)));
  int pipeEnds[2];
  if (!devNull.Valid() || pipe2(pipeEnds, O_CLOEXEC) != 0) return outcome;
  Descriptor outputRead(AboveStandardDescriptors(pipeEnds[0]));
  Descriptor outputWrite(AboveStandardDescriptors(pipeEnds[1]));
  if (!outputRead.Valid() || !outputWrite.Valid() || fcntl(outputRead.Get(), F_SETFL, O_NONBLOCK) != 0) {
    return outcome;
  }
  p.devNull = devNull.Get();
  p.outputWrite = outputWrite.Get();
  p.errorWrite = devNull.Get();
  Descriptor errorRead;
  Descriptor errorWrite;
  if (command.collectErrors) {
    if (pipe2(pipeEnds, O_CLOEXEC) != 0) return outcome;
    errorRead.Reset(AboveStandardDescriptors(pipeEnds[0]));
    errorWrite.Reset(AboveStandardDescriptors(pipeEnds[1]));
    if (!errorRead.Valid() || !errorWrite.Valid() || fcntl(errorRead.Get(), F_SETFL, O_NONBLOCK) != 0) return outcome;
    p.errorWrite = errorWrite.Get();
  }

  const pid_t pid = fork();
  if (pid < 0) return outcome;
  if (pid == 0) RunChild(p);

  outputWrite.Close();
  errorWrite.Close();
  // The child makes its own session (and group) at once; a group kill before it did finds nothing, and the
  // child itself is killed by its process id below.
  outcome.ending = Watch(pid, outputRead.Get(), errorRead.Get(), limits, stop, outcome.output, outcome.errorTail);

  // The whole tree goes: the child itself when it overran, and whatever it left running in its group.
  kill(-pid, SIGKILL);
  if (outcome.ending != ChildOutcome::Ending::kExited) kill(pid, SIGKILL);
  int status = 0;
  pid_t reaped;
  do {
    reaped = waitpid(pid, &status, 0);
  } while (reaped < 0 && errno == EINTR);
  AwaitEndOfGroup(pid);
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

ChildOutcome RunConfinedChild(const ChildCommand& command, const ChildLimits& limits, const std::atomic<bool>* stop) {
  try {
    return Run(command, limits, stop);
  } catch (const std::exception&) {
    return ChildOutcome{};  // out of memory while preparing: nothing was started
  }
}

}  // namespace cupslayer
