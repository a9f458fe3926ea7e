// A listed queue is kept current by the server's events: every kind of change to a job shows in the next
// listings without the queue being fetched whole on every call, and a queue nobody lists any more is
// forgotten together with its subscription. Against a private server of the test's own.
#include "CommandOutput.h"
#include "LayerCalls.h"
#include "PrivateServer.h"
#include "QueueWatches.h"
#include "WatchTesting.h"

#include <cups/cups.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Generous: each change must show within two seconds; a loaded, sanitized machine gets room to spare.
constexpr auto kChangeShowsBound = 10s;

void WriteFile(const std::string& path, const std::string& text) {
  FILE* file = std::fopen(path.c_str(), "w");
  ASSERT_NE(file, nullptr);
  std::fputs(text.c_str(), file);
  std::fclose(file);
}

std::shared_ptr<cupslayer::QueueWatch> WatchOf(const std::string& printer) {
  return cupslayer::QueueWatches::Instance().Watch(cupslayer::CurrentServerAddress(), printer);
}

// Lists the queue every 100 ms, as the window's ticks would (faster), until the jobs satisfy the check.
bool ListsUntil(const std::string& printer, const std::function<bool(const std::vector<CopiedJob>&)>& check) {
  const auto until = Clock::now() + kChangeShowsBound;
  while (Clock::now() < until) {
    const std::optional<std::vector<CopiedJob>> jobs = ListJobs(printer);
    if (jobs && check(*jobs)) return true;
    std::this_thread::sleep_for(100ms);
  }
  return false;
}

const CopiedJob* JobOf(const std::vector<CopiedJob>& jobs, int id) {
  for (const CopiedJob& job : jobs) {
    if (job.jobId == static_cast<DWORD>(id)) return &job;
  }
  return nullptr;
}

// The server's subscriptions, as root (or the user who made them) sees them.
int ServerSubscriptions() {
  char uri[HTTP_MAX_URI];
  httpAssembleURI(HTTP_URI_CODING_ALL, uri, sizeof(uri), "ipp", nullptr, "localhost", ippPort(), "/");
  ipp_t* request = ippNewRequest(IPP_OP_GET_SUBSCRIPTIONS);
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri);
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, cupsUser());
  ipp_t* answer = cupsDoRequest(CUPS_HTTP_DEFAULT, request, "/");
  int count = 0;
  for (ipp_attribute_t* a = ippFirstAttribute(answer); a != nullptr; a = ippNextAttribute(answer)) {
    if (ippGetName(a) != nullptr && std::string(ippGetName(a)) == "notify-subscription-id") ++count;
  }
  ippDelete(answer);
  return count;
}

// Set-Job-Attributes with a new job-name, as a client that retitles a queued job sends it.
bool Retitle(int jobId, const std::string& title) {
  char uri[HTTP_MAX_URI];
  httpAssembleURIf(HTTP_URI_CODING_ALL, uri, sizeof(uri), "ipp", nullptr, "localhost", ippPort(), "/jobs/%d", jobId);
  ipp_t* request = ippNewRequest(IPP_OP_SET_JOB_ATTRIBUTES);
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "job-uri", nullptr, uri);
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, cupsUser());
  ippAddString(request, IPP_TAG_JOB, IPP_TAG_NAME, "job-name", nullptr, title.c_str());
  ippDelete(cupsDoRequest(CUPS_HTTP_DEFAULT, request, "/jobs/"));
  return cupsLastError() <= IPP_STATUS_OK_EVENTS_COMPLETE;
}

std::string PostScriptOf(int pages) {
  std::string text = "%!PS-Adobe-3.0\n%%Pages: " + std::to_string(pages) + "\n%%EndComments\n";
  for (int i = 1; i <= pages; ++i) text += "%%Page: " + std::to_string(i) + " " + std::to_string(i) + "\nshowpage\n";
  return text + "%%EOF\n";
}

// Events asked for ten times a second and a guard every two seconds or so, so that a change the server
// sends no event for (a retitle) shows within the test's bound.
cupslayer::WatchSpans ShortPolls() {
  cupslayer::WatchSpans spans;
  spans.eventPollDefault = spans.eventPollShortest = spans.eventPollLongest = 100ms;
  spans.shortestGuard = 1500ms;
  spans.longestGuard = 2500ms;
  return spans;
}

