// One viewer as a user runs it: the program's own window (its entry, its timer, its connections), with a
// driver that clicks the printer once and then writes what the window's job list shows, in the line format of
// tests/cups/watch/ListingViewer.cpp, so bench_many_viewers reads windows and module-only viewers alike.
//
//   bench_window_viewer PRINTER MARKER [SECONDS]
//
// Ends after SECONDS (default 600) or on SIGTERM, at once (the program's leaving message has nobody to close it).
#include "Entry.h"
#include "FlatList.h"
#include "JobList.h"
#include "ListWidgetItems.h"
#include "frmMain.h"

#include <QApplication>
#include <QListWidgetItem>
#include <QTimer>

#include <signal.h>
#include <sys/prctl.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>

namespace {

QString printer;
std::string marker;
int seconds = 600;
std::atomic<bool> ending{false};

void EndSoon(int) { ending = true; }

long long RealTimeMs() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

void Say(const std::string& line) {
  const std::string text = line + "\n";
  if (write(STDOUT_FILENO, text.data(), text.size()) != static_cast<ssize_t>(text.size())) std::_Exit(0);
}

frmMain* Window() {
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    if (auto* window = qobject_cast<frmMain*>(widget)) return window;
  }
  return nullptr;
}

// Reads the job list as the user sees it, a few times a second, and says what changed.
void Follow(frmMain* window) {
  auto* lines = new int(-1);
  auto* shown = new std::set<std::string>;
  auto* reading = new QTimer(window);
  QObject::connect(reading, &QTimer::timeout, window, [window, lines, shown] {
    if (ending) std::_Exit(0);
    const long long at = RealTimeMs();
    if (window->Tag != printer) return;
    const int count = window->lstPrintJobs->count();
    if (count != *lines) {
      *lines = count;
      Say("lines " + std::to_string(count) + " " + std::to_string(at));
    }
    std::set<std::string> now;
    for (int row = 0; row < count; ++row) {
      const std::string text = window->lstPrintJobs->Text(row).toStdString();
      const std::size_t found = text.find(marker);
      if (found != std::string::npos) now.insert(text.substr(found, text.find(';', found) - found));
    }
    for (const std::string& title : now) {
      if (shown->count(title) == 0) Say("shown " + title + " " + std::to_string(at));
    }
    for (const std::string& title : *shown) {
      if (now.count(title) == 0) Say("gone " + title + " " + std::to_string(at));
    }
    *shown = now;
  });
  reading->start(100);
}

// Clicks the printer as soon as the window lists it.
void Start() {
  auto* waiting = new QTimer;
  QObject::connect(waiting, &QTimer::timeout, [waiting] {
    if (ending) std::_Exit(0);
    frmMain* window = Window();
    if (window == nullptr) return;
    const QList<QListWidgetItem*> found = window->lstPrinters->findItems(printer, Qt::MatchExactly);
    if (found.isEmpty()) return;
    waiting->stop();
    waiting->deleteLater();
    window->lstPrinters->setCurrentItem(found.first());
    emit window->lstPrinters->Click();
    Follow(window);
  });
  waiting->start(100);
  QTimer::singleShot(seconds * 1000, [] { std::_Exit(0); });
}

void StartDriver() {
  QTimer::singleShot(0, [] { Start(); });
}

}  // namespace

Q_COREAPP_STARTUP_FUNCTION(StartDriver)

int main(int argc, char** argv) {
  if (argc < 3 || argc > 4) {
    std::fprintf(stderr, "usage: bench_window_viewer PRINTER MARKER [SECONDS]\n");
    return 2;
  }
  printer = QString::fromUtf8(argv[1]);
  marker = argv[2];
  if (argc > 3) seconds = std::atoi(argv[3]);
  signal(SIGTERM, EndSoon);
  // A viewer whose starter went away (a benchmark or test that crashed) ends too, instead of listing on.
  prctl(PR_SET_PDEATHSIG, SIGTERM);
  signal(SIGPIPE, SIG_IGN);
  return RunPrintQueue(argv[0]);
}
