// What a queue's watch does when the server treats its subscription differently from a stock one: a short
// lease is renewed while the queue is listed, a server without subscriptions is polled cheaply, a
// subscription the server lost is made anew, events patch the kept jobs one job at a time, a busy lookup is
// asked again, and a server that hangs, fails or floods its events never empties the list nor gets more
// requests than the cheap poll would send. Against the tests' scripted server.
#include "CupsLayerTesting.h"
#include "LayerCalls.h"
#include "Limits.h"
#include "PrivateServer.h"
#include "QueueWatches.h"
#include "ScriptedIppServer.h"
#include "WatchTesting.h"

#include <cups/cups.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using namespace scriptedipp;
using namespace std::chrono_literals;

const ScriptedJob kJob = [] {
  ScriptedJob job;
  job.id = 1;
  job.impressions = 2;  // counted by the server: no documents are fetched
  return job;
}();

// Lists the queue ten times a second for the span, as a busy window would.
void ListFor(std::chrono::milliseconds span) {
  const auto until = std::chrono::steady_clock::now() + span;
  while (std::chrono::steady_clock::now() < until) {
    ListJobs("Scripted");
    std::this_thread::sleep_for(100ms);
  }
}

TEST(QueueWatchScripted, AShortLeaseIsRenewedWhileTheQueueIsListed) {
  const ScriptedQueue queue{"Scripted", {kJob}};
  ScriptedIppServer server([&](const Request& request) {
    Answer answer = queue.AnswerFor(request);
    if (request.operation == IPP_OP_CREATE_PRINTER_SUBSCRIPTIONS) {
      ippDeleteAttribute(answer.ipp.get(), ippFindAttribute(answer.ipp.get(), "notify-lease-duration", IPP_TAG_ZERO));
      ippAddInteger(answer.ipp.get(), IPP_TAG_SUBSCRIPTION, IPP_TAG_INTEGER, "notify-lease-duration", 2);
    }
    return answer;
  });
  ServerSelection selection(server.Socket());
  ASSERT_TRUE(cupslayer::WaitForQueueAnswer("Scripted", 10s));

  // The two-second lease is renewed before half of it is left: twice within about 2 s, given time to spare
  // on a loaded machine, and never by a subscription made anew.
  const auto until = std::chrono::steady_clock::now() + 20s;
  while (server.CountOf(IPP_OP_RENEW_SUBSCRIPTION) < 2 && std::chrono::steady_clock::now() < until) ListFor(500ms);
  EXPECT_GE(server.CountOf(IPP_OP_RENEW_SUBSCRIPTION), 2u);
  EXPECT_EQ(server.CountOf(IPP_OP_CREATE_PRINTER_SUBSCRIPTIONS), 1u);
}

TEST(QueueWatchScripted, WithoutSubscriptionsOnlyTheChangeSignalsArePolled) {
  const ScriptedQueue queue{"Scripted", {kJob}};
  ScriptedIppServer server([&](const Request& request) {
    if (request.operation == IPP_OP_CREATE_PRINTER_SUBSCRIPTIONS) {
      return IppStatusAnswer(IPP_STATUS_ERROR_OPERATION_NOT_SUPPORTED);
    }
    return queue.AnswerFor(request);
  });
  ServerSelection selection(server.Socket());
  ASSERT_TRUE(cupslayer::WaitForQueueAnswer("Scripted", 10s));

  const std::size_t before = server.CountOf(IPP_OP_GET_JOBS);
  const std::size_t signalsBefore = server.CountOf(IPP_OP_GET_PRINTER_ATTRIBUTES);
  ListFor(3000ms);
  // The signals do not move on this server, so the queue is not fetched whole again.
  EXPECT_EQ(server.CountOf(IPP_OP_GET_JOBS) - before, 0u);
  const std::size_t signals = server.CountOf(IPP_OP_GET_PRINTER_ATTRIBUTES) - signalsBefore;
  EXPECT_GE(signals, 2u) << "the queue is still looked at";
  EXPECT_LE(signals, 4u);
  const std::optional<std::vector<CopiedJob>> jobs = ListJobs("Scripted");
  ASSERT_TRUE(jobs);
  EXPECT_EQ(jobs->size(), 1u);
  EXPECT_EQ(server.CountOf(IPP_OP_GET_NOTIFICATIONS), 0u);
}

TEST(QueueWatchScripted, ALostSubscriptionIsMadeAnewAndTheQueueFetchedWhole) {
  const ScriptedQueue queue{"Scripted", {kJob}};
  std::atomic<bool> lose{false};
  ScriptedIppServer server([&](const Request& request) {
    if (request.operation == IPP_OP_GET_NOTIFICATIONS && lose.exchange(false)) {
      return IppStatusAnswer(IPP_STATUS_ERROR_NOT_FOUND);  // as a server started afresh answers
    }
    return queue.AnswerFor(request);
  });
  ServerSelection selection(server.Socket());
  ASSERT_TRUE(cupslayer::WaitForQueueAnswer("Scripted", 10s));
  ListFor(500ms);
  const std::size_t fetched = server.CountOf(IPP_OP_GET_JOBS);

  lose = true;
  ListFor(2000ms);
  EXPECT_FALSE(lose) << "the watch asked for events";
  EXPECT_EQ(server.CountOf(IPP_OP_CREATE_PRINTER_SUBSCRIPTIONS), 2u);
  EXPECT_GT(server.CountOf(IPP_OP_GET_JOBS), fetched);
}

