// One tick of the window, on the offscreen platform against the benchmark's CUPS server, side by side with
// what it stands against. The tick clears lstPrintJobs, lists the remembered printer with the yield after
// each record, refills the list and repaints it; once the layer keeps the queue, the listing is a copy
// from memory. It stands against the listing alone (the same lines into a plain list, no window, no
// yield), against the raw transfer of the queue's Get-Jobs answer (a plain HTTP POST read to its end,
// never parsed) and, for a tick after one job was added or cancelled, against one whole Get-Jobs.
//
//   bench_window [benchmark flags] PRINTER:COUNT ...
#include "CupsFloor.h"
#include "Entry.h"
#include "TextList.h"
#include "frmMain.h"
#include "mod_tolvernproj.h"

#include "FlatList.h"
#include "JobList.h"

#include <QApplication>
#include <QEvent>
#include <QListWidgetItem>
#include <QMetaObject>
#include <QTimer>

#include <benchmark/benchmark.h>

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

}  // namespace

int main(int argc, char** argv) {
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
