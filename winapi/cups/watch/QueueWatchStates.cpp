// The thread that keeps one queue's answer current: its states, each a function that does its request and
// returns the next state.
#include "QueueWatch.h"

#include "Limits.h"
#include "ListenerProbe.h"
#include "ServerBackoff.h"
#include "Trace.h"

#include <strings.h>
#ifdef __GLIBC__
#include <malloc.h>
#endif

#include <algorithm>

namespace cupslayer {
namespace {

using std::chrono::duration_cast;
using std::chrono::milliseconds;

bool SameQueueName(const std::string& a, const std::string& b) { return strcasecmp(a.c_str(), b.c_str()) == 0; }

// Hands the memory that reading a long answer freed back to the system: glibc keeps freed memory for the
// process otherwise, and the reader's peak with it.
void ReturnFreedMemory() {
#ifdef __GLIBC__
  malloc_trim(0);
#endif
}

}  // namespace

// ---- The watch's thread ----

Deadline QueueWatch::RequestDeadline(std::chrono::milliseconds span) const {
  return Deadline(Clock::now() + span, &m_stopping);
}

double QueueWatch::Random() { return std::uniform_real_distribution<double>(0.0, 1.0)(m_progress.random); }

// Waits until the moment, the program's end, or (when wakeable) a listing that wants an answer now;
// false when the watch is to stop.
bool QueueWatch::RestUntil(Clock::time_point until, bool wakeable) {
  std::unique_lock<std::mutex> lock(m_mutex);
  m_changed.wait_until(lock, until, [&] { return m_stopping || (wakeable && m_published.wakeNow); });
  m_published.wakeNow = false;
  return !m_stopping;
}

// The decision to end and a listing's Acquire take the same lock, so no open gets a watch that is ending.
bool QueueWatch::ShouldEnd() {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (m_stopping) {
    m_published.ending = true;
    return true;
  }
  if (Clock::now() - m_published.lastListed <= m_spans.forgetAfter) return false;
  m_published.ending = true;
  Trace("queue ", m_printerName, ": not listed for ", m_spans.forgetAfter, ", no longer watched");
  return true;
}

bool QueueWatch::Connected() {
  if (!m_progress.connection) {
    m_progress.connection = CupsConnection::Open(m_server, RequestDeadline(m_spans.connectLimit));
  }
  return m_progress.connection.has_value();
}

void QueueWatch::LoseConnection() { m_progress.connection.reset(); }

void QueueWatch::Run() {
  State state = State::LookUp;
  while (state != State::Ended && !ShouldEnd()) state = Next(state);
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_published.ending = true;
  }
  m_changed.notify_all();
  if (m_progress.subscription != 0) {
    const Deadline deadline = Deadline::After(m_spans.cancelLimit);
    if (!m_progress.connection) m_progress.connection = CupsConnection::Open(m_server, deadline);
    if (m_progress.connection) CancelSubscription(*m_progress.connection, m_progress.subscription, deadline);
    SetSubscription(0);
  }
  m_progress.connection.reset();  // libcups' connection belongs to this thread
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_published.finished = true;
  }
  m_changed.notify_all();
}

QueueWatch::State QueueWatch::Next(State state) {
  switch (state) {
    case State::LookUp:
      return LookUp();
    case State::Subscribe:
      return Subscribe();
    case State::Fetch:
      return Fetch();
    case State::PollEvents:
      return PollEvents();
    case State::PollSignals:
      return PollSignals();
    case State::BackOff:
      return BackOff();
    case State::Ended:
      break;
  }
  return State::Ended;
}

QueueWatch::State QueueWatch::AfterAnswer() const {
  return m_progress.subscription != 0 ? State::PollEvents : State::PollSignals;
}

// Waits before a request the server refused or was busy for is sent again: longer each time in a row.
void QueueWatch::RestAfterRefusal() {
  Clock::duration& wait = m_progress.busyWait;
  wait = wait == Clock::duration::zero() ? Clock::duration(m_spans.busyRetryFirst)
                                         : std::min<Clock::duration>(wait * 2, m_spans.busyRetryLongest);
  RestUntil(Clock::now() + wait, false);
}