// A queue whose jobs and events the test changes while the watch follows it: Get-Notifications gives
// every event from the number asked for on, each with its job id, and Get-Printer-Attributes the queue's
// queued-job-count, as cupsd does.
class EventfulQueue {
 public:
  explicit EventfulQueue(std::vector<ScriptedJob> jobs) { m_queue.jobs = std::move(jobs); }

  Answer AnswerFor(const Request& request) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (request.operation == IPP_OP_GET_NOTIFICATIONS) return Notifications(request);
    Answer answer = m_queue.AnswerFor(request);
    if (request.operation == IPP_OP_GET_PRINTER_ATTRIBUTES && answer.ipp) {
      ippAddInteger(answer.ipp.get(), IPP_TAG_PRINTER, IPP_TAG_INTEGER, "queued-job-count",
                    static_cast<int>(m_queue.jobs.size()));
    }
    return answer;
  }

  // Changes the jobs and sends one event about jobId (printer: the queue it names, empty for none); the
  // event's number skips `skipped` numbers, as when the server dropped events.
  void Change(const std::function<void(std::vector<ScriptedJob>&)>& change, const char* event, int jobId,
              const std::string& printer, int skipped = 0) {
    std::lock_guard<std::mutex> lock(m_mutex);
    change(m_queue.jobs);
    m_sequence += 1 + skipped;
    m_events.push_back({m_sequence, event, jobId, printer});
  }

  // The server as started afresh: its jobs changed without events, its up-time back at the start.
  void Restart(const std::function<void(std::vector<ScriptedJob>&)>& change) {
    std::lock_guard<std::mutex> lock(m_mutex);
    change(m_queue.jobs);
    m_upTime = 5;
  }

 private:
  struct Event {
    int sequence;
    std::string name;
    int jobId;
    std::string printer;
  };

  Answer Notifications(const Request& request) {
    Answer answer = IppStatusAnswer(IPP_STATUS_OK);
    ipp_t* ipp = answer.ipp.get();
    ippAddInteger(ipp, IPP_TAG_OPERATION, IPP_TAG_INTEGER, "printer-up-time", m_upTime);
    const int from = request.Integer("notify-sequence-numbers").value_or(1);
    for (const Event& event : m_events) {
      if (event.sequence < from) continue;
      ippAddSeparator(ipp);
      ippAddInteger(ipp, IPP_TAG_EVENT_NOTIFICATION, IPP_TAG_INTEGER, "notify-subscription-id", 1);
      ippAddInteger(ipp, IPP_TAG_EVENT_NOTIFICATION, IPP_TAG_INTEGER, "notify-sequence-number", event.sequence);
      ippAddString(ipp, IPP_TAG_EVENT_NOTIFICATION, IPP_TAG_KEYWORD, "notify-subscribed-event", nullptr,
                   event.name.c_str());
      ippAddInteger(ipp, IPP_TAG_EVENT_NOTIFICATION, IPP_TAG_INTEGER, "notify-job-id", event.jobId);
      if (!event.printer.empty()) {
        ippAddString(ipp, IPP_TAG_EVENT_NOTIFICATION, IPP_TAG_NAME, "printer-name", nullptr, event.printer.c_str());
      }
    }
    return answer;
  }

  std::mutex m_mutex;
  ScriptedQueue m_queue;
  std::vector<Event> m_events;
  int m_sequence = 0;
  int m_upTime = 1000;
};

ScriptedJob JobNumbered(int id) {
  ScriptedJob job;
  job.id = id;
  job.name = "job " + std::to_string(id);
  job.impressions = 1;
  return job;
}

bool HasJob(const std::vector<CopiedJob>& jobs, int id) {
  for (const CopiedJob& job : jobs) {
    if (job.jobId == static_cast<DWORD>(id)) return true;
  }
  return false;
}

// Events ten times a second, no guard while the test runs.
cupslayer::WatchSpans FastEvents() {
  cupslayer::WatchSpans spans;
  spans.eventPollDefault = spans.eventPollShortest = spans.eventPollLongest = 100ms;
  spans.shortestGuard = spans.longestGuard = spans.guardSignalsEvery = 600s;
  return spans;
}

// Lists until the check holds, for up to five seconds.
bool ListsUntil(const std::function<bool(const std::vector<CopiedJob>&)>& check) {
  const auto until = std::chrono::steady_clock::now() + 5s;
  while (std::chrono::steady_clock::now() < until) {
    const std::optional<std::vector<CopiedJob>> jobs = ListJobs("Scripted");
    if (jobs && check(*jobs)) return true;
    std::this_thread::sleep_for(50ms);
  }
  return false;
}

