// The confinement the page count relies on, shown with small shell commands: what the child inherits, the
// limits it runs under, the account it runs as, and that nothing of its process tree outlives a run; the
// count folder's life; and which job options reach the print filters.
#include "ChildProcess.h"
#include "CountFolder.h"
#include "LayoutOptions.h"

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
using cupslayer::CountFolder;
using cupslayer::RunConfinedChild;

// Builds shell commands that work inside a fresh count folder under that folder's account, hands
// them to RunConfinedChild with limits, and checks the ending and the output that come back. The
// scripts print what they see of their own process, so the expected strings describe the child
// from the inside. The folder has to outlive the run, as it is both working folder and HOME. The
// folder's own test uses such a child to leave awkward entries behind, while the layout option
// test starts no process and compares filtered lists.
ChildCommand Shell(const CountFolder& folder, const std::string& script) {
  ChildCommand command;
  command.program = "/bin/sh";
  command.arguments = {"-c", script};
  command.environment = {"PATH=/usr/bin:/bin", "HOME=" + folder.Path()};
  command.workingFolder = folder.Path();
  command.account = folder.Account();
  return command;
}

std::optional<CountFolder> NewFolder() { return CountFolder::Create(); }

TEST(ConfinedChild, InheritsNoDescriptorsNoEnvironmentAndTheLimitsItWasGiven) {
  std::optional<CountFolder> folder = NewFolder();
  ASSERT_TRUE(folder);
  const int leaked = open("/dev/null", O_RDONLY);  // no O_CLOEXEC: only the child's own closing stops it
  ASSERT_GE(leaked, 0);
  // The script's ${PQV_PARENT_ONLY-unset} prints "unset" only if the variable is absent; one
  // passed on with an empty value would print an empty line instead.
  setenv("PQV_PARENT_ONLY", "secret", 1);
  ChildLimits limits;
  limits.cpuSeconds = 7;
  limits.memoryBytes = rlim_t{768} << 20;
  limits.fileBytes = rlim_t{5} << 20;
  limits.openFiles = 40;
  // ls lists the shell's descriptors while the shell holds nothing but what it inherited.
  const ChildOutcome outcome = RunConfinedChild(
      Shell(*folder,
            "ls /proc/$$/fd; echo ${PQV_PARENT_ONLY-unset}; pwd; ulimit -t; ulimit -v; ulimit -f; ulimit -c; "
            "ulimit -n; test \"$(ps -o pgid= -p $$)\" -eq $$ && echo leads its own process group"),
      limits);
  close(leaked);
  unsetenv("PQV_PARENT_ONLY");
  ASSERT_TRUE(outcome.Succeeded()) << outcome.output;
  // The lines follow the script's order: descriptors 0 to 2, the variable, the folder, then CPU
  // seconds, memory (768 * 1024 = 786432), file size (5 * 1024 * 2 = 10240), core size and open
  // files. The core size of 0 is expected although the test sets no such limit. The last line
  // appears only when the shell's process group id equals its own pid.
  EXPECT_EQ(outcome.output, "0\n1\n2\nunset\n" + folder->Path() + "\n7\n" + std::to_string(768 * 1024) + "\n" +  // KiB
                                std::to_string(5 * 1024 * 2) + "\n" +  // blocks of 512 bytes
                                "0\n40\nleads its own process group\n");
}

TEST(ConfinedChild, RunsAsTheUnprivilegedAccountWhenTheProgramIsRoot) {
  std::optional<CountFolder> folder = NewFolder();
  ASSERT_TRUE(folder);
  const ChildOutcome outcome = RunConfinedChild(Shell(*folder, "id -u; id -G; touch made-here"), ChildLimits{});
  ASSERT_TRUE(outcome.Succeeded()) << outcome.output;
  // Without root the child is expected to keep the caller's uid. Only the first line, from id -u,
  // is compared, because the groups id -G prints depend on who runs the test.
  if (geteuid() != 0) {
    EXPECT_EQ(outcome.output.substr(0, outcome.output.find('\n')), std::to_string(getuid()));
    return;
  }
  ASSERT_TRUE(folder->Account());
  const std::string uid = std::to_string(folder->Account()->uid);
  const std::string gid = std::to_string(folder->Account()->gid);
  EXPECT_EQ(outcome.output, uid + "\n" + gid + "\n") << "no supplementary groups of root's either";
  struct stat made {};
  ASSERT_EQ(stat(folder->FilePath("made-here").c_str(), &made), 0) << "the folder is the account's to work in";
  EXPECT_EQ(made.st_uid, folder->Account()->uid);

  // Outside its folder the account has no more rights than any stranger.
  const ChildOutcome outside = RunConfinedChild(Shell(*folder, "touch /root/pqv-was-here"), ChildLimits{});
  // An ordinary exit with a nonzero status shows that the shell did start and that touch was
  // refused, which a child that never started would not prove.
  EXPECT_EQ(outside.ending, ChildOutcome::Ending::kExited);
  EXPECT_NE(outside.exitStatus, 0);
  // This process is root here, so a failing access means the file is absent, not merely hidden by
  // permissions.
  EXPECT_NE(access("/root/pqv-was-here", F_OK), 0);

  ChildCommand asRoot = Shell(*folder, "id -u");
  asRoot.account.reset();
  EXPECT_EQ(RunConfinedChild(asRoot, ChildLimits{}).ending, ChildOutcome::Ending::kNotStarted)
      << "a child of root never runs as root";
}

