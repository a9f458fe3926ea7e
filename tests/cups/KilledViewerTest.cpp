// What a count leaves when its viewer is killed mid-count (nothing running a second later, its folder
// cleared by the next viewer), and what a local user who owns root's temporary folder can do to root's counts
// by swapping names in it (nothing).
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

// One process as its /proc stat line gives it; the state is the kernel's single letter, such as Z
// for a zombie.
struct ProcessInfo {
  int parent = 0;
  std::string name;
  char state = 0;
};

// Takes one snapshot keyed by process id. A process that ends before its stat file is read is
// skipped, and an unreadable /proc gives an empty map.
std::map<int, ProcessInfo> Processes() {
  std::map<int, ProcessInfo> found;
  DIR* proc = opendir("/proc");
  if (proc == nullptr) return found;
  while (const dirent* entry = readdir(proc)) {
    const int pid = std::atoi(entry->d_name);
    // Entries that are not processes, such as "self", turn into 0 here.
    if (pid <= 0) continue;
    std::ifstream stat(std::string("/proc/") + entry->d_name + "/stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    const std::size_t open = line.find('(');
    // The name may itself hold spaces and parentheses, so the last ")" ends it. In "42 (a) b) S 7"
    // the name is "a) b", the state stands two characters after that parenthesis and the parent's
    // id four after.
    const std::size_t close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close + 4 > line.size()) continue;
    ProcessInfo info;
    info.name = line.substr(open + 1, close - open - 1);
    info.state = line[close + 2];
    info.parent = std::atoi(line.c_str() + close + 4);
    found[pid] = info;
  }
  closedir(proc);
  return found;
}

// Every process below root, with its name.
std::map<int, std::string> DescendantsOf(int root) {
  const std::map<int, ProcessInfo> all = Processes();
  std::map<int, std::string> below;
  std::set<int> parents = {root};
  // The map runs in id order, and a child can have a lower id than its parent, so one pass may
  // miss some. With root 100, child 300 and grandchild 200, the first pass adds 300, the second
  // 200, and the third adds nothing and ends the loop.
  for (bool grew = true; grew;) {
    grew = false;
    for (const auto& [pid, info] : all) {
      if (parents.count(info.parent) != 0 && parents.insert(pid).second) {
        below[pid] = info.name;
        grew = true;
      }
    }
  }
  return below;
}

// A zombie has already ended and only waits for its parent to collect it, so it counts as not
// running.
bool IsAlive(int pid) {
  const std::map<int, ProcessInfo> all = Processes();
  const auto found = all.find(pid);
  return found != all.end() && found->second.state != 'Z' && found->second.state != 'X';
}

// Starts count_and_wait with the arguments, its standard output on a pipe; its process id.
int StartCounter(const std::vector<std::string>& arguments, int& output) {
  // If the pipe cannot be made, output stays untouched. Otherwise the caller must close output and
  // wait for the child.
  int ends[2];
  if (pipe(ends) != 0) return -1;
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(ends[1], STDOUT_FILENO);
    close(ends[0]);
    close(ends[1]);
    std::vector<char*> argv = {const_cast<char*>(PQV_COUNT_AND_WAIT)};
    for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    // Reached only when execv fails; _exit keeps the forked copy of the test from running the
    // parent's exit handlers or flushing its buffers.
    _exit(127);
  }
  // While the parent held this end open, ReadLine would never see the end of the output if the
  // child died silently.
  close(ends[1]);
  output = ends[0];
  return pid;
}

// Reads byte by byte so nothing after the newline is consumed; end of file or an error also ends
// the line.
std::string ReadLine(int fd) {
  std::string line;
  char c = 0;
  while (read(fd, &c, 1) == 1 && c != '\n') line += c;
  return line;
}

TEST(KilledViewer, LeavesNoProcessRunningAndItsFolderIsClearedByTheNext) {
  // SIGKILL cannot be caught, so the viewer gets no chance to tidy up, whereas SIGTERM can be
  // handled.
  for (const int signal : {SIGKILL, SIGTERM}) {
    SCOPED_TRACE(signal == SIGKILL ? "killed with -9" : "ended with TERM");
    int output = -1;
    const int viewer = StartCounter({"loop"}, output);
    ASSERT_GT(viewer, 0);
    const std::string line = ReadLine(output);
    close(output);
    ASSERT_EQ(line.rfind("folder ", 0), 0u) << line;
    const std::string folder = line.substr(7);

    // Killed once Ghostscript, at the bottom of the tree, is interpreting the document.
    std::map<int, std::string> tree;
    const auto giveUp = std::chrono::steady_clock::now() + 20s;
    bool interpreting = false;
    while (!interpreting && std::chrono::steady_clock::now() < giveUp) {
      std::this_thread::sleep_for(20ms);
      // Taken afresh each round, so the tree checked after the kill is the one in which gs was
      // seen.
      tree = DescendantsOf(viewer);
      for (const auto& entry : tree) interpreting = interpreting || entry.second == "gs";
    }
    ASSERT_TRUE(interpreting) << "the count never reached Ghostscript";
    ASSERT_EQ(kill(viewer, signal), 0);
    int status = 0;
    ASSERT_EQ(waitpid(viewer, &status, 0), viewer);
    std::this_thread::sleep_for(1s);
    for (const auto& [pid, name] : tree) EXPECT_FALSE(IsAlive(pid)) << name << " (" << pid << ") outlived its viewer";

    // The next viewer's first count clears what this one left.
    ASSERT_EQ(std::system((std::string(PQV_COUNT_AND_WAIT) + " folder").c_str()), 0);
    struct stat left {};
    EXPECT_NE(lstat(folder.c_str(), &left), 0) << folder << " left behind";
  }
}

