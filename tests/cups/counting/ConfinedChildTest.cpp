// The confinement the page count relies on, shown with small shell commands: what the child inherits, the
// limits it runs under, the account it runs as, and that nothing of its
// process tree outlives a run; and which job options reach the print filters.
#include "ChildProcess.h"
#include "LayoutOptions.h"
#include "SandboxedCount.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using cupslayer::ChildCommand;
using cupslayer::ChildLimits;
using cupslayer::ChildOutcome;
using cupslayer::RunConfinedChild;

// An account no one has, for the child of root.
const cupslayer::ChildAccount kStranger{cupslayer::counting::kFirstCountAccount + 4242,
                                        cupslayer::counting::kFirstCountAccount + 4242};

// The environment holds nothing but PATH, which the scripts need to find ls, ps, id and sleep. The
// account matters when the tests run as root, where a child without one is not started.
ChildCommand Shell(const std::string& script) {
  ChildCommand command;
  command.program = "/bin/sh";
  command.arguments = {"-c", script};
  command.environment = {"PATH=/usr/bin:/bin"};
  command.account = kStranger;
  return command;
}

TEST(ConfinedChild, InheritsNoDescriptorsNoEnvironmentAndTheLimitsItWasGiven) {
  const int leaked = open("/dev/null", O_RDONLY);  // no O_CLOEXEC: only the child's own closing stops it
  ASSERT_GE(leaked, 0);
  // The script prints ${PQV_PARENT_ONLY-unset}, so the word "unset" in the output proves that the
  // variable did not reach the child.
  setenv("PQV_PARENT_ONLY", "secret", 1);
  ChildLimits limits;
  limits.cpuSeconds = 7;
  limits.memoryBytes = 768LL << 20;
  limits.fileBytes = 5LL << 20;
  limits.openFiles = 40;
  // ls lists the shell's descriptors while the shell holds nothing but what it inherited.
  const ChildOutcome outcome = RunConfinedChild(
      Shell("ls /proc/$$/fd; echo ${PQV_PARENT_ONLY-unset}; pwd; ulimit -t; ulimit -H -t; ulimit -v; ulimit -f; "
            "ulimit -c; ulimit -n; test "
            "\"$(ps -o pgid= -p $$)\" -eq $$ && echo leads its own process group"),
      limits);
  close(leaked);
  unsetenv("PQV_PARENT_ONLY");
  ASSERT_TRUE(outcome.Succeeded()) << outcome.output;
  // The lines follow the script's order: descriptors 0 to 2, the variable, the working directory,
  // then the limits. The hard CPU limit keeps the same distance above the soft one as the count's
  // own two constants. 768 MiB reads as 786432 KiB and 5 MiB as 10240 blocks. The 0 for core files
  // appears though the test sets no such limit.
  EXPECT_EQ(outcome.output,
            "0\n1\n2\nunset\n/\n7\n" +
                std::to_string(7 + cupslayer::limits::kCountCpuHardSeconds - cupslayer::limits::kCountCpuSeconds) +
                "\n" + std::to_string(768 * 1024) + "\n" +  // KiB
                std::to_string(5 * 1024 * 2) + "\n" +       // blocks of 512 bytes
                "0\n40\nleads its own process group\n");
}

TEST(ConfinedChild, RunsAsTheUnprivilegedAccountWhenTheProgramIsRoot) {
  const ChildOutcome outcome = RunConfinedChild(Shell("id -u; id -G; touch /root/pqv-was-here"), ChildLimits{});
  // Only kExited is asked for, not success: touch is the script's last command, and its expected
  // failure becomes the shell's exit status.
  ASSERT_EQ(outcome.ending, ChildOutcome::Ending::kExited) << outcome.output;
  if (geteuid() != 0) {
    // Without root the child keeps the caller's own uid. Only the first line is compared, since id
    // -G may list several groups for an ordinary user.
    EXPECT_EQ(outcome.output.substr(0, outcome.output.find('\n')), std::to_string(getuid()));
    return;
  }
  const std::string id = std::to_string(kStranger.uid);
  EXPECT_EQ(outcome.output, id + "\n" + id + "\n") << "no supplementary groups of root's either";
  EXPECT_NE(outcome.exitStatus, 0) << "outside the sandbox the account has no more rights than any stranger";
  EXPECT_NE(access("/root/pqv-was-here", F_OK), 0);

  ChildCommand asRoot = Shell("id -u");
  // With no account to change to, the run must end before the program starts, rather than go on as
  // root.
  asRoot.account.reset();
  EXPECT_EQ(RunConfinedChild(asRoot, ChildLimits{}).ending, ChildOutcome::Ending::kNotStarted)
      << "a child of root never runs as root";
}

// Polls up to 100 times, 20 ms apart, so a killed process has about two seconds to vanish. A
// missing stat file makes the read fail, which counts as gone. The third word is the state only
// while the process name has no space in it, as with "(sleep)".
bool IsGone(int pid) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string pidText, name, state;
    if (!(stat >> pidText >> name >> state) || state == "Z") return true;  // a zombie waits only for init
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

