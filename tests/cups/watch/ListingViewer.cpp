// One viewer of a queue without a window: the listing module's GetJobs every second, as the window's timer
// calls it, and a line on standard output whenever what the listing shows changes. The many-viewers tests and
// benchmark start many of these against one server and read what each one saw and when.
//
//   listing_viewer PRINTER MARKER [SECONDS]
//
// Lines written (T: milliseconds of the system's real-time clock, comparable across processes):
//   lines N T        the listing now has N lines (written on every change of the count)
//   shown TITLE T    a line whose text holds MARKER appeared; TITLE is its text from MARKER to the next ';'
//   gone TITLE T     that line is no longer listed
// Ends after SECONDS (default 600), on SIGTERM or SIGINT, or when nobody reads its output any more, returning
// from main as the program does, so its watch ends and cancels its subscription at the server.
#include "TextList.h"
#include "mod_tolvernproj.h"

#include <signal.h>
#include <sys/prctl.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <thread>

namespace {

std::atomic<bool> ending{false};

void EndSoon(int) { ending = true; }

long long RealTimeMs() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// One whole line per write, so that lines of many viewers sharing a pipe never interleave; false once the
// reader went away.
bool Say(const std::string& line) {
  const std::string text = line + "\n";
  return write(STDOUT_FILENO, text.data(), text.size()) == static_cast<ssize_t>(text.size());
}

std::string Narrow(const std::wstring& text) {
  std::string narrow;
  for (wchar_t c : text) narrow += c < 0x80 ? static_cast<char>(c) : '?';
  return narrow;
}

// The titles of the lines that hold the marker.
std::set<std::string> MarkedTitles(const TextList& list, const std::string& marker) {
  std::set<std::string> titles;
  for (const std::wstring& item : list.items) {
    const std::string text = Narrow(item);
    const std::size_t at = text.find(marker);
    if (at == std::string::npos) continue;
    titles.insert(text.substr(at, text.find(';', at) - at));
  }
  return titles;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3 || argc > 4) {
    std::fprintf(stderr, "usage: listing_viewer PRINTER MARKER [SECONDS]\n");
    return 2;
  }
  const std::string printer = argv[1];
  const std::string marker = argv[2];
  const int seconds = argc > 3 ? std::atoi(argv[3]) : 600;
  const std::wstring wide(printer.begin(), printer.end());  // the queues it is run on have ASCII names

  signal(SIGTERM, EndSoon);
  signal(SIGINT, EndSoon);
  // A viewer whose starter went away (a benchmark or test that crashed) ends too, instead of listing on.
  prctl(PR_SET_PDEATHSIG, SIGTERM);
  signal(SIGPIPE, SIG_IGN);

  using Clock = std::chrono::steady_clock;
  const Clock::time_point until = Clock::now() + std::chrono::seconds(seconds);
  Clock::time_point nextTick = Clock::now();
  std::size_t lines = static_cast<std::size_t>(-1);
  std::set<std::string> shown;
  while (!ending && Clock::now() < until) {
    TextList list;
    mod_tolvernproj::GetJobs(wide, list);
    const long long at = RealTimeMs();
    bool reading = true;
    if (list.items.size() != lines) {
      lines = list.items.size();
      reading = Say("lines " + std::to_string(lines) + " " + std::to_string(at));
    }
    const std::set<std::string> now = MarkedTitles(list, marker);
    for (const std::string& title : now) {
      if (reading && shown.count(title) == 0) reading = Say("shown " + title + " " + std::to_string(at));
    }
    for (const std::string& title : shown) {
      if (reading && now.count(title) == 0) reading = Say("gone " + title + " " + std::to_string(at));
    }
    if (!reading) break;
    shown = now;
    // Ticks a second apart whatever a listing took, as the window's timer.
    nextTick += std::chrono::seconds(1);
    while (!ending && Clock::now() < nextTick) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return 0;
}