TEST(QueueWatchScripted, EventsPatchTheKeptJobsOneJobAtATime) {
  cupslayer::testing::ScopedWatchSpans spans(FastEvents());
  std::vector<ScriptedJob> jobs;
  for (int id = 1; id <= 200; ++id) jobs.push_back(JobNumbered(id));
  EventfulQueue queue(jobs);
  std::atomic<std::size_t> wholeFetches{0};  // the first part of each
  ScriptedIppServer server([&](const Request& request) {
    if (request.operation == IPP_OP_GET_JOBS && !request.Integer("first-job-id")) ++wholeFetches;
    return queue.AnswerFor(request);
  });
  ServerSelection selection(server.Socket());
  ASSERT_TRUE(cupslayer::WaitForQueueAnswer("Scripted", 10s));
  ASSERT_TRUE(ListsUntil([](const auto& listed) { return listed.size() == 200; }));

  const auto add = [](int id) { return [id](std::vector<ScriptedJob>& all) { all.push_back(JobNumbered(id)); }; };
  const auto remove = [](int id) {
    return [id](std::vector<ScriptedJob>& all) {
      all.erase(std::remove_if(all.begin(), all.end(), [&](const ScriptedJob& job) { return job.id == id; }),
                all.end());
    };
  };
  struct Row {
    const char* what;
    std::function<void()> change;
    std::function<bool(const std::vector<CopiedJob>&)> shows;
    std::size_t wholeFetches;
    std::size_t jobFetches;
  };
  const Row rows[] = {
      {"a new job", [&] { queue.Change(add(300), "job-created", 300, "Scripted"); },
       [](const auto& listed) { return listed.size() == 201 && HasJob(listed, 300); }, 0, 1},
      {"a held job cancelled, its event naming no queue", [&] { queue.Change(remove(7), "job-completed", 7, ""); },
       [](const auto& listed) { return listed.size() == 200 && !HasJob(listed, 7); }, 0, 1},
      {"a job moved away", [&] { queue.Change(remove(8), "job-config-changed", 8, "Scripted"); },
       [](const auto& listed) { return listed.size() == 199 && !HasJob(listed, 8); }, 0, 1},
      {"another queue's new job", [&] { queue.Change([](auto&) {}, "job-created", 999, "Other"); },
       [](const auto& listed) { return listed.size() == 199; }, 0, 0},
      {"an event lost (a gap in the numbers)", [&] { queue.Change(add(301), "job-created", 301, "Scripted", 1); },
       [](const auto& listed) { return listed.size() == 200 && HasJob(listed, 301); }, 1, 0},
      {"the server started afresh", [&] { queue.Restart(remove(301)); },
       [](const auto& listed) { return listed.size() == 199 && !HasJob(listed, 301); }, 1, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const std::size_t whole = wholeFetches;
    const std::size_t single = server.CountOf(IPP_OP_GET_JOB_ATTRIBUTES);
    const std::size_t polls = server.CountOf(IPP_OP_GET_NOTIFICATIONS);
    row.change();
    EXPECT_TRUE(ListsUntil(row.shows));
    // A few more polls, so that a request the change should not have caused would be counted.
    const auto until = std::chrono::steady_clock::now() + 3s;
    while (server.CountOf(IPP_OP_GET_NOTIFICATIONS) < polls + 4 && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(20ms);
    }
    EXPECT_EQ(wholeFetches - whole, row.wholeFetches);
    EXPECT_EQ(server.CountOf(IPP_OP_GET_JOB_ATTRIBUTES) - single, row.jobFetches);
  }
}

// The guard looks at the change signals after the events: a job added since the last poll moves
// queued-job-count before its event is asked for, and is the events' to patch, not a change without an
// event. With the guard due on every poll, each of these jobs would otherwise cost a whole fetch.
TEST(QueueWatchScripted, AJobAddedBetweenTwoEventPollsIsPatchedNotFetchedWhole) {
  cupslayer::WatchSpans spans = FastEvents();
  spans.eventPollDefault = spans.eventPollShortest = spans.eventPollLongest = 300ms;
  spans.guardSignalsEvery = 40ms;
  cupslayer::testing::ScopedWatchSpans shortened(spans);
  std::vector<ScriptedJob> jobs;
  for (int id = 1; id <= 50; ++id) jobs.push_back(JobNumbered(id));
  EventfulQueue queue(jobs);
  ScriptedIppServer server([&](const Request& request) { return queue.AnswerFor(request); });
  ServerSelection selection(server.Socket());
  ASSERT_TRUE(cupslayer::WaitForQueueAnswer("Scripted", 10s));
  ASSERT_TRUE(ListsUntil([](const auto& listed) { return listed.size() == 50; }));
  ListFor(700ms);  // the guard's first look, which takes the gap it keeps to
  const std::size_t whole = server.CountOf(IPP_OP_GET_JOBS);
  const std::size_t signals = server.CountOf(IPP_OP_GET_PRINTER_ATTRIBUTES);

  for (int id = 51; id <= 53; ++id) {
    SCOPED_TRACE(id);
    queue.Change([id](std::vector<ScriptedJob>& all) { all.push_back(JobNumbered(id)); }, "job-created", id,
                 "Scripted");
    EXPECT_TRUE(ListsUntil([id](const auto& listed) { return HasJob(listed, id); }));
    ListFor(400ms);
  }
  EXPECT_EQ(server.CountOf(IPP_OP_GET_JOBS), whole) << "every added job was patched from its event";
  EXPECT_GE(server.CountOf(IPP_OP_GET_PRINTER_ATTRIBUTES) - signals, 3u) << "the guard looked meanwhile";
  EXPECT_EQ(server.CountOf(IPP_OP_GET_JOB_ATTRIBUTES), 3u);
}

// A server busy with many viewers answers late, and everything late: its events or one job's answer not
// coming in time is no reason to give up the subscription or fetch the whole queue, which would only add
// to its load; they are asked for again. Events unanswered twice in a row by a server that gives its
// signals at once are a broken subscription, and the watch falls back to the signals as before.
TEST(QueueWatchScripted, ABusyServerKeepsTheSubscriptionAndIsAskedAgain) {
  cupslayer::WatchSpans spans = FastEvents();
  spans.smallRequestLimit = 300ms;
  spans.busyServerAnswer = 100ms;
  spans.resubscribeAfterFailure = 600s;
  cupslayer::testing::ScopedWatchSpans shortened(spans);
  struct Row {
    const char* what;
    int lateOperation;  // answered after the request's limit
    int lateAnswers;    // this many times in a row
    bool slowSignals;   // Get-Printer-Attributes answered after the busy span meanwhile
    bool keepsSubscription;
  };
  const Row rows[] = {
      {"events late twice, the signals slow too", IPP_OP_GET_NOTIFICATIONS, 2, true, true},
      {"events late once, the signals at once", IPP_OP_GET_NOTIFICATIONS, 1, false, true},
      {"a job's answer late", IPP_OP_GET_JOB_ATTRIBUTES, 1, false, true},
      {"events late twice, the signals at once", IPP_OP_GET_NOTIFICATIONS, 2, false, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    std::vector<ScriptedJob> jobs;
    for (int id = 1; id <= 20; ++id) jobs.push_back(JobNumbered(id));
    EventfulQueue queue(jobs);
    std::atomic<bool> busy{false};
    std::atomic<int> late{0};
    ScriptedIppServer server([&](const Request& request) {
      Answer answer = queue.AnswerFor(request);
      if (!busy) return answer;
      if (request.operation == row.lateOperation && late.fetch_add(1) < row.lateAnswers) {
        answer.pauseBeforeHeaders = 450ms;
      }
      if (request.operation == IPP_OP_GET_PRINTER_ATTRIBUTES && row.slowSignals) answer.pauseBeforeHeaders = 150ms;
      return answer;
    });
    ServerSelection selection(server.Socket());
    ASSERT_TRUE(cupslayer::WaitForQueueAnswer("Scripted", 10s));
    ASSERT_TRUE(ListsUntil([](const auto& listed) { return listed.size() == 20; }));
    const std::size_t whole = server.CountOf(IPP_OP_GET_JOBS);

    busy = true;
    queue.Change([](std::vector<ScriptedJob>& all) { all.push_back(JobNumbered(21)); }, "job-created", 21, "Scripted");
    EXPECT_TRUE(ListsUntil([](const auto& listed) { return HasJob(listed, 21); }));
    ListFor(500ms);
    EXPECT_GE(late.load(), row.lateAnswers) << "the late answers were asked for";
    EXPECT_EQ(server.CountOf(IPP_OP_CREATE_PRINTER_SUBSCRIPTIONS), 1u);
    EXPECT_EQ(server.CountOf(IPP_OP_CANCEL_SUBSCRIPTION), row.keepsSubscription ? 0u : 1u);
    if (row.keepsSubscription) {
      EXPECT_EQ(server.CountOf(IPP_OP_GET_JOBS), whole) << "the job came from its event, asked for again";
    }
    cupslayer::QueueWatches::Instance().Watch(cupslayer::CurrentServerAddress(), "Scripted")->Stop();
  }
}

// Connections to the scripted server's socket until its queue of waiting connections is full, as many
// viewers fill a busy server's; closed when the filler goes.
class FullListenerQueue {
 public:
  explicit FullListenerQueue(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof(address.sun_path), "%s", path.c_str());
    for (int i = 0; i < 500 && !m_full; ++i) {
      const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
      if (fd < 0) break;
      if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0) {
        m_fds.push_back(fd);
        continue;
      }
      m_full = errno == EAGAIN;
      close(fd);
    }
  }
  ~FullListenerQueue() {
    for (const int fd : m_fds) close(fd);
  }
  FullListenerQueue(const FullListenerQueue&) = delete;
  FullListenerQueue& operator=(const FullListenerQueue&) = delete;
  bool Full() const { return m_full; }

 private:
  std::vector<int> m_fds;
  bool m_full = false;
};

