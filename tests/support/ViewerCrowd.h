// Many viewer processes of one queue at once, as an office runs them against one print server: each viewer
// writes what its listing shows (tests/cups/ListingViewer.cpp gives the line format), and the crowd keeps, per
// viewer, when its listing first had a number of lines and when a marked job first showed or went. For the
// many-viewers tests and benchmark; every process it starts it ends again, by PID.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class ViewerCrowd {
 public:
  // Starts count processes of command (a program and its arguments), standard input /dev/null, standard
  // output read by the crowd, standard error into errorFile (or inherited when empty). The viewers end when
  // the thread that made the crowd ends (they ask for their parent's death signal), so make it on a thread
  // that outlives it.
  ViewerCrowd(const std::vector<std::string>& command, int count, const std::string& errorFile = "");
  // How one viewer of the crowd is started: its program and arguments (a program that runs the viewer as
  // another user, say), and where its standard error goes ("" inherits it).
  struct Launch {
    std::vector<std::string> command;
    std::string errorFile;
  };
  // Starts count viewers, the i-th (from 0) as launchOf(i) gives, spacing apart (as an office's people start
  // theirs one after another rather than at one instant).
  ViewerCrowd(const std::function<Launch(int)>& launchOf, int count,
              std::chrono::milliseconds spacing = std::chrono::milliseconds(0));
  // Ends every viewer (Stop).
  ~ViewerCrowd();
  ViewerCrowd(const ViewerCrowd&) = delete;
  ViewerCrowd& operator=(const ViewerCrowd&) = delete;

  // SIGTERM to each viewer, so it ends as the program does; SIGKILL to those still there 3 s later.
  void Stop();

  int Size() const { return static_cast<int>(m_viewers.size()); }
  // How many viewers started; a viewer that could not be started counts as one that never shows anything.
  int Started() const;
  std::vector<pid_t> Pids() const;

  // Times on the real-time clock in milliseconds, one per viewer, -1 where it has not happened (yet).
  // When the viewer's listing first had at least this many lines.
  std::vector<long long> FirstHadLines(std::size_t lines) const;
  // When the viewer first listed the job titled so, and when it stopped listing it after that.
  std::vector<long long> ShownAt(const std::string& title) const;
  std::vector<long long> GoneAt(const std::string& title) const;

  // When the viewer's listing first had at least (atLeast) or at most (!atLeast) this many lines, at or after
  // since: a job that appears or goes when its line text tells nothing (a user's view of others' jobs).
  std::vector<long long> FirstCountSince(std::size_t lines, bool atLeast, long long since) const;
  bool WaitForCountSince(std::size_t lines, bool atLeast, long long since, std::chrono::milliseconds bound) const;

  // Waits until every viewer reached the state or the bound passed; true when all did.
  bool WaitForLines(std::size_t lines, std::chrono::milliseconds bound) const;
  bool WaitForShown(const std::string& title, std::chrono::milliseconds bound) const;
  bool WaitForGone(const std::string& title, std::chrono::milliseconds bound) const;
  // Waits until every viewer's latest listing has exactly this many lines.
  bool WaitForCurrentLines(std::size_t lines, std::chrono::milliseconds bound) const;

  // The real-time clock in milliseconds, as the viewers write it.
  static long long NowMs();

 private:
  struct Viewer {
    pid_t pid = -1;
    int output = -1;
    std::string pending;                                        // a line not yet ended
    std::vector<std::pair<std::size_t, long long>> lineCounts;  // each count it reported, and when
    std::map<std::string, long long> shown, gone;
  };

  void Start(const Launch& launch, Viewer& viewer);
  void Read();
  static void Take(Viewer& viewer, const std::string& line);
  static long long FirstHad(const Viewer& viewer, std::size_t lines);
  static long long FirstCount(const Viewer& viewer, std::size_t lines, bool atLeast, long long since);
  static long long TimeOf(const std::map<std::string, long long>& times, const std::string& title);
  // Waits until every started viewer has a time from when(viewer), or the bound passed.
  template <typename When>
  bool WaitForAll(std::chrono::milliseconds bound, When when) const;

  mutable std::mutex m_mutex;
  mutable std::condition_variable m_changed;
  std::vector<Viewer> m_viewers;
  int m_wake[2] = {-1, -1};  // a pipe that ends the reader
  bool m_stopped = false;
  std::thread m_reader;
};
