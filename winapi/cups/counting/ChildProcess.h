// Running a program as a confined child process (its own session, rlimits, a wall clock, only the descriptors
// handed to it, a bounded output; as root an unprivileged account): how the page counter starts bubblewrap.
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
  explicit Descriptor(int fd = -1) : m_fd(fd) {}
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() { Close(); }
  int Get() const { return m_fd; }
  bool Valid() const { return m_fd >= 0; }
  void Close();

 private:
  int m_fd;
};

// A file in memory (memfd): the document and the PPD live only there, so nothing of a count lies on a file
// system another user can fill or reach, and nothing is left behind.
class MemoryFile : public Descriptor {
 public:
  MemoryFile();  // empty; Valid() false when the system gave none
  explicit MemoryFile(std::string_view data);
  bool Append(const char* data, std::size_t size);  // false when it could not be written
  long long Size() const;
};

struct ChildAccount {
  uid_t uid = 0;
  gid_t gid = 0;
};

struct ChildLimits {
  std::chrono::milliseconds wallTime = limits::kCountWallTime;  // then the whole process group is killed
  long cpuSeconds = limits::kCountCpuSeconds;                   // per process (soft: SIGXCPU)
  long long memoryBytes = limits::kCountMemoryBytes;            // address space per process
  long long fileBytes = limits::kCountFileBytes;                // the largest file a process may write
  long openFiles = limits::kCountOpenFiles;                     // descriptors per process
  std::size_t mostOutputBytes = limits::kCountMostOutputBytes;  // more standard output fails the run
  std::size_t errorTailBytes = limits::kCountErrorTailBytes;    // the last bytes of standard error kept
};

constexpr int kFirstPassedDescriptor = 4;  // the child's number of the first passed descriptor; the others follow

struct ChildCommand {
  std::string program;                   // an absolute path, executed directly
  std::vector<std::string> arguments;    // argv[1] onwards
  std::vector<std::string> environment;  // the whole environment, "NAME=value"
  std::optional<ChildAccount> account;   // required when this program runs as root
  std::vector<int> passedDescriptors;    // kept open in the child; every other one is closed
};

struct ChildOutcome {
  enum class Ending {
    kNotStarted,     // could not be prepared or started, or root without an account to drop to
    kExited,         // exitStatus holds its status
    kSignalled,      // signal holds the signal that killed it
    kOverWallTime,   // killed with its process group at the wall-clock limit
    kTooMuchOutput,  // killed with its process group after more than mostOutputBytes
    kStopped         // killed with its process group when the caller asked
  };
  Ending ending = Ending::kNotStarted;
  int exitStatus = -1;
  int signal = 0;
  std::string output;     // its standard output
  std::string errorTail;  // the end of its standard error

  bool Succeeded() const { return ending == Ending::kExited && exitStatus == 0; }
};

// Runs the command confined by limits in the root folder, standard input /dev/null, and kills what is left of
// its process group at its end; blocks at most about limits.wallTime or until *stop; never throws.
ChildOutcome RunConfinedChild(const ChildCommand& command, const ChildLimits& limits,
                              const std::atomic<bool>* stop = nullptr);

}  // namespace cupslayer
