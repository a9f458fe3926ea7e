// What a count leaves when its viewer is killed mid-count (nothing running a second later, and nothing on
// disk to clear: a count lives in memory and in its sandbox's tmpfs), and what other local users can do to
// a user's counts (nothing: no count has a file or folder where another user could take or fill its place).
#include "ProcessTree.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

// Starts count_and_wait with the arguments, its standard output on a pipe; its process id.
int StartCounter(const std::vector<std::string>& arguments, int& output) {
  int ends[2];
  if (pipe(ends) != 0) return -1;
  // Made before the fork: a child of a threaded program must not allocate.
  std::vector<char*> argv = {const_cast<char*>(PQV_COUNT_AND_WAIT)};
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(ends[1], STDOUT_FILENO);
    close(ends[0]);
    close(ends[1]);
    execv(argv[0], argv.data());
    _exit(127);
  }
  close(ends[1]);
  output = ends[0];
  return pid;
}

std::string ReadLine(int fd) {
  std::string line;
  char c = 0;
  while (read(fd, &c, 1) == 1 && c != '\n') line += c;
  return line;
}

TEST(KilledViewer, LeavesNoProcessRunning) {
  for (const int signal : {SIGKILL, SIGTERM}) {
    SCOPED_TRACE(signal == SIGKILL ? "killed with -9" : "ended with TERM");
    int output = -1;
    const int viewer = StartCounter({"loop"}, output);
    ASSERT_GT(viewer, 0);
    EXPECT_EQ(ReadLine(output), "counting");
    close(output);

    // Killed once Ghostscript, at the bottom of the tree, is interpreting the document.
    std::map<int, std::string> tree;
    const auto giveUp = std::chrono::steady_clock::now() + 20s;
    bool interpreting = false;
    while (!interpreting && std::chrono::steady_clock::now() < giveUp) {
      std::this_thread::sleep_for(20ms);
      tree = processtree::DescendantsOf(viewer);
      for (const auto& entry : tree) interpreting = interpreting || entry.second == "gs";
    }
    ASSERT_TRUE(interpreting) << "the count never reached Ghostscript";
    ASSERT_EQ(kill(viewer, signal), 0);
    int status = 0;
    ASSERT_EQ(waitpid(viewer, &status, 0), viewer);
    std::vector<int> pids;
    for (const auto& entry : tree) pids.push_back(entry.first);
    EXPECT_EQ(processtree::StillAlive(pids), std::vector<int>{}) << "outlived their viewer";
  }
}

// A user without a runtime folder (over ssh or su) whose name another user took in /tmp, as a folder
// of counts would have been called: the user's counts go on.
TEST(HostileLocalUser, CannotDenyAnotherUsersCounts) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to act as two users";
  passwd* victim = getpwnam("pqv-user2");
  passwd* attacker = getpwnam("pqv-user1");
  if (victim == nullptr || attacker == nullptr)
    GTEST_SKIP() << "no users pqv-user1/2 (the server's fixtures make them)";
  char folder[] = "/tmp/pqv-counter-XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  ASSERT_EQ(chmod(folder, 0755), 0);
  const std::string counter = std::string(folder) + "/count_and_wait";
  const std::string helper = std::string(folder) + "/printqueue-pagecount";
  const std::string build(PQV_COUNT_AND_WAIT);
  ASSERT_EQ(std::system(("cp '" + build + "' '" + counter + "' && cp '" + build.substr(0, build.rfind('/')) +
                         "/printqueue-pagecount' '" + helper + "'")
                            .c_str()),
            0);
  const std::string taken = "/tmp/printqueue-" + std::to_string(victim->pw_uid);
  const bool made = mkdir(taken.c_str(), 0700) == 0;
  if (made) {
    EXPECT_EQ(chown(taken.c_str(), attacker->pw_uid, attacker->pw_gid), 0);
  }
  const std::string command =
      "env -i PATH=/usr/bin:/bin TMPDIR=/tmp setpriv --reuid=pqv-user2 --regid=pqv-user2 "
      "--clear-groups '" +
      counter + "' pdf 3";
  EXPECT_EQ(std::system(command.c_str()), 0) << "every count gives its three pages";
  if (made) rmdir(taken.c_str());
  std::system(("rm -rf '" + std::string(folder) + "'").c_str());
}

}  // namespace
