// Filling in TotalPages for queued jobs the server gives no count for: from the counts the layer's worker
// made, asking the worker for those not made yet. Each job is counted once for the life of the process.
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

// The kept counts of the queue's jobs whose pages the server did not give; a job not counted yet gets
// none and is handed to the worker, so its pages show in a later listing. The jobs themselves are left as
// they are: a listing shares them with the queue's watch.
std::vector<CountedPages> CountMissingPages(const QueuedJobs& jobs, const std::string& printerName,
                                            const ServerAddress& server);

}  // namespace cupslayer
