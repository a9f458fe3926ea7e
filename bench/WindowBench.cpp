// One tick of the window against the listing alone, on the offscreen platform against the benchmark's
// CUPS server: the tick clears lstPrintJobs, lists the remembered printer with the yield after each
// record, refills the list and repaints it; the listing alone appends the same lines to a plain list,
// with no window and so no yield.
//
//   bench_window [benchmark flags] PRINTER:COUNT ...
#include "Entry.h"
#include "ItemList.h"
#include "frmMain.h"
#include "mod_tolvernproj.h"

#include "FlatList.h"

#include <QApplication>
#include <QEvent>
#include <QListWidgetItem>
#include <QMetaObject>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

class TextList : public ItemList {
 public:
  void AddItem(const std::wstring& text) override { items.push_back(text); }
  std::vector<std::wstring> items;
};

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

void RegisterQueue(const std::string& printer, long count) {
  const std::string size = "/" + std::to_string(count);
  benchmark::RegisterBenchmark(("Tick/window" + size).c_str(), [printer, count](benchmark::State& state) {
    // A window of its own for each run: it installs the yield while it lives, and only then.
    frmMain window;
    window.show();
    QApplication::processEvents();
    if (!ChoosePrinter(window, QString::fromStdString(printer))) {
      std::fprintf(stderr, "bench_window: the window does not list %s\n", printer.c_str());
      std::exit(1);
    }
    // The benchmark ticks the window itself.
    window.tmrGetJobs->stop();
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
    // Short rebuilds are counted rather than reported as errors: Google Benchmark 1.7 crashes on errors
    // among interleaved repetitions.
    state.counters["short"] = static_cast<double>(shortfalls);
    state.counters["items"] = window.lstPrintJobs->count();
    state.counters["repaints"] = benchmark::Counter(static_cast<double>(paintsDuringRebuild),
                                                    benchmark::Counter::kAvgIterations);
    state.counters["paints_after"] = benchmark::Counter(
        static_cast<double>(paintsOfJobs.paints - paintsDuringRebuild), benchmark::Counter::kAvgIterations);
  })->UseRealTime()->Unit(benchmark::kMillisecond);

  benchmark::RegisterBenchmark(("Tick/listing" + size).c_str(), [printer, count](benchmark::State& state) {
    const std::wstring name(printer.begin(), printer.end());
    TextList list;
    long shortfalls = 0;
    for (auto _ : state) {
      list.items.clear();
      mod_tolvernproj::GetJobs(name, list);
      if (static_cast<long>(list.items.size()) != count) ++shortfalls;
    }
    state.counters["short"] = static_cast<double>(shortfalls);
    state.counters["items"] = static_cast<double>(list.items.size());
  })->UseRealTime()->Unit(benchmark::kMillisecond);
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
