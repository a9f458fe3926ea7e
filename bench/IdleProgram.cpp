// The program as it runs for a user, measured from inside: the program's own entry creates the window
// and runs its event loop, and a driver, started with the application, clicks printers the way the user
// does and reads CPU time and resident memory from /proc.
//
//   bench_idle GUARD_PRINTER:COUNT IDLE_PRINTER:COUNT SECONDS LARGE_PRINTER:COUNT CUPSD_PID_FILE [GUARD_LIMIT]
// 1. The server's CPU while GUARD_PRINTER stays remembered, over one span from a whole answer of the
//    queue to the next (the layer's occasional check), at most GUARD_LIMIT seconds (default 900).
// 2. The program's CPU, and the server's, while IDLE_PRINTER stays remembered, over SECONDS; resident memory.
// 3. LARGE_PRINTER clicked: the longest gap of a 10 ms timer in the window's event loop from the click until
//    the job list holds its COUNT lines, and resident memory once two more ticks rebuilt it.
// Writes one JSON object and ends the program at once.
#include "BenchConnection.h"
#include "Entry.h"
#include "FlatList.h"
#include "JobList.h"
#include "QueueWatches.h"
#include "WindowMeasures.h"
#include "frmMain.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QListWidgetItem>
#include <QTimer>

#include <unistd.h>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <utility>

namespace {

using benchwindow::GapRecorder;
using benchwindow::StatusMegabytes;

struct Settings {
  QString guardPrinter;
  int guardCount = 0;
  int guardLimitSeconds = 900;
  QString printer;
  int count = 0;
  int seconds = 60;
  QString largePrinter;
  int largeCount = 0;
  std::string cupsdPidFile;
};
Settings settings;

// What the phases found, written out at the end.
struct Figures {
  double guardSpanSeconds = -1;
  long guardFullAnswers = 0;
  double guardCupsdPercent = -1;
  double guardPollsCupsdPercent = -1;
  double guardProgramPercent = -1;
  double idleCpuPercent = -1;
  double idleCupsdPercent = -1;
  double rssIdle = -1;
  double largestGapMs = -1;
  double largeListedMs = -1;
  double rssLarge = -1;
  double hwmLarge = -1;
};
Figures figures;

// User plus system CPU time of a process, in clock ticks, from /proc/PID/stat; -1 when unreadable.
long long CpuTicks(const std::string& pid) {
  std::ifstream stat("/proc/" + pid + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const std::size_t end = text.rfind(')');
  if (end == std::string::npos) return -1;
  std::istringstream fields(text.substr(end + 2));
  std::string field;
  long long utime = 0, stime = 0;
  // After the name: state is field 3; utime and stime are fields 14 and 15.
  for (int number = 3; number <= 15 && fields >> field; ++number) {
    if (number == 14) utime = std::atoll(field.c_str());
    if (number == 15) stime = std::atoll(field.c_str());
  }
  return utime + stime;
}

std::string CupsdPid() {
  std::ifstream file(settings.cupsdPidFile);
  std::string pid;
  file >> pid;
  return pid;
}

double TicksPerSecond() { return static_cast<double>(sysconf(_SC_CLK_TCK)); }

// Percent of one core that a span of CPU ticks is over a span of seconds.
double PercentOfCore(long long ticks, double seconds) {
  return seconds <= 0 ? -1 : 100.0 * static_cast<double>(ticks) / TicksPerSecond() / seconds;
}

// How many whole answers the layer has fetched for the queue; the queue must be listed (it is watched).
std::size_t FullAnswers(const QString& printer) {
  return cupslayer::QueueWatches::Instance()
      .Watch(cupslayer::CurrentServerAddress(), printer.toStdString())
      ->FullAnswers();
}

frmMain* Window() {
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    if (auto* window = qobject_cast<frmMain*>(widget)) return window;
  }
  return nullptr;
}

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "bench_idle: %s\n", what);
  std::fflush(stderr);
  std::_Exit(1);
}

