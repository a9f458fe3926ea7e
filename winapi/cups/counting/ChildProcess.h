// Running a program as a confined child process: its own session and process group, resource limits, a
// wall-clock limit, a minimal environment, no inherited descriptors but those handed to it, a bounded
// standard output and error, and, when this program runs as root, an unprivileged account. The page counter
// starts its sandbox (bubblewrap) this way.
#pragma once

#include <sys/resource.h>
#include <sys/types.h>

#include "Limits.h"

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

// The defaults are the page count's (Limits.h), written once.
struct ChildLimits {
  std::chrono::milliseconds wallTime = limits::kCountWallTime;  // the whole process group is killed after this
  rlim_t cpuSeconds = limits::kCountCpuSeconds;                 // per process of the tree (RLIMIT_CPU)
  rlim_t memoryBytes = limits::kCountMemoryBytes;               // address space per process (RLIMIT_AS)
  rlim_t fileBytes = limits::kCountFileBytes;                   // the largest file a process may write (RLIMIT_FSIZE)
  rlim_t openFiles = limits::kCountOpenFiles;                   // descriptors per process (RLIMIT_NOFILE)
  std::size_t mostOutputBytes = limits::kCountMostOutputBytes;  // standard output beyond this fails the run
  std::size_t errorTailBytes = limits::kCountErrorTailBytes;    // the last bytes of standard error kept
};

// The number the first of ChildCommand::passedDescriptors has in the child; the others follow in order.
constexpr int kFirstPassedDescriptor = 4;

struct ChildCommand {
  std::string program;                   // an absolute path; executed directly, never through a shell
  std::vector<std::string> arguments;    // argv[1] onwards
  std::vector<std::string> environment;  // the whole environment, "NAME=value"
  std::string workingFolder;
  std::optional<ChildAccount> account;  // required when this program runs as root; ignored otherwise
  // Descriptors the child keeps, as kFirstPassedDescriptor, kFirstPassedDescriptor + 1, ...; every other
  // one is closed.
  std::vector<int> passedDescriptors;
  bool collectErrors = false;  // keep the tail of its standard error (else /dev/null)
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
  std::string output;     // what it wrote on its standard output, at most mostOutputBytes
  std::string errorTail;  // the last errorTailBytes it wrote on its standard error, when collected

  bool Succeeded() const { return ending == Ending::kExited && exitStatus == 0; }
};

// Runs the command confined by limits and waits for it. Its standard input is /dev/null, its standard
// output is collected, its standard error too when asked (else /dev/null). It leads a new session, so it
// has no terminal to reach. When it ends, anything left of its process group is killed, so no
// grandchild outlives the run. Blocks the calling thread for at most about limits.wallTime, or until *stop
// turns true (looked at every kStopCheckMilliseconds); never throws. Safe to call from any thread of a
// multithreaded program: everything the child needs is prepared before the fork, and the child makes only
// async-signal-safe calls before exec.
ChildOutcome RunConfinedChild(const ChildCommand& command, const ChildLimits& limits,
                              const std::atomic<bool>* stop = nullptr);

// How soon a running child notices that the caller asked it to stop.
constexpr int kStopCheckMilliseconds = 50;

}  // namespace cupslayer
