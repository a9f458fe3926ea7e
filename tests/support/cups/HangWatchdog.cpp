// Printing where a hung test's threads wait, then ending it.
#include "HangWatchdog.h"

#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>

namespace {

// Below ctest's --timeout of 300 s, above the slowest test's 90 s under a sanitizer.
constexpr auto kBound = std::chrono::seconds(240);

void PrintKernelStacks() {
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    for (const char* part : {"comm", "wchan", "syscall", "stack"}) {
      std::ifstream file(task.path() / part);
      if (file) std::cerr << task.path().filename().string() << " " << part << ": " << file.rdbuf() << "\n";
    }
  }
}

// The pid is taken before the fork, as the child must name its parent to gdb.
void PrintStacksAndAbort() {
  std::cerr << "\nthe test has run for " << kBound.count() << " s and is ended; its threads:\n" << std::flush;
  const std::string pid = std::to_string(getpid());
  // Where Yama restricts ptrace, a child may not attach to its parent unless the parent allows it.
  prctl(PR_SET_PTRACER, PR_SET_PTRACER_ANY);
  const pid_t debugger = fork();
  if (debugger == 0) {
    dup2(STDERR_FILENO, STDOUT_FILENO);
    execlp("gdb", "gdb", "-p", pid.c_str(), "-batch", "-nx", "-ex", "thread apply all bt", static_cast<char*>(nullptr));
    // Reached only when gdb could not be run; the nonzero status sends the parent to
    // PrintKernelStacks.
    _exit(127);
  }
  int status = 0;
  if (debugger < 0 || waitpid(debugger, &status, 0) != debugger || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    PrintKernelStacks();
  }
  std::abort();
}

}  // namespace

// The static initialiser runs once, so several servers in one program share one watchdog, counting
// from the first call. Detaching lets the thread object go while the thread sleeps on.
void ArmHangWatchdog() {
  static const bool armed = [] {
    std::thread([] {
      std::this_thread::sleep_for(kBound);
      PrintStacksAndAbort();
    }).detach();
    return true;
  }();
  (void)armed;
}
