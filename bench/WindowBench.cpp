// One tick of the window, on the offscreen platform against the benchmark's CUPS server, side by side with
// what it stands against. The tick clears lstPrintJobs, lists the remembered printer with the yield after
// each record, refills the list and repaints it; once the layer keeps the queue, the listing is a copy
// from memory. It stands against the listing alone (the same lines into a plain list, no window, no
// yield), against the raw transfer of the queue's Get-Jobs answer (a plain HTTP POST read to its end,
// never parsed) and, for a tick after one job was added or cancelled, against one whole Get-Jobs.
//
//   bench_window [benchmark flags] PRINTER:COUNT ...
//   bench_window --click SAMPLES PRINTER:COUNT ...
//
// With --click, a row per queue: from a click on the printer in a fresh program (the window, its timers
// and the layer as the user runs them, with nothing of the queue kept yet) until its job list shows every
// line, against the raw transfer of the queue's answer; SAMPLES of each, taken in turn, medians written as
// one JSON object a queue.
#include "CupsFloor.h"
#include "Entry.h"
#include "TextList.h"
#include "frmMain.h"
#include "mod_tolvernproj.h"

#include "FlatList.h"
#include "JobList.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QEventLoop>
#include <QListWidgetItem>
#include <QMetaObject>
#include <QTimer>

#include <benchmark/benchmark.h>
#include <cups/cups.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

// Counts the paints of one widget.
class PaintCounter : public QObject {
 public:
  explicit PaintCounter(QWidget* widget) { widget->installEventFilter(this); }
  long paints = 0;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Paint) ++paints;
    return QObject::eventFilter(watched, event);
  }
};

// Selects the printer in lstPrinters and clicks it, as the user does; the window lists its jobs and
// remembers it. False when the window does not show the printer.
bool ChoosePrinter(frmMain& window, const QString& printer) {
  const QList<QListWidgetItem*> found = window.lstPrinters->findItems(printer, Qt::MatchExactly);
  if (found.isEmpty()) return false;
  window.lstPrinters->setCurrentItem(found.first());
  emit window.lstPrinters->Click();
  QApplication::processEvents();
  return window.Tag == printer;
}

// Runs the event loop's passes until a pass finds nothing: the view lays out on a zero-time timer after
// the rebuild, and paints after that.
void DrainEvents() {
  for (int pass = 0; pass < 3; ++pass) QApplication::processEvents();
}

void Tick(frmMain& window) { QMetaObject::invokeMethod(window.tmrGetJobs, "timeout", Qt::DirectConnection); }

using Clock = std::chrono::steady_clock;

// Ticks the window until its job list holds count lines; the ticks it took, or -1 when the limit passed.
long TickUntil(frmMain& window, long count, std::chrono::seconds limit) {
  const Clock::time_point start = Clock::now();
  for (long ticks = 1;; ++ticks) {
    Tick(window);
    DrainEvents();
    if (window.lstPrintJobs->count() == count) return ticks;
    if (Clock::now() - start > limit) return -1;
  }
}

// A window that remembers the printer and lists it whole: the layer keeps the queue from its first
// listing until it goes unlisted for a while, which runs in between may have let happen.
std::unique_ptr<frmMain> WindowListing(const std::string& printer, long count) {
  auto window = std::make_unique<frmMain>();
  window->show();
  QApplication::processEvents();
  if (!ChoosePrinter(*window, QString::fromStdString(printer))) {
    std::fprintf(stderr, "bench_window: the window does not list %s\n", printer.c_str());
    std::exit(1);
  }
  // The benchmark ticks the window itself.
  window->tmrGetJobs->stop();
  if (TickUntil(*window, count, std::chrono::seconds(120)) < 0) {
    std::fprintf(stderr, "bench_window: %s did not list its %ld jobs\n", printer.c_str(), count);
    std::exit(1);
  }
  return window;
}

