// Starting the viewers, reading what they write, and ending them by PID.
#include "ViewerCrowd.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <sstream>
#include <thread>

extern char** environ;

// Gives the same launch for every index and no spacing. The lambda may hold command by reference
// because launchOf is used only while the crowd is being constructed.
ViewerCrowd::ViewerCrowd(const std::vector<std::string>& command, int count, const std::string& errorFile)
    : ViewerCrowd(
          [&](int) {
            return Launch{command, errorFile};
          },
          count) {}

ViewerCrowd::ViewerCrowd(const std::function<Launch(int)>& launchOf, int count, std::chrono::milliseconds spacing) {
  // Without a wake pipe the crowd still works: poll skips a negative descriptor, and Read then
  // ends once the outputs have closed.
  if (pipe2(m_wake, O_CLOEXEC) != 0) m_wake[0] = m_wake[1] = -1;
  // Sized once, before the first start, so references and indexes into m_viewers stay valid for
  // the reader.
  m_viewers.resize(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    if (i > 0 && spacing.count() > 0) std::this_thread::sleep_for(spacing);
    Start(launchOf(i), m_viewers[static_cast<std::size_t>(i)]);
  }
  // The reader starts after the last viewer, so Start can fill in pid and output without the lock.
  m_reader = std::thread([this] { Read(); });
}

// Fills in pid and output only when the spawn succeeded. After a failure both stay -1, which is
// how the other methods recognise a viewer that never started. The program is given as a path,
// since posix_spawn does not search PATH.
void ViewerCrowd::Start(const Launch& launch, Viewer& viewer) {
  std::vector<char*> arguments;
  for (const std::string& argument : launch.command) arguments.push_back(const_cast<char*>(argument.c_str()));
  arguments.push_back(nullptr);
  int ends[2];
  // The closing null is already in the list, so fewer than two entries means an empty command.
  if (arguments.size() < 2 || pipe2(ends, O_CLOEXEC) != 0) return;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  // dup2 gives the child a standard output that survives exec, while the O_CLOEXEC originals close
  // there, so no viewer holds another's pipe open.
  posix_spawn_file_actions_adddup2(&actions, ends[1], STDOUT_FILENO);
  if (!launch.errorFile.empty()) {
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, launch.errorFile.c_str(), O_WRONLY | O_CREAT | O_APPEND,
                                     0644);
  }
  pid_t pid = -1;
  const int failed = posix_spawn(&pid, arguments[0], &actions, nullptr, arguments.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The crowd must give up its copy of the write end, or read would never report the end of this
  // viewer's output.
  close(ends[1]);
  if (failed != 0) {
    close(ends[0]);
    return;
  }
  viewer.pid = pid;
  viewer.output = ends[0];
}

ViewerCrowd::~ViewerCrowd() {
  Stop();
  for (int end : m_wake) {
    if (end >= 0) close(end);
  }
}

// Signals, reaps, then joins the reader. The reader keeps draining the pipes meanwhile, so a
// viewer writing its last lines does not block on a full one. A second call returns at once, which
// lets the destructor follow an explicit Stop. The pids stay recorded, so Started and Pids answer
// as before.
void ViewerCrowd::Stop() {
  std::vector<pid_t> pids;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_stopped) return;
    m_stopped = true;
    for (Viewer& viewer : m_viewers) {
      if (viewer.pid > 0) pids.push_back(viewer.pid);
    }
  }
  for (pid_t pid : pids) kill(pid, SIGTERM);
  // One deadline shared by the whole crowd, not 3 s for each viewer in turn.
  const long long killAt = NowMs() + 3000;
  for (pid_t pid : pids) {
    for (;;) {
      const pid_t done = waitpid(pid, nullptr, WNOHANG);
      // WNOHANG gives 0 while the process still runs; a negative result means there is no such
      // child left to wait for.
      if (done == pid || done < 0) break;
      if (NowMs() > killAt) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        break;
      }
      usleep(20000);
    }
  }
  // The byte makes the wake pipe readable, so the reader returns at once instead of at its next
  // poll.
  if (m_wake[1] >= 0 && write(m_wake[1], "x", 1) < 0) {
    // the reader also ends once every viewer's output is closed
  }
  if (m_reader.joinable()) m_reader.join();
  // Only after the join, because until then the reader uses and closes these descriptors itself.
  for (Viewer& viewer : m_viewers) {
    if (viewer.output >= 0) close(viewer.output);
    viewer.output = -1;
  }
}

