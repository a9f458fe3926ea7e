// Starting a confined child that shares this program's memory until exec, as posix_spawn does (a fork of a
// viewer holding a large queue copies its page tables, then faults on every page it writes), and reaping it.
#include "ChildProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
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
#include <exception>

namespace cupslayer {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kMostPlaced = 24;

// What the child does before exec, prepared before it starts. It runs in this program's memory, so it reads
// only plain values and makes raw system calls: nothing the C library, a sanitizer or another thread keeps
// state for.
struct Prepared {
  char* const* argv = nullptr;
  char* const* envp = nullptr;
  int placed[kMostPlaced] = {};  // the child's descriptors by number: 0, 1, 2, the program, the passed ones
  int count = 0;
  int resources[5] = {RLIMIT_CPU, RLIMIT_AS, RLIMIT_FSIZE, RLIMIT_NOFILE, RLIMIT_CORE};
  rlimit limits[5] = {};
  std::optional<ChildAccount> account;  // dropped to, when this program runs as root
  pid_t parent = 0;
};

constexpr int kProgramDescriptor = STDERR_FILENO + 1;
static_assert(kProgramDescriptor + 1 == kFirstPassedDescriptor, "the passed descriptors follow the program's");

// ThreadSanitizer's hooks for clone would mark this process itself as a fork's child: there it is a fork.
#ifdef __SANITIZE_THREAD__
constexpr int kShareMemory = 0;
#else
constexpr int kShareMemory = CLONE_VM | CLONE_VFORK;
#endif

#define PQV_CHILD_CODE __attribute__((no_sanitize("address", "thread", "undefined")))

PQV_CHILD_CODE [[noreturn]] void ChildFails() {
  for (;;) syscall(SYS_exit_group, 127);
}

PQV_CHILD_CODE void Must(bool done) {
  if (!done) ChildFails();
}

PQV_CHILD_CODE int Child(void* argument) {
  const Prepared& p = *static_cast<const Prepared*>(argument);
  // Its own session and process group: killed as a whole, and no terminal a document could type into.
  Must(syscall(SYS_setsid) >= 0);
  // Each descriptor is first moved above all of them, so that placing one cannot overwrite another.
  const int count = p.count;
  int moved[kMostPlaced];
  for (int i = 0; i < count; ++i)
    Must((moved[i] = static_cast<int>(syscall(SYS_fcntl, p.placed[i], F_DUPFD, count))) >= 0);
  for (int i = 0; i < count; ++i) Must(syscall(SYS_dup3, moved[i], i, 0) == i);
  Must(syscall(SYS_fcntl, kProgramDescriptor, F_SETFD, FD_CLOEXEC) == 0);
  Must(syscall(SYS_close_range, count, ~0U, 0) == 0);
  // Handlers and the signal mask survive exec: the defaults (the kernel's sigaction: handler, flags, mask).
  const unsigned long defaults[4] = {0, 0, 0, 0};
  for (int signal = 1; signal < NSIG; ++signal) syscall(SYS_rt_sigaction, signal, defaults, nullptr, 8);
  Must(syscall(SYS_rt_sigprocmask, SIG_SETMASK, &defaults[3], nullptr, 8) == 0);
  for (int i = 0; i < 5; ++i) Must(syscall(SYS_prlimit64, 0, p.resources[i], &p.limits[i], nullptr) == 0);
  Must(syscall(SYS_chdir, "/") == 0);
  if (p.account) {
    const ChildAccount& account = *p.account;
    const gid_t groups[] = {account.gid};
    Must(syscall(SYS_setgroups, 1, groups) == 0);
    Must(syscall(SYS_setresgid, account.gid, account.gid, account.gid) == 0);
    Must(syscall(SYS_setresuid, account.uid, account.uid, account.uid) == 0);
    Must(syscall(SYS_setresuid, 0, 0, 0) != 0);  // no way back
  }
  Must(syscall(SYS_prctl, PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0);
  // After the drop, which clears it; the check closes the race with a parent that died before.
  syscall(SYS_prctl, PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0);
  Must(syscall(SYS_getppid) == p.parent);
  // The file opened before the drop: the one looked up, even where the account could not walk its path.
  syscall(SYS_execveat, kProgramDescriptor, "", p.argv, p.envp, AT_EMPTY_PATH);
  ChildFails();
}

std::vector<char*> PointersInto(const std::vector<std::string>& strings) {
  std::vector<char*> pointers;
  for (const std::string& text : strings) pointers.push_back(const_cast<char*>(text.c_str()));
  pointers.push_back(nullptr);
  return pointers;
}

// How it ended in info, once it has. WNOWAIT leaves it a zombie, so its group id cannot be reused before the
// group kill that follows.
bool HasExited(pid_t pid, siginfo_t& info) {
  if (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) return errno == ECHILD;
  return info.si_pid == pid;
}

enum class ReadResult { kMore, kEnd, kTooMuch };

// Reads what fd holds into text within the room reserved: more than most bytes of output is too much; of
// the error tail only the last most bytes are kept.
ReadResult ReadAvailable(int fd, std::string& text, std::size_t most, bool tail) {
  char chunk[512];
  for (;;) {
    const ssize_t got = ::read(fd, chunk, sizeof(chunk));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return got < 0 && errno == EAGAIN ? ReadResult::kMore : ReadResult::kEnd;
    const std::size_t size = static_cast<std::size_t>(got), keep = std::min(size, most);
    if (text.size() + size > most && !tail) return ReadResult::kTooMuch;
    if (text.size() + keep > most) text.erase(0, text.size() + keep - most);
    text.append(chunk + size - keep, keep);
  }
}

ChildOutcome::Ending Watch(pid_t pid, int outputRead, int errorRead, const ChildLimits& limits,
                           const std::atomic<bool>* stop, ChildOutcome& outcome, siginfo_t& ended) {
  const Clock::time_point deadline = Clock::now() + limits.wallTime;
  const Descriptor exited(static_cast<int>(syscall(SYS_pidfd_open, pid, 0)));
  bool outputOpen = true;
  bool errorOpen = true;
  while (!HasExited(pid, ended)) {
    if (stop != nullptr && stop->load()) return ChildOutcome::Ending::kStopped;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return ChildOutcome::Ending::kOverWallTime;
    pollfd watched[3] = {
        {outputOpen ? outputRead : -1, POLLIN, 0}, {errorOpen ? errorRead : -1, POLLIN, 0}, {exited.Get(), POLLIN, 0}};
    if (poll(watched, 3, static_cast<int>(std::min(left, limits::kCountStopCheck).count())) < 0 && errno != EINTR)
      return ChildOutcome::Ending::kNotStarted;
    if (watched[0].revents != 0) {
      const ReadResult read = ReadAvailable(outputRead, outcome.output, limits.mostOutputBytes, false);
      if (read == ReadResult::kTooMuch) return ChildOutcome::Ending::kTooMuchOutput;
      outputOpen = read == ReadResult::kMore;
    }
    if (watched[1].revents != 0)
      errorOpen = ReadAvailable(errorRead, outcome.errorTail, limits.errorTailBytes, true) == ReadResult::kMore;
  }
  // What it wrote just before it ended is still in the pipes.
  ReadAvailable(errorRead, outcome.errorTail, limits.errorTailBytes, true);
  if (ReadAvailable(outputRead, outcome.output, limits.mostOutputBytes, false) == ReadResult::kTooMuch)
    return ChildOutcome::Ending::kTooMuchOutput;
  return ChildOutcome::Ending::kExited;
}

}  // namespace

void Descriptor::Close() {
  if (m_fd >= 0) ::close(m_fd);
  m_fd = -1;
}

MemoryFile::MemoryFile() : Descriptor(memfd_create("printqueue-count", MFD_CLOEXEC)) {}

MemoryFile::MemoryFile(std::string_view data) : MemoryFile() {
  if (!Append(data.data(), data.size())) Close();
}

bool MemoryFile::Append(const char* data, std::size_t size) {
  while (Valid() && size > 0) {
    const ssize_t written = write(Get(), data, size);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    data += written;
    size -= static_cast<std::size_t>(written);
  }
  return Valid();
}

long long MemoryFile::Size() const {
  struct stat status {};
  return Valid() && fstat(Get(), &status) == 0 ? static_cast<long long>(status.st_size) : 0;
}

ChildOutcome RunConfinedChild(const ChildCommand& command, const ChildLimits& limits,
                              const std::atomic<bool>* stop) try {
  ChildOutcome outcome;
  const bool asRoot = geteuid() == 0;
  if (command.program.empty() || command.program.front() != '/') return outcome;
  if (asRoot && (!command.account || command.account->uid == 0)) return outcome;

  std::vector<char*> argv = PointersInto(command.arguments);
  argv.insert(argv.begin(), const_cast<char*>(command.program.c_str()));
  const std::vector<char*> envp = PointersInto(command.environment);
  Prepared p;
  p.argv = argv.data();
  p.envp = envp.data();
  const auto both = [](long long value) { return rlimit{static_cast<rlim_t>(value), static_cast<rlim_t>(value)}; };
  // The processor limit's hard value lies above the soft one, so the kernel's first word is SIGXCPU.
  const long cpuHard = limits.cpuSeconds + limits::kCountCpuHardSeconds - limits::kCountCpuSeconds;
  p.limits[0] = {static_cast<rlim_t>(limits.cpuSeconds), static_cast<rlim_t>(cpuHard)};
  p.limits[1] = both(limits.memoryBytes);
  p.limits[2] = both(limits.fileBytes);
  p.limits[3] = both(limits.openFiles);
  p.limits[4] = both(0);
  if (asRoot) p.account = command.account;
  p.parent = getpid();
  // Reading the pipes must not allocate while the child runs: an exception would leave it unreaped.
  outcome.output.reserve(limits.mostOutputBytes);
  outcome.errorTail.reserve(limits.errorTailBytes + 1);

  const Descriptor programFile(::open(command.program.c_str(), O_PATH | O_CLOEXEC));
  const Descriptor devNull(::open("/dev/null", O_RDWR | O_CLOEXEC));
  int output[2] = {-1, -1};
  int errors[2] = {-1, -1};
  const bool piped = pipe2(output, O_CLOEXEC) == 0 && pipe2(errors, O_CLOEXEC) == 0;
  const Descriptor outputRead(output[0]), errorRead(errors[0]);
  Descriptor outputWrite(output[1]), errorWrite(errors[1]);
  // Only the viewer's reading ends are non-blocking; the child's writing ends block as usual.
  if (!programFile.Valid() || !devNull.Valid() || !piped || fcntl(output[0], F_SETFL, O_NONBLOCK) != 0 ||
      fcntl(errors[0], F_SETFL, O_NONBLOCK) != 0)
    return outcome;
  std::vector<int> placed = {devNull.Get(), outputWrite.Get(), errorWrite.Get(), programFile.Get()};
  placed.insert(placed.end(), command.passedDescriptors.begin(), command.passedDescriptors.end());
  if (placed.size() > kMostPlaced) return outcome;
  std::copy(placed.begin(), placed.end(), p.placed);
  p.count = static_cast<int>(placed.size());

  // No handler may run in the child while it shares the memory; this thread waits until it has called exec.
  std::vector<char> stack(1 << 16);
  sigset_t all, before;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &before);
  const pid_t pid = clone(Child, stack.data() + stack.size(), kShareMemory | SIGCHLD, &p);
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  if (pid < 0) return outcome;
  outputWrite.Close();
  errorWrite.Close();
  siginfo_t ended{};
  outcome.ending = Watch(pid, outputRead.Get(), errorRead.Get(), limits, stop, outcome, ended);

  // The whole tree goes: the child when it overran, and whatever it left in its group (a sandbox's
  // processes die with its PID namespace, whose first process is in the group).
  kill(-pid, SIGKILL);
  if (outcome.ending != ChildOutcome::Ending::kExited) kill(pid, SIGKILL);
  while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
  using Ending = ChildOutcome::Ending;
  if (outcome.ending != Ending::kExited) return outcome;
  const bool exited = ended.si_code == CLD_EXITED;
  outcome.ending = ended.si_pid != pid ? Ending::kNotStarted : exited ? Ending::kExited : Ending::kSignalled;
  if (outcome.ending != Ending::kNotStarted) (exited ? outcome.exitStatus : outcome.signal) = ended.si_status;
  return outcome;
} catch (const std::exception&) {
  return ChildOutcome{};  // out of memory while preparing: nothing was started
}

}  // namespace cupslayer
