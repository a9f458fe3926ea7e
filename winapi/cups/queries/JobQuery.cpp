// Get-Jobs for one queue, and reading its answer into level-1 job values.
#include "JobQuery.h"

#include "Trace.h"

#include <functional>

namespace cupslayer {

namespace {

using spoolerlayer::JobValues;

// The most job ids one trace line of a queue's answer names.
constexpr std::size_t kMostTracedJobs = 50;

DWORD JobStatusFromJobState(int jobState) {
  // pending, held, processing, stopped, canceled, aborted, completed
  const DWORD kStatuses[] = {0,
                             JOB_STATUS_PAUSED,
                             JOB_STATUS_PRINTING,
                             JOB_STATUS_PAUSED | JOB_STATUS_ERROR,
                             JOB_STATUS_DELETED,
                             JOB_STATUS_ERROR,
                             JOB_STATUS_PRINTED | JOB_STATUS_COMPLETE};
  const bool known = jobState >= IPP_JSTATE_PENDING && jobState <= IPP_JSTATE_COMPLETED;
  return known ? kStatuses[jobState - IPP_JSTATE_PENDING] : 0;
}

void Read(JobValues& job, JobFacts& facts, ipp_attribute_t* attribute) {
  if (Named(attribute, "job-id")) {
    job.jobId = static_cast<DWORD>(IntegerOf(attribute, 0));
  } else if (Named(attribute, "job-name")) {
    job.document = TextOf(attribute);
  } else if (Named(attribute, "job-originating-user-name")) {
    job.userName = TextOf(attribute);
  } else if (Named(attribute, "job-originating-host-name")) {
    job.machineName = TextOf(attribute);
  } else if (Named(attribute, "job-state")) {
    job.statusCode = JobStatusFromJobState(IntegerOf(attribute, 0));
  } else if (Named(attribute, "job-priority")) {
    job.priority = static_cast<DWORD>(IntegerOf(attribute, 0));
  } else if (Named(attribute, "job-impressions-completed")) {
    job.pagesPrinted = static_cast<DWORD>(IntegerOf(attribute, 0));
  } else if (Named(attribute, "time-at-creation")) {
    facts.createdAt = IntegerOf(attribute, 0);
    if (job.submitted.wYear == 0) job.submitted = SubmittedFromUnixTime(facts.createdAt);
  } else if (Named(attribute, "date-time-at-creation") && ippGetValueTag(attribute) == IPP_TAG_DATE) {
    // A network printer's own time-at-creation counts from its start (its printer-up-time), not from 1970.
    job.submitted = SubmittedFromUnixTime(ippDateToTime(ippGetDate(attribute, 0)));
  } else if (Named(attribute, "job-uuid")) {
    const std::optional<std::string> uuid = TextOf(attribute);
    facts.identity = uuid ? std::hash<std::string>()(*uuid) : 0;
  } else if (Named(attribute, "job-impressions")) {
    const int pages = IntegerOf(attribute, -1);
    if (pages > 0) {
      job.totalPages = static_cast<DWORD>(pages);
      facts.serverCountsPages = true;
    }
  }
}

}  // namespace

// The group's jobs join those taken before, their positions following.
void JobGroupTaker::Take(ipp_t* group) {
  JobValues job;
  JobFacts facts;
  ForEachGroup(
      group, IPP_TAG_JOB, [&](ipp_attribute_t* attribute) { Read(job, facts, attribute); },
      [&] {
        if (job.jobId != 0) {
          job.printerName = m_printerName;
          job.position = static_cast<DWORD>(m_jobs.values.size() + 1);
          m_jobs.values.push_back(std::move(job));
          m_jobs.facts.push_back(facts);
        }
        job = JobValues{};
        facts = JobFacts{};
      });
}

QueuedJobs JobsOfAnswer(ipp_t* answer, const std::string& printerName) {
  JobGroupTaker taker(printerName);
  taker.Take(answer);
  return std::move(taker.Jobs());
}

IppPtr NewJobsRequest(const CupsConnection& connection, const std::string& printerUri, const JobsAsked& asked) {
  IppPtr request = connection.NewRequest(IPP_OP_GET_JOBS);
  ipp_t* ipp = request.get();
  ippAddString(ipp, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, printerUri.c_str());
  ippAddString(ipp, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "which-jobs", nullptr,
               asked.completed ? "completed" : "not-completed");
  if (asked.firstJobId > 0) ippAddInteger(ipp, IPP_TAG_OPERATION, IPP_TAG_INTEGER, "first-job-id", asked.firstJobId);
  if (asked.limit > 0) ippAddInteger(ipp, IPP_TAG_OPERATION, IPP_TAG_INTEGER, "limit", asked.limit);
  ippAddStrings(request.get(), IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", kJobAttributeCount, nullptr,
                kJobAttributes);
  return request;
}

void TraceQueueAnswer(const std::string& printerName, const QueuedJobs& jobs) {
  std::string ids;
  std::size_t toCount = 0;
  for (std::size_t i = 0; i < jobs.values.size(); ++i) {
    // This counts over every job, while the ids stop at kMostTracedJobs. A queue of 60 shows 50
    // ids and ", ...", but the number to count covers all 60.
    if (!jobs.facts[i].serverCountsPages) ++toCount;
    if (i < kMostTracedJobs) ids.append(i == 0 ? " " : ", ").append(std::to_string(jobs.values[i].jobId));
  }
  if (jobs.values.size() > kMostTracedJobs) ids.append(", ...");
  Trace("queue ", printerName, ": ", jobs.values.size(), " not-completed jobs", ids.empty() ? "" : " (ids", ids,
        ids.empty() ? "" : ")", ", ", toCount, " without a page total from the server");
}

}  // namespace cupslayer
