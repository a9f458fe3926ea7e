// The processes below this test's, for the tests of what a count leaves running: a count's processes are
// its descendants while it runs (bubblewrap is its child), never afterwards.
#pragma once

#include <dirent.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace processtree {

struct ProcessInfo {
  int parent = 0;
  std::string name;
  char state = 0;
};

inline std::map<int, ProcessInfo> Processes() {
  std::map<int, ProcessInfo> found;
  DIR* proc = opendir("/proc");
  if (proc == nullptr) return found;
  while (const dirent* entry = readdir(proc)) {
    const int pid = std::atoi(entry->d_name);
    if (pid <= 0) continue;
    std::ifstream stat(std::string("/proc/") + entry->d_name + "/stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    const std::size_t open = line.find('(');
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
inline std::map<int, std::string> DescendantsOf(int root) {
  const std::map<int, ProcessInfo> all = Processes();
  std::map<int, std::string> below;
  std::set<int> parents = {root};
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

inline bool IsAlive(int pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string pidText, name, state;
  return static_cast<bool>(stat >> pidText >> name >> state) && state != "Z" && state != "X";
}

// Runs work while another thread notes this process's descendants every 10 ms; every one it saw.
inline std::vector<int> WhileRunning(const std::function<void()>& work) {
  std::atomic<bool> done{false};
  std::set<int> seen;
  std::thread watcher([&] {
    while (!done) {
      for (const auto& entry : DescendantsOf(getpid())) seen.insert(entry.first);
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  });
  work();
  done = true;
  watcher.join();
  return std::vector<int>(seen.begin(), seen.end());
}

// Those of pids still alive after up to two seconds (a killed process takes a moment to go).
inline std::vector<int> StillAlive(const std::vector<int>& pids) {
  std::vector<int> alive = pids;
  for (int attempt = 0; attempt < 100 && !alive.empty(); ++attempt) {
    std::vector<int> left;
    for (const int pid : alive) {
      if (IsAlive(pid)) left.push_back(pid);
    }
    alive.swap(left);
    if (!alive.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return alive;
}

}  // namespace processtree
