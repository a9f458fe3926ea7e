// The layer's page counter: threads that fetch the documents of queued jobs whose pages the server does not
// give, count them in sandboxes of their own and keep the counts. Each job is counted once for the life of
// the process.
#pragma once

#include "CupsConnection.h"
#include "JobQuery.h"

#include <cstddef>
#include <string>
#include <vector>

namespace cupslayer {

// TotalPages of one job of a listing, by the job's place in it, from a count the layer made.
struct CountedPages {
  std::size_t place;
  DWORD totalPages;
};

// The kept counts of the queue's jobs whose pages the server did not give; a job not counted yet gets none
// and is handed to the counting threads, so its pages show in a later listing (the listings never wait for
// a count). The jobs themselves are left as they are: a listing shares them with the queue's watch.
std::vector<CountedPages> CountMissingPages(const QueuedJobs& jobs, const std::string& printerName,
                                            const ServerAddress& server);

struct PageCountWorker {
  // How many counts run at once: the processors the program may run on, as many as the machine's memory
  // holds at limits::kCountMemoryShare each. Twice as many threads fetch, so that the next documents are in
  // memory when a count ends.
  static unsigned Workers();
};

}  // namespace cupslayer