// A request that got no answer it could use: a lost or silent server is backed off; a busy or refusing one
// is asked again a little later (the lookup of a busy server is not a missing queue).
QueueWatch::State QueueWatch::Unanswered(const Outcome& outcome, State retry, const char* what) {
  switch (outcome.kind) {
    case OutcomeKind::ServerLost:
    case OutcomeKind::TimedOut:
      return State::BackOff;
    case OutcomeKind::Cancelled:
      return State::Ended;
    default:
      break;
  }
  Trace("queue ", m_printerName, ": ", what, ": ", OutcomeText(outcome), ", asked again later");
  if (retry == State::Fetch) PublishUnanswered(outcome);
  RestAfterRefusal();
  return retry;
}

// Look up: whether the server has the queue, and its change signals.
QueueWatch::State QueueWatch::LookUp() {
  if (!Connected()) return State::BackOff;
  const SignalsAnswer answer =
      FetchQueueSignals(*m_progress.connection, m_printerName, RequestDeadline(m_spans.smallRequestLimit));
  switch (answer.outcome.kind) {
    case OutcomeKind::Answered:
      m_progress.busyWait = {};
      m_progress.lastSignals = answer.queueSignals;
      if (answer.queueSignals.upTime >= 0) m_progress.upTime = answer.queueSignals.upTime;
      PublishExistence(true);
      return State::Subscribe;
    case OutcomeKind::NotFound:
      PublishExistence(false);
      Trace("queue ", m_printerName, ": the server has no such queue");
      return State::Ended;
    case OutcomeKind::Busy:
    case OutcomeKind::ServerLost:
    case OutcomeKind::Cancelled:
      return Unanswered(answer.outcome, State::LookUp, "the lookup");
    default:
      // A lookup that hangs or fails while the server is there: its jobs may still come.
      Trace("queue ", m_printerName, ": the lookup failed (", OutcomeText(answer.outcome), "), its jobs are asked for");
      return State::Subscribe;
  }
}

// Subscribe: to the server's job events, before the whole answer, so a change between the two is an event.
QueueWatch::State QueueWatch::Subscribe() {
  if (Clock::now() < m_progress.subscribeAfter) return m_progress.haveAnswer ? State::PollSignals : State::Fetch;
  if (!Connected()) return State::BackOff;
  const Subscribed subscribed =
      SubscribeToJobEvents(*m_progress.connection, RequestDeadline(m_spans.smallRequestLimit));
  switch (subscribed.result) {
    case SubscriptionResult::Done:
      SetSubscription(subscribed.id);
      m_progress.refusedSubscription = false;
      m_progress.nextSequence = 1;
      m_progress.lease = subscribed.lease;
      m_progress.leaseUntil = Clock::now() + subscribed.lease;
      m_progress.idleEventAnswers = 0;
      m_progress.nextPoll = Clock::now();
      if (KeptJobsStillHold()) return State::PollEvents;
      m_progress.needWhole = true;
      return State::Fetch;
    case SubscriptionResult::Gone:
    case SubscriptionResult::Refused:
      m_progress.refusedSubscription = true;
      return DropSubscription(m_spans.resubscribeAfterRefusal, "the server refuses subscriptions", false);
    case SubscriptionResult::NoAnswer:
      break;
  }
  return DropSubscription(m_spans.resubscribeAfterFailure, "the subscription failed", false);
}

// A subscription made while the cheap poll kept the jobs: when the change signals have not moved since its
// last look, the kept jobs are the queue as the events start from, and they are followed from there. The
// whole queue again for every viewer whose subscription came late (a server busy with many viewers' first
// listings) cost the server as much as their first listings.
bool QueueWatch::KeptJobsStillHold() {
  if (!m_progress.haveAnswer || m_progress.needWhole || !m_progress.lastSignals) return false;
  const SignalsAnswer answer =
      FetchQueueSignals(*m_progress.connection, m_printerName, RequestDeadline(m_spans.smallRequestLimit));
  if (answer.outcome.kind != OutcomeKind::Answered) return false;
  const QueueSignals& signals = answer.queueSignals;
  const bool moved = SignalsMoved(signals) || !signals.SameJobsAs(*m_progress.lastSignals);  // a restart moves
  m_progress.lastSignals = signals;
  if (moved) return false;
  ScheduleGuardSignals();
  Trace("queue ", m_printerName, ": subscribed while the kept jobs hold, its events are followed from them");
  return true;
}