// Clicks the printer in lstPrinters and calls then() once its job list is whole.
void ChoosePrinter(frmMain& window, const QString& printer, int count, std::function<void()> then) {
  const QList<QListWidgetItem*> found = window.lstPrinters->findItems(printer, Qt::MatchExactly);
  if (found.isEmpty()) Fail("the window does not list the printer");
  window.lstPrinters->setCurrentItem(found.first());
  emit window.lstPrinters->Click();
  auto* waiting = new QTimer(&window);
  auto* elapsed = new QElapsedTimer;
  elapsed->start();
  QObject::connect(waiting, &QTimer::timeout, &window, [&window, printer, count, then, waiting, elapsed] {
    if (window.Tag == printer && window.lstPrintJobs->count() == count) {
      waiting->deleteLater();
      delete elapsed;
      then();
    } else if (elapsed->elapsed() > 120000) {
      Fail("the job list did not fill");
    }
  });
  waiting->start(100);
}

[[noreturn]] void Report() {
  const Figures& f = figures;
  std::printf(
      "{\"guard_jobs\": %d, \"guard_span_s\": %.2f, \"guard_full_answers\": %ld, \"guard_cupsd_percent\": %.3f, "
      "\"guard_polls_cupsd_percent\": %.3f, \"guard_program_percent\": %.3f, "
      "\"idle_jobs\": %d, \"idle_seconds\": %d, \"idle_cpu_percent\": %.3f, \"cupsd_cpu_percent\": %.3f, "
      "\"rss_idle_mb\": %.2f, \"largest_jobs\": %d, \"largest_gap_ms\": %.1f, \"largest_listed_ms\": %.1f, "
      "\"rss_largest_mb\": %.2f, \"hwm_largest_mb\": %.2f}\n",
      settings.guardCount, f.guardSpanSeconds, f.guardFullAnswers, f.guardCupsdPercent, f.guardPollsCupsdPercent,
      f.guardProgramPercent, settings.count, settings.seconds, f.idleCpuPercent, f.idleCupsdPercent, f.rssIdle,
      settings.largeCount, f.largestGapMs, f.largeListedMs, f.rssLarge, f.hwmLarge);
  std::fflush(stdout);
  // The program would show its leaving message, which nobody is there to close.
  std::_Exit(0);
}

// 3. The first listing of the large queue, watched from the event loop, and the memory once it is listed.
void MeasureLargeQueue(frmMain* window) {
  auto* gaps = new GapRecorder(window);
  auto* listed = new QElapsedTimer;
  listed->start();
  // The click comes from the event loop, as the user's does, once the timer runs.
  QTimer::singleShot(50, window, [window, gaps, listed] {
    ChoosePrinter(*window, settings.largePrinter, settings.largeCount, [window, gaps, listed] {
      figures.largestGapMs = static_cast<double>(gaps->Longest());
      figures.largeListedMs = static_cast<double>(listed->elapsed() - 50);
      delete listed;
      delete gaps;
      // Two more ticks rebuild the large list before its memory is read.
      QTimer::singleShot(2500, window, [] {
        figures.rssLarge = StatusMegabytes("VmRSS");
        figures.hwmLarge = StatusMegabytes("VmHWM");
        Report();
      });
    });
  });
}

// 2. The idle program with the small queue remembered, once the guard queue's watch has ended.
void MeasureIdle(frmMain* window) {
  ChoosePrinter(*window, settings.printer, settings.count, [window] {
    auto* waiting = new QTimer(window);
    QObject::connect(waiting, &QTimer::timeout, window, [window, waiting] {
      FullAnswers(settings.printer);  // forgets the watches that ended
      if (cupslayer::QueueWatches::Instance().Count() > 1) return;
      waiting->deleteLater();
      // Let a few ticks pass before the measured span.
      QTimer::singleShot(3000, window, [window] {
        const std::string cupsd = CupsdPid();
        const long long startSelf = CpuTicks("self");
        const long long startCupsd = cupsd.empty() ? -1 : CpuTicks(cupsd);
        auto* span = new QElapsedTimer;
        span->start();
        QTimer::singleShot(settings.seconds * 1000, window, [window, cupsd, startSelf, startCupsd, span] {
          const double seconds = static_cast<double>(span->elapsed()) / 1000.0;
          delete span;
          figures.idleCpuPercent = PercentOfCore(CpuTicks("self") - startSelf, seconds);
          if (startCupsd >= 0) figures.idleCupsdPercent = PercentOfCore(CpuTicks(cupsd) - startCupsd, seconds);
          figures.rssIdle = StatusMegabytes("VmRSS");
          MeasureLargeQueue(window);
        });
      });
    });
    waiting->start(200);
  });
}

