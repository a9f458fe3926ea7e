// A queue's watch: the listings' waits for its answers, and the thread that performs its decisions' actions.
#include "QueueWatch.h"

#include "ServerBackoff.h"
#include "SpoolerRecords.h"
#include "Trace.h"

#ifdef __GLIBC__
#include <malloc.h>
#endif

#include <algorithm>

namespace cupslayer {

QueueWatch::QueueWatch(ServerAddress server, std::string printerName, WatchSpans spans)
    : m_server(std::move(server)),
      m_printerName(std::move(printerName)),
      m_spans(spans),
      m_memory(m_printerName, spans) {
  m_published.lastListed = Clock::now();
  m_thread = std::thread([this] { Run(); });
}

void QueueWatch::Stop() {
  Publish([this](Published& p) { m_stopping = p.ending = true; });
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

// A listing of a watch that is not ending: marked as listed now, and whether the server can be asked; then
// it waits for what it wants (or the end, or a lost server). During the back-off after the server was lost
// (by this watch or any other request) a listing gives up at once, whatever was kept; after it, the watch
// tries again now and the listing waits for that attempt.
bool QueueWatch::Reached(std::unique_lock<std::mutex>& lock, Clock::time_point until,
                         bool (*wanted)(const Published&)) {
  Published& p = m_published;
  // Only the first listing waits for an answer that is not in yet; the listings after it, while the same
  // attempt is still under way, list what there is at once, so a slow server never freezes the window twice.
  const auto limit = [&] {
    if (p.waitedForAttempt == p.attempts) return Clock::now();
    p.waitedForAttempt = p.attempts;
    return until;
  };
  if (p.ending) return false;
  p.lastListed = Clock::now();
  const bool backingOff = ServerBackoff::Instance().Waiting(m_server);
  if (!p.reachable || backingOff) {
    p.wakeNow = true;  // look at the server now rather than at the next poll
    m_changed.notify_all();
    if (backingOff) return false;
    const std::size_t attempts = p.attempts;
    m_changed.wait_until(lock, limit(), [&] { return p.ending || p.attempts != attempts; });
    if (!p.reachable) return false;
  }
  if (!wanted(p)) m_changed.wait_until(lock, limit(), [&] { return p.ending || wanted(p) || !p.reachable; });
  return true;
}

Outcome QueueWatch::WaitForExistence(Clock::time_point until) {
  std::unique_lock<std::mutex> lock(m_mutex);
  const Published& p = m_published;
  const bool reached = Reached(lock, until, [](const Published& q) { return q.exists.has_value(); });
  if (reached && p.exists) return Outcome::Of(*p.exists ? OutcomeKind::Answered : OutcomeKind::NotFound);
  if (p.ending) return Outcome::Of(OutcomeKind::Cancelled, "the queue's watch ended");
  return Outcome::Of(reached && p.reachable ? OutcomeKind::TimedOut : OutcomeKind::ServerLost);
}

QueueListing QueueWatch::WaitForJobs(Clock::time_point until) {
  std::unique_lock<std::mutex> lock(m_mutex);
  const Published& p = m_published;
  const bool reached = Reached(lock, until, [](const Published& q) { return q.answer || q.unanswered; });
  if (p.ending) return {Outcome::Of(OutcomeKind::Cancelled, "the queue's watch ended")};
  if (!reached || !p.reachable) return {Outcome::Of(OutcomeKind::ServerLost)};
  // A refused or busy queue keeps its last answer a while, never for ever: a listing long after it fails.
  if (p.unanswered && (!p.answer || Clock::now() - p.answeredAt > m_spans.staleAnswerLimit)) return {*p.unanswered};
  return {Outcome::Of(OutcomeKind::Answered), p.answer, p.answerRecordBytes};
}

bool QueueWatch::WaitForFirstAnswer(Clock::time_point until) {
  std::unique_lock<std::mutex> lock(m_mutex);
  m_published.lastListed = Clock::now();
  return m_changed.wait_until(lock, until,
                              [&] { return m_published.ending || m_published.answer || !m_published.reachable; }) &&
         m_published.answer && m_published.reachable;
}

// ---- What the watch's thread publishes ----

template <typename Change>
void QueueWatch::Publish(Change change) {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    change(m_published);
  }
  m_changed.notify_all();
}

// The server answered: whether it has the queue, and the kept jobs when they changed.
void QueueWatch::PublishAnswer(bool exists, Jobs jobs) {
  std::shared_ptr<const QueuedJobs> snapshot = jobs != Jobs::Unchanged ? m_mirror.Snapshot() : nullptr;
  // Measured here, on the watch's thread, rather than by every listing on the caller's.
  const std::size_t recordBytes = snapshot ? spoolerlayer::JobInfo1Size(snapshot->values) : 0;
  Publish([&](Published& p) {
    p.exists = exists;  // jobs come also for a queue whose lookup failed
    p.Attempted(true);
    if (!snapshot) return;
    p.answer = std::move(snapshot);
    p.answerRecordBytes = recordBytes;
    p.unanswered.reset();
    p.answeredAt = Clock::now();
    if (jobs == Jobs::Whole) ++p.fullAnswers;
  });
  ServerBackoff::Instance().Answered(m_server);
}

// ---- The watch's thread ----

// The decision to end and a listing's Acquire take the same lock, so no open gets a watch that is ending.
bool QueueWatch::ShouldEnd() {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (m_stopping) return m_published.ending = true;
  if (Clock::now() - m_published.lastListed <= m_spans.forgetAfter) return false;
  Trace("queue ", m_printerName, ": not listed for ", m_spans.forgetAfter, ", no longer watched");
  return m_published.ending = true;
}

void QueueWatch::Run() {
  Action action = FirstAction(m_memory);
  for (;;) {
    // What the decision says besides its action: its trace, and what the listings are to know.
    for (const std::string& line : action.trace) Trace("queue ", m_printerName, ": ", line);
    if (action.unanswered) {
      Publish([&](Published& p) {
        p.unanswered = *action.unanswered;
        p.Attempted(true);
      });
    }
    if (action.step == Step::End && action.gone) PublishAnswer(false, Jobs::Unchanged);
    Publish([&](Published& p) { p.subscribed = m_memory.subscription != 0; });
    if (action.step == Step::End || ShouldEnd()) break;
    action = Decide(m_memory, Perform(action), m_mirror);
  }
  Publish([](Published& p) { p.ending = true; });
  // A subscription dropped just before the end may not have been cancelled yet.
  const int subscription = action.step == Step::Cancel ? action.subscription : m_memory.subscription;
  if (subscription != 0) {
    const Deadline deadline = Deadline::After(m_spans.cancelLimit);
    if (!m_connection) m_connection = CupsConnection::Open(m_server, deadline);
    if (m_connection) CancelSubscription(*m_connection, subscription, deadline);
  }
  m_connection.reset();  // libcups' connection belongs to this thread
  Publish([](Published& p) {
    p.subscribed = false;
    p.finished = true;
  });
}

Observation QueueWatch::Perform(const Action& action) {
  Observation observed;
  const Clock::time_point started = Clock::now();
  const bool asks = action.step != Step::Wait && action.step != Step::BackOff && action.step != Step::End;
  if (asks && !m_connection) m_connection = CupsConnection::Open(m_server, RequestDeadline(m_spans.connectLimit));
  const Deadline small = RequestDeadline(m_spans.smallRequestLimit);
  if (asks && !m_connection) {
    observed.outcome = Outcome::Of(m_stopping ? OutcomeKind::Cancelled : OutcomeKind::ServerLost);
  } else {
    Request(action, small, observed);
  }
  observed.now = Clock::now();
  observed.took = observed.now - started;
  observed.random = std::uniform_real_distribution<double>(0.0, 1.0)(m_random);
  return observed;
}

void QueueWatch::Request(const Action& action, const Deadline& small, Observation& observed) {
  switch (action.step) {
    case Step::Wait: {  // until the moment, the program's end, or (wakeable) a listing that wants an answer now
      std::unique_lock<std::mutex> lock(m_mutex);
      m_changed.wait_until(lock, action.until, [&] { return m_stopping || (action.wakeable && m_published.wakeNow); });
      m_published.wakeNow = false;
      if (m_stopping) observed.outcome = Outcome::Of(OutcomeKind::Cancelled);
      break;
    }
    case Step::BackOff:
      BackOff(observed);
      break;
    case Step::End:
      break;
    case Step::LookUp:
    case Step::PollSignals: {
      const SignalsAnswer answer = FetchQueueSignals(*m_connection, m_printerName, small);
      observed.outcome = answer.outcome;
      observed.queueSignals = answer.queueSignals;
      if (action.step == Step::LookUp && answer.outcome.Ok()) PublishAnswer(true, Jobs::Unchanged);
      break;
    }
    case Step::Subscribe:
      observed.subscribed = SubscribeToJobEvents(*m_connection, small);
      observed.outcome = observed.subscribed.outcome;
      break;
    case Step::FetchWhole:
    case Step::FetchFrom:
    case Step::FetchEnded: {
      const JobsAsked asked{action.fromJobId, action.limit, action.step == Step::FetchEnded};
      QueueAnswer answer = FetchJobs(*m_connection, m_printerName, asked, RequestDeadline(m_spans.queueAnswerLimit));
      observed.outcome = answer.outcome;
      if (!answer.outcome.Ok()) break;
      if (action.step == Step::FetchWhole) TakePart(action, std::move(answer.jobs), observed);
      if (action.step != Step::FetchWhole) TakeCountedJobs(action, answer.jobs, observed);
      break;
    }
    case Step::PatchJobs:
      PatchJobs(action, observed);
      break;
    case Step::PollEvents:
      observed.notifications = FetchNotifications(*m_connection, action.subscription, action.sequence, small);
      observed.outcome = observed.notifications.outcome;
      break;
    case Step::Renew:
      observed.outcome = RenewSubscription(*m_connection, action.subscription, small);
      break;
    case Step::Cancel:
      observed.outcome = CancelSubscription(*m_connection, action.subscription, RequestDeadline(m_spans.cancelLimit));
      break;
  }
}

// A part of the whole queue joined to those before it; the last (short of its limit) replaces the kept jobs.
void QueueWatch::TakePart(const Action& action, QueuedJobs part, Observation& observed) {
  observed.partJobs = part.values.size();
  if (!part.values.empty()) observed.partLastId = static_cast<int>(part.values.back().jobId);
  m_mirror.AddPart(std::move(part), action.fromJobId == 0);
  if (action.limit > 0 && observed.partJobs >= static_cast<std::size_t>(action.limit)) return;
  observed.changed = m_mirror.ReplaceWithParts();
  PublishAnswer(true, Jobs::Whole);
#ifdef __GLIBC__
  // glibc keeps the memory a long answer's reading freed for the process, and the reader's peak with it.
  if (m_mirror.Jobs().values.size() >= limits::kReturnMemoryAfterJobs) malloc_trim(0);
#endif
}

// The jobs added above the highest kept one, patched in, or those that ended last, dropped where kept.
void QueueWatch::TakeCountedJobs(const Action& action, const QueuedJobs& jobs, Observation& observed) {
  for (std::size_t i = 0; i < jobs.values.size(); ++i) {
    const int jobId = static_cast<int>(jobs.values[i].jobId);
    if (jobId < action.fromJobId) continue;  // a server that does not know first-job-id lists every job
    const QueuedJobs one{{jobs.values[i]}, {jobs.facts[i]}};
    observed.changed = m_mirror.Patch(jobId, action.step == Step::FetchEnded ? nullptr : &one) || observed.changed;
  }
  if (observed.changed) PublishAnswer(true, Jobs::Patched);
}

// The jobs the events named, one request each, until one is not answered: its outcome is the observation's.
void QueueWatch::PatchJobs(const Action& action, Observation& observed) {
  for (const int jobId : action.jobIds) {
    const JobAnswer answer = FetchJob(*m_connection, m_printerName, jobId, RequestDeadline(m_spans.smallRequestLimit));
    Publish([](Published& p) { ++p.jobAnswers; });
    if (!answer.outcome.Ok() && answer.outcome.kind != OutcomeKind::NotFound) {
      observed.outcome = answer.outcome;
      break;
    }
    observed.changed = m_mirror.Patch(jobId, answer.job ? &*answer.job : nullptr) || observed.changed;
    ++observed.patched;
  }
  if (observed.changed) PublishAnswer(true, Jobs::Patched);  // the jobs patched so far are shown meanwhile
}

// The server was lost, or (a local one) takes no new connections for now: see WatchDecisions.
void QueueWatch::BackOff(Observation& observed) {
  m_connection.reset();
  if (m_stopping) {
    observed.outcome = Outcome::Of(OutcomeKind::Cancelled);
    return;
  }
  if (ListenerQueueFull(m_server)) {
    observed.overwhelmed = true;
    return;
  }
  ServerBackoff& backoff = ServerBackoff::Instance();
  backoff.Failed(m_server);
  Publish([](Published& p) { p.Attempted(false); });
  observed.backOff = std::min<Clock::duration>(backoff.WaitLeft(m_server), m_spans.reconnectEvery);
}

}  // namespace cupslayer
