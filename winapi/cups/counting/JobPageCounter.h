// Filling in TotalPages for queued jobs the server gives no count for: from the counts the layer's worker
// made, asking the worker for those not made yet. Each job is counted once for the life of the process.
#pragma once

#include "CupsConnection.h"
#include "JobQuery.h"

#include <string>

namespace cupslayer {

// Sets TotalPages of each job of the queue whose pages the server did not give, from its kept count; a
// job not counted yet keeps 0 and is handed to the worker, so its pages show in a later listing.
void CountMissingPages(QueuedJobs& jobs, const std::string& printerName, const ServerAddress& server);

}  // namespace cupslayer
