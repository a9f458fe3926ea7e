// Following a queue's changes the IPP way: a subscription with pull delivery ("ippget") for the job events
// that can change a job line, renewed while the queue is listed, and its events fetched with
// Get-Notifications and picked out for the queue.
#pragma once

#include "CupsConnection.h"

#include <chrono>
#include <string>

namespace cupslayer {

// How long the server keeps a subscription that is not renewed: long enough that a busy moment does not
// lose it, short enough that one left behind by a program that died goes soon.
constexpr std::chrono::seconds kSubscriptionLease{120};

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

struct Notifications {
  SubscriptionResult result = SubscriptionResult::NoAnswer;
  int events = 0;        // events about the queue since the sequence number asked for
  int nextSequence = 1;  // the sequence number to ask for next
};

// Get-Notifications: the subscription's events from sequence number `from` on. Gone when the server no
// longer has the subscription (it restarted afresh, or the lease ran out).
Notifications FetchNotifications(CupsConnection& connection, const std::string& printerName, int id, int from,
                                 const Deadline& deadline);

}  // namespace cupslayer
