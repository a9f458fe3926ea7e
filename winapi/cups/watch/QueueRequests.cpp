// The watch's requests about its queue and its subscription, each with what became of it.
#include "QueueRequests.h"

#include "Trace.h"

#include <cups/cups.h>

#include <strings.h>

#include <iterator>
#include <vector>

namespace cupslayer {
namespace {

// Every event that can change a job line of the queue: a new job, one that ends or changes state, a new
// title or other settings, and a job moved away (config-changed here) or moved in (stopped at its new queue).
const char* const kJobEvents[] = {"job-created", "job-completed", "job-state-changed", "job-config-changed",
                                  "job-stopped"};

// FetchQueueSignals reads its fields by these names, so a name dropped here would leave its field
// at -1 in every answer.
const char* const kSignalAttributes[] = {"printer-name", "queued-job-count", "printer-state-change-time",
                                         "printer-state", "printer-up-time"};

// Whether a job-printer-uri names this queue (".../printers/NAME" or ".../classes/NAME", or a printer's
// own resource ".../ipp/print").
bool NamesQueue(const std::optional<std::string>& uri, const std::string& printerName) {
  if (!uri) return true;  // a server that does not say keeps the job where it was
  if (printerName.rfind('/', 0) == 0) {
    return uri->size() > printerName.size() &&
           uri->compare(uri->size() - printerName.size(), std::string::npos, printerName) == 0;
  }
  const std::size_t slash = uri->rfind('/');
  const std::string name = slash == std::string::npos ? *uri : uri->substr(slash + 1);
  return strcasecmp(name.c_str(), printerName.c_str()) == 0;
}

// For a name that gives no printer URI. No request has been sent then, yet the caller sees the
// same NotFound as from a server without the queue.
Outcome NotAQueue() { return Outcome::Of(OutcomeKind::NotFound, "not a queue name"); }
Outcome NoServerUri() { return Outcome::Of(OutcomeKind::Refused, "no server URI"); }

// Null when there is no URI, so each caller tests the request before adding attributes to it or
// sending it. The URI goes in first, ahead of the attributes that the callers add to the operation
// group.
IppPtr RequestTo(CupsConnection& connection, const std::optional<std::string>& uri, ipp_op_t operation) {
  if (!uri) return nullptr;
  IppPtr request = connection.NewRequest(operation);
  ippAddString(request.get(), IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri->c_str());
  return request;
}

// The subscription is the server's, not the queue's: cupsd sends the completion of a job that is not
// printing (a held job cancelled) with no queue, which only a server-wide subscription receives. The
// events name their queue, so each watch picks out its own.
IppPtr ServerRequest(CupsConnection& connection, ipp_op_t operation) {
  return RequestTo(connection, connection.ServerUri(), operation);
}

}  // namespace

SignalsAnswer FetchQueueSignals(CupsConnection& connection, const std::string& printerName, const Deadline& deadline) {
  IppPtr request = RequestTo(connection, connection.PrinterUri(printerName), IPP_OP_GET_PRINTER_ATTRIBUTES);
  // The name is tested as well as the request, so an empty name ends here as NotFound and nothing
  // is sent.
  if (!request || printerName.empty()) return {NotAQueue()};
  ippAddStrings(request.get(), IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes",
                static_cast<int>(std::size(kSignalAttributes)), nullptr, kSignalAttributes);
  Reply reply = connection.Send(std::move(request), deadline);
  if (!reply.Ok()) return {reply.outcome};
  const auto integer = [&](const char* name, ipp_tag_t tag) {
    // The tag has to match the attribute's type: printer-state is an enum and would not be found
    // as an integer. A missing attribute gives -1, the same as a QueueSignals field that was not
    // set.
    return IntegerOf(ippFindAttribute(reply.answer.get(), name, tag), -1);
  };
  // The values are placed by position, so their order must stay that of the fields in
  // QueueSignals.
  return {reply.outcome,
          {integer("queued-job-count", IPP_TAG_INTEGER), integer("printer-state-change-time", IPP_TAG_INTEGER),
           integer("printer-state", IPP_TAG_ENUM), integer("printer-up-time", IPP_TAG_INTEGER)}};
}

QueueAnswer FetchJobs(CupsConnection& connection, const std::string& printerName, const JobsAsked& asked,
                      const Deadline& deadline) {
  const std::optional<std::string> uri = connection.PrinterUri(printerName);
  if (!uri) return {NotAQueue()};
  IppPtr request = NewJobsRequest(connection, *uri, asked);
  if (printerName.rfind('/', 0) == 0) {  // a network printer's own jobs: its time-at-creation is not the date
    ipp_attribute_t* wanted = ippFindAttribute(request.get(), "requested-attributes", IPP_TAG_KEYWORD);
    // An index equal to the count appends a value to the list. The attribute is passed by address
    // because growing it may move it.
    ippSetString(request.get(), &wanted, ippGetCount(wanted), "date-time-at-creation");
  }
  // The taker collects the jobs while the reply is read, so it has to outlive the Send that is
  // given its address.
  JobGroupTaker taker(printerName);
  Reply reply = connection.Send(std::move(request), deadline, &taker);
  if (reply.outcome.kind == OutcomeKind::NotFound) {  // cupsd's "no jobs"
    if (!asked.completed) Trace("queue ", printerName, ": no not-completed jobs");
    // The caller gets Answered with no jobs, so a whole fetch of an empty queue empties the kept
    // jobs instead of counting as a failure. Whether the queue exists at all is told by
    // FetchQueueSignals.
    return {Outcome::Of(OutcomeKind::Answered)};
  }
  if (!reply.Ok()) return {reply.outcome};
  // The jobs are in the taker by now, so the answer is freed before they are handed on and traced.
  reply.answer.reset();
  QueueAnswer result{reply.outcome, std::move(taker.Jobs())};
  if (TraceOn() && !asked.completed) TraceQueueAnswer(printerName, result.jobs);
  return result;
}

JobAnswer FetchJob(CupsConnection& connection, const std::string& printerName, int jobId, const Deadline& deadline) {
  IppPtr request = RequestTo(connection, connection.PrinterUri(printerName), IPP_OP_GET_JOB_ATTRIBUTES);
  if (!request) return {NotAQueue()};
  ippAddInteger(request.get(), IPP_TAG_OPERATION, IPP_TAG_INTEGER, "job-id", jobId);
  std::vector<const char*> attributes(kJobAttributes, kJobAttributes + kJobAttributeCount);
  attributes.push_back("job-printer-uri");
  ippAddStrings(request.get(), IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes",
                static_cast<int>(attributes.size()), nullptr, attributes.data());
  Reply reply = connection.Send(std::move(request), deadline);
  // From here on an Answered result without a job means that the job left the queue, and PatchJobs
  // then drops it from the kept jobs.
  JobAnswer result{reply.outcome};
  if (!reply.Ok()) return result;
  ipp_t* answer = reply.answer.get();
  const int state = IntegerOf(ippFindAttribute(answer, "job-state", IPP_TAG_ENUM), 0);
  const std::optional<std::string> queue = TextOf(ippFindAttribute(answer, "job-printer-uri", IPP_TAG_URI));
  // The states from canceled (7) through aborted (8) to completed (9) are final; pending (3) to
  // stopped (6) still belong in the queue. A missing state reads as 0 and counts as not ended.
  if (state >= IPP_JSTATE_CANCELED || !NamesQueue(queue, printerName)) return result;  // ended, or moved away
  QueuedJobs job = JobsOfAnswer(answer, printerName);
  // The job is passed on only when the answer holds exactly one and it has the id asked for, since
  // the caller patches it in under that id.
  if (job.values.size() == 1 && job.values[0].jobId == static_cast<DWORD>(jobId)) result.job = std::move(job);
  return result;
}

Subscribed SubscribeToJobEvents(CupsConnection& connection, const Deadline& deadline) {
  IppPtr request = ServerRequest(connection, IPP_OP_CREATE_PRINTER_SUBSCRIPTIONS);
  if (!request) return {NoServerUri()};
  // With pull delivery the server holds the events until FetchNotifications asks for them.
  ippAddString(request.get(), IPP_TAG_SUBSCRIPTION, IPP_TAG_KEYWORD, "notify-pull-method", nullptr, "ippget");
  ippAddStrings(request.get(), IPP_TAG_SUBSCRIPTION, IPP_TAG_KEYWORD, "notify-events",
                static_cast<int>(std::size(kJobEvents)), nullptr, kJobEvents);
  ippAddInteger(request.get(), IPP_TAG_SUBSCRIPTION, IPP_TAG_INTEGER, "notify-lease-duration",
                static_cast<int>(limits::kSubscriptionLease.count()));
  const Reply reply = connection.Send(std::move(request), deadline);
  ipp_t* answer = reply.answer.get();
  Subscribed subscribed{reply.outcome};
  if (!reply.Ok()) return subscribed;
  subscribed.id = IntegerOf(ippFindAttribute(answer, "notify-subscription-id", IPP_TAG_INTEGER), 0);
  // A server may grant a shorter lease than asked for; a lease of 0 never runs out.
  const int granted = IntegerOf(ippFindAttribute(answer, "notify-lease-duration", IPP_TAG_INTEGER), -1);
  // A missing lease (-1), a lease of 0 and one longer than asked for all leave the default in
  // place.
  if (granted > 0 && granted < limits::kSubscriptionLease.count()) subscribed.lease = std::chrono::seconds(granted);
  // An id of 0 stands for no subscription in the watch, so an answer without a usable id is turned
  // into a refusal.
  if (subscribed.id <= 0) subscribed.outcome = Outcome::Of(OutcomeKind::Refused, "no subscription id");
  return subscribed;
}

// Only the outcome is returned; a lease that the server names in its answer is not read here.
Outcome RenewSubscription(CupsConnection& connection, int id, const Deadline& deadline) {
  IppPtr request = ServerRequest(connection, IPP_OP_RENEW_SUBSCRIPTION);
  if (!request) return NoServerUri();
  ippAddInteger(request.get(), IPP_TAG_OPERATION, IPP_TAG_INTEGER, "notify-subscription-id", id);
  ippAddInteger(request.get(), IPP_TAG_OPERATION, IPP_TAG_INTEGER, "notify-lease-duration",
                static_cast<int>(limits::kSubscriptionLease.count()));
  return connection.Send(std::move(request), deadline).outcome;
}

// Run also calls this as the watch ends, on a connection opened for it if none is left.
Outcome CancelSubscription(CupsConnection& connection, int id, const Deadline& deadline) {
  IppPtr request = ServerRequest(connection, IPP_OP_CANCEL_SUBSCRIPTION);
  if (!request) return NoServerUri();
  ippAddInteger(request.get(), IPP_TAG_OPERATION, IPP_TAG_INTEGER, "notify-subscription-id", id);
  return connection.Send(std::move(request), deadline).outcome;
}

Notifications FetchNotifications(CupsConnection& connection, int id, std::int64_t from, const Deadline& deadline) {
  IppPtr request = ServerRequest(connection, IPP_OP_GET_NOTIFICATIONS);
  // The range is tested before the cast to int further down, which 2147483648 would not survive.
  if (!request || from < 1 || from > kLastAskableSequence) {
    return {Outcome::Of(OutcomeKind::Refused, "a sequence number IPP cannot carry")};
  }
  ippAddInteger(request.get(), IPP_TAG_OPERATION, IPP_TAG_INTEGER, "notify-subscription-ids", id);
  ippAddInteger(request.get(), IPP_TAG_OPERATION, IPP_TAG_INTEGER, "notify-sequence-numbers", static_cast<int>(from));
  // False asks the server to answer at once with what it has, so the watch's thread is not held
  // until an event occurs.
  ippAddBoolean(request.get(), IPP_TAG_OPERATION, "notify-wait", 0);
  const Reply reply = connection.Send(std::move(request), deadline);
  ipp_t* answer = reply.answer.get();
  Notifications notifications{reply.outcome};
  if (!reply.Ok()) return notifications;
  // Events can carry attributes of the same name, so a value counts here only when it stands in
  // the operation group.
  const auto operationInteger = [&](const char* name, std::optional<int>& into) {
    ipp_attribute_t* attribute = ippFindAttribute(answer, name, IPP_TAG_INTEGER);
    if (attribute != nullptr && ippGetGroupTag(attribute) == IPP_TAG_OPERATION) into = ippGetInteger(attribute, 0);
  };
  operationInteger("notify-get-interval", notifications.getInterval);
  operationInteger("printer-up-time", notifications.upTime);
  // Both callbacks share this one event: the first fills it attribute by attribute, the second
  // stores it when its group ends.
  JobEvent event;
  ForEachGroup(
      answer, IPP_TAG_EVENT_NOTIFICATION,
      [&](ipp_attribute_t* attribute) {
        if (Named(attribute, "notify-sequence-number")) {
          event.sequence = IntegerOf(attribute, 0);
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
        // A moved-from optional still counts as holding a value, so without this reset an event
        // that names no queue would seem to name one, and a missing job id would be taken from the
        // event before.
        event = JobEvent{};
      });
  return notifications;
}

}  // namespace cupslayer
