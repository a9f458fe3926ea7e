// The watch's rules for its events, the jobs they name and the queue's change signals.
#include "WatchDecider.h"

#include <strings.h>

#include <algorithm>

namespace cupslayer::decisions {

// Jobs asked for alone without events were all when the count agrees again; otherwise the whole queue,
// spread where the viewers are many.
Action Decider::AfterCountedJobs() {
  if (m_heard != OutcomeKind::Answered || static_cast<long>(m_mirror.QueuedCount()) != m.asked.queuedAfter) {
    Note("the jobs asked for alone do not explain the count, so the queue is fetched whole");
    return m_heard == OutcomeKind::Answered ? SpreadWholeFetch() : Ask(Step::FetchWhole);
  }
  Note(m.asked.step == Step::FetchFrom ? "new jobs" : "ended jobs", " asked for alone, the count agrees");
  m.countGap = m.lastSignals->queuedJobCount - m.asked.queuedAfter;
  return Enter(Step::PollSignals);
}

// A job a busy server did not answer is asked for again with its events at the next poll (a whole fetch
// costs it far more); a second time in a row, and any other failure, fetches the whole queue.
Action Decider::AfterPatch() {
  if (o.patched > 0) m.jobAnswerLate = false;
  if (o.patched == m.asked.jobIds.size()) {
    if (o.changed) {
      m.idleEventAnswers = 0;
    } else if (!m.needWhole && ++m.idleEventAnswers >= m.spans.mostIdleEventAnswers) {
      return Drop(m.spans.resubscribeAfterRefusal, "the server's events change nothing", true);
    }
    return AfterEvents();
  }
  if ((m_heard == OutcomeKind::TimedOut || m_heard == OutcomeKind::Busy) && !m.jobAnswerLate) {
    m.jobAnswerLate = true;
    m.nextSequence = m.asked.sequence;
    Note("job ", m.asked.jobIds[o.patched], " was not answered (", o.outcome, "), asked for again with its events");
    return AfterEvents();
  }
  m.needWhole = true;
  m.wholeForEvents = true;
  return Ask(Step::FetchWhole);
}

// The guard looks at the signals after the events, so that a job added since the last poll is theirs.
Action Decider::AfterEvents() {
  if (m.needWhole) return Ask(Step::FetchWhole);
  if (!m.guardDue) return Enter(Step::PollEvents);
  m.guardDue = false;
  ScheduleGuardSignals();
  return Signals(SignalsFor::Guard);
}

// Get-Notifications, or Renew-Subscription at half the lease (then the events as planned). Unanswered, the
// change signals tell whether the server is busy: one slow to give them too is busy, not broken, and keeps
// the subscription; so does a first failure. A second one while the signals come at once cancels it, so
// that it holds none of the server's places for subscriptions.
Action Decider::AfterEventsRequest() {
  const bool renewal = m.asked.step == Step::Renew;
  switch (m_heard) {
    case OutcomeKind::Answered:
      if (renewal) {
        m.leaseUntil = now + m.lease;
        return Enter(Step::PollEvents, true);
      }
      m.eventsUnanswered = false;
      return FollowEvents();
    case OutcomeKind::NotFound:  // the server restarted afresh or dropped it: subscribe anew, then fetch whole
      m.subscription = 0;
      m.subscribeAfter = {};
      m.needWhole = true;
      return Enter(Step::Subscribe);
    case OutcomeKind::Refused:
      if (renewal) return Drop(m.spans.resubscribeAfterFailure, "the subscription could not be renewed", true);
      m.refusedSubscription = true;
      return Drop(m.spans.resubscribeAfterRefusal, "the server refuses its events", true);
    case OutcomeKind::Busy:
      return RestThen(Step::PollEvents, renewal ? "the subscription's renewal" : "the events");
    default:
      m.failedEvents = renewal ? "the subscription's renewal was not answered" : "the events were not answered";
      return Signals(SignalsFor::FailedEvents);
  }
}

// The jobs to fetch one by one, or a whole fetch where the events cannot be trusted.
Action Decider::FollowEvents() {
  const Notifications& events = o.notifications;
  m.busyWait = {};
  m.eventPoll = EventPollSpan(m.spans, events.getInterval ? &*events.getInterval : nullptr);
  m.nextPoll = now + m.eventPoll;
  if (events.upTime && UpTimeWentBack(*events.upTime)) m.needWhole = true;
  std::int64_t highest = m.nextSequence - 1;
  const std::vector<int> jobIds = JobsOfEvents(highest);
  if (highest < m.nextSequence) {
    m.idleEventAnswers = 0;
    return AfterEvents();
  }
  const std::int64_t firstSequence = m.nextSequence;
  m.nextSequence = highest + 1;
  if (highest >= kLastAskableSequence) {
    m.needWhole = true;
    return Drop(m.spans.resubscribeAfterRefusal, "the server's event numbers ran out", true);
  }
  if (m.needWhole || jobIds.size() > static_cast<std::size_t>(m.spans.mostJobsPatchedAtOnce)) {
    m.needWhole = true;
    m.wholeForEvents = true;
    return Ask(Step::FetchWhole);
  }
  if (jobIds.empty()) return AfterEvents();  // events of other queues
  Action patch = Ask(Step::PatchJobs);
  patch.jobIds = jobIds;
  patch.sequence = firstSequence;
  return patch;
}

// The queue's jobs the new events name, in order; highest becomes the last new sequence number. A gap, a
// number out of order or an event about the queue that names no job asks for a whole fetch.
std::vector<int> Decider::JobsOfEvents(std::int64_t& highest) {
  std::vector<int> jobIds;
  for (const JobEvent& event : o.notifications.events) {
    if (event.sequence < m.nextSequence) continue;          // seen before
    if (event.sequence != highest + 1) m.needWhole = true;  // a gap, or out of order
    if (event.sequence <= highest) continue;
    highest = event.sequence;
    const bool namesQueue = event.printer && strcasecmp(event.printer->c_str(), m.printerName.c_str()) == 0;
    if (event.jobId <= 0 && (!event.printer || namesQueue)) m.needWhole = true;
    if (event.jobId <= 0) continue;
    if (!namesQueue && !m_mirror.Contains(event.jobId)) continue;  // another queue's job
    if (std::find(jobIds.begin(), jobIds.end(), event.jobId) == jobIds.end()) jobIds.push_back(event.jobId);
  }
  return jobIds;
}

Action Decider::AfterFailedEventsSignals() {
  const bool busy = m_heard == OutcomeKind::Answered && o.took >= m.spans.busyServerAnswer;
  if (busy || (m_heard == OutcomeKind::Answered && !m.eventsUnanswered)) {
    m.eventsUnanswered = !busy;
    Note(m.failedEvents, " (the change signals took ", o.took,
         "), so the subscription is kept and its events asked for again");
    m.nextPoll = now + m.eventPoll;
    return Enter(Step::PollEvents);
  }
  m.eventsUnanswered = false;
  return Drop(m.spans.resubscribeAfterFailure, m.failedEvents, true);
}

bool Decider::SignalsMoved(const QueueSignals& signals) {
  bool moved = UpTimeWentBack(signals.upTime);
  if (signals.queuedJobCount >= 0) {
    const long gap = static_cast<long>(signals.queuedJobCount) - static_cast<long>(m_mirror.QueuedCount());
    if (m.calibrate || !m.countGap) {
      m.countGap = gap;
    } else if (gap != *m.countGap) {
      moved = true;
      if (m.partsUnconfirmed) m.wholeInOne = true;  // a part may have passed over a job
    } else {
      m.wholeInOne = false;
    }
    m.calibrate = false;
    m.partsUnconfirmed = false;
  }
  return moved;
}

// The guard, for what the server sends no event for: the whole queue when the count's gap moved and still
// moved after the next events (which patch a job added between the two), or at once after a restart.
Action Decider::AfterGuardSignals() {
  // Unanswered: the events still come, and the signals are looked at again later.
  if (m_heard != OutcomeKind::Answered) return Enter(Step::PollEvents);
  const bool moved = SignalsMoved(o.queueSignals);
  if (moved && (m_restarted || m.recheckSignals)) m.needWhole = true;
  m.recheckSignals = moved && !m.needWhole;
  m.lastSignals = o.queueSignals;
  return m.needWhole ? Ask(Step::FetchWhole) : Enter(Step::PollEvents);
}

// Subscribed while the cheap poll kept the jobs: signals that have not moved since say the kept jobs are
// where the events start (a whole fetch for every late subscriber would cost as much as a first listing).
Action Decider::AfterKeptJobsSignals() {
  if (m_heard == OutcomeKind::Answered) {
    const bool moved = SignalsMoved(o.queueSignals) || !o.queueSignals.SameJobsAs(*m.lastSignals);  // a restart moves
    m.lastSignals = o.queueSignals;
    if (!moved) {
      ScheduleGuardSignals();
      Note("subscribed while the kept jobs hold, its events are followed from them");
      return Enter(Step::PollEvents);
    }
  }
  m.needWhole = true;
  return Ask(Step::FetchWhole);
}

// The cheap poll without events, less often when the server is slow to give the signals; the whole queue
// only when they moved, or when the guard's rare span is over.
Action Decider::AfterPollSignals() {
  m.nextSignals = now + std::clamp<Clock::duration>(o.took * m.spans.signalPollCostFactor, m.spans.signalPollEvery,
                                                    m.spans.signalPollLongest);
  switch (m_heard) {
    case OutcomeKind::Answered: {
      m.busyWait = {};
      const std::optional<QueueSignals> last = m.lastSignals;
      const QueueSignals& signals = o.queueSignals;
      const bool moved = SignalsMoved(signals) || !last || !signals.SameJobsAs(*last) || now >= m.nextWhole;
      m.lastSignals = signals;
      if (!m.haveAnswer) return Ask(Step::FetchWhole);
      if (!moved) return Enter(Step::PollSignals);
      if (m_restarted || m.needWhole || !last) return Ask(Step::FetchWhole);
      const bool countAlone = last->queuedJobCount >= 0 && signals.stateChangeTime == last->stateChangeTime &&
                              signals.state == last->state && now < m.nextWhole;
      const int grew = signals.queuedJobCount - last->queuedJobCount;
      if (!countAlone || grew == 0 || -grew > m.spans.mostJobsPatchedAtOnce) return SpreadWholeFetch();
      // The jobs added above the highest kept one alone, or those that ended last (a whole fetch would cost a
      // long queue's server its per-job work for every viewer without a subscription).
      Action counted = Ask(grew > 0 ? Step::FetchFrom : Step::FetchEnded);
      for (const spoolerlayer::JobValues& job : m_mirror.Jobs().values) {
        if (grew > 0) counted.fromJobId = std::max(counted.fromJobId, static_cast<int>(job.jobId));
      }
      if (grew > 0) ++counted.fromJobId;
      if (grew < 0) counted.limit = m.spans.mostJobsPatchedAtOnce;
      counted.queuedAfter = static_cast<long>(m_mirror.QueuedCount()) + grew;
      return counted;
    }
    case OutcomeKind::Busy:
      return RestThen(Step::PollSignals, "the change signals");
    case OutcomeKind::TimedOut:
      // A server that gave its signals before and is late now is busy: a whole fetch would only add a
      // longer request to its queue. The guard's rare whole fetch still comes.
      if (m.haveAnswer && m.lastSignals && now < m.nextWhole) return RestThen(Step::PollSignals, "the change signals");
      [[fallthrough]];
    default:
      m.lastSignals.reset();  // no signals from this server (refused, hung): the whole queue
      return Ask(Step::FetchWhole);
  }
}

// A server that refused subscriptions has many viewers without them: their whole fetches are spread over
// a span that grows with the last whole answer, or they would hold up its one thread and every print job.
Action Decider::SpreadWholeFetch() {
  if (!m.refusedSubscription) return Ask(Step::FetchWhole);  // one viewer whose subscription failed: no crowd
  const Clock::duration span = WholeSpreadSpan(m.spans, m.lastWholeTook);
  const auto wait = std::chrono::duration_cast<Clock::duration>(span * o.random);
  if (wait >= std::chrono::seconds(1)) {
    Note("the change signals moved, the whole queue is fetched in ", wait, " (spread over ", span, ")");
  }
  return Wait(now + wait, false, Step::FetchWhole);
}

}  // namespace cupslayer::decisions
