// A queue's jobs as the watch keeps them: replaced by a whole answer (its parts joined), patched one job at
// a time from the server's events; in cupsd's order of active jobs, each job's position its place from 1.
#pragma once

#include "JobQuery.h"

#include <cstddef>
#include <memory>

namespace cupslayer {

// The jobs are one shared snapshot that a listing takes without copying; a patch while a listing still
// holds it writes a copy, so a snapshot once handed out never changes.
class QueueMirror {
 public:
  QueueMirror() : m_jobs(std::make_shared<QueuedJobs>()) {}

  const QueuedJobs& Jobs() const { return *m_jobs; }
  std::shared_ptr<const QueuedJobs> Snapshot() const { return m_jobs; }

  // The whole answer; true when it differs from what was kept.
  bool Replace(QueuedJobs jobs);

  // One job's answer (a QueuedJobs of one), or none when it left the queue (ended, cancelled, moved away,
  // unknown to the server). True when the kept jobs changed.
  bool Patch(int jobId, const QueuedJobs* job);

  // A part of a whole answer, joined to the parts before it (first starts a new whole answer).
  void AddPart(QueuedJobs part, bool first);
  // The joined parts replace the kept jobs as Replace, in the server's order, a job that two parts gave (it moved up
  // between them) once, as the later part gave it. True when the kept jobs changed.
  bool ReplaceWithParts();

  bool Contains(int jobId) const;
  // How many kept jobs the server counts as queued (not stopped), to compare with queued-job-count.
  std::size_t QueuedCount() const;

 private:
  std::shared_ptr<QueuedJobs> m_jobs;
  QueuedJobs m_parts;
};

}  // namespace cupslayer
