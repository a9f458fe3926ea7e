// Asking the print server for the not-completed jobs of one queue.
#pragma once

#include "AnswerReader.h"
#include "CupsConnection.h"
#include "SpoolerRecords.h"

#include <cstdint>
#include <iterator>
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
inline constexpr const char* kJobAttributes[] = {
    "job-id",          "job-name",     "job-originating-user-name", "job-originating-host-name",
    "job-state",       "job-priority", "job-impressions-completed", "time-at-creation",
    "job-impressions", "job-uuid",
};
inline constexpr int kJobAttributeCount = static_cast<int>(std::size(kJobAttributes));

struct QueuedJobs {
  std::vector<spoolerlayer::JobValues> values;  // level-1 values, in the server's order
  std::vector<JobFacts> facts;                  // one per job, same order
};

// Which of a queue's jobs a Get-Jobs asks for: cupsd's first-job-id and limit (0: none), and which-jobs.
struct JobsAsked {
  int firstJobId = 0;
  int limit = 0;
  bool completed = false;
};

// A Get-Jobs request for those jobs of the queue at printerUri, asking for kJobAttributes.
IppPtr NewJobsRequest(const CupsConnection& connection, const std::string& printerUri, const JobsAsked& asked = {});

// The jobs of an answer (Get-Jobs, or Get-Job-Attributes for one job), on printerName, positioned from 1.
QueuedJobs JobsOfAnswer(ipp_t* answer, const std::string& printerName);

// The jobs of a Get-Jobs answer taken a job group at a time as it is read, so that a long queue's jobs
// are never held in the answer as well as in the values made of them.
class JobGroupTaker final : public GroupTaker {
 public:
  explicit JobGroupTaker(std::string printerName) : m_printerName(std::move(printerName)) {}

  void Begin() override { m_jobs = QueuedJobs{}; }
  void Take(ipp_t* group) override;

  QueuedJobs& Jobs() { return m_jobs; }

 private:
  std::string m_printerName;
  QueuedJobs m_jobs;
};

// The trace's line for a queue's answer: its jobs and how many the server has no page total for.
void TraceQueueAnswer(const std::string& printerName, const QueuedJobs& jobs);

}  // namespace cupslayer