TEST(ConfinedChild, EndsWithItsWholeProcessGroup) {
  ChildLimits limits;
  limits.wallTime = std::chrono::milliseconds(500);
  struct Case {
    const char* what;
    std::string script;
    ChildOutcome::Ending ending;
  };
  // Both scripts print the background sleep's pid through $!. In the second the shell exits at
  // once, but the sleep still holds its standard output open, so a runner that waited for the end
  // of that output would take 60 seconds.
  const Case cases[] = {
      {"a child that outlives the wall-clock limit", "sleep 60 & echo $!; wait", ChildOutcome::Ending::kOverWallTime},
      {"a child that exits and leaves a grandchild behind", "sleep 60 & echo $!", ChildOutcome::Ending::kExited},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto start = std::chrono::steady_clock::now();
    const ChildOutcome outcome = RunConfinedChild(Shell(c.script), limits);
    // The bound leaves room above the 500 ms wall-clock limit and stays far below the 60 seconds
    // of the sleep.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
    EXPECT_EQ(outcome.ending, c.ending);
    const int grandchild = std::atoi(outcome.output.c_str());
    // atoi gives 0 for empty output, and IsGone(0) would be true because /proc has no entry 0. The
    // assertion stops the test before that could pass for a killed grandchild.
    ASSERT_GT(grandchild, 0) << outcome.output;
    EXPECT_TRUE(IsGone(grandchild));
  }
}

TEST(ConfinedChild, StopsAtTooMuchOutputAndWhenAsked) {
  // yes prints without end, so only the output limit can bring about this ending; what was kept
  // must still fit within that limit.
  const ChildOutcome chatty = RunConfinedChild(Shell("yes"), ChildLimits{});
  EXPECT_EQ(chatty.ending, ChildOutcome::Ending::kTooMuchOutput);
  EXPECT_LE(chatty.output.size(), ChildLimits{}.mostOutputBytes);

  // RunConfinedChild blocks this thread, so a second one raises the flag after 200 ms. The flag is
  // atomic because both threads use it, and it must outlive the run and the asker.
  std::atomic<bool> stop{false};
  std::thread asker([&stop] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    stop = true;
  });
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(RunConfinedChild(Shell("sleep 60"), ChildLimits{}, &stop).ending, ChildOutcome::Ending::kStopped);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  // The join is required before the end of the test: destroying a thread that is still joinable
  // ends the whole program.
  asker.join();

  ChildCommand missing = Shell("");
  missing.program = "/nonexistent/program";
  // Only the lack of success is fixed here; whether a missing program counts as not started or as
  // a failed exit is left open.
  EXPECT_FALSE(RunConfinedChild(missing, ChildLimits{}).Succeeded());
}

TEST(LayoutOptions, KeepsOnlyLayoutOptionsWithSafeValues) {
  using cupslayer::JobOption;
  struct Case {
    const char* what;
    std::vector<JobOption> given;
    std::vector<JobOption> kept;
  };
  // This list serves as both input and expected result, so every name must pass with its value and
  // place unchanged, including the empty value of landscape.
  const std::vector<JobOption> everyLayoutOption = {
      {"media", "iso_a4_210x297mm"},
      {"PageSize", "Letter"},
      {"cpi", "12.5"},
      {"lpi", "8"},
      {"page-left", "36"},
      {"page-right", "36"},
      {"page-top", "72"},
      {"page-bottom", "72"},
      {"wrap", "true"},
      {"columns", "2"},
      {"prettyprint", "true"},
      {"orientation-requested", "4"},
      {"landscape", ""},
      {"fit-to-page", "true"},
  };
  // The page-top literal is split so that the 2 does not become part of the escape \0, and the
  // length 3 keeps the bytes after the NUL. A value may have 64 characters but not 65. In the last
  // row lpi goes from 6 to 8, "bad value" is dropped for its space and leaves the 8 standing, and
  // lpi keeps its first place ahead of cpi.
  const Case cases[] = {
      {"each layout option", everyLayoutOption, everyLayoutOption},
      {"options that change no layout", {{"job-name", "report"}, {"copies", "2"}, {"number-up", "2"}}, {}},
      {"names are matched exactly", {{"Media", "A4"}, {"pagesize", "A4"}, {"lpi ", "8"}, {"", "8"}}, {}},
      {"values a shell or the filters could read as more",
       {{"lpi", "8;rm -rf /"},
        {"cpi", "$(id)"},
        {"media", "A4 -o x=y"},
        {"wrap", "a/b"},
        {"columns", "2\n"},
        {"page-top", std::string("7\0"
                                 "2",
                                 3)},
        {"PageSize", "Letter,A4"}},
       {}},
      {"a value at the longest and beyond",
       {{"media", std::string(64, 'a')}, {"PageSize", std::string(65, 'a')}},
       {{"media", std::string(64, 'a')}}},
      {"a name given twice keeps its last safe value",
       {{"lpi", "6"}, {"cpi", "10"}, {"lpi", "8"}, {"lpi", "bad value"}},
       {{"lpi", "8"}, {"cpi", "10"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(cupslayer::LayoutOptions(c.given), c.kept);
  }
}

}  // namespace