int ViewerCrowd::Started() const {
  int started = 0;
  for (const Viewer& viewer : m_viewers) started += viewer.pid > 0 ? 1 : 0;
  return started;
}

// Viewers that did not start appear as -1, so an index here matches the same index in the vectors
// of times.
std::vector<pid_t> ViewerCrowd::Pids() const {
  std::vector<pid_t> pids;
  for (const Viewer& viewer : m_viewers) pids.push_back(viewer.pid);
  return pids;
}

// Uses the real-time clock rather than a monotonic one so that times compare across processes; 5 s
// and 250000000 ns give 5250.
long long ViewerCrowd::NowMs() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// One poll over every viewer's output; a viewer's output that ended is left out from then on.
void ViewerCrowd::Read() {
  std::vector<pollfd> watched;
  // Runs parallel to watched and maps an entry back to its viewer. With viewers 0 and 2 open,
  // watched holds the wake pipe and two outputs, and owners is 0, 0, 2; the first 0 is a
  // placeholder.
  std::vector<std::size_t> owners;
  for (;;) {
    watched.clear();
    owners.clear();
    watched.push_back({m_wake[0], POLLIN, 0});
    owners.push_back(0);
    for (std::size_t i = 0; i < m_viewers.size(); ++i) {
      if (m_viewers[i].output < 0) continue;
      watched.push_back({m_viewers[i].output, POLLIN, 0});
      owners.push_back(i);
    }
    // With no output left and no wake pipe, nothing could end the loop later.
    if (watched.size() == 1 && m_wake[0] < 0) return;
    if (poll(watched.data(), watched.size(), 1000) < 0) continue;
    if (watched[0].revents != 0) return;
    char buffer[4096];
    for (std::size_t w = 1; w < watched.size(); ++w) {
      // A hang-up also sets revents, so a closed output reaches the read below and is seen there
      // as its end.
      if (watched[w].revents == 0) continue;
      Viewer& viewer = m_viewers[owners[w]];
      const ssize_t got = read(viewer.output, buffer, sizeof(buffer));
      // Taken after the read, so waiting threads are held up only while the records change.
      std::lock_guard<std::mutex> lock(m_mutex);
      if (got <= 0) {
        close(viewer.output);
        viewer.output = -1;
        continue;
      }
      viewer.pending.append(buffer, static_cast<std::size_t>(got));
      for (std::size_t end; (end = viewer.pending.find('\n')) != std::string::npos;) {
        Take(viewer, viewer.pending.substr(0, end));
        viewer.pending.erase(0, end + 1);
      }
    }
    m_changed.notify_all();
  }
}

void ViewerCrowd::Take(Viewer& viewer, const std::string& line) {
  std::istringstream fields(line);
  std::string kind, value;
  long long at = -1;
  if (!(fields >> kind >> value >> at)) return;
  if (kind == "lines") {
    viewer.lineCounts.emplace_back(static_cast<std::size_t>(std::atoll(value.c_str())), at);
  } else if (kind == "shown") {
    viewer.shown.emplace(value, at);  // the first time only
  } else if (kind == "gone" && viewer.shown.count(value) != 0) {
    viewer.gone.emplace(value, at);
  }
}

// Scans in the order of arrival. For counts 2 at 100, 5 at 200 and 3 at 300, asking for 3 lines
// gives 200 and asking for 6 gives -1.
long long ViewerCrowd::FirstHad(const Viewer& viewer, std::size_t lines) {
  for (const auto& [count, at] : viewer.lineCounts) {
    if (count >= lines) return at;
  }
  return -1;
}

