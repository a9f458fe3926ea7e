// The layer's page counter: threads that fetch the documents of queued jobs whose pages the server does not
// give, count them in sandboxes of their own and keep the counts for the life of the process.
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
// and is handed to the counting threads (no listing waits for a count). The jobs are left as they are.
std::vector<CountedPages> CountMissingPages(const QueuedJobs& jobs, const std::string& printerName,
                                            const ServerAddress& server);

struct PageCountWorker {
  // How many counts run at once: the processors the program may run on, no more than the memory holds at
  // limits::kCountMemoryShare each. Twice as many threads fetch, so the next documents are in when one ends.
  static unsigned Workers();
};

}  // namespace cupslayer
