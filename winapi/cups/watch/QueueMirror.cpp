// The kept jobs of a queue and their patches.
#include "QueueMirror.h"

#include "JobStatus.h"

#include <cstring>

namespace cupslayer {
namespace {

using spoolerlayer::JobValues;

// cupsd's order of active jobs: higher priority first, then the older (lower) job id.
bool Before(const JobValues& a, const JobValues& b) {
  if (a.priority != b.priority) return a.priority > b.priority;
  return a.jobId < b.jobId;
}

}  // namespace

bool SameJob(const JobValues& a, const JobFacts& aFacts, const JobValues& b, const JobFacts& bFacts) {
  return a.jobId == b.jobId && a.printerName == b.printerName && a.machineName == b.machineName &&
         a.userName == b.userName && a.document == b.document && a.datatype == b.datatype && a.status == b.status &&
         a.statusCode == b.statusCode && a.priority == b.priority && a.position == b.position &&
         a.totalPages == b.totalPages && a.pagesPrinted == b.pagesPrinted &&
         std::memcmp(&a.submitted, &b.submitted, sizeof(a.submitted)) == 0 && aFacts.createdAt == bFacts.createdAt &&
         aFacts.identity == bFacts.identity && aFacts.serverCountsPages == bFacts.serverCountsPages;
}

bool QueueMirror::Replace(QueuedJobs jobs) {
  bool same = jobs.values.size() == m_jobs.values.size();
  for (std::size_t i = 0; same && i < jobs.values.size(); ++i) {
    same = SameJob(jobs.values[i], jobs.facts[i], m_jobs.values[i], m_jobs.facts[i]);
  }
  m_jobs = std::move(jobs);
  return !same;
}

bool QueueMirror::Contains(int jobId) const {
  for (const JobValues& job : m_jobs.values) {
    if (job.jobId == static_cast<DWORD>(jobId)) return true;
  }
  return false;
}

std::size_t QueueMirror::QueuedCount() const {
  std::size_t count = 0;
  for (const JobValues& job : m_jobs.values) {
    if (job.statusCode != (JOB_STATUS_PAUSED | JOB_STATUS_ERROR)) ++count;  // stopped jobs are not queued
  }
  return count;
}

bool QueueMirror::Patch(int jobId, const QueuedJobs* job) {
  std::size_t at = 0;
  while (at < m_jobs.values.size() && m_jobs.values[at].jobId != static_cast<DWORD>(jobId)) ++at;
  const bool kept = at < m_jobs.values.size();
  if (job == nullptr || job->values.empty()) {
    if (!kept) return false;
    m_jobs.values.erase(m_jobs.values.begin() + static_cast<std::ptrdiff_t>(at));
    m_jobs.facts.erase(m_jobs.facts.begin() + static_cast<std::ptrdiff_t>(at));
    Renumber();
    return true;
  }
  JobValues values = job->values.front();
  const JobFacts& facts = job->facts.front();
  if (kept) {
    values.position = m_jobs.values[at].position;
    if (SameJob(values, facts, m_jobs.values[at], m_jobs.facts[at])) return false;
    m_jobs.values.erase(m_jobs.values.begin() + static_cast<std::ptrdiff_t>(at));
    m_jobs.facts.erase(m_jobs.facts.begin() + static_cast<std::ptrdiff_t>(at));
  }
  std::size_t place = 0;
  while (place < m_jobs.values.size() && Before(m_jobs.values[place], values)) ++place;
  m_jobs.values.insert(m_jobs.values.begin() + static_cast<std::ptrdiff_t>(place), std::move(values));
  m_jobs.facts.insert(m_jobs.facts.begin() + static_cast<std::ptrdiff_t>(place), facts);
  Renumber();
  return true;
}

void QueueMirror::Renumber() {
  for (std::size_t i = 0; i < m_jobs.values.size(); ++i) m_jobs.values[i].position = static_cast<DWORD>(i + 1);
}

}  // namespace cupslayer