// A server that runs but is too busy to take new connections (its socket's queue full) is not a lost one:
// the list goes on showing its jobs, and once it takes connections again the events it kept are followed,
// without the whole fetch that would keep a server shared by many viewers overwhelmed.
TEST(QueueWatchScripted, AServerTooBusyToTakeConnectionsKeepsTheListAndFollowsItsEvents) {
  cupslayer::testing::ScopedWatchSpans spans(FastEvents());
  std::vector<ScriptedJob> jobs;
  for (int id = 1; id <= 20; ++id) jobs.push_back(JobNumbered(id));
  EventfulQueue queue(jobs);
  ScriptedIppServer server([&](const Request& request) { return queue.AnswerFor(request); });
  ServerSelection selection(server.Socket());
  ASSERT_TRUE(cupslayer::WaitForQueueAnswer("Scripted", 10s));
  ASSERT_TRUE(ListsUntil([](const auto& listed) { return listed.size() == 20; }));
  const std::size_t whole = server.CountOf(IPP_OP_GET_JOBS);
  const std::size_t single = server.CountOf(IPP_OP_GET_JOB_ATTRIBUTES);
  {
    server.HoldConnections(true);
    const FullListenerQueue filler(server.Socket());
    ASSERT_TRUE(filler.Full());
    queue.Change([](std::vector<ScriptedJob>& all) { all.push_back(JobNumbered(300)); }, "job-created", 300,
                 "Scripted");
    const auto until = std::chrono::steady_clock::now() + 2s;
    while (std::chrono::steady_clock::now() < until) {
      const std::optional<std::vector<CopiedJob>> listed = ListJobs("Scripted");
      ASSERT_TRUE(listed) << "a busy server's queue is listed from what was last seen";
      EXPECT_EQ(listed->size(), 20u);
      std::this_thread::sleep_for(100ms);
    }
  }
  server.HoldConnections(false);
  EXPECT_TRUE(ListsUntil([](const auto& listed) { return listed.size() == 21 && HasJob(listed, 300); }));
  EXPECT_EQ(server.CountOf(IPP_OP_GET_JOBS) - whole, 0u);
  EXPECT_EQ(server.CountOf(IPP_OP_GET_JOB_ATTRIBUTES) - single, 1u);
}

