// Following a queue's changes the IPP way: a subscription with pull delivery ("ippget") for the job events
// that can change a job line, renewed while the queue is listed, and its events fetched with
// Get-Notifications and picked out for the queue.
#pragma once

#include "CupsConnection.h"
#include "Limits.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace cupslayer {

using limits::kSubscriptionLease;

enum class SubscriptionResult { Done, Gone, Refused, NoAnswer };

struct Subscribed {
  SubscriptionResult result = SubscriptionResult::NoAnswer;
  int id = 0;
  std::chrono::seconds lease = kSubscriptionLease;  // as the server granted it
};

// Create-Printer-Subscriptions for the server's job events. Refused when the server does not offer them.
Subscribed SubscribeToJobEvents(CupsConnection& connection, const Deadline& deadline);

// Renew-Subscription for another lease; Gone when the server no longer has the subscription. The lease
// granted is the one asked for unless the server says otherwise.
SubscriptionResult RenewSubscription(CupsConnection& connection, int id, const Deadline& deadline);

// Cancel-Subscription.
SubscriptionResult CancelSubscription(CupsConnection& connection, int id, const Deadline& deadline);

// One event as Get-Notifications gives it.
struct JobEvent {
  std::int64_t sequence = 0;           // notify-sequence-number
  std::string name;                    // notify-subscribed-event: job-created, job-state-changed, ...
  int jobId = 0;                       // notify-job-id; 0 when the event names no job
  std::optional<std::string> printer;  // printer-name; none for a job that completed while not printing
};

struct Notifications {
  SubscriptionResult result = SubscriptionResult::NoAnswer;
  std::vector<JobEvent> events;  // every event from the sequence number asked for on, in the answer's order
  // notify-get-interval and printer-up-time of the answer, when the server gave them.
  std::optional<int> getInterval;
  std::optional<int> upTime;
};

// Get-Notifications: the subscription's events from sequence number `from` on. Gone when the server no
// longer has the subscription (it restarted afresh, or the lease ran out). Sequence numbers are kept in
// 64 bits, so no number a server sends can overflow; a `from` past what IPP can carry is Refused.
Notifications FetchNotifications(CupsConnection& connection, int id, std::int64_t from, const Deadline& deadline);

// The largest sequence number a request can ask for (an IPP integer).
constexpr std::int64_t kLastAskableSequence = 2147483647;

}  // namespace cupslayer
