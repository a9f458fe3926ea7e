// The watch's parts that need no server: the back-off per server on a clock the test moves, the kept jobs'
// patches, and the spans (the guard's, the event poll's) that follow what the server says.
#include "QueueMirror.h"
#include "ServerBackoff.h"
#include "WatchSpans.h"

#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <vector>

namespace {

using namespace std::chrono_literals;
using cupslayer::ServerAddress;
using cupslayer::ServerBackoff;
using Clock = std::chrono::steady_clock;

// A back-off whose clock only moves when the test says so.
struct ManualClock {
  Clock::time_point now = Clock::time_point{} + 1000h;
  ServerBackoff::Now Reader() {
    return [this] { return now; };
  }
};

TEST(ServerBackoffTest, EachFailureInARowWaitsLongerUpToTheLongest) {
  ManualClock clock;
  ServerBackoff backoff(clock.Reader());
  const ServerAddress office{"office.example", 631, "alice"};
  const std::chrono::milliseconds expected[] = {500ms, 1000ms, 2000ms, 4000ms, 4000ms};
  for (const auto wait : expected) {
    SCOPED_TRACE(wait.count());
    backoff.Failed(office);
    EXPECT_EQ(backoff.WaitLeft(office), wait);
    clock.now += wait - 1ms;
    EXPECT_TRUE(backoff.Waiting(office));
    clock.now += 1ms;
    EXPECT_FALSE(backoff.Waiting(office));
  }
  backoff.Answered(office);
  backoff.Failed(office);
  EXPECT_EQ(backoff.WaitLeft(office), 500ms) << "an answer starts the waits over";
}

TEST(ServerBackoffTest, EveryServerHasABackoffOfItsOwn) {
  ManualClock clock;
  ServerBackoff backoff(clock.Reader());
  const ServerAddress servers[] = {{"office.example", 631, "alice"},
                                   {"office.example", 8631, "alice"},
                                   {"office.example", 631, "bob"},
                                   {"/run/cups/cups.sock", 631, "alice"}};
  backoff.Failed(servers[0]);
  backoff.Failed(servers[0]);
  EXPECT_TRUE(backoff.Waiting(servers[0]));
  for (const ServerAddress& other : {servers[1], servers[2], servers[3]}) {
    SCOPED_TRACE(other.host + ":" + std::to_string(other.port) + " " + other.user);
    EXPECT_FALSE(backoff.Waiting(other));
    backoff.Failed(other);
    EXPECT_EQ(backoff.WaitLeft(other), 500ms) << "its own first failure";
  }
  EXPECT_EQ(backoff.WaitLeft(servers[0]), 1000ms) << "the other servers' failures leave it alone";
  backoff.Answered(servers[1]);
  EXPECT_TRUE(backoff.Waiting(servers[0]));
}

spoolerlayer::JobValues Job(DWORD id, DWORD priority = 50, const char* title = "report") {
  spoolerlayer::JobValues job;
  job.jobId = id;
  job.priority = priority;
  job.document = std::string(title);
  return job;
}

cupslayer::QueuedJobs Jobs(const std::vector<spoolerlayer::JobValues>& values) {
  cupslayer::QueuedJobs jobs;
  for (const auto& value : values) {
    jobs.values.push_back(value);
    jobs.facts.push_back({});
  }
  for (std::size_t i = 0; i < jobs.values.size(); ++i) jobs.values[i].position = static_cast<DWORD>(i + 1);
  return jobs;
}

std::vector<DWORD> IdsOf(const cupslayer::QueueMirror& mirror) {
  std::vector<DWORD> ids;
  for (std::size_t i = 0; i < mirror.Jobs().values.size(); ++i) {
    EXPECT_EQ(mirror.Jobs().values[i].position, i + 1) << "positions count from 1 in order";
    ids.push_back(mirror.Jobs().values[i].jobId);
  }
  return ids;
}

TEST(QueueMirrorTest, APatchPutsAJobWhereTheServerListsIt) {
  struct Case {
    const char* what;
    int jobId;
    std::optional<spoolerlayer::JobValues> job;  // none: the job left the queue
    bool changes;
    std::vector<DWORD> ids;
  };
  const Case cases[] = {
      {"a new job goes last", 9, Job(9), true, {3, 5, 7, 9}},
      {"a new job of higher priority goes first", 9, Job(9, 90), true, {9, 3, 5, 7}},
      {"a reused lower id goes in its place", 4, Job(4), true, {3, 4, 5, 7}},
      {"a retitle stays in place", 5, Job(5, 50, "renamed"), true, {3, 5, 7}},
      {"the same values change nothing", 5, Job(5), false, {3, 5, 7}},
      {"a raised priority moves it up", 7, Job(7, 80), true, {7, 3, 5}},
      {"a job that left is dropped", 5, std::nullopt, true, {3, 7}},
      {"an unknown job that left changes nothing", 11, std::nullopt, false, {3, 5, 7}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    cupslayer::QueueMirror mirror;
    mirror.Replace(Jobs({Job(3), Job(5), Job(7)}));
    const cupslayer::QueuedJobs one = c.job ? Jobs({*c.job}) : cupslayer::QueuedJobs{};
    EXPECT_EQ(mirror.Patch(c.jobId, c.job ? &one : nullptr), c.changes);
    EXPECT_EQ(IdsOf(mirror), c.ids);
  }
}

TEST(QueueMirrorTest, AWholeAnswerTellsWhetherAnythingChanged) {
  cupslayer::QueueMirror mirror;
  EXPECT_TRUE(mirror.Replace(Jobs({Job(1), Job(2)})));
  EXPECT_FALSE(mirror.Replace(Jobs({Job(1), Job(2)})));
  EXPECT_TRUE(mirror.Replace(Jobs({Job(1), Job(2, 50, "retitled")})));
  EXPECT_TRUE(mirror.Replace(Jobs({Job(1)})));
}

// A whole answer in parts: cupsd lists higher priorities first in every part, so a job can come in two
// parts (it is kept once, as the later part gave it) and the joined jobs are put in the server's order.
TEST(QueueMirrorTest, PartsJoinIntoOneAnswerInTheServersOrder) {
  struct Case {
    const char* what;
    std::vector<std::vector<spoolerlayer::JobValues>> parts;
    std::vector<DWORD> ids;
    DWORD priorityOfTwo;
  };
  const Case cases[] = {
      {"parts one after the other", {{Job(1), Job(2)}, {Job(3), Job(4)}, {Job(5)}}, {1, 2, 3, 4, 5}, 50},
      {"an urgent job in every part", {{Job(5, 90), Job(1)}, {Job(5, 90), Job(2)}, {Job(5, 90)}}, {5, 1, 2}, 50},
      {"a job moved up between parts", {{Job(1), Job(2), Job(3)}, {Job(2, 90), Job(4)}}, {2, 1, 3, 4}, 90},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    cupslayer::QueueMirror mirror;
    mirror.Replace(Jobs({Job(9)}));
    mirror.AddPart(Jobs({Job(8)}), true);  // a listing given up before its last part
    for (std::size_t i = 0; i < c.parts.size(); ++i) mirror.AddPart(Jobs(c.parts[i]), i == 0);
    EXPECT_EQ(IdsOf(mirror), std::vector<DWORD>{9}) << "the kept jobs stand until the last part";
    EXPECT_TRUE(mirror.ReplaceWithParts());
    EXPECT_EQ(IdsOf(mirror), c.ids);
    for (const spoolerlayer::JobValues& job : mirror.Jobs().values) {
      if (job.jobId == 2) {
        EXPECT_EQ(job.priority, c.priorityOfTwo) << "as the later part gave it";
      }
    }
  }
}

TEST(WatchSpansTest, TheGuardCostsTheServerAtMostItsShareAndViewersSpreadOut) {
  const cupslayer::WatchSpans spans;
  struct Case {
    Clock::duration answerTook;
    Clock::duration guard;
  };
  const Case cases[] = {
      {0ms, spans.shortestGuard},
      {2ms, 12s},                 // a small queue
      {850ms, 5100s},             // 2,000 jobs of 17 users on a strict server: under 0.02 % of a core
      {10s, spans.longestGuard},  // beyond the longest
  };
  for (const Case& c : cases) EXPECT_EQ(cupslayer::GuardSpan(spans, c.answerTook), c.guard);

  // Spread within a quarter of the span either way, and different for different draws.
  std::set<Clock::duration::rep> drawn;
  for (double unit : {0.0, 0.25, 0.5, 0.75, 0.999}) {
    const Clock::duration span = cupslayer::Jittered(100s, spans.guardJitter, unit);
    EXPECT_GE(span, 75s);
    EXPECT_LE(span, 125s);
    drawn.insert(span.count());
  }
  EXPECT_EQ(drawn.size(), 5u);
}

// A viewer without events spreads its whole fetches over a span that grows with their cost: milliseconds
// on a short queue, half a minute and more on a long one of a strict server, never past the longest.
TEST(WatchSpansTest, WholeFetchesWithoutEventsSpreadWithWhatAnAnswerCosts) {
  const cupslayer::WatchSpans spans;
  struct Case {
    Clock::duration answerTook;
    Clock::duration spread;
  };
  const Case cases[] = {
      {0ms, 0ms},
      {3ms, 900ms},                     // a short queue
      {400ms, 120s},                    // 2,000 jobs of 17 users on a strict server: at the longest
      {20s, spans.longestWholeSpread},  // beyond it
  };
  for (const Case& c : cases) EXPECT_EQ(cupslayer::WholeSpreadSpan(spans, c.answerTook), c.spread);
}

TEST(WatchSpansTest, TheEventPollHonoursTheServersIntervalWithinTheBoundForANewJob) {
  const cupslayer::WatchSpans spans;
  struct Case {
    std::optional<int> interval;
    Clock::duration poll;
  };
  const Case cases[] = {
      {std::nullopt, spans.eventPollDefault}, {0, spans.eventPollDefault},  {1, 1s},
      {30, spans.eventPollLongest},           {-5, spans.eventPollDefault},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(cupslayer::EventPollSpan(spans, c.interval ? &*c.interval : nullptr), c.poll);
  }
  EXPECT_LE(spans.eventPollLongest, 1500ms) << "a poll, one job's answer and the window's tick within 3 s";
}

}  // namespace