void RegisterQueue(const std::string& printer, long count) {
  const std::string size = "/" + std::to_string(count);
  benchmark::RegisterBenchmark(("Tick/window" + size).c_str(),
                               [printer, count](benchmark::State& state) {
                                 // A window of its own for each run: it installs the yield while it lives, and only
                                 // then.
                                 std::unique_ptr<frmMain> listing = WindowListing(printer, count);
                                 frmMain& window = *listing;
                                 PaintCounter paintsOfJobs(window.lstPrintJobs->viewport());
                                 long paintsDuringRebuild = 0;
                                 long shortfalls = 0;
                                 for (auto _ : state) {
                                   const long before = paintsOfJobs.paints;
                                   Tick(window);
                                   paintsDuringRebuild += paintsOfJobs.paints - before;
                                   if (window.lstPrintJobs->count() != count) ++shortfalls;
                                   // The layout and the repaint that follow the rebuild, until nothing is left pending.
                                   DrainEvents();
                                 }
                                 // Short rebuilds are counted rather than reported as errors: Google Benchmark 1.7
                                 // crashes on errors among interleaved repetitions.
                                 state.counters["short"] = static_cast<double>(shortfalls);
                                 state.counters["items"] = window.lstPrintJobs->count();
                                 state.counters["repaints"] = benchmark::Counter(
                                     static_cast<double>(paintsDuringRebuild), benchmark::Counter::kAvgIterations);
                                 state.counters["paints_after"] =
                                     benchmark::Counter(static_cast<double>(paintsOfJobs.paints - paintsDuringRebuild),
                                                        benchmark::Counter::kAvgIterations);
                               })
      ->UseRealTime()
      ->Unit(benchmark::kMillisecond);

  benchmark::RegisterBenchmark(
      ("Tick/listing" + size).c_str(),
      [printer, count](benchmark::State& state) {
        const std::wstring name(printer.begin(), printer.end());
        TextList list;
        long shortfalls = 0;
        // Untimed: the listing waits until the layer keeps the queue whole again.
        for (const Clock::time_point start = Clock::now();
             static_cast<long>(list.items.size()) != count && Clock::now() - start < std::chrono::seconds(120);) {
          list.items.clear();
          mod_tolvernproj::GetJobs(name, list);
        }
        for (auto _ : state) {
          list.items.clear();
          mod_tolvernproj::GetJobs(name, list);
          if (static_cast<long>(list.items.size()) != count) ++shortfalls;
        }
        state.counters["short"] = static_cast<double>(shortfalls);
        state.counters["items"] = static_cast<double>(list.items.size());
      })
      ->UseRealTime()
      ->Unit(benchmark::kMillisecond);

  benchmark::RegisterBenchmark(("Tick/raw" + size).c_str(),
                               [printer](benchmark::State& state) {
                                 long shortfalls = 0;
                                 long bytes = 0;
                                 for (auto _ : state) {
                                   bytes = bench::RawGetJobs(printer);
                                   if (bytes <= 0) ++shortfalls;
                                 }
                                 state.counters["short"] = static_cast<double>(shortfalls);
                                 state.counters["bytes"] = static_cast<double>(bytes);
                               })
      ->UseRealTime()
      ->Unit(benchmark::kMillisecond);

  benchmark::RegisterBenchmark(("Tick/bare" + size).c_str(),
                               [printer, count](benchmark::State& state) {
                                 long shortfalls = 0;
                                 for (auto _ : state) {
                                   if (bench::BareGetJobs(printer) != count) ++shortfalls;
                                 }
                                 state.counters["short"] = static_cast<double>(shortfalls);
                               })
      ->UseRealTime()
      ->Unit(benchmark::kMillisecond);

  // One job added, then cancelled in the next iteration: each time the server's answer to the request is
  // the start, and the first tick whose list shows the change the end. The ticks follow each other at once.
  benchmark::RegisterBenchmark(
      ("Tick/changed" + size).c_str(),
      [printer, count](benchmark::State& state) {
        std::unique_ptr<frmMain> listing = WindowListing(printer, count);
        frmMain& window = *listing;
        int added = 0;
        long shortfalls = 0;
        long ticks = 0;
        for (auto _ : state) {
          const bool adding = added == 0;
          const bool changed = adding ? (added = bench::AddHeldJob(printer)) != 0 : bench::CancelJob(printer, added);
          if (!changed) {
            ++shortfalls;
            state.SetIterationTime(0);
            continue;
          }
          if (!adding) added = 0;
          const long expected = adding ? count + 1 : count;
          const Clock::time_point start = Clock::now();
          const long took = TickUntil(window, expected, std::chrono::seconds(60));
          state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
          if (took < 0) ++shortfalls;
          ticks += took;
        }
        // Leaves the queue as it was for the runs after this one.
        if (added != 0 && bench::CancelJob(printer, added)) TickUntil(window, count, std::chrono::seconds(60));
        state.counters["short"] = static_cast<double>(shortfalls);
        state.counters["ticks"] = benchmark::Counter(static_cast<double>(ticks), benchmark::Counter::kAvgIterations);
      })
      ->UseManualTime()
      ->Iterations(2)
      ->Unit(benchmark::kMillisecond);
}

