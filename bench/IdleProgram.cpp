// The program as it runs for a user, measured from inside: the program's own entry creates the window
// and runs its event loop, and a driver, started with the application, clicks a printer the way the user
// does and reads the program's CPU time and resident memory from /proc.
//
//   bench_idle PRINTER:COUNT SECONDS LARGE_PRINTER:LARGE_COUNT [CUPSD_PID_FILE]
// CPU of the idle program while PRINTER (COUNT jobs) stays remembered, over SECONDS, and of the server
// answering its ticks; resident memory then, and again once LARGE_PRINTER's jobs are listed. Writes one
// JSON object and ends the program at once.
#include "Entry.h"
#include "FlatList.h"
#include "frmMain.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QListWidgetItem>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <unistd.h>

namespace {

struct Settings {
  QString printer;
  int count = 0;
  int seconds = 60;
  QString largePrinter;
  int largeCount = 0;
  std::string cupsdPidFile;
};
Settings settings;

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

// A line of /proc/self/status in megabytes ("VmRSS", "VmHWM").
double StatusMegabytes(const char* key) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(key, 0) == 0) return std::atof(line.c_str() + line.find(':') + 1) / 1024.0;
  }
  return -1;
}

std::string CupsdPid() {
  std::ifstream file(settings.cupsdPidFile);
  std::string pid;
  file >> pid;
  return pid;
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
    } else if (elapsed->elapsed() > 30000) {
      Fail("the job list did not fill");
    }
  });
  waiting->start(100);
}

void Report(double cpuPercent, double cupsdPercent, double rssIdle, double rssLarge, double hwmLarge) {
  std::printf(
      "{\"idle_jobs\": %d, \"idle_seconds\": %d, \"idle_cpu_percent\": %.3f, \"cupsd_cpu_percent\": %.3f, "
      "\"rss_idle_mb\": %.2f, \"largest_jobs\": %d, \"rss_largest_mb\": %.2f, \"hwm_largest_mb\": %.2f}\n",
      settings.count, settings.seconds, cpuPercent, cupsdPercent, rssIdle, settings.largeCount, rssLarge, hwmLarge);
  std::fflush(stdout);
  // The program would show its leaving message, which nobody is there to close.
  std::_Exit(0);
}

void Measure() {
  frmMain* window = Window();
  if (window == nullptr) Fail("no window");
  ChoosePrinter(*window, settings.printer, settings.count, [window] {
    // Let a few ticks pass before the measured span.
    QTimer::singleShot(3000, window, [window] {
      const double ticksPerSecond = static_cast<double>(sysconf(_SC_CLK_TCK));
      const std::string cupsd = CupsdPid();
      const long long startSelf = CpuTicks("self");
      const long long startCupsd = cupsd.empty() ? -1 : CpuTicks(cupsd);
      auto* span = new QElapsedTimer;
      span->start();
      QTimer::singleShot(settings.seconds * 1000, window, [window, ticksPerSecond, cupsd, startSelf, startCupsd,
                                                           span] {
        const double seconds = static_cast<double>(span->elapsed()) / 1000.0;
        delete span;
        const double cpu = 100.0 * static_cast<double>(CpuTicks("self") - startSelf) / ticksPerSecond / seconds;
        const double cupsdCpu =
            startCupsd < 0 ? -1
                           : 100.0 * static_cast<double>(CpuTicks(cupsd) - startCupsd) / ticksPerSecond / seconds;
        const double rssIdle = StatusMegabytes("VmRSS");
        ChoosePrinter(*window, settings.largePrinter, settings.largeCount, [window, cpu, cupsdCpu, rssIdle] {
          // Two more ticks rebuild the large list before its memory is read.
          QTimer::singleShot(2500, window, [cpu, cupsdCpu, rssIdle] {
            Report(cpu, cupsdCpu, rssIdle, StatusMegabytes("VmRSS"), StatusMegabytes("VmHWM"));
          });
        });
      });
    });
  });
}

// Runs as the program's application object is made, before its window exists.
void StartDriver() { QTimer::singleShot(0, [] { Measure(); }); }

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
  if (argc < 4 || std::getenv("CUPS_SERVER") == nullptr ||
      !SplitQueue(argv[1], settings.printer, settings.count) ||
      !SplitQueue(argv[3], settings.largePrinter, settings.largeCount)) {
    std::fprintf(stderr, "usage: CUPS_SERVER=... bench_idle PRINTER:COUNT SECONDS LARGE_PRINTER:COUNT [CUPSD_PID_FILE]\n");
    return 2;
  }
  settings.seconds = std::atoi(argv[2]);
  if (argc > 4) settings.cupsdPidFile = argv[4];
  return RunPrintQueue(argv[0]);
}
