// What a queue's watch does next, decided apart from doing it: from what the last request brought and
// what the watch remembers to the one next action. No I/O and no clock of its own, so its rules are tested
// row by row on a clock the test moves; QueueWatch's thread performs each action.
#pragma once

#include "Outcome.h"
#include "QueueMirror.h"
#include "QueueRequests.h"
#include "WatchSpans.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace cupslayer {

using WatchClock = std::chrono::steady_clock;

enum class Step {
  LookUp,       // Get-Printer-Attributes: whether the server has the queue, and its change signals
  Subscribe,    // Create-Printer-Subscriptions
  FetchWhole,   // Get-Jobs: the whole queue, in parts (first-job-id and limit) joined as they come
  FetchFrom,    // Get-Jobs from a job id on: the jobs added above the highest kept one
  FetchEnded,   // Get-Jobs of the completed jobs: those that ended last, to drop from the kept ones
  PatchJobs,    // Get-Job-Attributes for each job the events named
  PollEvents,   // Get-Notifications
  Renew,        // Renew-Subscription
  Cancel,       // Cancel-Subscription
  PollSignals,  // Get-Printer-Attributes: the change signals
  Wait,         // nothing until a moment
  BackOff,      // the server is lost, or takes no connections for now
  End,
};

// Why the change signals are asked for: each purpose has a rule of its own.
enum class SignalsFor {
  Poll,         // without events: the cheap poll
  Guard,        // with events: the guard's look for a change without an event
  KeptJobs,     // just subscribed: whether the kept jobs still hold
  FailedEvents  // events unanswered: whether the server is busy (slow to give the signals too)
};

struct Action {
  Step step = Step::End;
  WatchClock::time_point until{};  // Wait: the moment
  bool wakeable = false;           // Wait: a listing that wants an answer now ends it
  Step then = Step::End;           // Wait: the step after it
  SignalsFor purpose = SignalsFor::Poll;
  int fromJobId = 0;                    // FetchWhole, FetchFrom: the jobs numbered this and above
  int limit = 0;                        // FetchWhole, FetchEnded: at most this many jobs (0: all)
  long queuedAfter = 0;                 // FetchFrom, FetchEnded: the kept queued jobs if they explain the count
  std::vector<int> jobIds{};            // PatchJobs
  int subscription = 0;                 // PollEvents, Renew, Cancel
  std::int64_t sequence = 0;            // PollEvents: the events from this number on
  bool gone = false;                    // End: the server has no such queue
  std::optional<Outcome> unanswered{};  // the whole fetch was refused: for the listings, with the kept jobs
  std::vector<std::string> trace{};     // what the trace says of the decision (only while it is on)
};

struct Observation {
  WatchClock::time_point now{};
  WatchClock::duration took{};  // what the request took
  Outcome outcome = Outcome::Of(OutcomeKind::Answered);
  double random = 0.5;             // a draw in [0, 1): where spans are spread
  QueueSignals queueSignals;       // LookUp, PollSignals
  Subscribed subscribed;           // Subscribe
  Notifications notifications;     // PollEvents
  bool changed = false;            // FetchWhole, FetchFrom, FetchEnded, PatchJobs: the kept jobs changed
  std::size_t partJobs = 0;        // FetchWhole: the jobs of the part (a part short of its limit is the last)
  int partLastId = 0;              // FetchWhole: the last job id of the part
  std::size_t patched = 0;         // PatchJobs: the jobs answered before the one whose outcome this is
  bool overwhelmed = false;        // BackOff: a local server whose queue of waiting connections is full
  WatchClock::duration backOff{};  // BackOff: how long the server is backed off for
};

// What a watch remembers between actions.
struct WatchMemory {
  WatchMemory(std::string printer, const WatchSpans& watchSpans)
      : printerName(std::move(printer)), spans(watchSpans), eventPoll(watchSpans.eventPollDefault) {}

  std::string printerName;
  WatchSpans spans;
  Action asked;  // the action whose observation comes next

  bool known = false;                // the server said it has the queue (or its jobs came)
  bool haveAnswer = false;           // the kept jobs are a whole answer, patched since
  bool needWhole = true;             // the events cannot be trusted: fetch the whole queue
  bool wholeForEvents = false;       // the whole fetch under way was asked for by events
  int partFrom = 0;                  // the whole fetch under way goes on with the jobs numbered this and above
  WatchClock::duration partsTook{};  // what its parts before took
  // Joined from parts and not yet confirmed by the count (a part can pass over a job of a lower priority);
  // a count that disagreed asks for the next whole fetch in one answer.
  bool partsUnconfirmed = false;
  bool wholeInOne = false;
  int subscription = 0;
  std::int64_t nextSequence = 1;
  std::chrono::seconds lease{0};
  WatchClock::time_point leaseUntil{};
  WatchClock::time_point subscribeAfter{};  // no new subscription before this (refused or failed)
  bool refusedSubscription = false;         // the server said no to a subscription (too many), not a failure
  WatchClock::duration eventPoll{};
  WatchClock::time_point nextPoll{};
  WatchClock::time_point nextSignals{};  // the guard's (or the cheap poll's) next look at the change signals
  WatchClock::time_point nextWhole{};    // the guard's next whole fetch without any signal
  std::optional<QueueSignals> lastSignals;
  std::optional<int> upTime;
  // queued-job-count less the kept queued jobs after a whole answer: the guard fetches whole when it moves.
  std::optional<long> countGap;
  bool calibrate = true;
  // The gap moved once: the events are asked for at once and the signals again; a gap still moved fetches.
  bool recheckSignals = false;
  bool guardDue = false;  // the guard looks at the signals after the events now asked for
  int idleEventAnswers = 0;
  bool jobAnswerLate = false;     // the last job asked for after an event was not answered
  bool eventsUnanswered = false;  // the last events were not answered while the server was quick
  const char* failedEvents = "";  // what was not answered, while the signals tell whether the server is busy
  WatchClock::duration busyWait{};
  WatchClock::duration lastWholeTook{};  // what the last whole answer took, the server's cost of one
};

Action FirstAction(WatchMemory& memory);  // the lookup
// The next action after the observation of memory.asked; memory takes what the observation says.
Action Decide(WatchMemory& memory, const Observation& observed, const QueueMirror& mirror);

}  // namespace cupslayer
