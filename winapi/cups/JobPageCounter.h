// Filling in TotalPages for queued jobs the server gives no count for, by counting their documents: each
// job once for the life of the process, within a time budget per listing.
#pragma once

#include "CupsConnection.h"
#include "JobQuery.h"

#include <chrono>

namespace cupslayer {

// How long one listing may spend fetching and counting documents; jobs left over are counted in the
// listings that follow.
constexpr std::chrono::milliseconds kCountingBudget{300};

// The most documents of one job that are fetched.
constexpr int kMostDocumentsPerJob = 16;

// Sets TotalPages of each job of the queue whose pages the server did not give and can be counted: from
// the kept count, else by fetching and counting its documents while the budget and the deadline allow.
void CountMissingPages(QueuedJobs& jobs, const std::string& printerName, const Deadline& deadline);

// Whether documents of this format can have their pages counted.
bool CountableFormat(const std::string& documentFormat);

}  // namespace cupslayer
