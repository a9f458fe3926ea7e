// The watch's rules (the README's "Queues kept current" says why): the lookup, the subscription, the whole
// queue and the back-off; the events and the change signals are in WatchEventDecisions.cpp.
#include "WatchDecider.h"

#include <algorithm>

namespace cupslayer {
namespace decisions {
namespace {

OutcomeKind HeardOf(const Outcome& outcome, Step step) {
  switch (outcome.kind) {
    case OutcomeKind::ServerLost:
      if (outcome.httpStatus == HTTP_STATUS_NONE) return OutcomeKind::ServerLost;
      return step == Step::FetchWhole ? OutcomeKind::Refused : OutcomeKind::TimedOut;
    case OutcomeKind::TooLarge:
    case OutcomeKind::LocalIoError:
    case OutcomeKind::HelperFailed:
      return OutcomeKind::Refused;
    default:
      return outcome.kind;
  }
}

}  // namespace

Decider::Decider(WatchMemory& memory, const Observation& observed, const QueueMirror& mirror)
    : m(memory), o(observed), m_mirror(mirror), m_heard(HeardOf(o.outcome, m.asked.step)), now(observed.now) {}

// ---- Entering a step: the waits and checks before its request ----

Action Decider::Enter(Step step, bool rested) {
  switch (step) {
    case Step::Subscribe:
      if (now < m.subscribeAfter) return Enter(m.haveAnswer ? Step::PollSignals : Step::FetchWhole);
      return Ask(Step::Subscribe);
    case Step::PollEvents:
      if (m.subscription == 0) return Enter(Step::PollSignals);
      if (!rested && !m.recheckSignals && m.nextPoll > now) return Wait(m.nextPoll, true, Step::PollEvents);
      if (now >= m.nextWhole) m.needWhole = true;
      if (m.needWhole) return Ask(Step::FetchWhole);
      if (m.leaseUntil - now < m.lease / 2) return Ask(Step::Renew);
      m.guardDue = m.recheckSignals || now >= m.nextSignals;
      m.nextPoll = now + m.eventPoll;
      return Ask(Step::PollEvents);
    case Step::PollSignals:
      if (!rested && m.nextSignals > now) return Wait(m.nextSignals, true, Step::PollSignals);
      if (now >= m.subscribeAfter) return Enter(Step::Subscribe);
      return Signals(SignalsFor::Poll);
    default:
      return Ask(step);
  }
}

// A request the server refused or was busy for is sent again after a wait, longer each time in a row.
Action Decider::RestThen(Step then, const char* what) {
  if (what != nullptr) Note(what, ": ", o.outcome, ", asked again later");
  m.busyWait = m.busyWait == Clock::duration::zero()
                   ? Clock::duration(m.spans.busyRetryFirst)
                   : std::min<Clock::duration>(m.busyWait * 2, m.spans.busyRetryLongest);
  return Wait(now + m.busyWait, false, then);
}

// ---- After each request ----

Action Decider::After() {
  const Step step = m.asked.step;
  if (m_heard == OutcomeKind::Cancelled) return Ask(Step::End);
  if (m_heard == OutcomeKind::ServerLost && step != Step::Wait && step != Step::BackOff) {
    // The events not yet patched are read again once the server is back: it keeps them.
    if (step == Step::PatchJobs) m.nextSequence = m.asked.sequence;
    return Ask(Step::BackOff);
  }
  switch (step) {
    case Step::LookUp:
      return AfterLookUp();
    case Step::Subscribe:
      return AfterSubscribe();
    case Step::FetchWhole:
      return AfterWhole();
    case Step::FetchFrom:
    case Step::FetchEnded:
      return AfterCountedJobs();
    case Step::PatchJobs:
      return AfterPatch();
    case Step::PollEvents:
    case Step::Renew:
      return AfterEventsRequest();
    case Step::Cancel:
      return Enter(m.haveAnswer && !m.needWhole ? Step::PollSignals : Step::FetchWhole);
    case Step::PollSignals:
      if (m.asked.purpose == SignalsFor::KeptJobs) return AfterKeptJobsSignals();
      if (m.asked.purpose == SignalsFor::FailedEvents) return AfterFailedEventsSignals();
      if (m_heard == OutcomeKind::NotFound) return Gone("the server no longer has the queue");
      return m.asked.purpose == SignalsFor::Guard ? AfterGuardSignals() : AfterPollSignals();
    case Step::Wait:
      return Enter(m.asked.then, m.asked.wakeable);
    case Step::BackOff:
      return AfterBackOff();
    case Step::End:
      break;
  }
  return Ask(Step::End);
}

// A busy lookup is asked again; one that hangs or fails while the server is there goes on to the jobs.
Action Decider::AfterLookUp() {
  switch (m_heard) {
    case OutcomeKind::Answered:
      m.busyWait = {};
      m.known = true;
      m.lastSignals = o.queueSignals;
      if (o.queueSignals.upTime >= 0) m.upTime = o.queueSignals.upTime;
      return Enter(Step::Subscribe);
    case OutcomeKind::NotFound:
      return Gone("the server has no such queue");
    case OutcomeKind::Busy:
      return RestThen(Step::LookUp, "the lookup");
    default:
      Note("the lookup failed (", o.outcome, "), its jobs are asked for");
      return Enter(Step::Subscribe);
  }
}

// The subscription comes before the whole answer, so that a change between the two is an event.
Action Decider::AfterSubscribe() {
  switch (m_heard) {
    case OutcomeKind::Answered:
      m.subscription = o.subscribed.id;
      m.refusedSubscription = false;
      m.nextSequence = 1;
      m.lease = o.subscribed.lease;
      m.leaseUntil = now + o.subscribed.lease;
      m.idleEventAnswers = 0;
      m.nextPoll = now;
      if (m.haveAnswer && !m.needWhole && m.lastSignals) return Signals(SignalsFor::KeptJobs);
      m.needWhole = true;
      return Ask(Step::FetchWhole);
    case OutcomeKind::NotFound:
    case OutcomeKind::Refused:
      m.refusedSubscription = true;
      return Drop(m.spans.resubscribeAfterRefusal, "the server refuses subscriptions", false);
    default:
      return Drop(m.spans.resubscribeAfterFailure, "the subscription failed", false);
  }
}

// A whole fetch refused, busy, cut off or past its bound keeps the last answer a while and is asked again
// from its part after a growing wait; one not answered in time is a lost server.
Action Decider::AfterWhole() {
  if (m_heard == OutcomeKind::TimedOut) return Ask(Step::BackOff);
  if (m_heard == OutcomeKind::Answered) {
    return m.asked.limit > 0 && o.partJobs >= static_cast<std::size_t>(m.asked.limit) ? NextPart() : TakeWhole();
  }
  Action rest = RestThen(Step::FetchWhole, "the queue's jobs");
  rest.unanswered = o.outcome;
  return rest;
}

// The next part starts above the last job of this one. After a slow part (a busy server) it waits
// partPauseFactor times what the part took beyond busyServerAnswer, so that the server's one thread serves
// the others; a pause that grows from nothing keeps the viewers from swinging between all waiting and all
// asking at once.
Action Decider::NextPart() {
  m.busyWait = {};
  if (o.partLastId < m.partFrom) {  // first-job-id not heard: the queue in one answer
    m.wholeInOne = true;
    m.partFrom = 0;
    m.partsTook = {};
    return Ask(Step::FetchWhole);
  }
  m.partFrom = o.partLastId + 1;
  m.partsTook += o.took;
  // A listing in parts on a busy server can outlast half the subscription's lease.
  if (m.subscription != 0 && m.leaseUntil - now < m.lease / 2) return Ask(Step::Renew);
  if (o.took <= m.spans.busyServerAnswer) return Ask(Step::FetchWhole);
  const Clock::duration pause = (o.took - m.spans.busyServerAnswer) * m.spans.partPauseFactor;
  return Wait(now + Jittered(pause, 0.5, o.random), false, Step::FetchWhole);
}

Action Decider::TakeWhole() {
  const bool joined = m.asked.step == Step::FetchWhole && m.asked.fromJobId > 0;
  // A fetch the events asked for that found nothing changed counts against them.
  m.idleEventAnswers = o.changed ? 0 : m.idleEventAnswers + (m.wholeForEvents ? 1 : 0);
  m.wholeForEvents = false;
  m.needWhole = false;
  m.haveAnswer = true;
  m.known = true;
  m.busyWait = {};
  m.lastWholeTook = m.partsTook + o.took;
  m.partsTook = {};
  m.partFrom = 0;
  ScheduleGuard();
  // Joined from parts, the jobs must add up to queued-job-count at the next look, which comes at once.
  m.partsUnconfirmed = joined;
  m.wholeInOne = false;
  if (joined) {
    m.countGap = 0;
    m.calibrate = false;
    m.nextSignals = now;
  }
  if (m.subscription != 0 && m.idleEventAnswers >= m.spans.mostIdleEventAnswers) {
    return Drop(m.spans.resubscribeAfterRefusal, "the server's events change nothing", true);
  }
  return Enter(AfterAnswer());
}

void Decider::ScheduleGuard() {
  const Clock::duration whole = Jittered(GuardSpan(m.spans, m.lastWholeTook), m.spans.guardJitter, o.random);
  m.nextWhole = now + whole;
  if (m.subscription != 0) ScheduleGuardSignals();
  m.calibrate = true;
  m.recheckSignals = false;
  m.jobAnswerLate = false;
  Note("whole answer in ", m.lastWholeTook, "; the next whole fetch without a change in ", whole);
}

// Without events: the cheap poll of the change signals, after cancelling the subscription where there is one.
Action Decider::Drop(std::chrono::milliseconds before, const char* why, bool cancel) {
  const Action cancelling = Ask(Step::Cancel);  // of the subscription held until now
  m.subscription = 0;
  m.subscribeAfter = now + before;
  m.idleEventAnswers = 0;
  m.nextSignals = now;
  Note(why, ", so its change signals are asked for every ", m.spans.signalPollEvery,
       " and the whole queue only when they move (subscribing again in ", before, ")");
  if (cancel && cancelling.subscription != 0) return cancelling;
  return Enter(m.haveAnswer && !m.needWhole ? Step::PollSignals : Step::FetchWhole);
}

// A server back (a restart keeps the subscriptions) is asked for the events from where the watch was and
// for its change signals, not for the whole queue: that for every viewer would be another first-listing
// storm. A local server that has not taken the connections already waiting is not lost: asked again later.
Action Decider::AfterBackOff() {
  if (o.overwhelmed) {
    Note("the server takes no new connections for now (too many wait), asked again later");
    return RestThen(!m.known ? Step::LookUp : m.needWhole || !m.haveAnswer ? Step::FetchWhole : AfterAnswer());
  }
  m.subscribeAfter = {};  // a server back from a restart is asked for events again at once
  m.partFrom = 0;
  m.partsTook = {};
  m.nextSignals = now;
  const Step then = !m.known ? Step::LookUp : m.subscription != 0 ? Step::PollEvents : Step::Subscribe;
  // Drawn within ±50 %: every viewer's connection at once would fill the listening queue of a server back.
  return Wait(now + Jittered(o.backOff, 0.5, o.random), false, then);
}

}  // namespace decisions

Action FirstAction(WatchMemory& memory) { return memory.asked = Action{Step::LookUp}; }

Action Decide(WatchMemory& memory, const Observation& observed, const QueueMirror& mirror) {
  decisions::Decider decider(memory, observed, mirror);
  Action next = decider.After();
  next.trace = std::move(decider.m_trace);
  memory.asked = next;
  memory.asked.trace.clear();
  return next;
}

}  // namespace cupslayer
