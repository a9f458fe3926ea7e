// The watch's rules, one row each, on a clock the test moves: what the watch does next after each answer,
// driven through the same decisions its thread follows, with no server and no sleeping.
#include "WatchDecisions.h"

#include <gtest/gtest.h>

#include <chrono>
#include <initializer_list>
#include <vector>

namespace {

using namespace std::chrono_literals;
using namespace cupslayer;
using Clock = WatchClock;

Outcome OutcomeOf(OutcomeKind kind, http_status_t http = HTTP_STATUS_NONE) {
  Outcome outcome = Outcome::Of(kind);
  outcome.httpStatus = http;
  return outcome;
}

QueueSignals SignalsOf(int queued, int stateChangeTime = 100, int upTime = 1000) {
  QueueSignals signals;
  signals.queuedJobCount = queued;
  signals.stateChangeTime = stateChangeTime;
  signals.state = IPP_PSTATE_IDLE;
  signals.upTime = upTime;
  return signals;
}

QueuedJobs JobsNumbered(const std::vector<int>& ids) {
  QueuedJobs jobs;
  for (const int id : ids) {
    spoolerlayer::JobValues job;
    job.jobId = static_cast<DWORD>(id);
    job.position = static_cast<DWORD>(jobs.values.size() + 1);
    jobs.values.push_back(job);
    jobs.facts.emplace_back();
  }
  return jobs;
}

// The jobs numbered first to last.
QueuedJobs JobsFrom(int first, int last) {
  std::vector<int> ids;
  for (int id = first; id <= last; ++id) ids.push_back(id);
  return JobsNumbered(ids);
}

JobEvent EventOf(std::int64_t sequence, int jobId, const char* printer = "Office") {
  JobEvent event;
  event.sequence = sequence;
  event.jobId = jobId;
  if (printer != nullptr) event.printer = printer;
  return event;
}

// One watch of the queue "Office", its clock moved by the test.
class Watch {
 public:
  explicit Watch(WatchSpans spans = WatchSpans{}) : m_memory("Office", spans) { m_action = FirstAction(m_memory); }

  const Action& Next() const { return m_action; }
  WatchMemory& Memory() { return m_memory; }
  QueueMirror& Mirror() { return m_mirror; }
  Clock::time_point now = Clock::time_point{} + 1000h;

  // The observation of the action asked for: answered after `took` unless the test says otherwise.
  const Action& Observe(Observation observed) {
    now += observed.took;
    observed.now = now;
    m_action = Decide(m_memory, observed, m_mirror);
    return m_action;
  }
  const Action& Answered(Clock::duration took = 10ms) {
    Observation observed;
    observed.took = took;
    return Observe(observed);
  }
  const Action& Failed(Outcome outcome, Clock::duration took = 10ms) {
    Observation observed;
    observed.outcome = std::move(outcome);
    observed.took = took;
    return Observe(observed);
  }
  const Action& Signals(QueueSignals signals, Clock::duration took = 10ms) {
    Observation observed;
    observed.queueSignals = signals;
    observed.took = took;
    return Observe(observed);
  }
  const Action& Whole(QueuedJobs jobs, Clock::duration took = 10ms) {
    Observation observed;
    observed.changed = m_mirror.Replace(std::move(jobs));
    observed.took = took;
    return Observe(observed);
  }
  // One part of the whole queue, taken as the watch's thread takes it: joined, and the kept jobs replaced
  // by the last part (one short of the limit).
  const Action& Part(QueuedJobs jobs, Clock::duration took = 10ms) {
    Observation observed;
    observed.partJobs = jobs.values.size();
    if (!jobs.values.empty()) observed.partLastId = static_cast<int>(jobs.values.back().jobId);
    m_mirror.AddPart(std::move(jobs), m_action.fromJobId == 0);
    if (m_action.limit == 0 || observed.partJobs < static_cast<std::size_t>(m_action.limit)) {
      observed.changed = m_mirror.ReplaceWithParts();
    }
    observed.took = took;
    return Observe(observed);
  }
  const Action& Events(std::vector<JobEvent> events, std::optional<int> upTime = std::nullopt) {
    Observation observed;
    observed.notifications.events = std::move(events);
    observed.notifications.upTime = upTime;
    observed.took = 10ms;
    return Observe(observed);
  }
  const Action& Subscribed(int id) {
    Observation observed;
    observed.subscribed.id = id;
    observed.subscribed.lease = 120s;
    return Observe(observed);
  }
  // Waits out every wait in a row, as far as the moment `by` at most; the action after them.
  const Action& Waited(Clock::time_point by = Clock::time_point::max()) {
    while (m_action.step == Step::Wait && m_action.until <= by) {
      now = std::max(now, m_action.until);
      Observe(Observation{});
    }
    return m_action;
  }

