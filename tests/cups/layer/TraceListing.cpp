// Lists one queue through the layer as the program does, until its page counts are in, and prints one line
// per job ("job-id<TAB>pages"). With PRINTQUEUE_DEBUG=1 the layer's trace goes to standard error; a test
// runs this as a child process, since the layer looks at the variable once per process.
//
//   trace_listing PRINTER [SECONDS]    waits up to SECONDS (20) for the queue's first answer; exits 1
//                                      when it does not come, or a listing fails
#include "CupsLayerTesting.h"
#include "LayerCalls.h"
#include "PageCountWorker.h"
#include "QueueWatches.h"

#include <chrono>
#include <cstdio>
#include <string>

int main(int argc, char** argv) {
  if (argc != 2 && argc != 3) return 2;
  const std::string printer = argv[1];
  const std::chrono::seconds firstAnswer(argc == 3 ? std::stoi(argv[2]) : 20);
  // The first listing, as the window makes it: it waits for the queue only briefly.
  ListJobs(printer);
  if (!cupslayer::WaitForQueueAnswer(printer, firstAnswer)) return 1;
  if (!ListJobs(printer)) return 1;
  if (!cupslayer::WaitForPageCounts(std::chrono::seconds(120))) return 1;
  const auto jobs = ListJobs(printer);
  if (!jobs) return 1;
  for (const CopiedJob& job : *jobs) {
    std::printf("%lu\t%lu\n", static_cast<unsigned long>(job.jobId), static_cast<unsigned long>(job.totalPages));
  }
  return 0;
}