long long ViewerCrowd::TimeOf(const std::map<std::string, long long>& times, const std::string& title) {
  const auto found = times.find(title);
  return found == times.end() ? -1 : found->second;
}

// With the counts 2 at 100, 5 at 200 and 3 at 300, at most 3 lines since 150 gives 300: the first
// is too early and the second too large.
long long ViewerCrowd::FirstCount(const Viewer& viewer, std::size_t lines, bool atLeast, long long since) {
  for (const auto& [count, at] : viewer.lineCounts) {
    if (at >= since && (atLeast ? count >= lines : count <= lines)) return at;
  }
  return -1;
}

std::vector<long long> ViewerCrowd::FirstCountSince(std::size_t lines, bool atLeast, long long since) const {
  std::lock_guard<std::mutex> lock(m_mutex);
  std::vector<long long> times;
  for (const Viewer& viewer : m_viewers) times.push_back(FirstCount(viewer, lines, atLeast, since));
  return times;
}

bool ViewerCrowd::WaitForCountSince(std::size_t lines, bool atLeast, long long since,
                                    std::chrono::milliseconds bound) const {
  return WaitForAll(bound, [=](const Viewer& viewer) { return FirstCount(viewer, lines, atLeast, since); });
}

std::vector<long long> ViewerCrowd::FirstHadLines(std::size_t lines) const {
  std::lock_guard<std::mutex> lock(m_mutex);
  std::vector<long long> times;
  for (const Viewer& viewer : m_viewers) times.push_back(FirstHad(viewer, lines));
  return times;
}

std::vector<long long> ViewerCrowd::ShownAt(const std::string& title) const {
  std::lock_guard<std::mutex> lock(m_mutex);
  std::vector<long long> times;
  for (const Viewer& viewer : m_viewers) times.push_back(TimeOf(viewer.shown, title));
  return times;
}

std::vector<long long> ViewerCrowd::GoneAt(const std::string& title) const {
  std::lock_guard<std::mutex> lock(m_mutex);
  std::vector<long long> times;
  for (const Viewer& viewer : m_viewers) times.push_back(TimeOf(viewer.gone, title));
  return times;
}

// The predicate runs with m_mutex held, so when must use the static helpers; the public getters
// lock the same mutex and would deadlock. Viewers that did not start are passed over, so a crowd
// where none started succeeds at once.
template <typename When>
bool ViewerCrowd::WaitForAll(std::chrono::milliseconds bound, When when) const {
  std::unique_lock<std::mutex> lock(m_mutex);
  return m_changed.wait_for(lock, bound, [&] {
    for (const Viewer& viewer : m_viewers) {
      if (viewer.pid > 0 && when(viewer) < 0) return false;
    }
    return true;
  });
}

bool ViewerCrowd::WaitForLines(std::size_t lines, std::chrono::milliseconds bound) const {
  return WaitForAll(bound, [lines](const Viewer& viewer) { return FirstHad(viewer, lines); });
}

bool ViewerCrowd::WaitForShown(const std::string& title, std::chrono::milliseconds bound) const {
  return WaitForAll(bound, [&title](const Viewer& viewer) { return TimeOf(viewer.shown, title); });
}

bool ViewerCrowd::WaitForGone(const std::string& title, std::chrono::milliseconds bound) const {
  return WaitForAll(bound, [&title](const Viewer& viewer) { return TimeOf(viewer.gone, title); });
}

// Looks at the latest count alone: after 5 lines and then 3, waiting for 5 fails here though
// WaitForLines(5) succeeds. The 0 and -1 are just reached and not reached, not times.
bool ViewerCrowd::WaitForCurrentLines(std::size_t lines, std::chrono::milliseconds bound) const {
  return WaitForAll(bound, [lines](const Viewer& viewer) {
    return !viewer.lineCounts.empty() && viewer.lineCounts.back().first == lines ? 0LL : -1LL;
  });
}