// A lookup the server stays busy for beyond the connection's own retries is asked again after a wait, as
// busy, not taken for a missing queue nor for a failed lookup (which would subscribe and fetch the jobs).
TEST(QueueWatchScripted, ABusyLookupIsAskedAgainNotTakenForAMissingQueue) {
  const ScriptedQueue queue{"Scripted", {kJob}};
  const int busyAnswers = 2 * (1 + cupslayer::limits::kMostBusyRetries);  // two lookups' worth
  std::atomic<int> busyLeft{busyAnswers};
  ScriptedIppServer server([&](const Request& request) {
    if (request.operation == IPP_OP_GET_PRINTER_ATTRIBUTES && busyLeft.fetch_sub(1) > 0) {
      return IppStatusAnswer(IPP_STATUS_ERROR_BUSY);
    }
    return queue.AnswerFor(request);
  });
  ServerSelection selection(server.Socket());
  ASSERT_TRUE(cupslayer::WaitForQueueAnswer("Scripted", 10s));
  std::size_t lookups = 0;
  for (const RecordedRequest& request : server.Requests()) {
    if (request.operation != IPP_OP_GET_PRINTER_ATTRIBUTES) {
      EXPECT_GT(lookups, static_cast<std::size_t>(busyAnswers)) << "asked for more before the lookup was answered";
      break;
    }
    ++lookups;
  }
  const std::optional<std::vector<CopiedJob>> jobs = ListJobs("Scripted");
  ASSERT_TRUE(jobs) << "the open succeeds once the server is no longer busy";
  EXPECT_EQ(jobs->size(), 1u);
}

// An answer whose Content-Length promises more than comes: the request hangs until its deadline.
Answer Hanging(Answer answer) {
  answer.announcedLength = 1u << 20;
  return answer;
}

Answer HttpStatus(int status) {
  Answer answer;
  answer.httpStatus = status;
  return answer;
}

// Events from a server that floods them: one about the scripted job, numbered as the row says.
Answer EventNumbered(int sequence) {
  Answer answer = IppStatusAnswer(IPP_STATUS_OK);
  ippAddSeparator(answer.ipp.get());
  ippAddInteger(answer.ipp.get(), IPP_TAG_EVENT_NOTIFICATION, IPP_TAG_INTEGER, "notify-sequence-number", sequence);
  ippAddString(answer.ipp.get(), IPP_TAG_EVENT_NOTIFICATION, IPP_TAG_KEYWORD, "notify-subscribed-event", nullptr,
               "job-state-changed");
  ippAddInteger(answer.ipp.get(), IPP_TAG_EVENT_NOTIFICATION, IPP_TAG_INTEGER, "notify-job-id", kJob.id);
  ippAddString(answer.ipp.get(), IPP_TAG_EVENT_NOTIFICATION, IPP_TAG_NAME, "printer-name", nullptr, "Scripted");
  return answer;
}

struct HostileRow {
  const char* row;
  int operation;
  std::function<Answer(const Request&, const ScriptedQueue&)> answer;
};

// Hostile servers: one request hangs, fails or floods; Get-Jobs still answers. The list is never emptied,
// the watch falls back to the cheap poll, and the server never gets more requests than that poll's rate
// (one request a second, and one whole fetch when the signals move) beyond a few at the start. One test a
// row, so that the rows' seconds on a real clock run side by side.
class HostileRequest : public ::testing::TestWithParam<HostileRow> {};