// Without events (refused, failed, or not to be trusted): the cheap poll of the change signals.
QueueWatch::State QueueWatch::DropSubscription(std::chrono::milliseconds before, const char* why, bool cancel) {
  if (m_stopping) return State::Ended;  // a request ended by the program's end: the teardown cancels it
  if (cancel && m_progress.subscription != 0 && m_progress.connection) {
    CancelSubscription(*m_progress.connection, m_progress.subscription, RequestDeadline(m_spans.cancelLimit));
  }
  SetSubscription(0);
  m_progress.subscribeAfter = Clock::now() + before;
  m_progress.idleEventAnswers = 0;
  m_progress.nextSignals = Clock::now();
  Trace("queue ", m_printerName, ": ", why, ", so its change signals are asked for every ", m_spans.signalPollEvery,
        " and the whole queue only when they move (subscribing again in ", before, ")");
  return m_progress.haveAnswer && !m_progress.needWhole ? State::PollSignals : State::Fetch;
}

// The guard's next look at the change signals while events come.
void QueueWatch::ScheduleGuardSignals() {
  m_progress.nextSignals = Clock::now() + Jittered(m_spans.guardSignalsEvery, m_spans.guardJitter, Random());
}

void QueueWatch::ScheduleGuard(Clock::duration answerTook) {
  const Clock::time_point now = Clock::now();
  const Clock::duration whole = Jittered(GuardSpan(m_spans, answerTook), m_spans.guardJitter, Random());
  m_progress.nextWhole = now + whole;
  if (m_progress.subscription != 0) ScheduleGuardSignals();
  m_progress.calibrate = true;
  m_progress.recheckSignals = false;
  m_progress.jobAnswerLate = false;
  if (TraceOn()) {
    Trace("queue ", m_printerName, ": whole answer in ", answerTook, "; the next whole fetch without a change in ",
          duration_cast<milliseconds>(whole));
  }
}

// Fetch: the whole queue.
QueueWatch::State QueueWatch::Fetch() {
  if (!Connected()) return State::BackOff;
  const Clock::time_point started = Clock::now();
  QueueAnswer answer = FetchQueue(*m_progress.connection, m_printerName, RequestDeadline(m_spans.queueAnswerLimit));
  if (!answer.outcome.Ok()) return Unanswered(answer.outcome, State::Fetch, "the queue's jobs");
  const bool large = answer.jobs.values.size() >= limits::kReturnMemoryAfterJobs;
  const State next = TakeWhole(std::move(answer.jobs), Clock::now() - started);
  if (large) ReturnFreedMemory();
  return next;
}

QueueWatch::State QueueWatch::TakeWhole(QueuedJobs jobs, Clock::duration took) {
  const bool changed = m_progress.mirror.Replace(std::move(jobs));
  if (changed) {
    m_progress.idleEventAnswers = 0;
  } else if (m_progress.wholeForEvents) {
    ++m_progress.idleEventAnswers;  // the events said something changed, and nothing had
  }
  m_progress.wholeForEvents = false;
  m_progress.needWhole = false;
  m_progress.haveAnswer = true;
  m_progress.busyWait = {};
  m_progress.lastWholeTook = took;
  ScheduleGuard(took);
  PublishJobs(true);
  if (m_progress.subscription != 0 && m_progress.idleEventAnswers >= m_spans.mostIdleEventAnswers) {
    return DropSubscription(m_spans.resubscribeAfterRefusal, "the server's events change nothing", true);
  }
  return AfterAnswer();
}

bool QueueWatch::KnownToExist() {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_published.exists.value_or(false);
}

// Whether the server's up-time went back since it was last seen: it started afresh.
bool QueueWatch::Restarted(const QueueSignals& now) const {
  return now.upTime >= 0 && m_progress.upTime && now.upTime < *m_progress.upTime;
}

