// The inside of the watch's decisions (WatchDecisions.h), shared by the two files its rules are in.
#pragma once

#include "WatchDecisions.h"

#include "Trace.h"

#include <chrono>
#include <string>
#include <vector>

namespace cupslayer::decisions {

using Clock = WatchClock;

// One decision: the observation, what is remembered, and the trace lines it leaves.
struct Decider {
  Decider(WatchMemory& memory, const Observation& observed, const QueueMirror& mirror);

  Action After();
  Action Enter(Step step, bool rested = false);

  template <typename... Parts>
  void Note(const Parts&... parts) {
    if (!TraceOn()) return;
    std::string line;
    (AppendTracePart(line, parts), ...);
    m_trace.push_back(std::move(line));
  }
  Action Ask(Step step) {
    Action action;
    action.step = step;
    action.subscription = m.subscription;
    action.sequence = m.nextSequence;
    if (step == Step::FetchWhole) {
      action.fromJobId = m.partFrom;
      action.limit = m.wholeInOne ? 0 : m.spans.listingPartJobs;
    }
    return action;
  }
  Action Wait(Clock::time_point until, bool wakeable, Step then) {
    Action action = Ask(Step::Wait);
    action.until = until;
    action.wakeable = wakeable;
    action.then = then;
    return action;
  }
  Action Gone(const char* why) {  // the server has no such queue
    Note(why);
    Action action = Ask(Step::End);
    action.gone = true;
    return action;
  }
  Action Signals(SignalsFor purpose) {
    Action action = Ask(Step::PollSignals);
    action.purpose = purpose;
    return action;
  }

  Action AfterLookUp();
  Action AfterSubscribe();
  Action AfterWhole();
  Action TakeWhole();
  Action NextPart();
  Action AfterCountedJobs();
  Action AfterPatch();
  Action AfterEventsRequest();
  Action FollowEvents();
  Action AfterGuardSignals();
  Action AfterKeptJobsSignals();
  Action AfterFailedEventsSignals();
  Action AfterPollSignals();
  Action AfterBackOff();

  Action RestThen(Step then, const char* what = nullptr);
  Action Drop(std::chrono::milliseconds before, const char* why, bool cancel);
  Action AfterEvents();
  Action SpreadWholeFetch();
  Step AfterAnswer() const { return m.subscription != 0 ? Step::PollEvents : Step::PollSignals; }
  std::vector<int> JobsOfEvents(std::int64_t& highest);
  void ScheduleGuard();
  void ScheduleGuardSignals() {
    m.nextSignals = now + Jittered(m.spans.guardSignalsEvery, m.spans.guardJitter, o.random);
  }
  // Whether printer-up-time went back (the server started afresh); the one check of a restart, the new one kept.
  bool UpTimeWentBack(int upTime) {
    const bool back = upTime >= 0 && m.upTime && upTime < *m.upTime;
    if (upTime >= 0) m.upTime = upTime;
    if (back) Note("the server started afresh, the queue is fetched whole");
    return m_restarted = back;
  }
  bool SignalsMoved(const QueueSignals& signals);

  WatchMemory& m;
  const Observation& o;
  const QueueMirror& m_mirror;
  // The outcome's kind as the rules read it: a refusal also for an answer over its bound, a connection cut
  // after the server began to answer (it is there) a late answer, or for a whole fetch a refusal.
  OutcomeKind m_heard;
  const Clock::time_point now;
  std::vector<std::string> m_trace;
  bool m_restarted = false;  // the signals just taken said the server started afresh
};

}  // namespace cupslayer::decisions