TEST_P(HostileRequest, NeverEmptiesTheListNorFloodsTheServer) {
  cupslayer::WatchSpans spans;
  spans.smallRequestLimit = 500ms;  // a hung request gives up sooner than in the program
  cupslayer::testing::ScopedWatchSpans shortened(spans);
  const ScriptedQueue queue{"Scripted", {kJob}};
  const HostileRow& row = GetParam();
  ScriptedIppServer server([&](const Request& request) {
    return request.operation == row.operation ? row.answer(request, queue) : queue.AnswerFor(request);
  });
  ServerSelection selection(server.Socket());
  const auto start = std::chrono::steady_clock::now();
  bool listed = false;
  int emptied = 0;
  const auto windowStart = start + 2s;
  const auto end = windowStart + 4s;
  while (std::chrono::steady_clock::now() < end) {
    const std::optional<std::vector<CopiedJob>> jobs = ListJobs("Scripted");
    if (jobs && jobs->size() == 1) {
      listed = true;
    } else if (listed) {
      ++emptied;
    }
    std::this_thread::sleep_for(100ms);
  }
  EXPECT_TRUE(listed) << "the queue is listed while Get-Jobs answers";
  EXPECT_EQ(emptied, 0) << "no listing after the first lost the job";
  std::size_t inWindow = 0, wholeInWindow = 0;
  for (const RecordedRequest& request : server.Requests()) {
    if (request.at < windowStart) continue;
    ++inWindow;
    if (request.operation == IPP_OP_GET_JOBS) ++wholeInWindow;
  }
  EXPECT_LE(wholeInWindow, 5u) << "at most one whole fetch a second";
  EXPECT_LE(inWindow, 10u) << "no more than the cheap poll's two requests a second";
}

INSTANTIATE_TEST_SUITE_P(
    QueueWatchScripted, HostileRequest,
    ::testing::Values(HostileRow{"SubscriptionHangs", IPP_OP_CREATE_PRINTER_SUBSCRIPTIONS,
                                 [](const Request& r, const ScriptedQueue& q) { return Hanging(q.AnswerFor(r)); }},
                      HostileRow{"LookupHangs", IPP_OP_GET_PRINTER_ATTRIBUTES,
                                 [](const Request& r, const ScriptedQueue& q) { return Hanging(q.AnswerFor(r)); }},
                      HostileRow{"EventsCutOff", IPP_OP_GET_NOTIFICATIONS,
                                 [](const Request& r, const ScriptedQueue& q) {
                                   Answer answer = Hanging(q.AnswerFor(r));
                                   answer.closeAfter = true;
                                   return answer;
                                 }},
                      HostileRow{"Http500OnEvents", IPP_OP_GET_NOTIFICATIONS,
                                 [](const Request&, const ScriptedQueue&) { return HttpStatus(500); }},
                      HostileRow{"Http400OnTheSubscription", IPP_OP_CREATE_PRINTER_SUBSCRIPTIONS,
                                 [](const Request&, const ScriptedQueue&) { return HttpStatus(400); }},
                      HostileRow{"Http500OnTheLookup", IPP_OP_GET_PRINTER_ATTRIBUTES,
                                 [](const Request&, const ScriptedQueue&) { return HttpStatus(500); }},
                      HostileRow{"AnEventNumbered2147483647", IPP_OP_GET_NOTIFICATIONS,
                                 [](const Request&, const ScriptedQueue&) { return EventNumbered(2147483647); }},
                      HostileRow{"EventsEchoingTheNumberAskedFor", IPP_OP_GET_NOTIFICATIONS,
                                 [](const Request& r, const ScriptedQueue&) {
                                   return EventNumbered(r.Integer("notify-sequence-numbers").value_or(1));
                                 }}),
    [](const ::testing::TestParamInfo<HostileRow>& row) { return std::string(row.param.row); });

// A server that cuts every third answer off (the connection closed halfway through it) after the queue was
// listed: the list keeps its last good answer through every cut, as through a
// refusal, and never shows the queue empty.
TEST(QueueWatchScripted, AServerThatCutsEveryThirdAnswerNeverEmptiesTheList) {
  cupslayer::testing::ScopedWatchSpans spans(FastEvents());
  EventfulQueue queue({JobNumbered(1), JobNumbered(2)});
  std::atomic<int> answers{0};
  std::atomic<bool> cutting{false};
  ScriptedIppServer server([&](const Request& request) {
    Answer answer = queue.AnswerFor(request);
    if (cutting && answers.fetch_add(1) % 3 == 2 && answer.ipp) {  // closed halfway through the IPP part
      const std::string whole = Serialized(answer.ipp.get());
      answer.preparedIpp = std::make_shared<const std::string>(whole.substr(0, whole.size() / 2));
      answer.announcedLength = whole.size();
      answer.closeAfter = true;
    }
    return answer;
  });
  ServerSelection selection(server.Socket());
  ASSERT_TRUE(cupslayer::WaitForQueueAnswer("Scripted", 10s));
  ASSERT_TRUE(ListsUntil([](const auto& listed) { return listed.size() == 2; }));
  cutting = true;
  int emptied = 0;
  for (int id = 3; id <= 6; ++id) {  // events that each ask for a job, and a whole fetch now and then
    queue.Change([id](std::vector<ScriptedJob>& all) { all.push_back(JobNumbered(id)); }, "job-created", id, "Scripted",
                 id == 5 ? 1 : 0);
    const auto until = std::chrono::steady_clock::now() + 1500ms;
    while (std::chrono::steady_clock::now() < until) {
      const std::optional<std::vector<CopiedJob>> jobs = ListJobs("Scripted");
      if (!jobs || jobs->size() < 2) ++emptied;
      std::this_thread::sleep_for(50ms);
    }
  }
  EXPECT_GE(answers.load(), 9) << "answers were cut";
  EXPECT_EQ(emptied, 0) << "a listing failed or lost jobs while answers were cut off";
  EXPECT_TRUE(ListsUntil([](const auto& listed) { return listed.size() == 6; })) << "the jobs still come";
}