bool QueueWatch::SignalsMoved(const QueueSignals& now) {
  const bool restarted = Restarted(now);
  if (now.upTime >= 0) m_progress.upTime = now.upTime;
  if (restarted) Trace("queue ", m_printerName, ": the server started afresh, the queue is fetched whole");
  bool moved = restarted;
  if (now.queuedJobCount >= 0) {
    const long gap = static_cast<long>(now.queuedJobCount) - static_cast<long>(m_progress.mirror.QueuedCount());
    if (m_progress.calibrate || !m_progress.countGap) {
      m_progress.countGap = gap;
    } else if (gap != *m_progress.countGap) {
      moved = true;
    }
    m_progress.calibrate = false;
  }
  return moved;
}

// The guard while events come: the change signals now and then, the whole queue when they moved or rarely.
// It looks after the events were asked for, so that a job added since the last poll is the events' to
// patch; a gap that moved is looked at again right after the next events (a change made between the two
// requests), and only a gap that still moved then is a change without an event.
QueueWatch::State QueueWatch::CheckGuardSignals() {
  ScheduleGuardSignals();
  const SignalsAnswer answer =
      FetchQueueSignals(*m_progress.connection, m_printerName, RequestDeadline(m_spans.smallRequestLimit));
  switch (answer.outcome.kind) {
    case OutcomeKind::Answered: {
      const bool restarted = Restarted(answer.queueSignals);  // before SignalsMoved takes the new up-time
      const bool moved = SignalsMoved(answer.queueSignals);
      if (moved && (restarted || m_progress.recheckSignals)) m_progress.needWhole = true;
      m_progress.recheckSignals = moved && !m_progress.needWhole;
      m_progress.lastSignals = answer.queueSignals;
      return State::PollEvents;
    }
    case OutcomeKind::NotFound:
      Trace("queue ", m_printerName, ": the server no longer has the queue");
      PublishExistence(false);
      return State::Ended;
    case OutcomeKind::ServerLost:
      return State::BackOff;
    case OutcomeKind::Cancelled:
      return State::Ended;
    default:
      return State::PollEvents;  // the events still come; the signals are looked at again later
  }
}

// Poll (with events): the subscription's events since the last answer, patched into the kept jobs; then
// the guard's look at the change signals when it is due.
QueueWatch::State QueueWatch::PollEvents() {
  if (!RestUntil(m_progress.recheckSignals ? Clock::now() : m_progress.nextPoll, true)) return State::Ended;
  const Clock::time_point now = Clock::now();
  if (now >= m_progress.nextWhole) m_progress.needWhole = true;
  if (m_progress.needWhole) return State::Fetch;
  if (!Connected()) return State::BackOff;
  if (m_progress.leaseUntil - now < m_progress.lease / 2) {
    const State renewed = Renew();
    if (renewed != State::PollEvents) return renewed;
  }
  const bool guardDue = m_progress.recheckSignals || now >= m_progress.nextSignals;
  m_progress.nextPoll = Clock::now() + m_progress.eventPoll;
  const Notifications notifications =
      FetchNotifications(*m_progress.connection, m_progress.subscription, m_progress.nextSequence,
                         RequestDeadline(m_spans.smallRequestLimit));
  State next = State::PollEvents;
  switch (notifications.result) {
    case SubscriptionResult::Done:
      m_progress.eventsUnanswered = false;
      next = FollowEvents(notifications);
      break;
    case SubscriptionResult::Gone:
      SetSubscription(0);  // the server restarted afresh or dropped it: start over
      m_progress.subscribeAfter = {};
      m_progress.needWhole = true;
      return State::Subscribe;
    case SubscriptionResult::Refused:
      m_progress.refusedSubscription = true;
      return DropSubscription(m_spans.resubscribeAfterRefusal, "the server refuses its events", true);
    case SubscriptionResult::NoAnswer:
      return AfterFailedEvents("the events were not answered");
  }
  if (next != State::PollEvents || !guardDue || !m_progress.connection) return next;
  next = CheckGuardSignals();
  if (next == State::PollEvents && m_progress.needWhole) return State::Fetch;
  return next;
}

