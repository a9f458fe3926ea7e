// The kept jobs of a queue and their patches.
#include "QueueMirror.h"

#include "IppValues.h"

#include <algorithm>
#include <cstring>
#include <unordered_map>

namespace cupslayer {
namespace {

using spoolerlayer::JobValues;

// cupsd's order of active jobs: higher priority first, then the older (lower) job id.
bool Before(const JobValues& a, const JobValues& b) {
  if (a.priority != b.priority) return a.priority > b.priority;
  return a.jobId < b.jobId;
}

// Position is compared too, so a job that only moved up or down counts as changed. Whoever adds a
// field that listings show must add it here, or a change in it alone keeps the old snapshot.
bool SameJob(const JobValues& a, const JobFacts& aFacts, const JobValues& b, const JobFacts& bFacts) {
  return a.jobId == b.jobId && a.printerName == b.printerName && a.machineName == b.machineName &&
         a.userName == b.userName && a.document == b.document && a.datatype == b.datatype && a.status == b.status &&
         a.statusCode == b.statusCode && a.priority == b.priority && a.position == b.position &&
         a.totalPages == b.totalPages && a.pagesPrinted == b.pagesPrinted &&
         std::memcmp(&a.submitted, &b.submitted, sizeof(a.submitted)) == 0 && aFacts.createdAt == bFacts.createdAt &&
         aFacts.identity == bFacts.identity && aFacts.serverCountsPages == bFacts.serverCountsPages;
}

}  // namespace

// Collects an answer that comes in pieces; the first piece drops whatever an unfinished sequence
// left. Values and facts are parallel arrays: index i in both is the same job.
void QueueMirror::AddPart(QueuedJobs part, bool first) {
  if (first) m_parts = QueuedJobs{};
  std::move(part.values.begin(), part.values.end(), std::back_inserter(m_parts.values));
  m_parts.facts.insert(m_parts.facts.end(), part.facts.begin(), part.facts.end());
}

bool QueueMirror::ReplaceWithParts() {
  std::unordered_map<DWORD, std::size_t> latest;
  // A job id that appears in two parts keeps its later copy, as the higher index overwrites the
  // lower.
  for (std::size_t i = 0; i < m_parts.values.size(); ++i) latest[m_parts.values[i].jobId] = i;
  std::vector<std::size_t> order;
  for (const auto& [jobId, i] : latest) order.push_back(i);
  // The map yields no useful order, so the sort restores the server's: jobs 7 and 3 at priority 50
  // and job 9 at 80 become 9, 3, 7, with positions 1, 2, 3.
  std::sort(order.begin(), order.end(),
            [&](std::size_t a, std::size_t b) { return Before(m_parts.values[a], m_parts.values[b]); });
  QueuedJobs joined;
  for (const std::size_t i : order) {
    joined.values.push_back(std::move(m_parts.values[i]));
    joined.values.back().position = static_cast<DWORD>(joined.values.size());
    joined.facts.push_back(m_parts.facts[i]);
  }
  m_parts = QueuedJobs{};
  return Replace(std::move(joined));
}

bool QueueMirror::Replace(QueuedJobs jobs) {
  const QueuedJobs& kept = *m_jobs;
  bool same = jobs.values.size() == kept.values.size();
  // Compared index by index, so the same jobs in another order are a change.
  for (std::size_t i = 0; same && i < jobs.values.size(); ++i) {
    same = SameJob(jobs.values[i], jobs.facts[i], kept.values[i], kept.facts[i]);
  }
  // The same jobs keep the snapshot the listings already hold.
  if (!same) m_jobs = std::make_shared<QueuedJobs>(std::move(jobs));
  return !same;
}

bool QueueMirror::Contains(int jobId) const {
  return std::any_of(m_jobs->values.begin(), m_jobs->values.end(),
                     [&](const JobValues& job) { return job.jobId == static_cast<DWORD>(jobId); });
}

std::size_t QueueMirror::QueuedCount() const {
  return static_cast<std::size_t>(std::count_if(m_jobs->values.begin(), m_jobs->values.end(), [](const JobValues& job) {
    return job.statusCode != (JOB_STATUS_PAUSED | JOB_STATUS_ERROR);  // stopped jobs are not queued
  }));
}

// Removes the job when given null or an empty list, else inserts or replaces it; returns whether
// the kept jobs changed.
bool QueueMirror::Patch(int jobId, const QueuedJobs* job) {
  const std::vector<JobValues>& current = m_jobs->values;
  // An index, not an iterator, so it still fits after the snapshot is copied below; it equals the
  // size when the job is not kept.
  const auto at = std::find_if(current.begin(), current.end(),
                               [&](const JobValues& kept) { return kept.jobId == static_cast<DWORD>(jobId); }) -
                  current.begin();
  const bool kept = at < static_cast<std::ptrdiff_t>(current.size());
  const bool left = job == nullptr || job->values.empty();
  if (left && !kept) return false;
  if (!left && kept) {
    JobValues values = job->values.front();
    // The kept position is taken over before comparing, so a differing position alone is no
    // change.
    values.position = current[at].position;
    if (SameJob(values, job->facts.front(), current[at], m_jobs->facts[at])) return false;
  }
  if (m_jobs.use_count() > 1) m_jobs = std::make_shared<QueuedJobs>(*m_jobs);  // a listing holds the snapshot
  QueuedJobs& jobs = *m_jobs;
  if (kept) {
    // The old entry goes first, so a job whose priority changed is placed anew.
    jobs.values.erase(jobs.values.begin() + at);
    jobs.facts.erase(jobs.facts.begin() + at);
  }
  if (!left) {
    // The first job not ahead of the new one: at equal priority, job 5 goes between 3 and 7.
    const auto place = std::find_if(jobs.values.begin(), jobs.values.end(),
                                    [&](const JobValues& other) { return !Before(other, job->values.front()); });
    // Facts go in first, because inserting into values invalidates place, from which the index is
    // computed.
    jobs.facts.insert(jobs.facts.begin() + (place - jobs.values.begin()), job->facts.front());
    jobs.values.insert(place, job->values.front());
  }
  for (std::size_t i = 0; i < jobs.values.size(); ++i) jobs.values[i].position = static_cast<DWORD>(i + 1);
  return true;
}

}  // namespace cupslayer
