// The watch's requests about its queue, each telling what became of it.
#include "QueueRequests.h"

#include "Trace.h"

#include <cups/cups.h>

#include <strings.h>

#include <vector>

namespace cupslayer {
namespace {

const char* const kSignalAttributes[] = {"printer-name", "queued-job-count", "printer-state-change-time",
                                         "printer-state", "printer-up-time"};

// Whether a job-printer-uri names this queue (".../printers/NAME" or ".../classes/NAME").
bool NamesQueue(const std::optional<std::string>& uri, const std::string& printerName) {
  if (!uri) return true;  // a server that does not say keeps the job where it was
  const std::size_t slash = uri->rfind('/');
  const std::string name = slash == std::string::npos ? *uri : uri->substr(slash + 1);
  return strcasecmp(name.c_str(), printerName.c_str()) == 0;
}

bool Finished(int jobState) {
  return jobState == IPP_JSTATE_CANCELED || jobState == IPP_JSTATE_ABORTED || jobState == IPP_JSTATE_COMPLETED;
}

}  // namespace

Outcome OutcomeOfExchange(const Reply& reply, const Deadline& deadline) {
  if (reply.answer && reply.outcome.kind != OutcomeKind::Busy) return reply.outcome;
  if (deadline.Cancelled()) return Outcome::Of(OutcomeKind::Cancelled);
  // An HTTP status other than OK (500, 400): the server is there and said no.
  if (reply.outcome.ServerAnswered()) {
    Outcome refused = reply.outcome;
    refused.kind = OutcomeKind::Refused;
    return refused;
  }
  if (deadline.Passed()) return Outcome::Of(OutcomeKind::TimedOut);
  return Outcome::Of(OutcomeKind::ServerLost);
}

SignalsAnswer FetchQueueSignals(CupsConnection& connection, const std::string& printerName, const Deadline& deadline) {
  SignalsAnswer result;
  const std::optional<std::string> uri = connection.PrinterUri(printerName);
  if (!uri || printerName.empty()) {
    result.outcome = Outcome::Of(OutcomeKind::NotFound, "not a queue name");
    return result;
  }
  IppPtr request = connection.NewRequest(IPP_OP_GET_PRINTER_ATTRIBUTES);
  ippAddString(request.get(), IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri->c_str());
  ippAddStrings(request.get(), IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes",
                static_cast<int>(sizeof(kSignalAttributes) / sizeof(kSignalAttributes[0])), nullptr, kSignalAttributes);
  Reply reply = connection.Send(std::move(request), deadline);
  result.outcome = OutcomeOfExchange(reply, deadline);
  if (!result.outcome.Ok()) return result;
  ipp_t* ipp = reply.answer.get();
  result.queueSignals.queuedJobCount = IntegerOf(ippFindAttribute(ipp, "queued-job-count", IPP_TAG_INTEGER), -1);
  result.queueSignals.stateChangeTime =
      IntegerOf(ippFindAttribute(ipp, "printer-state-change-time", IPP_TAG_INTEGER), -1);
  result.queueSignals.state = IntegerOf(ippFindAttribute(ipp, "printer-state", IPP_TAG_ENUM), -1);
  result.queueSignals.upTime = IntegerOf(ippFindAttribute(ipp, "printer-up-time", IPP_TAG_INTEGER), -1);
  return result;
}

QueueAnswer FetchQueue(CupsConnection& connection, const std::string& printerName, const Deadline& deadline) {
  return FetchQueueFrom(connection, printerName, 0, deadline);
}

QueueAnswer FetchQueueFrom(CupsConnection& connection, const std::string& printerName, int firstJobId,
                           const Deadline& deadline) {
  QueueAnswer result;
  const std::optional<std::string> uri = connection.PrinterUri(printerName);
  if (!uri) {
    result.outcome = Outcome::Of(OutcomeKind::NotFound, "not a queue name");
    return result;
  }
  IppPtr request = NewJobsRequest(connection, *uri);
  if (firstJobId > 0) {
    ippAddInteger(request.get(), IPP_TAG_OPERATION, IPP_TAG_INTEGER, "first-job-id", firstJobId);
  }
  JobGroupTaker taker(printerName);
  Reply reply = connection.Send(std::move(request), deadline, &taker);
  result.outcome = OutcomeOfExchange(reply, deadline);
  if (result.outcome.kind == OutcomeKind::NotFound) {  // cupsd's "no jobs"
    Trace("queue ", printerName, ": no not-completed jobs");
    result.outcome = Outcome::Of(OutcomeKind::Answered);
    return result;
  }
  if (!result.outcome.Ok()) return result;
  reply.answer.reset();
  result.jobs = std::move(taker.Jobs());
  if (TraceOn()) TraceQueueAnswer(printerName, result.jobs);
  return result;
}

JobAnswer FetchJob(CupsConnection& connection, const std::string& printerName, int jobId, const Deadline& deadline) {
  JobAnswer result;
  IppPtr request = connection.NewRequest(IPP_OP_GET_JOB_ATTRIBUTES);
  const std::optional<std::string> uri = connection.PrinterUri(printerName);
  if (!uri) {
    result.outcome = Outcome::Of(OutcomeKind::NotFound, "not a queue name");
    return result;
  }
  ippAddString(request.get(), IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri->c_str());
  ippAddInteger(request.get(), IPP_TAG_OPERATION, IPP_TAG_INTEGER, "job-id", jobId);
  std::vector<const char*> attributes(kJobAttributes, kJobAttributes + kJobAttributeCount);
  attributes.push_back("job-printer-uri");
  ippAddStrings(request.get(), IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes",
                static_cast<int>(attributes.size()), nullptr, attributes.data());
  Reply reply = connection.Send(std::move(request), deadline);
  result.outcome = OutcomeOfExchange(reply, deadline);
  if (!result.outcome.Ok()) return result;
  ipp_t* answer = reply.answer.get();
  const int state = IntegerOf(ippFindAttribute(answer, "job-state", IPP_TAG_ENUM), 0);
  const std::optional<std::string> queue = TextOf(ippFindAttribute(answer, "job-printer-uri", IPP_TAG_URI));
  if (Finished(state) || !NamesQueue(queue, printerName)) return result;
  QueuedJobs job = JobsOfAnswer(answer, printerName);
  if (job.values.size() == 1 && job.values[0].jobId == static_cast<DWORD>(jobId)) result.job = std::move(job);
  return result;
}

}  // namespace cupslayer
