// Running a program as a confined child process: its own session and process group, resource limits, a
// wall-clock limit, a minimal environment, no inherited descriptors but those handed to it, a bounded
// standard output and error, and, when this program runs as root, an unprivileged account. The page
// counter starts its sandbox (bubblewrap) this way.
#pragma once

#include <sys/types.h>

#include "Limits.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace cupslayer {

// A descriptor closed with its holder.
class Descriptor {
 public:
  Descriptor() = default;
  explicit Descriptor(int fd) : m_fd(fd) {}
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() { Close(); }
  int Get() const { return m_fd; }
  bool Valid() const { return m_fd >= 0; }
  void Close();

 private:
  int m_fd = -1;
};

// A file in memory (memfd), gone with its descriptor: the document and the PPD live only there, so nothing
// of a count lies on a file system another user can fill or reach, and nothing is left behind.
class MemoryFile {
 public:
  MemoryFile();  // a new, empty one; Valid() false when the system gave none
  explicit MemoryFile(std::string_view data);

  bool Valid() const { return m_fd.Valid(); }
  int Get() const { return m_fd.Get(); }
  // Appends data; false when it could not be written.
  bool Append(const char* data, std::size_t size);
  long long Size() const;

 private:
  Descriptor m_fd;
};

// The account a confined child runs as when this program runs as root.
struct ChildAccount {
  uid_t uid = 0;
  gid_t gid = 0;
};

// The defaults are the page count's (Limits.h), written once.
struct ChildLimits {
  std::chrono::milliseconds wallTime = limits::kCountWallTime;  // the whole process group is killed after this
  long cpuSeconds = limits::kCountCpuSeconds;                   // per process (RLIMIT_CPU soft: SIGXCPU)
  long long memoryBytes = limits::kCountMemoryBytes;            // address space per process (RLIMIT_AS)
  long long fileBytes = limits::kCountFileBytes;                // the largest file a process may write (RLIMIT_FSIZE)
  long openFiles = limits::kCountOpenFiles;                     // descriptors per process (RLIMIT_NOFILE)
  std::size_t mostOutputBytes = limits::kCountMostOutputBytes;  // standard output beyond this fails the run
  std::size_t errorTailBytes = limits::kCountErrorTailBytes;    // the last bytes of standard error kept
};

// The number the first of ChildCommand::passedDescriptors has in the child; the others follow in order.
constexpr int kFirstPassedDescriptor = 4;

struct ChildCommand {
  std::string program;                   // an absolute path; executed directly, never through a shell
  std::vector<std::string> arguments;    // argv[1] onwards
  std::vector<std::string> environment;  // the whole environment, "NAME=value"
  std::optional<ChildAccount> account;   // required when this program runs as root; ignored otherwise
  // Descriptors the child keeps, as kFirstPassedDescriptor, kFirstPassedDescriptor + 1, ...; every other
  // one is closed.
  std::vector<int> passedDescriptors;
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
  std::string errorTail;  // the last errorTailBytes it wrote on its standard error

  bool Succeeded() const { return ending == Ending::kExited && exitStatus == 0; }
};

// Runs the command confined by limits in the root folder and waits for it. Its standard input is /dev/null;
// its standard output is collected, and the tail of its standard error. It leads a new session, so it has
// no terminal to reach; when it ends, anything left of its process group is killed.
// Blocks the calling thread for at most about limits.wallTime, or until *stop turns true (looked at every
// limits::kCountStopCheck); never throws. Safe to call from any thread of a multithreaded program:
// everything the child needs is prepared before the fork, and the child makes only async-signal-safe calls
// before exec.
ChildOutcome RunConfinedChild(const ChildCommand& command, const ChildLimits& limits,
                              const std::atomic<bool>* stop = nullptr);

}  // namespace cupslayer