class QueueWatchTest : public ::testing::Test {
 protected:
  QueueWatchTest() : m_spans(ShortPolls()) {}

  void SetUp() override {
    ASSERT_TRUE(m_server.AddPrinter("Watched"));
    ASSERT_TRUE(m_server.AddPrinter("Elsewhere"));
    // Stopped queues keep a released job pending instead of printing it away at once.
    ASSERT_EQ(RunCommand({"cupsdisable", "Watched", "Elsewhere"}).exitCode, 0);
    m_document = ScratchDirectory("w") + "/two.ps";
    WriteFile(m_document, PostScriptOf(2));
  }

  int Hold(const std::string& title) { return m_server.HoldJob("Watched", m_document, title); }

  cupslayer::testing::ScopedWatchSpans m_spans;
  PrivateServer m_server;
  std::string m_document;
};

TEST_F(QueueWatchTest, EveryKindOfChangeShowsInTheListingsFromTheServersEvents) {
  const int first = Hold("first");
  ASSERT_GT(first, 0);
  ASSERT_TRUE(ListsUntil("Watched", [&](const auto& jobs) { return jobs.size() == 1; }));
  ASSERT_TRUE(WatchOf("Watched")->IsSubscribed()) << "the stock server offers subscriptions";

  struct Change {
    const char* what;
    std::function<void()> make;
    std::function<bool(const std::vector<CopiedJob>&)> shows;
  };
  int second = 0;
  const Change changes[] = {
      {"a new job", [&] { second = Hold("second"); },
       [&](const auto& jobs) { return jobs.size() == 2 && JobOf(jobs, second) != nullptr; }},
      {"a new title", [&] { EXPECT_TRUE(Retitle(second, "renamed")); },
       [&](const auto& jobs) {
         return JobOf(jobs, second) && JobOf(jobs, second)->document == std::string("renamed");
       }},
      {"released",
       [&] {
         RunCommand({"lp", "-i", std::to_string(first), "-H", "resume"});
       },
       [&](const auto& jobs) { return JobOf(jobs, first) && JobOf(jobs, first)->status != JOB_STATUS_PAUSED; }},
      {"held again",
       [&] {
         RunCommand({"lp", "-i", std::to_string(first), "-H", "hold"});
       },
       [&](const auto& jobs) { return JobOf(jobs, first) && JobOf(jobs, first)->status == JOB_STATUS_PAUSED; }},
      {"moved away",
       [&] {
         RunCommand({"lpmove", std::to_string(second), "Elsewhere"});
       },
       [&](const auto& jobs) { return jobs.size() == 1 && JobOf(jobs, second) == nullptr; }},
      {"cancelled",
       [&] {
         RunCommand({"cancel", std::to_string(first)});
       },
       [&](const auto& jobs) { return jobs.empty(); }},
  };
  for (const Change& change : changes) {
    SCOPED_TRACE(change.what);
    change.make();
    EXPECT_TRUE(ListsUntil("Watched", change.shows));
  }
  // The job moved in shows at its new queue too.
  EXPECT_TRUE(ListsUntil("Elsewhere", [&](const auto& jobs) { return JobOf(jobs, second) != nullptr; }));
}

// Twenty listings in two seconds: the old way fetched the whole queue for each; a watched queue is fetched
// again only for its occasional check for changes the server sends no event for (every 1.5 s at least).
TEST_F(QueueWatchTest, AnUnchangedQueueIsNotFetchedForEveryListing) {
  ASSERT_GT(Hold("still"), 0);
  ASSERT_TRUE(ListsUntil("Watched", [&](const auto& jobs) { return jobs.size() == 1; }));
  const std::shared_ptr<cupslayer::QueueWatch> watch = WatchOf("Watched");
  ASSERT_TRUE(watch->IsSubscribed());
  const std::size_t fetched = watch->FullAnswers();
  for (int i = 0; i < 20; ++i) {
    ASSERT_TRUE(ListJobs("Watched"));
    std::this_thread::sleep_for(100ms);
  }
  EXPECT_LE(watch->FullAnswers() - fetched, 2u);
}