// 1. The server's CPU over one span between two whole answers of the guard queue: the event polls in
// between and one whole answer, which is what remembering the queue costs the server in the long run.
void MeasureGuard(frmMain* window) {
  struct Sample {
    qint64 atMs;
    long long cupsdTicks;
  };
  struct Span {
    QElapsedTimer clock;
    std::size_t startAnswers = 0;
    long long startCupsd = 0, startSelf = 0;
    std::deque<Sample> recent;  // the last seconds of samples, to tell the polls from the answer
    bool started = false;
  };
  const std::string cupsd = CupsdPid();
  if (cupsd.empty()) Fail("no cupsd PID");
  auto* span = new Span;
  auto* sampling = new QTimer(window);
  ChoosePrinter(*window, settings.guardPrinter, settings.guardCount, [window, cupsd, span, sampling] {
    QObject::connect(sampling, &QTimer::timeout, window, [window, cupsd, span, sampling] {
      const std::size_t answers = FullAnswers(settings.guardPrinter);
      if (!span->started) {
        span->started = true;
        span->clock.start();
        span->startAnswers = answers;
        span->startCupsd = CpuTicks(cupsd);
        span->startSelf = CpuTicks("self");
        return;
      }
      const qint64 now = span->clock.elapsed();
      const long long cupsdTicks = CpuTicks(cupsd);
      span->recent.push_back({now, cupsdTicks});
      // Samples from before the whole answer began: it takes the server about a second at 2,000 jobs.
      constexpr qint64 kAnswerMargin = 5000;
      while (span->recent.size() > 1 && span->recent[1].atMs < now - kAnswerMargin) span->recent.pop_front();
      const bool answered = answers > span->startAnswers;
      if (!answered && now < settings.guardLimitSeconds * 1000LL) return;
      sampling->stop();
      const double seconds = static_cast<double>(now) / 1000.0;
      figures.guardSpanSeconds = seconds;
      figures.guardFullAnswers = static_cast<long>(answers - span->startAnswers);
      figures.guardCupsdPercent = PercentOfCore(cupsdTicks - span->startCupsd, seconds);
      figures.guardProgramPercent = PercentOfCore(CpuTicks("self") - span->startSelf, seconds);
      const Sample& before = span->recent.front();
      if (before.atMs < now - kAnswerMargin / 2) {
        figures.guardPollsCupsdPercent =
            PercentOfCore(before.cupsdTicks - span->startCupsd, static_cast<double>(before.atMs) / 1000.0);
      }
      delete span;
      MeasureIdle(window);
    });
    sampling->start(50);
  });
}

// The span starts at the first whole answer of the guard queue, which the first listing waits for.
void Measure() {
  frmMain* window = Window();
  if (window == nullptr) Fail("no window");
  MeasureGuard(window);
}

// Runs as the program's application object is made, before its window exists.
void StartDriver() {
  QTimer::singleShot(0, [] { Measure(); });
}

}  // namespace

Q_COREAPP_STARTUP_FUNCTION(StartDriver)

// "NAME:COUNT" split at its last colon; false without one.
bool SplitQueue(const char* argument, QString& name, int& count) {
  const std::string queue = argument;
  const std::size_t colon = queue.rfind(':');
  if (colon == std::string::npos) return false;
  name = QString::fromStdString(queue.substr(0, colon));
  count = std::atoi(queue.c_str() + colon + 1);
  return true;
}

int main(int argc, char** argv) {
  if (argc < 6 || std::getenv("CUPS_SERVER") == nullptr ||
      !SplitQueue(argv[1], settings.guardPrinter, settings.guardCount) ||
      !SplitQueue(argv[2], settings.printer, settings.count) ||
      !SplitQueue(argv[4], settings.largePrinter, settings.largeCount)) {
    std::fprintf(stderr,
                 "usage: CUPS_SERVER=... bench_idle GUARD_PRINTER:COUNT IDLE_PRINTER:COUNT SECONDS "
                 "LARGE_PRINTER:COUNT CUPSD_PID_FILE [GUARD_LIMIT_SECONDS]\n");
    return 2;
  }
  settings.seconds = std::atoi(argv[3]);
  settings.cupsdPidFile = argv[5];
  if (argc > 6) settings.guardLimitSeconds = std::atoi(argv[6]);
  return RunPrintQueue(argv[0]);
}