// A queue whose jobs change without any event (a retitle, or a server that sends none), with its
// queued-job-count in Get-Printer-Attributes as cupsd gives it.
class SilentQueue {
 public:
  explicit SilentQueue(std::vector<ScriptedJob> jobs) { m_queue.jobs = std::move(jobs); }
  Answer AnswerFor(const Request& request) {
    std::lock_guard<std::mutex> lock(m_mutex);
    Answer answer = m_queue.AnswerFor(request);
    if (request.operation == IPP_OP_GET_PRINTER_ATTRIBUTES && answer.ipp) {
      ippAddInteger(answer.ipp.get(), IPP_TAG_PRINTER, IPP_TAG_INTEGER, "queued-job-count",
                    static_cast<int>(m_queue.jobs.size()));
    }
    return answer;
  }
  void Change(const std::function<void(std::vector<ScriptedJob>&)>& change) {
    std::lock_guard<std::mutex> lock(m_mutex);
    change(m_queue.jobs);
  }
  void End(int id) {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<ScriptedJob>& jobs = m_queue.jobs;
    const auto job = std::find_if(jobs.begin(), jobs.end(), [&](const ScriptedJob& one) { return one.id == id; });
    m_queue.ended.insert(m_queue.ended.begin(), *job);
    jobs.erase(job);
  }

 private:
  std::mutex m_mutex;
  ScriptedQueue m_queue;
};

// The guard looks at the cheap signals first: a job added without an event moves queued-job-count and
// the queue is fetched whole; a retitle moves nothing, and only the rare whole fetch finds it.
TEST(QueueWatchScripted, TheGuardFetchesTheWholeQueueOnlyWhenItsSignalsMoved) {
  cupslayer::WatchSpans spans = FastEvents();
  spans.guardSignalsEvery = 200ms;
  cupslayer::testing::ScopedWatchSpans shortened(spans);
  std::vector<ScriptedJob> jobs;
  for (int id = 1; id <= 50; ++id) jobs.push_back(JobNumbered(id));
  SilentQueue queue(jobs);
  ScriptedIppServer server([&](const Request& request) { return queue.AnswerFor(request); });
  ServerSelection selection(server.Socket());
  ASSERT_TRUE(cupslayer::WaitForQueueAnswer("Scripted", 10s));
  ListFor(1000ms);
  const std::size_t whole = server.CountOf(IPP_OP_GET_JOBS);
  const std::size_t signals = server.CountOf(IPP_OP_GET_PRINTER_ATTRIBUTES);

  queue.Change([](auto& all) { all[3].name = "retitled"; });
  ListFor(1500ms);
  EXPECT_EQ(server.CountOf(IPP_OP_GET_JOBS), whole) << "no signal moved: no whole fetch";
  EXPECT_GE(server.CountOf(IPP_OP_GET_PRINTER_ATTRIBUTES) - signals, 3u) << "the signals were looked at";

  queue.Change([](auto& all) { all.push_back(JobNumbered(51)); });
  EXPECT_TRUE(ListsUntil([](const auto& listed) { return listed.size() == 51; }));
  EXPECT_EQ(server.CountOf(IPP_OP_GET_JOBS), whole + 1);
  const std::optional<std::vector<CopiedJob>> listed = ListJobs("Scripted");
  ASSERT_TRUE(listed);
  EXPECT_EQ((*listed)[3].document, std::string("retitled")) << "the whole answer brought the retitle too";
}

// Without subscriptions the signals are polled; the whole queue is fetched when they move, once.
TEST(QueueWatchScripted, WithoutSubscriptionsAMovedSignalFetchesTheQueueOnce) {
  SilentQueue queue({JobNumbered(1)});
  ScriptedIppServer server([&](const Request& request) {
    if (request.operation == IPP_OP_CREATE_PRINTER_SUBSCRIPTIONS) {
      return IppStatusAnswer(IPP_STATUS_ERROR_TOO_MANY_SUBSCRIPTIONS);
    }
    return queue.AnswerFor(request);
  });
  ServerSelection selection(server.Socket());
  ASSERT_TRUE(cupslayer::WaitForQueueAnswer("Scripted", 10s));
  const std::size_t whole = server.CountOf(IPP_OP_GET_JOBS);
  queue.Change([](auto& all) { all.push_back(JobNumbered(2)); });
  EXPECT_TRUE(ListsUntil([](const auto& listed) { return listed.size() == 2; }));
  ListFor(2000ms);
  EXPECT_EQ(server.CountOf(IPP_OP_GET_JOBS), whole + 1);
  EXPECT_EQ(server.CountOf(IPP_OP_CREATE_PRINTER_SUBSCRIPTIONS), 1u) << "a refusal is not asked again at once";
}

