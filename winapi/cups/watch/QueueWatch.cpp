// A queue's watch as the listings see it: its start and end, the waits for its answers, and what its
// thread publishes for them (its states are in QueueWatchStates.cpp).
#include "QueueWatch.h"

#include "ServerBackoff.h"
#include "SpoolerRecords.h"
#include "Trace.h"

#include <algorithm>

namespace cupslayer {

QueueWatch::QueueWatch(ServerAddress server, std::string printerName, WatchSpans spans)
    : m_server(std::move(server)), m_printerName(std::move(printerName)), m_spans(spans) {
  m_published.lastListed = Clock::now();
  m_progress.eventPoll = m_spans.eventPollDefault;
  m_progress.signalPoll = m_spans.signalPollEvery;
  m_thread = std::thread([this] { Run(); });
}

QueueWatch::~QueueWatch() { Stop(); }

void QueueWatch::Stop() {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_stopping = true;
    m_published.ending = true;
  }
  m_changed.notify_all();
  std::lock_guard<std::mutex> joining(m_joinMutex);
  if (m_thread.joinable()) m_thread.join();
}

// ---- The listings' side ----

bool QueueWatch::Acquire() {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (m_published.ending) return false;
  m_published.lastListed = Clock::now();
  return true;
}

// Only the first listing waits for an answer that is not in yet; the listings after it, while the same
// attempt is still under way, list what there is at once, so a slow server never freezes the window twice.
QueueWatch::Clock::time_point QueueWatch::WaitLimit(Clock::time_point until) {
  if (m_published.waitedForAttempt == m_published.attempts) return Clock::now();
  m_published.waitedForAttempt = m_published.attempts;
  return until;
}

// During the back-off after the server was lost (by this watch or any other request) a listing gives up at
// once, whatever was kept; after it, the watch tries again now and the listing waits for that attempt.
bool QueueWatch::RetryIfLost(std::unique_lock<std::mutex>& lock, Clock::time_point until) {
  if (ServerBackoff::Instance().Waiting(m_server)) {
    m_published.wakeNow = true;  // look at the server now rather than at the next poll
    m_changed.notify_all();
    return false;
  }
  if (m_published.reachable) return true;
  const std::size_t attempts = m_published.attempts;
  m_published.wakeNow = true;
  m_changed.notify_all();
  m_changed.wait_until(lock, WaitLimit(until), [&] { return m_published.ending || m_published.attempts != attempts; });
  return m_published.reachable;
}

QueueExistence QueueWatch::WaitForExistence(Clock::time_point until) {
  std::unique_lock<std::mutex> lock(m_mutex);
  if (m_published.ending) return QueueExistence::Ended;
  m_published.lastListed = Clock::now();
  if (!RetryIfLost(lock, until)) return QueueExistence::Unreachable;
  if (!m_published.exists) {
    m_changed.wait_until(lock, WaitLimit(until), [&] {
      return m_published.ending || m_published.exists.has_value() || !m_published.reachable;
    });
  }
  if (m_published.exists) return *m_published.exists ? QueueExistence::Exists : QueueExistence::Missing;
  if (m_published.ending) return QueueExistence::Ended;
  return m_published.reachable ? QueueExistence::NotYet : QueueExistence::Unreachable;
}

QueueListing QueueWatch::WaitForJobs(Clock::time_point until) {
  std::unique_lock<std::mutex> lock(m_mutex);
  QueueListing listing;
  if (m_published.ending) {
    listing.state = QueueListing::State::Ended;
    return listing;
  }
  m_published.lastListed = Clock::now();
  if (!RetryIfLost(lock, until)) {
    listing.state = QueueListing::State::Unreachable;
    return listing;
  }
  if (!m_published.answer && !m_published.unanswered) {
    m_changed.wait_until(lock, WaitLimit(until), [&] {
      return m_published.ending || m_published.answer || m_published.unanswered || !m_published.reachable;
    });
  }
  const Published& p = m_published;
  // A refused or busy queue keeps its last answer a while, never for ever: a listing long after it fails.
  const bool stale = p.unanswered && (!p.answer || Clock::now() - p.answeredAt > m_spans.staleAnswerLimit);
  if (p.ending) {
    listing.state = QueueListing::State::Ended;
  } else if (!p.reachable) {
    listing.state = QueueListing::State::Unreachable;
  } else if (stale) {
    listing.state = QueueListing::State::Refused;
    listing.outcome = *p.unanswered;
  } else if (p.answer) {
    listing.state = QueueListing::State::Answered;
    listing.jobs = p.answer;
    listing.recordBytes = p.answerRecordBytes;
  }
  return listing;
}

bool QueueWatch::WaitForFirstAnswer(Clock::time_point until) {
  std::unique_lock<std::mutex> lock(m_mutex);
  m_published.lastListed = Clock::now();
  return m_changed.wait_until(lock, until,
                              [&] { return m_published.ending || m_published.answer || !m_published.reachable; }) &&
         m_published.answer && m_published.reachable;
}

bool QueueWatch::Ended() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_published.ending;
}

bool QueueWatch::Finished() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_published.finished;
}

std::size_t QueueWatch::FullAnswers() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_published.fullAnswers;
}

std::size_t QueueWatch::JobAnswers() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_published.jobAnswers;
}

bool QueueWatch::IsSubscribed() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_published.subscribed;
}

// ---- What the watch's thread publishes ----

void QueueWatch::PublishExistence(bool exists) {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_published.exists = exists;
    m_published.reachable = true;
    ++m_published.attempts;
  }
  m_changed.notify_all();
  ServerBackoff::Instance().Answered(m_server);
}

void QueueWatch::PublishJobs(bool whole) {
  std::shared_ptr<const QueuedJobs> snapshot = m_progress.mirror.Snapshot();
  // Measured here, on the watch's thread, rather than by every listing on the caller's.
  const std::size_t recordBytes = spoolerlayer::JobInfo1Size(snapshot->values);
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_published.answer = std::move(snapshot);
    m_published.answerRecordBytes = recordBytes;
    m_published.unanswered.reset();
    m_published.answeredAt = Clock::now();
    if (!m_published.exists) m_published.exists = true;  // a queue whose lookup failed but whose jobs came
    m_published.reachable = true;
    ++m_published.attempts;
    if (whole) ++m_published.fullAnswers;
  }
  m_changed.notify_all();
  ServerBackoff::Instance().Answered(m_server);
}

void QueueWatch::PublishUnanswered(const Outcome& outcome) {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_published.unanswered = outcome;
    m_published.reachable = true;
    ++m_published.attempts;
  }
  m_changed.notify_all();
}

void QueueWatch::SetSubscription(int id) {
  m_progress.subscription = id;
  std::lock_guard<std::mutex> lock(m_mutex);
  m_published.subscribed = id != 0;
}

}  // namespace cupslayer