// A queue nobody lists is forgotten after a span (10 s in the program, shortened here), subscription and all.
TEST_F(QueueWatchTest, AQueueNobodyListsIsForgottenWithItsSubscription) {
  cupslayer::WatchSpans spans = ShortPolls();
  spans.forgetAfter = 1s;
  cupslayer::testing::ScopedWatchSpans shortened(spans);
  ASSERT_TRUE(ListsUntil("Watched", [&](const auto&) { return WatchOf("Watched")->IsSubscribed(); }));
  // Held here so that the watch listed again below cannot be this one at the same address.
  const std::shared_ptr<cupslayer::QueueWatch> first = WatchOf("Watched");
  EXPECT_EQ(ServerSubscriptions(), 1);

  const auto until = Clock::now() + kChangeShowsBound;
  while (!first->Finished() && Clock::now() < until) std::this_thread::sleep_for(50ms);
  EXPECT_TRUE(first->Ended());
  EXPECT_EQ(ServerSubscriptions(), 0);
  // Listed again, it is watched afresh.
  EXPECT_TRUE(ListsUntil("Watched", [&](const auto& jobs) { return jobs.empty(); }));
  EXPECT_NE(WatchOf("Watched").get(), first.get());
}

// A new job and a cancel on a watched queue cost the server one Get-Job-Attributes each, not a Get-Jobs.
TEST_F(QueueWatchTest, AChangeCostsTheServerOneJobNotTheWholeQueue) {
  cupslayer::WatchSpans spans = ShortPolls();
  spans.shortestGuard = spans.longestGuard = 600s;  // no guard during the test
  spans.guardSignalsEvery = 600s;
  cupslayer::testing::ScopedWatchSpans shortened(spans);
  ASSERT_GT(Hold("first"), 0);
  ASSERT_TRUE(ListsUntil("Watched", [&](const auto& jobs) { return jobs.size() == 1; }));
  const std::shared_ptr<cupslayer::QueueWatch> watch = WatchOf("Watched");
  ASSERT_TRUE(watch->IsSubscribed());
  const std::size_t wholeBefore = watch->FullAnswers();
  const std::size_t jobsBefore = watch->JobAnswers();

  const int added = Hold("added");
  ASSERT_GT(added, 0);
  EXPECT_TRUE(ListsUntil("Watched", [&](const auto& jobs) { return JobOf(jobs, added) != nullptr; }));
  RunCommand({"cancel", std::to_string(added)});
  EXPECT_TRUE(ListsUntil("Watched", [&](const auto& jobs) { return jobs.size() == 1; }));
  EXPECT_EQ(watch->FullAnswers(), wholeBefore);
  EXPECT_GE(watch->JobAnswers() - jobsBefore, 2u);
}

// After the server restarts (installed afresh, other jobs), the list is right soon after it answers again:
// the watch tries to reach it about once a second and fetches the whole queue once it does.
TEST_F(QueueWatchTest, AfterARestartTheListShowsTheServersJobsAgain) {
  ASSERT_GT(Hold("before"), 0);
  ASSERT_GT(Hold("before too"), 0);
  ASSERT_TRUE(ListsUntil("Watched", [&](const auto& jobs) { return jobs.size() == 2; }));

  ASSERT_TRUE(m_server.Stop());
  m_server.ForgetEverything();
  ASSERT_TRUE(m_server.Start());
  ASSERT_TRUE(m_server.AddPrinter("Watched"));
  ASSERT_EQ(RunCommand({"cupsdisable", "Watched"}).exitCode, 0);
  const int after = Hold("after");
  ASSERT_EQ(after, 1);
  const auto answering = Clock::now();
  EXPECT_TRUE(ListsUntil(
      "Watched", [&](const auto& jobs) { return jobs.size() == 1 && jobs[0].document == std::string("after"); }));
  RecordProperty(
      "shown_after_ms",
      static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - answering).count()));
}

TEST_F(QueueWatchTest, TheProgramsEndCancelsWhatItSubscribed) {
  const CommandResult listed = RunCommand({PQV_LIST_AND_EXIT, "Watched"});
  ASSERT_EQ(listed.exitCode, 0) << listed.output;
  ASSERT_EQ(listed.output, "subscribed\n");
  EXPECT_EQ(ServerSubscriptions(), 0);
}

}  // namespace