// The child of one click sample: a fresh window lists the printers (it lists again by itself while the
// list is empty), the printer is clicked, and the event loop runs as the program's does until every line
// shows; writes the milliseconds from the click, or -1 when the lines did not come within a minute.
int ClickChild(char* programName, const std::string& printer, long count) {
  ChooseEventDispatcher();
  int qtArgc = 1;
  char* qtArgv[] = {programName, nullptr};
  QApplication application(qtArgc, qtArgv);
  frmMain window;
  window.show();
  const QString name = QString::fromStdString(printer);
  QElapsedTimer waiting;
  waiting.start();
  while (window.lstPrinters->findItems(name, Qt::MatchExactly).isEmpty()) {
    if (waiting.elapsed() > 10000) {
      std::fprintf(stderr, "bench_window: the window does not list %s\n", printer.c_str());
      return 1;
    }
    QApplication::processEvents(QEventLoop::WaitForMoreEvents);
  }
  window.lstPrinters->setCurrentItem(window.lstPrinters->findItems(name, Qt::MatchExactly).first());
  QElapsedTimer sinceClick;
  sinceClick.start();
  emit window.lstPrinters->Click();
  // A 1 ms timer beside the window's own, to see the lines as soon as they are there.
  QEventLoop loop;
  QTimer look;
  double took = -1;
  // The click's own listing blocks the loop, so the longest gap between two looks counts from the click.
  QElapsedTimer sinceLook;
  sinceLook.start();
  double longestGap = 0;
  QObject::connect(&look, &QTimer::timeout, [&] {
    longestGap = std::max(longestGap, static_cast<double>(sinceLook.nsecsElapsed()) / 1e6);
    sinceLook.start();
    if (window.lstPrintJobs->count() == count) {
      took = static_cast<double>(sinceClick.nsecsElapsed()) / 1e6;
      loop.quit();
    } else if (sinceClick.elapsed() > 60000) {
      loop.quit();
    }
  });
  look.start(1);
  loop.exec();
  std::printf("%.3f %.3f\n", took, longestGap);
  std::fflush(stdout);
  std::_Exit(0);  // the leaving message has nobody to close it
}

// One sample: the milliseconds from the click until every line showed (or -1), and the event loop's longest
// gap meanwhile.
double ClickSample(char* self, const std::string& printer, long count, double& longestGap) {
  int out[2];
  if (pipe(out) != 0) return -1;
  const std::string countText = std::to_string(count);  // before the fork: its child must not allocate
  const pid_t child = fork();
  if (child == 0) {
    dup2(out[1], STDOUT_FILENO);
    close(out[0]);
    close(out[1]);
    execl(self, self, "--click-child", printer.c_str(), countText.c_str(), static_cast<char*>(nullptr));
    std::_Exit(127);
  }
  close(out[1]);
  std::string text;
  char buffer[256];
  ssize_t read;
  while ((read = ::read(out[0], buffer, sizeof(buffer))) > 0) text.append(buffer, static_cast<std::size_t>(read));
  close(out[0]);
  int status = 0;
  waitpid(child, &status, 0);
  double took = -1;
  longestGap = -1;
  if (std::sscanf(text.c_str(), "%lf %lf", &took, &longestGap) != 2) return -1;
  return took;
}

double Median(std::vector<double> values) {
  if (values.empty()) return -1;
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

int ClickRows(char* self, int samples, int argc, char** argv) {
  for (int i = 0; i < argc; ++i) {
    const std::string queue = argv[i];
    const std::size_t colon = queue.rfind(':');
    if (colon == std::string::npos) return 2;
    const std::string printer = queue.substr(0, colon);
    const long count = std::atol(queue.c_str() + colon + 1);
    std::vector<double> clicks;
    std::vector<double> raws;
    double longestGap = 0;
    int failed = 0;
    for (int sample = 0; sample < samples; ++sample) {
      const Clock::time_point start = Clock::now();
      if (bench::RawGetJobs(printer) <= 0) ++failed;
      raws.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
      double gap = 0;
      const double click = ClickSample(self, printer, count, gap);
      longestGap = std::max(longestGap, gap);
      if (click < 0) {
        ++failed;
      } else {
        clicks.push_back(click);
      }
    }
    const double click = Median(clicks);
    const double raw = Median(raws);
    std::printf(
        "{\"printer\": \"%s\", \"jobs\": %ld, \"user\": \"%s\", \"click_to_lines_ms\": %.1f, \"raw_ms\": "
        "%.1f, \"ratio\": %.2f, \"longest_gap_ms\": %.1f, \"samples\": %d, \"failed\": %d}\n",
        printer.c_str(), count, cupsUser(), click, raw, raw > 0 ? click / raw : -1.0, longestGap, samples, failed);
    std::fflush(stdout);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "--click-child") return ClickChild(argv[0], argv[2], std::atol(argv[3]));
  if (argc >= 4 && std::string(argv[1]) == "--click") {
    if (std::getenv("CUPS_SERVER") == nullptr) return 2;
    return ClickRows(argv[0], std::atoi(argv[2]), argc - 3, argv + 3);
  }
  benchmark::Initialize(&argc, argv);
  if (std::getenv("CUPS_SERVER") == nullptr) {
    std::fprintf(stderr, "bench_window: set CUPS_SERVER to the benchmark's own server\n");
    return 2;
  }
  // The event dispatcher the program runs on.
  ChooseEventDispatcher();
  int qtArgc = 1;
  QApplication application(qtArgc, argv);
  for (int i = 1; i < argc; ++i) {
    const std::string queue = argv[i];
    const std::size_t colon = queue.rfind(':');
    if (colon == std::string::npos) {
      std::fprintf(stderr, "usage: bench_window [benchmark flags] PRINTER:COUNT ...\n");
      return 2;
    }
    RegisterQueue(queue.substr(0, colon), std::atol(queue.c_str() + colon + 1));
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
