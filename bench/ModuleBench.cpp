// The listing module's own cost, over the scripted spooler: GetJobs from 1,000 to 100,000 queued jobs
// and GetPrinters up to the 8,192 records a listing reads, each fitted to linear growth.
#include "ItemList.h"
#include "ScriptedSpooler.h"
#include "mod_tolvernproj.h"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace {

// Keeps the appended texts, as a list control would.
class TextList : public ItemList {
 public:
  void AddItem(const std::wstring& text) override { items.push_back(text); }
  std::vector<std::wstring> items;
};

const std::string kPrinter = "Office Laser";

scripted::JobValues MakeJob(long number) {
  scripted::JobValues job;
  job.jobId = static_cast<DWORD>(number + 1);
  job.printerName = kPrinter;
  job.machineName = "localhost";
  job.userName = "clerk" + std::to_string(number % 17);
  job.document = "Quarterly report " + std::to_string(number) + " (draft).pdf";
  job.datatype = "application/pdf";
  job.totalPages = static_cast<DWORD>(1 + number % 40);
  job.submitted = SYSTEMTIME{2024, 3, 2, 5, 9, 4, 7, 0};
  return job;
}

void BM_ModuleGetJobs(benchmark::State& state) {
  scripted::ScriptedSpooler& spooler = scripted::ScriptedSpooler::Instance();
  spooler.Reset();
  scripted::Queue queue;
  for (long i = 0; i < state.range(0); ++i) queue.jobs.push_back(MakeJob(i));
  spooler.SetQueue(kPrinter, queue);
  SetPendingEventsRunner([] {});

  const std::wstring printer(kPrinter.begin(), kPrinter.end());
  TextList list;
  for (auto _ : state) {
    list.items.clear();
    mod_tolvernproj::GetJobs(printer, list);
    benchmark::DoNotOptimize(list.items.data());
    // The spooler's record of calls would otherwise grow with every iteration.
    state.PauseTiming();
    spooler.Reset();
    spooler.SetQueue(kPrinter, queue);
    state.ResumeTiming();
  }
  state.counters["short"] = list.items.size() == static_cast<std::size_t>(state.range(0)) ? 0 : 1;
  state.SetComplexityN(state.range(0));
  state.SetItemsProcessed(state.iterations() * state.range(0));
  SetPendingEventsRunner(nullptr);
}
BENCHMARK(BM_ModuleGetJobs)
    ->RangeMultiplier(10)
    ->Range(1000, 100000)
    ->Arg(30000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);

void BM_ModuleGetPrinters(benchmark::State& state) {
  scripted::ScriptedSpooler& spooler = scripted::ScriptedSpooler::Instance();
  spooler.Reset();
  std::vector<scripted::PrinterValues> printers;
  for (long i = 0; i < state.range(0); ++i) {
    scripted::PrinterValues printer;
    printer.flags = PRINTER_ENUM_ICON8;
    printer.name = "bench-" + std::to_string(i);
    printer.description = *printer.name + ",Raw queue,Bench room";
    printer.comment = "Benchmark queue";
    printers.push_back(printer);
  }
  spooler.SetPrinters(PRINTER_ENUM_LOCAL, printers);

  const TruthValue local = kTruthFalse;
  TextList list;
  for (auto _ : state) {
    list.items.clear();
    mod_tolvernproj::GetPrinters(list, local);
    benchmark::DoNotOptimize(list.items.data());
    state.PauseTiming();
    spooler.Reset();
    spooler.SetPrinters(PRINTER_ENUM_LOCAL, printers);
    state.ResumeTiming();
  }
  state.counters["short"] = list.items.size() == static_cast<std::size_t>(state.range(0)) ? 0 : 1;
  state.SetComplexityN(state.range(0));
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ModuleGetPrinters)->RangeMultiplier(8)->Range(64, 8192)->Unit(benchmark::kMicrosecond)->Complexity(benchmark::oN);

}  // namespace

BENCHMARK_MAIN();