// Renew-Subscription at half the lease; PollEvents when the subscription goes on.
QueueWatch::State QueueWatch::Renew() {
  switch (
      RenewSubscription(*m_progress.connection, m_progress.subscription, RequestDeadline(m_spans.smallRequestLimit))) {
    case SubscriptionResult::Done:
      m_progress.leaseUntil = Clock::now() + m_progress.lease;
      return State::PollEvents;
    case SubscriptionResult::Gone:
      SetSubscription(0);  // subscribe afresh, and fetch the whole queue after it
      m_progress.subscribeAfter = {};
      m_progress.needWhole = true;
      return State::Subscribe;
    case SubscriptionResult::Refused:
      return DropSubscription(m_spans.resubscribeAfterFailure, "the subscription could not be renewed", true);
    case SubscriptionResult::NoAnswer:
      break;
  }
  return AfterFailedEvents("the subscription's renewal was not answered");
}

// Get-Notifications (or a renewal) hung, failed or was cut off. The signals tell whether the server is
// lost: then it is backed off and the subscription kept for when it is back (so a restart leaves no second
// subscription behind at the server). A server that is slow to give the signals too is busy, not broken
// (many viewers' first listings came before the request), and one unanswered request may be the end of
// such a spell: the server keeps the subscription's events, which are asked for again. Otherwise (a second
// one in a row while the signals come at once) the events are not waited for any more, and the
// subscription is cancelled so that it holds none of the server's places for subscriptions.
QueueWatch::State QueueWatch::AfterFailedEvents(const char* why) {
  if (m_stopping) return State::Ended;
  const Clock::time_point started = Clock::now();
  const SignalsAnswer answer =
      FetchQueueSignals(*m_progress.connection, m_printerName, RequestDeadline(m_spans.smallRequestLimit));
  if (answer.outcome.kind == OutcomeKind::ServerLost) return State::BackOff;
  const Clock::duration took = Clock::now() - started;
  const bool busy = answer.outcome.kind == OutcomeKind::Answered && took >= m_spans.busyServerAnswer;
  if (busy || (answer.outcome.kind == OutcomeKind::Answered && !m_progress.eventsUnanswered)) {
    m_progress.eventsUnanswered = !busy;
    Trace("queue ", m_printerName, ": ", why, " (the change signals took ", duration_cast<milliseconds>(took),
          "), so the subscription is kept and its events asked for again");
    m_progress.nextPoll = Clock::now() + m_progress.eventPoll;
    return State::PollEvents;
  }
  m_progress.eventsUnanswered = false;
  return DropSubscription(m_spans.resubscribeAfterFailure, why, true);
}

// What the events say: the jobs to fetch one by one, or a whole fetch where they cannot be trusted (a gap
// in the sequence numbers, the server started afresh, an event that names no job).
QueueWatch::State QueueWatch::FollowEvents(const Notifications& notifications) {
  Progress& progress = m_progress;
  progress.busyWait = {};
  progress.eventPoll = EventPollSpan(m_spans, notifications.getInterval ? &*notifications.getInterval : nullptr);
  progress.nextPoll = Clock::now() + progress.eventPoll;
  if (notifications.upTime) {
    if (progress.upTime && *notifications.upTime < *progress.upTime) {
      Trace("queue ", m_printerName, ": the server started afresh, the queue is fetched whole");
      progress.needWhole = true;
    }
    progress.upTime = notifications.upTime;
  }
  std::int64_t highest = progress.nextSequence - 1;
  const std::vector<int> jobIds = JobsOfEvents(notifications, highest);
  const bool any = highest >= progress.nextSequence;
  if (!any) {
    progress.idleEventAnswers = 0;
    return progress.needWhole ? State::Fetch : State::PollEvents;
  }
  const std::int64_t firstSequence = progress.nextSequence;
  progress.nextSequence = highest + 1;
  if (highest >= kLastAskableSequence) {
    progress.needWhole = true;
    return DropSubscription(m_spans.resubscribeAfterRefusal, "the server's event numbers ran out", true);
  }
  if (progress.needWhole || jobIds.size() > static_cast<std::size_t>(m_spans.mostJobsPatchedAtOnce)) {
    progress.needWhole = true;
    progress.wholeForEvents = true;
    return State::Fetch;
  }
  if (jobIds.empty()) return State::PollEvents;  // events of other queues
  return PatchJobs(jobIds, firstSequence);
}

