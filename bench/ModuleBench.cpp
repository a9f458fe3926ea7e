// The listing module's own cost, over the scripted spooler: GetJobs from 1,000 to 100,000 queued jobs
// and GetPrinters from 64 to 8,192 printers, each fitted to linear growth.
#include "ScriptedSpooler.h"
#include "ScriptedValues.h"
#include "TextList.h"
#include "mod_tolvernproj.h"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace {

const std::string kPrinter = "Office Laser";

// Page counts run from 1 to 40 (number 39 gives 40, number 40 gives 1 again) and must not reach 0:
// GetJobs leaves out jobs with no pages, and the list would then come out short.
scripted::JobValues MakeJob(long number) {
  scripted::JobValues job;
  job.jobId = static_cast<DWORD>(number + 1);
  job.printerName = kPrinter;
  job.machineName = "localhost";
  job.userName = "clerk" + std::to_string(number % 17);
  job.document = "Quarterly report " + std::to_string(number) + " (draft).pdf";
  job.datatype = "application/pdf";
  job.totalPages = static_cast<DWORD>(1 + number % 40);
  job.submitted = testsupport::At(2024, 3, 5, 9, 4, 7);
  return job;
}

// Times one listing of state.range(0) items a run. Between runs, untimed, the spooler is scripted afresh:
// its record of calls would otherwise grow with every run.
template <typename Listing, typename Rescript>
void TimeListings(benchmark::State& state, Listing listing, Rescript rescript) {
  TextList list;
  for (auto _ : state) {
    list.items.clear();
    listing(list);
    benchmark::DoNotOptimize(list.items.data());
    state.PauseTiming();
    rescript();
    state.ResumeTiming();
  }
  // The list is cleared at the start of a run, not at its end, so it still holds the last run's
  // lines here. Only that run is checked: 0 means it listed exactly the number asked for, 1 means
  // it did not.
  state.counters["short"] = list.items.size() == static_cast<std::size_t>(state.range(0)) ? 0 : 1;
  state.SetComplexityN(state.range(0));
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_ModuleGetJobs(benchmark::State& state) {
  scripted::ScriptedSpooler& spooler = scripted::ScriptedSpooler::Instance();
  scripted::Queue queue;
  for (long i = 0; i < state.range(0); ++i) queue.jobs.push_back(MakeJob(i));
  const auto rescript = [&] {
    spooler.Reset();
    spooler.SetQueue(kPrinter, queue);
  };
  // TimeListings rescripts only after a listing, so the first run needs its queue set up here.
  rescript();
  // GetJobs calls RunPendingEvents after each record, listed or not; an empty runner keeps event
  // work out of the measured time.
  SetPendingEventsRunner([] {});

  // Widens char by char, which is right only while the printer name is plain ASCII.
  const std::wstring printer(kPrinter.begin(), kPrinter.end());
  TimeListings(
      state, [&](TextList& list) { mod_tolvernproj::GetJobs(printer, list); }, rescript);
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
  std::vector<scripted::PrinterValues> printers;
  for (long i = 0; i < state.range(0); ++i) {
    scripted::PrinterValues printer;
    printer.flags = PRINTER_ENUM_ICON8;
    printer.name = "bench-" + std::to_string(i);
    // Reads the name back, so the name must be set first; printer 0 gets "bench-0,Raw queue,Bench
    // room".
    printer.description = *printer.name + ",Raw queue,Bench room";
    printer.comment = "Benchmark queue";
    printers.push_back(printer);
  }
  const auto rescript = [&] {
    spooler.Reset();
    spooler.SetPrinters(PRINTER_ENUM_LOCAL, printers);
  };
  rescript();

  const TruthValue local = kTruthFalse;
  TimeListings(
      state, [&](TextList& list) { mod_tolvernproj::GetPrinters(list, local); }, rescript);
}
// Sizes are 64, 512, 4,096 and the upper bound 8,192, which is only a doubling.
BENCHMARK(BM_ModuleGetPrinters)
    ->RangeMultiplier(8)
    ->Range(64, 8192)
    ->Unit(benchmark::kMicrosecond)
    ->Complexity(benchmark::oN);

}  // namespace

BENCHMARK_MAIN();