// Without events, a long queue whose signals say only that jobs were added is asked for the jobs above the
// highest one kept (first-job-id), and one whose count fell for the jobs that ended last, not fetched
// whole; any other change, or jobs that do not explain the count, is fetched whole once.
TEST(QueueWatchScripted, WithoutSubscriptionsAddedAndEndedJobsAloneAreAskedForAndAnyOtherChangeFetchesWhole) {
  cupslayer::WatchSpans spans;
  spans.wholeSpreadCostFactor = 1;  // the spread's wait (WatchSpansTest) kept within a slow build's bound
  cupslayer::testing::ScopedWatchSpans shortened(spans);
  std::vector<ScriptedJob> jobs;
  for (int id = 1; id <= 200; ++id) jobs.push_back(JobNumbered(id));
  SilentQueue queue(jobs);
  std::mutex mutex;
  std::vector<std::string> asked;  // each Get-Jobs but the parts after a whole one's first
  ScriptedIppServer server([&](const Request& request) {
    if (request.operation == IPP_OP_CREATE_PRINTER_SUBSCRIPTIONS) {
      return IppStatusAnswer(IPP_STATUS_ERROR_TOO_MANY_SUBSCRIPTIONS);
    }
    if (request.operation == IPP_OP_GET_JOBS) {
      const std::optional<int> first = request.Integer("first-job-id");
      std::lock_guard<std::mutex> lock(mutex);
      if (request.Text("which-jobs") == std::string("completed")) {
        asked.push_back("ended");
      } else if (!request.Integer("limit")) {
        asked.push_back("from " + std::to_string(first.value_or(0)));
      } else if (!first) {
        asked.push_back("whole");
      }
    }
    return queue.AnswerFor(request);
  });
  ServerSelection selection(server.Socket());
  ASSERT_TRUE(cupslayer::WaitForQueueAnswer("Scripted", 10s));
  ASSERT_TRUE(ListsUntil([](const auto& listed) { return listed.size() == 200; }));

  const auto without = [](int id) {
    return [id](std::vector<ScriptedJob>& all) {
      all.erase(std::remove_if(all.begin(), all.end(), [&](const ScriptedJob& job) { return job.id == id; }),
                all.end());
    };
  };
  struct Row {
    const char* what;
    std::function<void()> change;
    std::function<bool(const std::vector<CopiedJob>&)> shows;
    std::vector<std::string> expected;
  };
  const Row rows[] = {
      {"a job added",
       [&] { queue.Change([](auto& all) { all.push_back(JobNumbered(300)); }); },
       [](const auto& listed) { return listed.size() == 201 && HasJob(listed, 300); },
       {"from 201"}},
      {"a job cancelled",
       [&] { queue.End(5); },
       [](const auto& listed) { return listed.size() == 200 && !HasJob(listed, 5); },
       {"ended"}},
      {"a job moved to another queue",
       [&] { queue.Change(without(7)); },
       [](const auto& listed) { return listed.size() == 199 && !HasJob(listed, 7); },
       {"ended", "whole"}},
      {"two added while one went (the count grew by one)",
       [&] {
         queue.Change([&](auto& all) {
           without(6)(all);
           all.push_back(JobNumbered(301));
           all.push_back(JobNumbered(302));
         });
       },
       [](const auto& listed) {
         return listed.size() == 200 && HasJob(listed, 301) && HasJob(listed, 302) && !HasJob(listed, 6);
       },
       {"from 301", "whole"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    {
      std::lock_guard<std::mutex> lock(mutex);
      asked.clear();
    }
    row.change();
    EXPECT_TRUE(ListsUntil(row.shows));
    ListFor(1500ms);  // a request the change should not have caused would be counted
    std::lock_guard<std::mutex> lock(mutex);
    EXPECT_EQ(asked, row.expected);
  }
}

// A refused or busy Get-Jobs keeps the last answer a while (30 s in the program, 1 s here), then the listing
// fails with the refusal's error (a server busy for longer than the connection asks again: ERROR_BUSY)
// instead of showing an answer that may be long out of date; once the server answers again, so does the
// listing.
TEST(QueueWatchScripted, ARefusedQueueDoesNotKeepItsLastAnswerForEver) {
  cupslayer::WatchSpans spans = FastEvents();
  spans.staleAnswerLimit = 1000ms;
  cupslayer::testing::ScopedWatchSpans shortened(spans);
  struct Row {
    const char* what;
    ipp_status_t status;
    DWORD error;
  };
  const Row rows[] = {
      {"forbidden", IPP_STATUS_ERROR_FORBIDDEN, ERROR_ACCESS_DENIED},
      {"busy", IPP_STATUS_ERROR_BUSY, ERROR_BUSY},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    EventfulQueue queue({JobNumbered(1)});
    std::atomic<bool> refusing{false};
    ScriptedIppServer server([&](const Request& request) {
      if (request.operation == IPP_OP_GET_JOBS && refusing) return IppStatusAnswer(row.status);
      return queue.AnswerFor(request);
    });
    ServerSelection selection(server.Socket());
    ASSERT_TRUE(cupslayer::WaitForQueueAnswer("Scripted", 10s));

    refusing = true;
    queue.Change([](auto&) {}, "job-created", 0, "Scripted");  // an event without a job: a whole fetch
    std::this_thread::sleep_for(300ms);
    const std::optional<std::vector<CopiedJob>> kept = ListJobs("Scripted");
    ASSERT_TRUE(kept) << "a refusal keeps the last answer for a while";
    EXPECT_EQ(kept->size(), 1u);
    std::this_thread::sleep_for(1200ms);
    EXPECT_FALSE(ListJobs("Scripted"));
    EXPECT_EQ(GetLastError(), row.error);

    refusing = false;
    EXPECT_TRUE(ListsUntil([](const auto& listed) { return listed.size() == 1; }));
    cupslayer::QueueWatches::Instance().Watch(cupslayer::CurrentServerAddress(), "Scripted")->Stop();
  }
}

}  // namespace