// The user who swaps names in the folder root was given as TMPDIR, in a loop, for as long as root counts.
class SwappingUser {
 public:
  SwappingUser(const std::string& user, const std::string& folder, const std::string& target) {
    m_pid = fork();
    if (m_pid != 0) return;
    // Makes the child leader of its own process group, so the destructor can reach the shell and
    // the commands it starts.
    setsid();
    // The shell receives the folder as $0 and the target as $1. Each pass replaces every entry
    // that is not yet a link, and also plants the three fixed names before anything has created
    // them.
    const std::string script =
        "cd \"$0\" || exit 1; while :; do for e in * printqueue printqueue-0 printqueue-count; do "
        "[ -L \"$e\" ] || { rm -rf \"$e\"; ln -sfn \"$1\" \"$e\"; }; done; done";
    execl("/usr/bin/setpriv", "setpriv", ("--reuid=" + user).c_str(), ("--regid=" + user).c_str(), "--clear-groups",
          "/bin/sh", "-c", script.c_str(), folder.c_str(), target.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  SwappingUser(const SwappingUser&) = delete;
  SwappingUser& operator=(const SwappingUser&) = delete;
  ~SwappingUser() {
    // After a failed fork m_pid is -1, and the calls below would signal process 1 and then every
    // process.
    if (m_pid <= 0) return;
    kill(-m_pid, SIGKILL);
    // Covers a child that has not reached setsid yet, when its group does not exist.
    kill(m_pid, SIGKILL);
    waitpid(m_pid, nullptr, 0);
  }

 private:
  pid_t m_pid = -1;
};

TEST(HostileLocalUser, SwappingRootsTemporaryFolderChangesNothing) {
  if (geteuid() != 0) GTEST_SKIP() << "only root's counts can be attacked through a folder another user owns";
  passwd* user = getpwnam("pqv-user1");
  if (user == nullptr) GTEST_SKIP() << "no user pqv-user1 (the server's fixtures make it)";
  char temporary[] = "/tmp/pqv-swapped-XXXXXX";
  char target[] = "/tmp/pqv-victim-XXXXXX";
  ASSERT_NE(mkdtemp(temporary), nullptr);
  ASSERT_NE(mkdtemp(target), nullptr);
  ASSERT_EQ(chown(temporary, user->pw_uid, user->pw_gid), 0);
  ASSERT_EQ(chmod(temporary, 0755), 0);
  std::ofstream(std::string(target) + "/keep") << "root's";
  {
    // The inner block ends the swapping before the folders are examined.
    SwappingUser swapper("pqv-user1", temporary, target);
    std::this_thread::sleep_for(200ms);
    const std::string command = std::string("TMPDIR=") + temporary + " " + PQV_COUNT_AND_WAIT + " pdf 30";
    EXPECT_EQ(std::system(command.c_str()), 0) << "every count gives its three pages";
  }
  struct stat victim {};
  ASSERT_EQ(stat(target, &victim), 0);
  EXPECT_EQ(victim.st_uid, 0u) << "root's folder is never given away";
  // 0700 is the mode mkdtemp gave the folder.
  EXPECT_EQ(victim.st_mode & 07777, 0700u);
  std::vector<std::string> inside;
  if (DIR* entries = opendir(target)) {
    while (const dirent* entry = readdir(entries)) {
      if (entry->d_name[0] != '.') inside.push_back(entry->d_name);
    }
    closedir(entries);
  }
  EXPECT_EQ(inside, std::vector<std::string>{"keep"}) << "nothing of a count lands in the link's target";
  // The user's folder holds links of the user's own making, never a file of root's counts.
  if (DIR* entries = opendir(temporary)) {
    while (const dirent* entry = readdir(entries)) {
      struct stat status {};
      // Looks at the link itself; following it would report the target folder instead.
      if (entry->d_name[0] != '.' && fstatat(dirfd(entries), entry->d_name, &status, AT_SYMLINK_NOFOLLOW) == 0) {
        EXPECT_TRUE(S_ISLNK(status.st_mode)) << entry->d_name;
        EXPECT_EQ(status.st_uid, user->pw_uid) << entry->d_name;
      }
    }
    closedir(entries);
  }
  // rm removes the links without following them.
  std::system((std::string("rm -rf ") + temporary + " " + target).c_str());
}

}  // namespace