// The kept or named jobs the new events are about, in order; highest becomes the last new sequence number.
// A gap or a number out of order, or an event about the queue that names no job, asks for a whole fetch.
std::vector<int> QueueWatch::JobsOfEvents(const Notifications& notifications, std::int64_t& highest) {
  Progress& progress = m_progress;
  std::vector<int> jobIds;
  for (const JobEvent& event : notifications.events) {
    if (event.sequence < progress.nextSequence) continue;          // seen before
    if (event.sequence != highest + 1) progress.needWhole = true;  // a gap, or out of order
    if (event.sequence <= highest) continue;
    highest = event.sequence;
    const bool namesQueue = event.printer && SameQueueName(*event.printer, m_printerName);
    if (event.jobId <= 0) {
      if (!event.printer || namesQueue) progress.needWhole = true;
      continue;
    }
    if (!namesQueue && !progress.mirror.Contains(event.jobId)) continue;  // another queue's job
    if (std::find(jobIds.begin(), jobIds.end(), event.jobId) == jobIds.end()) jobIds.push_back(event.jobId);
  }
  return jobIds;
}

QueueWatch::State QueueWatch::PatchJobs(const std::vector<int>& jobIds, std::int64_t firstSequence) {
  bool changed = false;
  for (const int jobId : jobIds) {
    const JobAnswer answer =
        FetchJob(*m_progress.connection, m_printerName, jobId, RequestDeadline(m_spans.smallRequestLimit));
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      ++m_published.jobAnswers;
    }
    switch (answer.outcome.kind) {
      case OutcomeKind::Answered:
        m_progress.jobAnswerLate = false;
        changed = m_progress.mirror.Patch(jobId, answer.job ? &*answer.job : nullptr) || changed;
        break;
      case OutcomeKind::NotFound:
        changed = m_progress.mirror.Patch(jobId, nullptr) || changed;
        break;
      case OutcomeKind::ServerLost:
        // The events are read again once the server takes connections (it keeps them); a server that was
        // really lost is fetched whole after its back-off anyway.
        m_progress.nextSequence = firstSequence;
        if (changed) PublishJobs(false);  // the jobs patched so far are shown meanwhile
        return State::BackOff;
      case OutcomeKind::Cancelled:
        return State::Ended;
      case OutcomeKind::TimedOut:
        // A busy server (many viewers asking at once) is asked for the job again with its events at the
        // next poll: a whole fetch would cost it far more. A second time in a row, the whole queue is.
        if (!m_progress.jobAnswerLate) {
          m_progress.jobAnswerLate = true;
          m_progress.nextSequence = firstSequence;
          Trace("queue ", m_printerName, ": job ", jobId, " was not answered in time, asked for again with its events");
          if (changed) PublishJobs(false);
          return State::PollEvents;
        }
        [[fallthrough]];
      default:
        m_progress.needWhole = true;  // the job could not be asked for: the whole queue is
        m_progress.wholeForEvents = true;
        break;
    }
  }
  if (changed) {
    m_progress.idleEventAnswers = 0;
    PublishJobs(false);
  } else if (!m_progress.needWhole && ++m_progress.idleEventAnswers >= m_spans.mostIdleEventAnswers) {
    return DropSubscription(m_spans.resubscribeAfterRefusal, "the server's events change nothing", true);
  }
  return m_progress.needWhole ? State::Fetch : State::PollEvents;
}

