// The subscription requests of a watched queue.
#include "QueueSubscription.h"

#include <cups/cups.h>

namespace cupslayer {
namespace {

// Every event that can change a job line of the queue: a new job, one that ends or changes state, a new
// title or other settings, and a job moved away (config-changed here) or moved in (stopped at its new queue).
const char* const kJobEvents[] = {"job-created", "job-completed", "job-state-changed", "job-config-changed",
                                  "job-stopped"};

// The subscription is the server's, not the queue's: cupsd sends the completion of a job that is not
// printing (a held job cancelled) with no queue, which only a server-wide subscription receives. The
// events name their queue, so each watch picks out its own.
IppPtr ServerRequest(CupsConnection& connection, ipp_op_t operation) {
  const std::optional<std::string> uri = connection.ServerUri();
  if (!uri) return nullptr;
  IppPtr request = connection.NewRequest(operation);
  ippAddString(request.get(), IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri->c_str());
  return request;
}

SubscriptionResult ResultOf(const Reply& reply) {
  switch (reply.outcome.kind) {
    case OutcomeKind::Answered:
      return SubscriptionResult::Done;
    case OutcomeKind::NotFound:
      return SubscriptionResult::Gone;
    case OutcomeKind::Refused:
      return SubscriptionResult::Refused;
    default:
      return SubscriptionResult::NoAnswer;
  }
}

}  // namespace

Subscribed SubscribeToJobEvents(CupsConnection& connection, const Deadline& deadline) {
  IppPtr request = ServerRequest(connection, IPP_OP_CREATE_PRINTER_SUBSCRIPTIONS);
  if (!request) return {SubscriptionResult::Refused, 0};
  ippAddString(request.get(), IPP_TAG_SUBSCRIPTION, IPP_TAG_KEYWORD, "notify-pull-method", nullptr, "ippget");
  ippAddStrings(request.get(), IPP_TAG_SUBSCRIPTION, IPP_TAG_KEYWORD, "notify-events",
                static_cast<int>(sizeof(kJobEvents) / sizeof(kJobEvents[0])), nullptr, kJobEvents);
  ippAddInteger(request.get(), IPP_TAG_SUBSCRIPTION, IPP_TAG_INTEGER, "notify-lease-duration",
                static_cast<int>(kSubscriptionLease.count()));
  const Reply reply = connection.Send(std::move(request), deadline);
  ipp_t* answer = reply.answer.get();
  Subscribed subscribed{ResultOf(reply), 0};
  if (subscribed.result != SubscriptionResult::Done) return subscribed;
  subscribed.id = IntegerOf(ippFindAttribute(answer, "notify-subscription-id", IPP_TAG_INTEGER), 0);
  // A server may grant a shorter lease than asked for; a lease of 0 never runs out.
  const int granted = IntegerOf(ippFindAttribute(answer, "notify-lease-duration", IPP_TAG_INTEGER), -1);
  if (granted > 0 && granted < kSubscriptionLease.count()) subscribed.lease = std::chrono::seconds(granted);
  if (subscribed.id <= 0) subscribed.result = SubscriptionResult::Refused;
  return subscribed;
}

SubscriptionResult RenewSubscription(CupsConnection& connection, int id, const Deadline& deadline) {
  IppPtr request = ServerRequest(connection, IPP_OP_RENEW_SUBSCRIPTION);
  if (!request) return SubscriptionResult::Refused;
  ippAddInteger(request.get(), IPP_TAG_OPERATION, IPP_TAG_INTEGER, "notify-subscription-id", id);
  ippAddInteger(request.get(), IPP_TAG_OPERATION, IPP_TAG_INTEGER, "notify-lease-duration",
                static_cast<int>(kSubscriptionLease.count()));
  return ResultOf(connection.Send(std::move(request), deadline));
}

SubscriptionResult CancelSubscription(CupsConnection& connection, int id, const Deadline& deadline) {
  IppPtr request = ServerRequest(connection, IPP_OP_CANCEL_SUBSCRIPTION);
  if (!request) return SubscriptionResult::Refused;
  ippAddInteger(request.get(), IPP_TAG_OPERATION, IPP_TAG_INTEGER, "notify-subscription-id", id);
  return ResultOf(connection.Send(std::move(request), deadline));
}

Notifications FetchNotifications(CupsConnection& connection, int id, std::int64_t from, const Deadline& deadline) {
  Notifications notifications;
  IppPtr request = ServerRequest(connection, IPP_OP_GET_NOTIFICATIONS);
  if (!request || from < 1 || from > kLastAskableSequence) {
    notifications.result = SubscriptionResult::Refused;
    return notifications;
  }
  ippAddInteger(request.get(), IPP_TAG_OPERATION, IPP_TAG_INTEGER, "notify-subscription-ids", id);
  ippAddInteger(request.get(), IPP_TAG_OPERATION, IPP_TAG_INTEGER, "notify-sequence-numbers", static_cast<int>(from));
  ippAddBoolean(request.get(), IPP_TAG_OPERATION, "notify-wait", 0);
  const Reply reply = connection.Send(std::move(request), deadline);
  ipp_t* answer = reply.answer.get();
  notifications.result = ResultOf(reply);
  if (notifications.result != SubscriptionResult::Done) return notifications;
  ipp_attribute_t* interval = ippFindAttribute(answer, "notify-get-interval", IPP_TAG_INTEGER);
  if (interval != nullptr && ippGetGroupTag(interval) == IPP_TAG_OPERATION) {
    notifications.getInterval = ippGetInteger(interval, 0);
  }
  ipp_attribute_t* upTime = ippFindAttribute(answer, "printer-up-time", IPP_TAG_INTEGER);
  if (upTime != nullptr && ippGetGroupTag(upTime) == IPP_TAG_OPERATION) notifications.upTime = ippGetInteger(upTime, 0);
  JobEvent event;
  ForEachGroup(
      answer, IPP_TAG_EVENT_NOTIFICATION,
      [&](ipp_attribute_t* attribute) {
        if (Named(attribute, "notify-sequence-number")) {
          event.sequence = IntegerOf(attribute, 0);
        } else if (Named(attribute, "notify-subscribed-event")) {
          event.name = TextOf(attribute).value_or("");
        } else if (Named(attribute, "notify-job-id")) {
          event.jobId = IntegerOf(attribute, 0);
        } else if (Named(attribute, "printer-name")) {
          event.printer = TextOf(attribute);
        } else if (Named(attribute, "printer-up-time") && !notifications.upTime) {
          notifications.upTime = IntegerOf(attribute, 0);
        }
      },
      [&] {
        notifications.events.push_back(std::move(event));
        event = JobEvent{};
      });
  return notifications;
}

}  // namespace cupslayer
