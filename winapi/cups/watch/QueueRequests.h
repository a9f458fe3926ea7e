// The requests a queue's watch makes besides its subscription, each with what became of it: the queue's
// change signals (its lookup too), the whole queue, and one job of it.
#pragma once

#include "CupsConnection.h"
#include "JobQuery.h"
#include "Outcome.h"

#include <optional>
#include <string>

namespace cupslayer {

// The kind of what came back for a request sent with connection.Send: the answer's IPP status, or why
// there is none (refused at the HTTP level, timed out, cancelled, the server lost).
Outcome OutcomeOfExchange(const Reply& reply, const Deadline& deadline);

// What moves when a queue's jobs change without the server sending an event for it, cheap for the server
// to give (Get-Printer-Attributes: no job is looked at). printer-up-time going back means the server
// started afresh.
struct QueueSignals {
  int queuedJobCount = -1;
  int stateChangeTime = -1;
  int state = -1;
  int upTime = -1;

  bool SameJobsAs(const QueueSignals& other) const {
    return queuedJobCount == other.queuedJobCount && stateChangeTime == other.stateChangeTime && state == other.state;
  }
};

struct SignalsAnswer {
  Outcome outcome;  // Answered: the queue exists; NotFound: the server has no such queue
  QueueSignals queueSignals;
};

// Get-Printer-Attributes for the queue's change signals; also the lookup of the queue.
SignalsAnswer FetchQueueSignals(CupsConnection& connection, const std::string& printerName, const Deadline& deadline);

struct QueueAnswer {
  Outcome outcome;
  QueuedJobs jobs;  // when Answered; cupsd's "no jobs" (not found) is an answer without jobs
};

// Get-Jobs for the queue's not-completed jobs, with the listing's attributes.
QueueAnswer FetchQueue(CupsConnection& connection, const std::string& printerName, const Deadline& deadline);

// The same for the jobs numbered firstJobId and above (cupsd's first-job-id): the jobs added since a known
// answer, for a small part of a whole answer's cost on a long queue, since the server's per-job work is
// done only for the jobs it lists. A server that does not know first-job-id lists every job.
QueueAnswer FetchQueueFrom(CupsConnection& connection, const std::string& printerName, int firstJobId,
                           const Deadline& deadline);

struct JobAnswer {
  Outcome outcome;
  // Answered and still one of the queue's not-completed jobs: its values (position 0); otherwise none:
  // the job ended, was cancelled, moved to another queue, or the server has no such job (NotFound).
  std::optional<QueuedJobs> job;
};

// Get-Job-Attributes for one job, with the same attributes as Get-Jobs and the job's queue.
JobAnswer FetchJob(CupsConnection& connection, const std::string& printerName, int jobId, const Deadline& deadline);

}  // namespace cupslayer