// Poll (without events): the queue's change signals about once a second, less often when the server is
// slow to give them; the whole queue only when they moved, or when the guard's rare span is over.
QueueWatch::State QueueWatch::PollSignals() {
  if (!RestUntil(m_progress.nextSignals, true)) return State::Ended;
  if (Clock::now() >= m_progress.subscribeAfter) return State::Subscribe;
  if (!Connected()) return State::BackOff;
  const Clock::time_point started = Clock::now();
  const SignalsAnswer answer =
      FetchQueueSignals(*m_progress.connection, m_printerName, RequestDeadline(m_spans.smallRequestLimit));
  const Clock::time_point now = Clock::now();
  m_progress.signalPoll = std::clamp<Clock::duration>((now - started) * m_spans.signalPollCostFactor,
                                                      m_spans.signalPollEvery, m_spans.signalPollLongest);
  m_progress.nextSignals = now + m_progress.signalPoll;
  switch (answer.outcome.kind) {
    case OutcomeKind::Answered: {
      m_progress.busyWait = {};
      const std::optional<QueueSignals> last = m_progress.lastSignals;
      const QueueSignals& signals = answer.queueSignals;
      const bool restarted = Restarted(signals);  // before SignalsMoved takes the new up-time
      const bool moved = SignalsMoved(signals) || !last || !signals.SameJobsAs(*last) || now >= m_progress.nextWhole;
      m_progress.lastSignals = signals;
      if (!m_progress.haveAnswer) return State::Fetch;
      if (!moved) return State::PollSignals;
      const bool onlyAdded = last && last->queuedJobCount >= 0 && signals.queuedJobCount > last->queuedJobCount &&
                             signals.stateChangeTime == last->stateChangeTime && signals.state == last->state;
      if (restarted || m_progress.needWhole || !last) return State::Fetch;
      if (onlyAdded && now < m_progress.nextWhole) {
        return FetchNewJobs(static_cast<std::size_t>(signals.queuedJobCount - last->queuedJobCount));
      }
      return SpreadWholeFetch();
    }
    case OutcomeKind::NotFound:
      Trace("queue ", m_printerName, ": the server no longer has the queue");
      PublishExistence(false);
      return State::Ended;
    case OutcomeKind::ServerLost:
      return State::BackOff;
    case OutcomeKind::Cancelled:
      return State::Ended;
    case OutcomeKind::Busy:
      RestAfterRefusal();
      return State::PollSignals;
    case OutcomeKind::TimedOut:
      // A server that gave its signals before and is late with them now is busy (many viewers' first
      // listings queued before them): the whole queue would only add a longer request to its queue, and
      // every viewer without events doing that kept a busy server busy. Asked again after a growing wait;
      // the guard's rare whole fetch still comes, for a server that no longer gives them at all.
      if (m_progress.haveAnswer && m_progress.lastSignals && Clock::now() < m_progress.nextWhole) {
        Trace("queue ", m_printerName, ": the change signals were not answered in time, asked again later");
        RestAfterRefusal();
        return State::PollSignals;
      }
      [[fallthrough]];
    default:
      // No signals from this server (refused, hung): the whole queue, at the poll's pace.
      m_progress.lastSignals.reset();
      return State::Fetch;
  }
}

// Without events, the signals said only that jobs were added: the jobs numbered above the highest kept one
// are asked for alone. When they are as many as the queue grew by, they are the change, and are patched in;
// anything else (fewer or more, a failure) is left to a whole fetch. A whole fetch for every added job would
// cost a long queue's server its per-job work for every viewer without a subscription.
QueueWatch::State QueueWatch::FetchNewJobs(std::size_t added) {
  int highest = 0;
  for (const spoolerlayer::JobValues& job : m_progress.mirror.Jobs().values) {
    highest = std::max(highest, static_cast<int>(job.jobId));
  }
  const Clock::time_point started = Clock::now();
  QueueAnswer answer =
      FetchQueueFrom(*m_progress.connection, m_printerName, highest + 1, RequestDeadline(m_spans.queueAnswerLimit));
  if (!answer.outcome.Ok()) return State::Fetch;  // the whole fetch finds out what became of the server
  const std::vector<spoolerlayer::JobValues>& values = answer.jobs.values;
  const bool everyJob = std::any_of(values.begin(), values.end(), [&](const spoolerlayer::JobValues& job) {
    return static_cast<int>(job.jobId) <= highest;
  });
  if (everyJob) return TakeWhole(std::move(answer.jobs), Clock::now() - started);  // first-job-id not known
  if (values.size() != added) {
    Trace("queue ", m_printerName, ": ", values.size(), " jobs above job ", highest, " for ", added,
          " more queued, so the queue is fetched whole");
    return State::Fetch;
  }
  bool changed = false;
  for (std::size_t i = 0; i < values.size(); ++i) {
    QueuedJobs one;
    one.values.push_back(values[i]);
    one.facts.push_back(answer.jobs.facts[i]);
    changed = m_progress.mirror.Patch(static_cast<int>(values[i].jobId), &one) || changed;
  }
  Trace("queue ", m_printerName, ": ", added, " new jobs asked for alone (above job ", highest, ")");
  if (m_progress.lastSignals && m_progress.lastSignals->queuedJobCount >= 0) {  // the count agrees again
    m_progress.countGap =
        static_cast<long>(m_progress.lastSignals->queuedJobCount) - static_cast<long>(m_progress.mirror.QueuedCount());
  }
  if (changed) PublishJobs(false);
  return State::PollSignals;
}