  // The queue looked up, subscribed to and fetched whole (jobs 1 to 3, the signals counting them): the
  // watch now follows its events.
  void FollowingEvents() {
    Signals(SignalsOf(3));
    ASSERT_EQ(Next().step, Step::Subscribe);
    Subscribed(7);
    ASSERT_EQ(Next().step, Step::FetchWhole);
    Whole(JobsNumbered({1, 2, 3}));
    ASSERT_EQ(Waited().step, Step::PollEvents);
  }
  // The queue looked up, its subscription failed this way, fetched whole: the watch polls its signals.
  void WithoutEvents(OutcomeKind subscription) {
    Signals(SignalsOf(3));
    ASSERT_EQ(Next().step, Step::Subscribe);
    Failed(OutcomeOf(subscription));
    ASSERT_EQ(Next().step, Step::FetchWhole);
    Whole(JobsNumbered({1, 2, 3}));
    ASSERT_EQ(Waited().step, Step::PollSignals);
    Signals(SignalsOf(3));  // the first look, which the next ones are compared with
    ASSERT_EQ(Next().step, Step::Wait);
    ASSERT_EQ(Waited().step, Step::PollSignals);
  }

 private:
  WatchMemory m_memory;
  QueueMirror m_mirror;
  Action m_action;
};

TEST(WatchDecisions, TheLookupDecidesWhetherTheQueueIsWatched) {
  struct Row {
    const char* what;
    Outcome outcome;
    Step next;  // after any wait
    bool gone;
  };
  const Row rows[] = {
      {"answered: subscribe", OutcomeOf(OutcomeKind::Answered), Step::Subscribe, false},
      {"no such queue: the watch ends", OutcomeOf(OutcomeKind::NotFound), Step::End, true},
      {"busy: looked up again, not taken for a failure", OutcomeOf(OutcomeKind::Busy), Step::LookUp, false},
      {"hangs while the server is there: its jobs are asked for", OutcomeOf(OutcomeKind::TimedOut), Step::Subscribe,
       false},
      {"refused: its jobs are asked for", OutcomeOf(OutcomeKind::Refused), Step::Subscribe, false},
      {"no server: backed off", OutcomeOf(OutcomeKind::ServerLost), Step::BackOff, false},
      {"the program ends", OutcomeOf(OutcomeKind::Cancelled), Step::End, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    Watch watch;
    ASSERT_EQ(watch.Next().step, Step::LookUp);
    watch.Failed(row.outcome);
    if (row.next == Step::LookUp) {
      EXPECT_FALSE(watch.Next().wakeable) << "a busy server is not asked again at once";
    }
    EXPECT_EQ(watch.Waited().step, row.next);
    EXPECT_EQ(watch.Next().gone, row.gone);
  }
}

TEST(WatchDecisions, ABusyServerIsAskedAgainAfterAWaitThatGrows) {
  Watch watch;
  const std::chrono::milliseconds waits[] = {250ms, 500ms, 1000ms, 2000ms, 4000ms, 4000ms};
  for (const auto wait : waits) {
    watch.Failed(OutcomeOf(OutcomeKind::Busy), 0ms);
    ASSERT_EQ(watch.Next().step, Step::Wait);
    EXPECT_EQ(watch.Next().until - watch.now, wait);
    ASSERT_EQ(watch.Waited().step, Step::LookUp);
  }
  watch.Signals(SignalsOf(0));
  EXPECT_EQ(watch.Next().step, Step::Subscribe);
  EXPECT_EQ(watch.Memory().busyWait, Clock::duration::zero()) << "an answer starts the waits over";
}

// A whole fetch that fails after the queue was listed keeps the last answer for the listings (for the
// stale-answer limit) and is asked for again after a wait, whether refused, busy, over its bound or cut
// off: only a server that did not answer at all, or in time, is lost.
TEST(WatchDecisions, AFailedWholeFetchKeepsTheLastAnswerUnlessTheServerIsLost) {
  struct Row {
    const char* what;
    Outcome outcome;
    bool keptAndAskedAgain;
  };
  const Row rows[] = {
      {"refused", OutcomeOf(OutcomeKind::Refused, HTTP_STATUS_OK), true},
      {"busy", OutcomeOf(OutcomeKind::Busy, HTTP_STATUS_SERVICE_UNAVAILABLE), true},
      {"over its byte bound", OutcomeOf(OutcomeKind::TooLarge, HTTP_STATUS_OK), true},
      {"cut off after it began", OutcomeOf(OutcomeKind::ServerLost, HTTP_STATUS_OK), true},
      {"no connection", OutcomeOf(OutcomeKind::ServerLost), false},
      {"not answered in time", OutcomeOf(OutcomeKind::TimedOut), false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    Watch watch;
    watch.FollowingEvents();
    watch.Events({EventOf(1, 0)});  // an event that names no job: the whole queue
    ASSERT_EQ(watch.Next().step, Step::FetchWhole);
    watch.Failed(row.outcome);
    if (!row.keptAndAskedAgain) {
      EXPECT_EQ(watch.Next().step, Step::BackOff);
      continue;
    }
    ASSERT_EQ(watch.Next().step, Step::Wait);
    ASSERT_TRUE(watch.Next().unanswered);
    EXPECT_EQ(watch.Next().unanswered->kind, row.outcome.kind);
    EXPECT_GE(watch.Next().until - watch.now, 250ms) << "not asked again at once";
    EXPECT_EQ(watch.Waited().step, Step::FetchWhole);
  }
}

// The events patch the kept jobs one job at a time; the whole queue is fetched only when they cannot be
// trusted.
TEST(WatchDecisions, EventsPatchJobsUnlessTheyCannotBeTrusted) {
  struct Row {
    const char* what;
    std::vector<JobEvent> events;
    std::optional<int> upTime;
    Step next;  // after the events, before any wait
    std::vector<int> patched;
  };
  std::vector<JobEvent> many;
  for (int i = 1; i <= 21; ++i) many.push_back(EventOf(i, 100 + i));
  const Row rows[] = {
      {"a kept job changed", {EventOf(1, 2)}, std::nullopt, Step::PatchJobs, {2}},
      {"a new job of the queue", {EventOf(1, 9)}, std::nullopt, Step::PatchJobs, {9}},
      {"two events of one job: asked for once", {EventOf(1, 2), EventOf(2, 2)}, std::nullopt, Step::PatchJobs, {2}},
      {"a kept job's completion without its queue", {EventOf(1, 3, nullptr)}, std::nullopt, Step::PatchJobs, {3}},
      {"another queue's job", {EventOf(1, 9, "Other")}, std::nullopt, Step::Wait, {}},
      {"a gap in the numbers", {EventOf(2, 2)}, std::nullopt, Step::FetchWhole, {}},
      {"an event of the queue without a job", {EventOf(1, 0)}, std::nullopt, Step::FetchWhole, {}},
      {"the server started afresh", {}, 5, Step::FetchWhole, {}},
      {"more jobs than are patched at once", many, std::nullopt, Step::FetchWhole, {}},
      {"no events", {}, 1000, Step::Wait, {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    Watch watch;
    watch.FollowingEvents();
    watch.Events({}, 1000);
    ASSERT_EQ(watch.Waited().step, Step::PollEvents);
    watch.Events(row.events, row.upTime);
    EXPECT_EQ(watch.Next().step, row.next);
    EXPECT_EQ(watch.Next().jobIds, row.patched);
  }
}

// A job a busy server did not answer in time is asked for again with its events (from the same sequence
// number) at the next poll; the second time in a row, and any other failure, the whole queue is fetched.
TEST(WatchDecisions, AJobNotAnsweredIsAskedAgainWithItsEventsOnce) {
  struct Row {
    const char* what;
    Outcome first;
    Step afterFirst;  // after any wait
  };
  const Row rows[] = {
      {"late", OutcomeOf(OutcomeKind::TimedOut), Step::PollEvents},
      {"busy", OutcomeOf(OutcomeKind::Busy), Step::PollEvents},
      {"cut off", OutcomeOf(OutcomeKind::ServerLost, HTTP_STATUS_OK), Step::PollEvents},
      {"refused", OutcomeOf(OutcomeKind::Refused), Step::FetchWhole},
      {"no connection", OutcomeOf(OutcomeKind::ServerLost), Step::BackOff},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    Watch watch;
    watch.FollowingEvents();
    watch.Events({EventOf(1, 2)});
    ASSERT_EQ(watch.Next().step, Step::PatchJobs);
    watch.Failed(row.first);
    ASSERT_EQ(watch.Waited().step, row.afterFirst);
    if (row.afterFirst == Step::FetchWhole) continue;
    EXPECT_EQ(watch.Memory().nextSequence, 1) << "the events are read again";
    if (row.afterFirst == Step::BackOff) continue;
    EXPECT_EQ(watch.Next().sequence, 1);
    watch.Events({EventOf(1, 2)});
    ASSERT_EQ(watch.Next().step, Step::PatchJobs);
    watch.Failed(row.first);
    EXPECT_EQ(watch.Next().step, Step::FetchWhole) << "the second time in a row";
  }
}

// Events not answered in time: a server slow to give its signals too is busy and keeps the subscription;
// one that gives them at once keeps it the first time only. A busy answer keeps it and waits; a refusal
// drops it (cancelled), and a subscription the server no longer has is made anew.
TEST(WatchDecisions, UnansweredEventsKeepTheSubscriptionWhileTheServerIsBusy) {
  struct Row {
    const char* what;
    std::vector<Outcome> events;               // the outcomes of the polls in a row
    std::vector<Clock::duration> signalsTook;  // what the signals asked for after each late poll took
    Step next;                                 // after the last one, after any wait
  };
  const Outcome late = OutcomeOf(OutcomeKind::TimedOut);
  const Row rows[] = {
      {"late once, the signals at once", {late}, {10ms}, Step::PollEvents},
      {"late twice, the signals at once", {late, late}, {10ms, 10ms}, Step::Cancel},
      {"late twice, the signals at once then slow", {late, late}, {10ms, 300ms}, Step::PollEvents},
      {"cut off twice, the signals at once",
       {OutcomeOf(OutcomeKind::ServerLost, HTTP_STATUS_OK), OutcomeOf(OutcomeKind::ServerLost, HTTP_STATUS_OK)},
       {10ms, 10ms},
       Step::Cancel},
      {"busy three times",
       {OutcomeOf(OutcomeKind::Busy), OutcomeOf(OutcomeKind::Busy), OutcomeOf(OutcomeKind::Busy)},
       {},
       Step::PollEvents},
      {"refused", {OutcomeOf(OutcomeKind::Refused)}, {}, Step::Cancel},
      {"the subscription gone", {OutcomeOf(OutcomeKind::NotFound)}, {}, Step::Subscribe},
      {"no connection", {OutcomeOf(OutcomeKind::ServerLost)}, {}, Step::BackOff},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    Watch watch;
    watch.FollowingEvents();
    for (std::size_t poll = 0; poll < row.events.size(); ++poll) {
      ASSERT_EQ(watch.Waited().step, Step::PollEvents);
      watch.Failed(row.events[poll]);
      if (watch.Next().step == Step::PollSignals) {
        EXPECT_EQ(watch.Next().purpose, SignalsFor::FailedEvents);
        watch.Signals(SignalsOf(3), row.signalsTook.at(poll));
      }
    }
    EXPECT_EQ(watch.Waited().step, row.next);
    if (row.next == Step::Cancel) {
      EXPECT_EQ(watch.Next().subscription, 7);
    }
    if (row.next == Step::Subscribe) {
      EXPECT_TRUE(watch.Memory().needWhole) << "and the queue fetched whole";
    }
  }
}

// The guard looks at the change signals after the events: a gap between queued-job-count and the kept
// jobs that moved once is looked at again right after the next events (a job added between the two
// requests is theirs to patch); only one that still moved then fetches the whole queue, and a restart at
// once.
TEST(WatchDecisions, TheGuardFetchesWholeOnlyWhenTheGapMovedTwice) {
  struct Row {
    const char* what;
    std::vector<QueueSignals> looks;  // the guard's looks after the first, which takes the gap
    Step next;
  };
  const Row rows[] = {
      {"the gap as it was", {SignalsOf(3)}, Step::Wait},
      {"the gap moved once", {SignalsOf(4)}, Step::PollEvents},
      {"the gap moved twice", {SignalsOf(4), SignalsOf(4)}, Step::FetchWhole},
      {"the server started afresh", {SignalsOf(3, 100, 5)}, Step::FetchWhole},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    Watch watch;
    watch.FollowingEvents();
    watch.Events({});
    watch.now += 10s;  // the guard is due
    ASSERT_EQ(watch.Waited().step, Step::PollEvents);
    watch.Events({});
    ASSERT_EQ(watch.Next().step, Step::PollSignals);
    ASSERT_EQ(watch.Next().purpose, SignalsFor::Guard);
    watch.Signals(SignalsOf(3));
    for (const QueueSignals& look : row.looks) {
      watch.now += 10s;
      ASSERT_EQ(watch.Waited().step, Step::PollEvents);
      watch.Events({});
      ASSERT_EQ(watch.Next().step, Step::PollSignals);
      watch.Signals(look);
    }
    EXPECT_EQ(watch.Next().step, row.next);
  }
}

// The guard's rare whole fetch comes at 6,000 times what one whole answer took, within its bounds.
TEST(WatchDecisions, TheGuardsWholeFetchFollowsWhatAnAnswerCost) {
  Watch watch;
  watch.Signals(SignalsOf(3));
  watch.Subscribed(7);
  watch.Whole(JobsNumbered({1, 2, 3}), 2ms);  // 12 s at 6,000 times
  while (watch.now < watch.Memory().nextWhole - 1s) {
    ASSERT_EQ(watch.Waited().step, Step::PollEvents);
    watch.Events({});
    if (watch.Next().step == Step::PollSignals) watch.Signals(SignalsOf(3));
  }
  EXPECT_NEAR(std::chrono::duration<double>(watch.Memory().nextWhole - (Clock::time_point{} + 1000h)).count(), 12.0,
              0.1);
  watch.now = watch.Memory().nextWhole;
  EXPECT_EQ(watch.Waited().step, Step::FetchWhole);
}

// Without events the signals are polled; added jobs are asked for alone (from the job after the highest
// kept one), jobs that went by the jobs that ended last; any other move fetches the whole queue: at once
// after a failed subscription, after a random part of a span where the server refused subscriptions (its
// viewers are many).
TEST(WatchDecisions, WithoutEventsTheSignalsSayWhatIsFetched) {
  struct Row {
    const char* what;
    OutcomeKind subscription;
    QueueSignals look;
    Step next;
  };
  const Row rows[] = {
      {"nothing moved", OutcomeKind::TimedOut, SignalsOf(3), Step::Wait},
      {"two jobs added", OutcomeKind::TimedOut, SignalsOf(5), Step::FetchFrom},
      {"a job ended", OutcomeKind::TimedOut, SignalsOf(2), Step::FetchEnded},
      {"the printer's state changed", OutcomeKind::TimedOut, SignalsOf(3, 200), Step::FetchWhole},
      {"the printer's state changed, subscriptions refused", OutcomeKind::Refused, SignalsOf(3, 200), Step::Wait},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    Watch watch;
    watch.WithoutEvents(row.subscription);
    watch.Signals(row.look);
    EXPECT_EQ(watch.Next().step, row.next);
    if (row.next == Step::FetchFrom) {
      EXPECT_EQ(watch.Next().fromJobId, 4);
    }
    if (row.subscription == OutcomeKind::Refused) {
      EXPECT_FALSE(watch.Next().wakeable);
      EXPECT_EQ(watch.Waited().step, Step::FetchWhole) << "the spread wait, then the whole queue";
    }
  }
}

// Jobs that went without events: the jobs that ended last are dropped from the kept ones, and that was all
// when the count then agrees; a job that went otherwise (moved to another queue) fetches the whole queue.
TEST(WatchDecisions, WithoutEventsTheJobsThatEndedAreDropped) {
  struct Row {
    const char* what;
    std::vector<int> ended;  // what the server lists as ended last, of this queue
    Step next;               // after any wait
  };
  const Row rows[] = {
      {"the cancelled job ended last", {2, 9}, Step::PollSignals},
      {"it did not end: it moved away", {9}, Step::FetchWhole},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    Watch watch;
    watch.WithoutEvents(OutcomeKind::Refused);
    watch.Signals(SignalsOf(2));
    ASSERT_EQ(watch.Next().step, Step::FetchEnded);
    EXPECT_EQ(watch.Next().limit, 20) << "as many as events may name at once";
    for (const int id : row.ended) watch.Mirror().Patch(id, nullptr);
    watch.Answered();
    EXPECT_EQ(watch.Waited().step, row.next);
  }
}

TEST(WatchDecisions, WithoutEventsLateSignalsAreAskedAgainNotTheWholeQueue) {
  Watch watch;
  watch.WithoutEvents(OutcomeKind::TimedOut);
  for (int late = 0; late < 3; ++late) {
    watch.Failed(OutcomeOf(OutcomeKind::TimedOut), 300ms);
    ASSERT_EQ(watch.Next().step, Step::Wait);
    EXPECT_FALSE(watch.Next().wakeable);
    ASSERT_EQ(watch.Waited().step, Step::PollSignals);
  }
  watch.Failed(OutcomeOf(OutcomeKind::Refused));
  EXPECT_EQ(watch.Next().step, Step::FetchWhole) << "signals refused: the whole queue";
}

// A subscription made while the cheap poll kept the jobs follows its events from them when the signals
// have not moved since the last look; a queue that moved meanwhile is fetched whole.
TEST(WatchDecisions, ALateSubscriptionFollowsTheKeptJobsUnlessTheQueueMoved) {
  for (const bool moved : {false, true}) {
    SCOPED_TRACE(moved ? "moved" : "as it was");
    Watch watch;
    watch.WithoutEvents(OutcomeKind::TimedOut);
    watch.now += 30s;  // the failure's wait before subscribing again
    watch.Signals(SignalsOf(3));
    ASSERT_EQ(watch.Waited().step, Step::Subscribe);
    watch.Subscribed(8);
    ASSERT_EQ(watch.Next().step, Step::PollSignals);
    ASSERT_EQ(watch.Next().purpose, SignalsFor::KeptJobs);
    watch.Signals(SignalsOf(moved ? 2 : 3));
    EXPECT_EQ(watch.Waited().step, moved ? Step::FetchWhole : Step::PollEvents);
  }
}

// A server lost is backed off, then asked for the events from where the watch was, and its change signals
// right after them: a restart keeps the subscriptions, and a whole fetch for every viewer after every
// restart would be another first-listing storm. One too busy to take connections (its socket's queue
// full) is asked again later, from where it was as well.
TEST(WatchDecisions, AServerBackGoesOnFromItsEvents) {
  for (const bool overwhelmed : {false, true}) {
    SCOPED_TRACE(overwhelmed ? "overwhelmed" : "lost");
    Watch watch;
    watch.FollowingEvents();
    watch.Events({EventOf(1, 2)});
    watch.Failed(OutcomeOf(OutcomeKind::ServerLost));
    ASSERT_EQ(watch.Next().step, Step::BackOff);
    Observation backOff;
    backOff.overwhelmed = overwhelmed;
    backOff.backOff = 500ms;
    watch.Observe(backOff);
    ASSERT_EQ(watch.Next().step, Step::Wait);
    EXPECT_FALSE(watch.Next().wakeable);
    ASSERT_EQ(watch.Waited().step, Step::PollEvents);
    EXPECT_EQ(watch.Next().sequence, 1) << "the events the server kept";
    if (overwhelmed) continue;
    watch.Events({EventOf(1, 2)});
    ASSERT_EQ(watch.Next().step, Step::PatchJobs) << "the event not patched before";
    Observation patched;
    patched.patched = 1;
    watch.Observe(patched);
    ASSERT_EQ(watch.Next().step, Step::PollSignals) << "the signals at once";
    watch.Signals(SignalsOf(3));
    EXPECT_EQ(watch.Waited().step, Step::PollEvents) << "nothing moved: the kept jobs hold";
  }
  {
    SCOPED_TRACE("a server that started afresh has no subscription");
    Watch watch;
    watch.FollowingEvents();
    watch.Failed(OutcomeOf(OutcomeKind::ServerLost));
    Observation backOff;
    backOff.backOff = 500ms;
    watch.Observe(backOff);
    ASSERT_EQ(watch.Waited().step, Step::PollEvents);
    watch.Failed(OutcomeOf(OutcomeKind::NotFound));
    ASSERT_EQ(watch.Next().step, Step::Subscribe);
    watch.Subscribed(9);
    EXPECT_EQ(watch.Next().step, Step::FetchWhole);
  }
}

// The whole queue comes in parts of 100 jobs, each its own request from the job after the last one of the
// part before; a part the server was slow to answer (it is busy) is followed by a pause of eight times what
// it took beyond 200 ms. A failed part is asked for again from where the listing was, and a server that does not hear
// first-job-id is asked for the queue in one answer.
TEST(WatchDecisions, TheWholeQueueComesInParts) {
  Watch watch;
  watch.Signals(SignalsOf(250));
  watch.Subscribed(7);
  ASSERT_EQ(watch.Next().step, Step::FetchWhole);
  EXPECT_EQ(watch.Next().fromJobId, 0);
  EXPECT_EQ(watch.Next().limit, 100);
  watch.Part(JobsFrom(1, 100), 30ms);
  ASSERT_EQ(watch.Next().step, Step::FetchWhole) << "a quick part: the next at once";
  EXPECT_EQ(watch.Next().fromJobId, 101);
  watch.Part(JobsFrom(101, 200), 300ms);
  ASSERT_EQ(watch.Next().step, Step::Wait) << "a slow part: a pause";
  EXPECT_EQ(watch.Next().until - watch.now, 800ms)
      << "eight times the 100 ms beyond 200 ms, at the middle of its ±50 %";
  EXPECT_FALSE(watch.Next().wakeable);
  ASSERT_EQ(watch.Waited().step, Step::FetchWhole);
  EXPECT_EQ(watch.Next().fromJobId, 201);
  watch.Failed(OutcomeOf(OutcomeKind::Busy, HTTP_STATUS_SERVICE_UNAVAILABLE));
  ASSERT_EQ(watch.Waited().step, Step::FetchWhole);
  EXPECT_EQ(watch.Next().fromJobId, 201) << "the failed part again, not the queue from its start";
  EXPECT_TRUE(watch.Mirror().Jobs().values.empty()) << "no jobs shown before the last part";
  watch.Part(JobsFrom(201, 250));
  EXPECT_EQ(watch.Mirror().Jobs().values.size(), 250u);
  EXPECT_EQ(watch.Next().step, Step::PollEvents);
  EXPECT_EQ(watch.Memory().lastWholeTook, 340ms) << "the whole listing's cost, for the guard's span";

  Watch slow;  // a listing that outlasts half the subscription's lease renews it and goes on
  slow.Signals(SignalsOf(250));
  slow.Subscribed(7);
  slow.Part(JobsFrom(1, 100), 61s);
  ASSERT_EQ(slow.Next().step, Step::Renew);
  slow.Answered();
  ASSERT_EQ(slow.Next().step, Step::FetchWhole);
  EXPECT_EQ(slow.Next().fromJobId, 101);

  Watch deaf;
  deaf.Signals(SignalsOf(250));
  deaf.Subscribed(7);
  deaf.Part(JobsFrom(1, 100));
  ASSERT_EQ(deaf.Next().fromJobId, 101);
  deaf.Part(JobsFrom(1, 100));  // the same part again: first-job-id not heard
  ASSERT_EQ(deaf.Next().step, Step::FetchWhole);
  EXPECT_EQ(deaf.Next().fromJobId, 0);
  EXPECT_EQ(deaf.Next().limit, 0);
}

// cupsd lists higher priorities first, so a part can pass over a job of a lower priority numbered below its
// last one, and a job can move or go between parts. The joined jobs are checked against queued-job-count at
// once: a count that agrees confirms them; one that does not, after the events since (they patch what
// moved or went), fetches the queue in one answer. Without events the jobs that went are dropped as any
// time the count falls; a count still not explained fetches the queue in one answer too.
TEST(WatchDecisions, JoinedPartsAreCheckedAgainstTheQueuedCount) {
  struct Row {
    const char* what;
    bool events;
    int queued;  // queued-job-count, at the lookup and after the parts; the parts bring 150 jobs
    Step next;   // after the look and any wait
  };
  const Row rows[] = {
      {"the count agrees", true, 150, Step::PollEvents},
      {"a job passed over", true, 151, Step::FetchWhole},
      {"without events, the count agrees", false, 150, Step::PollSignals},
      {"without events, a job passed over", false, 151, Step::FetchWhole},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const QueueSignals look = SignalsOf(row.queued);
    Watch watch;
    watch.Signals(look);
    if (row.events) {
      watch.Subscribed(7);
    } else {
      watch.Failed(OutcomeOf(OutcomeKind::TimedOut));
    }
    watch.Part(JobsFrom(1, 100));
    watch.Part(JobsFrom(101, 150));
    if (row.events) {
      ASSERT_EQ(watch.Waited().step, Step::PollEvents);
      watch.Events({});
    }
    ASSERT_EQ(watch.Waited().step, Step::PollSignals) << "the count looked at at once";
    watch.Signals(look);
    if (row.events && row.next == Step::FetchWhole) {
      ASSERT_EQ(watch.Next().step, Step::PollEvents) << "the events since, first";
      watch.Events({});
      watch.Signals(look);
    }
    ASSERT_EQ(watch.Waited().step, row.next);
    if (row.next != Step::FetchWhole) continue;
    EXPECT_EQ(watch.Next().limit, 0) << "in one answer";
    watch.Part(JobsFrom(1, 151));
    watch.Waited();
    EXPECT_FALSE(watch.Memory().wholeInOne) << "the next whole fetch comes in parts again";
  }
}

// Subscriptions: the lease is renewed at half, events that keep changing nothing give the subscription up,
// and event numbers past what IPP can ask for end it.
TEST(WatchDecisions, TheSubscriptionIsRenewedAndGivenUpWhenItServesNothing) {
  {
    SCOPED_TRACE("renewed at half the lease");
    WatchSpans noGuard;
    noGuard.guardSignalsEvery = noGuard.shortestGuard = noGuard.longestGuard = 600s;
    Watch watch(noGuard);
    watch.FollowingEvents();
    watch.Events({});
    watch.now += 59s;
    ASSERT_EQ(watch.Waited().step, Step::PollEvents) << "not before half the lease";
    watch.Events({});
    watch.now += 2s;
    EXPECT_EQ(watch.Waited().step, Step::Renew);
    watch.Answered();
    EXPECT_EQ(watch.Next().step, Step::PollEvents) << "then the events as planned";
  }
  {
    SCOPED_TRACE("events that change nothing");
    Watch watch;
    watch.FollowingEvents();
    for (int i = 1; i <= 3; ++i) {
      ASSERT_EQ(watch.Waited().step, Step::PollEvents);
      watch.Events({EventOf(i, 2)});
      ASSERT_EQ(watch.Next().step, Step::PatchJobs);
      Observation unchanged;
      unchanged.patched = 1;
      watch.Observe(unchanged);
    }
    EXPECT_EQ(watch.Next().step, Step::Cancel);
    watch.Answered();
    EXPECT_EQ(watch.Waited().step, Step::PollSignals);
  }
  {
    SCOPED_TRACE("event numbers run out");
    Watch watch;
    watch.FollowingEvents();
    watch.Memory().nextSequence = kLastAskableSequence;
    watch.Events({EventOf(kLastAskableSequence, 2)});
    EXPECT_EQ(watch.Next().step, Step::Cancel);
  }
}

}  // namespace
