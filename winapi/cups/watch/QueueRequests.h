// The requests a queue's watch makes, each with the connection's outcome: the change signals (and lookup),
// the queue's jobs, one job, and the subscription to the server's job events with its Get-Notifications.
#pragma once

#include "CupsConnection.h"
#include "JobQuery.h"
#include "Limits.h"
#include "Outcome.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace cupslayer {

// What moves when a queue's jobs change without an event, cheap for the server to give (no job is looked
// at); printer-up-time going back means the server started afresh.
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
  QueueSignals queueSignals{};
};

// Get-Printer-Attributes for the queue's change signals; also the lookup of the queue.
SignalsAnswer FetchQueueSignals(CupsConnection& connection, const std::string& printerName, const Deadline& deadline);

struct QueueAnswer {
  Outcome outcome;
  QueuedJobs jobs{};  // when Answered; cupsd's "no jobs" (not found) is an answer without jobs
};

// Get-Jobs with the listing's attributes for the jobs asked: the not-completed ones, a part of them, those
// above a known one, or those that ended last. A server that does not know first-job-id or limit lists all.
QueueAnswer FetchJobs(CupsConnection& connection, const std::string& printerName, const JobsAsked& asked,
                      const Deadline& deadline);

struct JobAnswer {
  Outcome outcome;
  std::optional<QueuedJobs> job{};  // while one of the queue's not-completed jobs (position 0); else it left
};

// Get-Job-Attributes for one job, with the same attributes as Get-Jobs and the job's queue.
JobAnswer FetchJob(CupsConnection& connection, const std::string& printerName, int jobId, const Deadline& deadline);

struct Subscribed {
  Outcome outcome;  // Refused also for an answer without a subscription id
  int id = 0;
  std::chrono::seconds lease = limits::kSubscriptionLease;  // as the server granted it
};

// Create-Printer-Subscriptions for the server's job events.
Subscribed SubscribeToJobEvents(CupsConnection& connection, const Deadline& deadline);

// Renew-Subscription for another lease; NotFound when the server no longer has the subscription.
Outcome RenewSubscription(CupsConnection& connection, int id, const Deadline& deadline);

Outcome CancelSubscription(CupsConnection& connection, int id, const Deadline& deadline);

// One event as Get-Notifications gives it.
struct JobEvent {
  std::int64_t sequence = 0;           // notify-sequence-number
  int jobId = 0;                       // notify-job-id; 0 when the event names no job
  std::optional<std::string> printer;  // printer-name; none for a job that completed while not printing
};

struct Notifications {
  Outcome outcome;
  std::vector<JobEvent> events{};    // every event from the sequence number asked for on, in the answer's order
  std::optional<int> getInterval{};  // notify-get-interval, when the server gave it
  std::optional<int> upTime{};
};

// Get-Notifications: the subscription's events from sequence number `from` on; NotFound when the server no
// longer has the subscription. Numbers are kept in 64 bits; a `from` past what IPP can carry is Refused.
Notifications FetchNotifications(CupsConnection& connection, int id, std::int64_t from, const Deadline& deadline);

// The largest sequence number a request can ask for (an IPP integer).
constexpr std::int64_t kLastAskableSequence = 2147483647;

}  // namespace cupslayer