// Without events because the server refused them, a whole fetch for a change other than added jobs waits a
// random part of a span that grows with what the last whole answer took (see Limits.h): the viewers without
// a subscription are many when the server refused them, and all of their whole fetches at once would hold up the
// server's one thread, and every user's print job with it.
QueueWatch::State QueueWatch::SpreadWholeFetch() {
  if (!m_progress.refusedSubscription) return State::Fetch;  // one viewer whose subscription failed: no crowd
  const Clock::duration span = WholeSpreadSpan(m_spans, m_progress.lastWholeTook);
  const auto wait = std::chrono::duration_cast<Clock::duration>(span * Random());
  if (wait >= std::chrono::seconds(1)) {
    Trace("queue ", m_printerName, ": the change signals moved, the whole queue is fetched in ",
          std::chrono::duration_cast<std::chrono::milliseconds>(wait), " (spread over ",
          std::chrono::duration_cast<std::chrono::milliseconds>(span), ")");
  }
  if (!RestUntil(Clock::now() + wait, false)) return State::Ended;
  return State::Fetch;
}

// Back off: the server was lost. The listings give up at once during the back-off; the watch tries again
// about once a second, and fetches the whole queue once it is back (events may have gone by unseen).
// A local server that runs but has not taken the connections already waiting for it is not lost: see
// WaitWhileOverwhelmed.
QueueWatch::State QueueWatch::BackOff() {
  LoseConnection();
  if (m_stopping) return State::Ended;
  if (ListenerQueueFull(m_server)) return WaitWhileOverwhelmed();
  m_progress.needWhole = true;
  m_progress.lastSignals.reset();
  m_progress.subscribeAfter = {};  // a server back from a restart is asked for events again at once
  ServerBackoff& backoff = ServerBackoff::Instance();
  backoff.Failed(m_server);
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_published.reachable = false;
    ++m_published.attempts;
  }
  m_changed.notify_all();
  const Clock::duration wait = std::min<Clock::duration>(backoff.WaitLeft(m_server), m_spans.reconnectEvery);
  if (!RestUntil(Clock::now() + wait, false)) return State::Ended;
  if (!Connected()) return State::BackOff;
  if (!KnownToExist()) return State::LookUp;
  return m_progress.subscription != 0 ? State::Fetch : State::Subscribe;
}

// A server too busy to take new connections kept its subscription and its events, and its jobs are as the
// mirror last saw them: the listings go on showing them, and the watch asks again later, from where it was,
// instead of fetching the whole queue. A whole fetch here is what keeps an overwhelmed server overwhelmed
// when many viewers share it.
QueueWatch::State QueueWatch::WaitWhileOverwhelmed() {
  Trace("queue ", m_printerName, ": the server takes no new connections for now (too many wait), asked again later");
  RestAfterRefusal();
  if (m_stopping) return State::Ended;
  if (!KnownToExist()) return State::LookUp;
  if (m_progress.needWhole || !m_progress.haveAnswer) return State::Fetch;
  return m_progress.subscription != 0 ? State::PollEvents : State::PollSignals;
}

}  // namespace cupslayer
