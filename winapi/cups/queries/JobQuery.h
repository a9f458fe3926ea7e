// Asking the print server for the not-completed jobs of one queue.
#pragma once

#include "CupsConnection.h"
#include "SpoolerRecords.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace cupslayer {

// What the page counter needs to know of a job beside its level-1 values.
struct JobFacts {
  long long createdAt = 0;  // time-at-creation
  // A hash of job-uuid, 0 when the server gave none: a server installed afresh reuses job ids, and a new
  // job may even share its id's creation second, but never its UUID.
  std::uint64_t identity = 0;
  bool serverCountsPages = false;  // the server gave job-impressions
};

// The job attributes a queue's Get-Jobs asks for: only what the job records and the page counter use,
// since every further attribute costs the server measurably on a long queue.
extern const char* const kJobAttributes[];
extern const int kJobAttributeCount;

struct QueuedJobs {
  std::vector<spoolerlayer::JobValues> values;  // level-1 values, in the server's order
  std::vector<JobFacts> facts;                  // one per job, same order
};

// The jobs of an answer (Get-Jobs, or Get-Job-Attributes for one job) as QueryJobs reads them.
QueuedJobs JobsOfAnswer(ipp_t* answer, const std::string& printerName);

// The queue's not-completed jobs; std::nullopt when the server did not answer or refused. Each job's
// printer is printerName, its position its place in the answer counting from 1, and TotalPages the
// server's job-impressions where it has one, else 0.
std::optional<QueuedJobs> QueryJobs(CupsConnection& connection, const std::string& printerName,
                                    const Deadline& deadline);

}  // namespace cupslayer
