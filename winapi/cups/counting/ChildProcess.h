// Running a program as a confined child process: its own process group, resource limits, a wall-clock
// limit, a minimal environment, no inherited descriptors, a bounded standard output, and, when this program
// runs as root, an unprivileged account. Used to count the pages of documents that may be hostile.
#pragma once

#include <sys/resource.h>
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace cupslayer {

// The account a confined child runs as when this program runs as root.
struct ChildAccount {
  uid_t uid = 0;
  gid_t gid = 0;
};

// The unprivileged account children of a root program run as: nobody, in nogroup (else nobody's own
// group); std::nullopt when the system has no such account.
std::optional<ChildAccount> LookUpUnprivilegedAccount();

struct ChildLimits {
  std::chrono::milliseconds wallTime{30000};  // the whole process group is killed after this
  rlim_t cpuSeconds = 20;                     // per process of the tree (RLIMIT_CPU)
  rlim_t memoryBytes = rlim_t{1} << 30;       // address space per process (RLIMIT_AS)
  rlim_t fileBytes = rlim_t{512} << 20;       // the largest file a process may write (RLIMIT_FSIZE)
  rlim_t openFiles = 64;                      // descriptors per process (RLIMIT_NOFILE)
  std::size_t mostOutputBytes = 256;          // standard output beyond this fails the run
};

struct ChildCommand {
  std::string program;                   // an absolute path; executed directly, never through a shell
  std::vector<std::string> arguments;    // argv[1] onwards
  std::vector<std::string> environment;  // the whole environment, "NAME=value"
  std::string workingFolder;
  std::optional<ChildAccount> account;  // required when this program runs as root; ignored otherwise
};

struct ChildOutcome {
  enum class Ending {
    kNotStarted,     // the command could not be prepared or forked, or root without an account to drop to
    kExited,         // exited on its own; exitStatus holds its status
    kSignalled,      // killed by a signal (a limit it broke, a crash); signal holds it
    kOverWallTime,   // still running at the wall-clock limit, killed with its process group
    kTooMuchOutput,  // wrote more than mostOutputBytes, killed with its process group
    kStopped         // the caller asked it to stop; killed with its process group
  };
  Ending ending = Ending::kNotStarted;
  int exitStatus = -1;
  int signal = 0;
  std::string output;  // what it wrote on its standard output, at most mostOutputBytes

  bool Succeeded() const { return ending == Ending::kExited && exitStatus == 0; }
};

// Runs the command confined by limits and waits for it. Its standard input and error are /dev/null; its
// standard output is collected. When it ends, anything left of its process group is killed, so no
// grandchild outlives the run. Blocks the calling thread for at most about limits.wallTime, or until *stop
// turns true (looked at every kStopCheckMilliseconds); never throws. Safe to call from any thread of a
// multithreaded program: everything the child needs is prepared before the fork, and the child makes only
// async-signal-safe calls before exec.
ChildOutcome RunConfinedChild(const ChildCommand& command, const ChildLimits& limits,
                              const std::atomic<bool>* stop = nullptr);

// How soon a running child notices that the caller asked it to stop.
constexpr int kStopCheckMilliseconds = 50;

}  // namespace cupslayer
