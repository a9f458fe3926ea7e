// Fills the benchmark's CUPS server quickly: raw queues by CUPS-Add-Modify-Printer and held jobs by
// Print-Job with job-hold-until=indefinite, one IPP request each over a few connections, instead of one
// lpadmin or lp process per queue or job.
//
//   pqv_bench_fill queues NAME ...               raw queues of these names
//   pqv_bench_fill printers PREFIX FIRST COUNT   COUNT raw queues PREFIX-00000 ..., numbered from FIRST
//   pqv_bench_fill jobs PRINTER COUNT            COUNT held jobs on PRINTER (the queue must exist)
#include "BenchConnection.h"
#include "HeldJobs.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <thread>
#include <vector>

namespace {

// cupsd handles one request at a time; a few connections keep it busy while each client waits.
constexpr int kConnections = 4;

std::string QueueName(const std::string& prefix, long number) {
  char name[256];
  std::snprintf(name, sizeof(name), "%s-%05ld", prefix.c_str(), number);
  return name;
}

bool AddRawQueue(http_t* http, const std::string& name) {
  ipp_t* request = ippNewRequest(IPP_OP_CUPS_ADD_MODIFY_PRINTER);
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, bench::PrinterUri(name).c_str());
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, cupsUser());
  ippAddString(request, IPP_TAG_PRINTER, IPP_TAG_URI, "device-uri", nullptr, "file:///dev/null");
  ippAddString(request, IPP_TAG_PRINTER, IPP_TAG_TEXT, "printer-info", nullptr, ("Benchmark queue " + name).c_str());
  ippAddString(request, IPP_TAG_PRINTER, IPP_TAG_TEXT, "printer-location", nullptr, "Bench room");
  ippAddBoolean(request, IPP_TAG_PRINTER, "printer-is-accepting-jobs", 1);
  ippAddInteger(request, IPP_TAG_PRINTER, IPP_TAG_ENUM, "printer-state", IPP_PSTATE_IDLE);
  bench::IppMessage response(cupsDoRequest(http, request, "/admin/"));
  return response && ippGetStatusCode(response.Get()) <= IPP_STATUS_OK_CONFLICTING;
}

// A held job that looks like an office document: a few users, names of ordinary length, 1 to 40 pages.
bool AddHeldJob(http_t* http, const std::string& printerUri, long number) {
  testsupport::HeldJob job;
  job.printerUri = printerUri;
  job.user = "clerk" + std::to_string(number % 17);
  job.title = "Quarterly report " + std::to_string(number) + " (draft).pdf";
  job.impressions = static_cast<int>(1 + number % 40);
  job.document = "%!PS\n%% benchmark job, held and never printed\nshowpage\n";
  return testsupport::SubmitJob(http, job) != 0;
}

// Runs add(http, i) for i in [0, count) over a few connections; false when any request failed.
template <typename Add>
bool Spread(long count, Add add) {
  std::atomic<long> next{0};
  std::atomic<bool> failed{false};
  std::vector<std::thread> workers;
  for (int c = 0; c < kConnections; ++c) {
    workers.emplace_back([&] {
      try {
        bench::CupsConnection connection;
        for (long i = next++; i < count && !failed; i = next++) {
          if (!add(connection.Get(), i)) {
            std::fprintf(stderr, "request %ld failed: %s\n", i, cupsLastErrorString());
            failed = true;
          }
        }
      } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n", error.what());
        failed = true;
      }
    });
  }
  for (std::thread& worker : workers) worker.join();
  return !failed;
}

int Usage() {
  std::fprintf(stderr,
               "usage: pqv_bench_fill queues NAME ...\n"
               "       pqv_bench_fill printers PREFIX FIRST COUNT\n"
               "       pqv_bench_fill jobs PRINTER COUNT\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return Usage();
  const std::string what = argv[1];
  if (what == "queues" && argc >= 3) {
    const std::vector<std::string> names(argv + 2, argv + argc);
    return Spread(static_cast<long>(names.size()),
                  [&](http_t* http, long i) { return AddRawQueue(http, names[static_cast<std::size_t>(i)]); })
               ? 0
               : 1;
  }
  if (what == "printers" && argc == 5) {
    const std::string prefix = argv[2];
    const long first = std::atol(argv[3]);
    const long count = std::atol(argv[4]);
    return Spread(count, [&](http_t* http, long i) { return AddRawQueue(http, QueueName(prefix, first + i)); }) ? 0 : 1;
  }
  if (what == "jobs" && argc == 4) {
    const std::string printerUri = bench::PrinterUri(argv[2]);
    const long count = std::atol(argv[3]);
    return Spread(count, [&](http_t* http, long i) { return AddHeldJob(http, printerUri, i); }) ? 0 : 1;
  }
  return Usage();
}