// Polls up to 100 times, 20 ms apart, so about two seconds, because a killed process can take a
// moment to vanish. A stat file that can't be read counts as gone. Splitting at blanks finds the
// state in the third field only while the program name has no blank in it, as with (sleep).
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
  std::optional<CountFolder> folder = NewFolder();
  ASSERT_TRUE(folder);
  ChildLimits limits;
  limits.wallTime = std::chrono::milliseconds(500);
  struct Case {
    const char* what;
    std::string script;
    ChildOutcome::Ending ending;
  };
  // In both scripts echo $! prints the pid of the background sleep. In the first, wait keeps the
  // shell alive past the limit; in the second, the shell exits at once while its sleep still holds
  // the inherited output open.
  const Case cases[] = {
      {"a child that outlives the wall-clock limit", "sleep 60 & echo $!; wait", ChildOutcome::Ending::kOverWallTime},
      {"a child that exits and leaves a grandchild behind", "sleep 60 & echo $!", ChildOutcome::Ending::kExited},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto start = std::chrono::steady_clock::now();
    const ChildOutcome outcome = RunConfinedChild(Shell(*folder, c.script), limits);
    // Three seconds leave room for the 500 ms limit but are far below the 60 a run would take if
    // it waited for the sleep.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
    EXPECT_EQ(outcome.ending, c.ending);
    // atoi stops at the newline and gives 0 for empty output, so the assertion below keeps IsGone
    // from passing on a pid that was never printed.
    const int grandchild = std::atoi(outcome.output.c_str());
    ASSERT_GT(grandchild, 0) << outcome.output;
    EXPECT_TRUE(IsGone(grandchild));
  }
}

TEST(ConfinedChild, StopsAtTooMuchOutputAndWhenAsked) {
  std::optional<CountFolder> folder = NewFolder();
  ASSERT_TRUE(folder);
  // yes prints without end, so the run can finish only through a limit; the expected ending says
  // the output limit is the one reached first.
  const ChildOutcome chatty = RunConfinedChild(Shell(*folder, "yes"), ChildLimits{});
  EXPECT_EQ(chatty.ending, ChildOutcome::Ending::kTooMuchOutput);
  EXPECT_LE(chatty.output.size(), ChildLimits{}.mostOutputBytes);

  std::atomic<bool> stop{false};
  // Sets the flag from a second thread after 200 ms, while the call below is blocked on a sleep of
  // 60 seconds. The flag is atomic because both threads use it.
  std::thread asker([&stop] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    stop = true;
  });
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(RunConfinedChild(Shell(*folder, "sleep 60"), ChildLimits{}, &stop).ending, ChildOutcome::Ending::kStopped);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  // The thread refers to the local flag and must be joined before either goes out of scope.
  asker.join();

  ChildCommand missing = Shell(*folder, "");
  missing.program = "/nonexistent/program";
  EXPECT_FALSE(RunConfinedChild(missing, ChildLimits{}).Succeeded());
}

TEST(CountFolder, IsPrivateAndGoesWithEverythingTheChildLeftInIt) {
  const std::string outside = "/tmp/pqv-count-folder-outside-" + std::to_string(getpid());
  std::ofstream(outside) << "keep me";
  std::string path;
  {
    // The enclosing block bounds the folder's life, so that the checks after it see what remains
    // once the folder object is destroyed.
    std::optional<CountFolder> folder = NewFolder();
    ASSERT_TRUE(folder);
    path = folder->Path();
    struct stat status {};
    ASSERT_EQ(stat(path.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0700U);
    if (geteuid() == 0) {
      EXPECT_EQ(status.st_uid, folder->Account()->uid);
    }

    EXPECT_TRUE(folder->WriteFile("document", "data"));
    EXPECT_FALSE(folder->WriteFile("document", "again")) << "an existing file is not overwritten";
    EXPECT_FALSE(folder->WriteFile("../escape", "data"));
    EXPECT_FALSE(folder->WriteFile("..", "data"));
    EXPECT_FALSE(folder->WriteFile("", "data"));

    // Leaves a link to a file outside, a link to /tmp, and nested folders with no permissions at
    // all. The inner folder is locked first, since without root it could not be reached once the
    // outer one is. Removing the tree thus has to cope with folders that can't be listed as they
    // stand.
    const ChildOutcome mess =
        RunConfinedChild(Shell(*folder, "ln -s " + outside +
                                            " link; mkdir -p locked/deeper; touch locked/deeper/file; "
                                            "ln -s /tmp locked/tmp; chmod 0 locked/deeper; chmod 0 locked"),
                         ChildLimits{});
    ASSERT_TRUE(mess.Succeeded());

    // Ownership passes with the move: the new object has the path and the old one reports an empty
    // path, checked while both still exist.
    CountFolder moved = std::move(*folder);
    EXPECT_EQ(moved.Path(), path);
    EXPECT_TRUE(folder->Path().empty());
  }
  EXPECT_NE(access(path.c_str(), F_OK), 0);
  EXPECT_EQ(access(outside.c_str(), F_OK), 0) << "links are removed, not followed";
  EXPECT_EQ(access("/tmp", F_OK), 0);
  std::remove(outside.c_str());
}

TEST(LayoutOptions, KeepsOnlyLayoutOptionsWithSafeValues) {
  using cupslayer::JobOption;
  struct Case {
    const char* what;
    std::vector<JobOption> given;
    std::vector<JobOption> kept;
  };
  // Serves as both input and expected result, so all of these must come back unchanged and in this
  // order, including landscape with its empty value.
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
  // Kept lists are compared in order. In the last case lpi goes from 6 to 8 and ignores "bad
  // value", yet stays ahead of cpi, where it was first given. A value of 64 characters is kept and
  // one of 65 dropped. The page-top value needs its explicit length of 3 to carry the zero byte,
  // and its literal is split so that the 2 is not read as part of the octal escape.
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
