// The handle contract: a handle answers from a live watch however long it is held, an open never gets a
// watch that is ending, and two threads may list one handle at once. Against the tests' scripted server,
// with the watch's spans shortened (a queue forgotten after 1 s, not 10 s).
#include "CupsLayerTesting.h"
#include "LayerCalls.h"
#include "PrivateServer.h"
#include "QueueWatches.h"
#include "ScriptedIppServer.h"
#include "WatchTesting.h"

#include <cups/cups.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using namespace scriptedipp;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

ScriptedJob JobNumbered(int id) {
  ScriptedJob job;
  job.id = id;
  job.impressions = 1;  // counted by the server: no documents are fetched
  return job;
}

// The queue's jobs, changed by the test while the server answers from them.
class SharedQueue {
 public:
  Answer AnswerFor(const Request& request) {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_queue.AnswerFor(request);
  }
  void Add(int id) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_queue.jobs.push_back(JobNumbered(id));
  }

 private:
  std::mutex m_mutex;
  ScriptedQueue m_queue{"Scripted", {JobNumbered(1)}};
};

cupslayer::WatchSpans ForgetSoon() {
  cupslayer::WatchSpans spans;
  spans.forgetAfter = 1s;
  spans.eventPollDefault = spans.eventPollShortest = spans.eventPollLongest = 100ms;
  return spans;
}

// Sizes and reads the handle's jobs as GetJobs does; std::nullopt when a call fails.
std::optional<std::size_t> JobsOnHandle(HANDLE handle) {
  DWORD needed = 0, returned = 0, none = 0;
  EnumJobsA(handle, 0, 0xFFFFFFFF, 1, reinterpret_cast<LPBYTE>(&none), 0, &needed, &returned);
  std::vector<std::uint32_t> words((needed + 3) / 4 + 1);
  if (!EnumJobsA(handle, 0, 0xFFFFFFFF, 1, reinterpret_cast<LPBYTE>(words.data()), needed, &needed, &returned)) {
    return std::nullopt;
  }
  return returned;
}

HANDLE Open(const std::string& printer) {
  HANDLE handle = nullptr;
  std::string name = printer;
  return OpenPrinterA(&name[0], &handle, nullptr) ? handle : nullptr;
}

bool WaitFor(const std::function<bool()>& condition, std::chrono::milliseconds limit = 5000ms) {
  const auto until = Clock::now() + limit;
  while (!condition()) {
    if (Clock::now() >= until) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

// The program's spans are 10 s to forget a queue; held 15 s with a job added after 12 s is, in these
// spans, held 1.5 s with a job added after 1.2 s: after the watch ended.
TEST(PrinterHandle, AHandleHeldPastItsWatchsEndSeesAJobAddedAfterIt) {
  cupslayer::testing::ScopedWatchSpans spans(ForgetSoon());
  SharedQueue queue;
  ScriptedIppServer server([&](const Request& request) { return queue.AnswerFor(request); });
  ServerSelection selection(server.Socket());
  HANDLE handle = Open("Scripted");
  ASSERT_NE(handle, nullptr);
  ASSERT_TRUE(WaitFor([&] { return JobsOnHandle(handle) == std::optional<std::size_t>(1); }));

  // Not listed for longer than the span: the watch ends and cancels its subscription.
  ASSERT_TRUE(WaitFor([&] { return server.CountOf(IPP_OP_CANCEL_SUBSCRIPTION) == 1; }));
  queue.Add(2);
  // The first listing after it starts a live watch (waiting up to 0.9 s for its answer, which a loaded
  // machine may take longer for): the handle never stays on the ended watch's last answer.
  EXPECT_TRUE(WaitFor([&] { return JobsOnHandle(handle) == std::optional<std::size_t>(2); }));
  EXPECT_EQ(server.CountOf(IPP_OP_CREATE_PRINTER_SUBSCRIPTIONS), 2u) << "a live watch again";
  EXPECT_TRUE(ClosePrinter(handle));
}

// The watch's teardown (cancelling its subscription) is slow here; an open during it gets a new watch,
// whose answers are current, not the dying one's.
TEST(PrinterHandle, AnOpenDuringAWatchsTeardownGetsALiveWatch) {
  cupslayer::testing::ScopedWatchSpans spans(ForgetSoon());
  SharedQueue queue;
  std::atomic<bool> cancelling{false};
  ScriptedIppServer server([&](const Request& request) {
    Answer answer = queue.AnswerFor(request);
    if (request.operation == IPP_OP_CANCEL_SUBSCRIPTION) {
      cancelling = true;
      answer.pauseBeforeHeaders = 400ms;
    }
    return answer;
  });
  ServerSelection selection(server.Socket());
  ASSERT_TRUE(ListJobs("Scripted"));
  ASSERT_TRUE(WaitFor([&] { return cancelling.load(); }));

  queue.Add(2);
  const std::optional<std::vector<CopiedJob>> jobs = ListJobs("Scripted");
  ASSERT_TRUE(jobs);
  // A first listing waits 50 ms, so the new watch's answer may come a tick later, as the window's would.
  EXPECT_TRUE(WaitFor([&] {
    const std::optional<std::vector<CopiedJob>> now = ListJobs("Scripted");
    return now && now->size() == 2;
  }));
  EXPECT_EQ(server.CountOf(IPP_OP_CREATE_PRINTER_SUBSCRIPTIONS), 2u);
}

// Two threads list one handle at once: each gets the whole queue every time (the kept listing of one
// thread's size step never answers the other's read wrongly), and ThreadSanitizer sees no race.
TEST(PrinterHandle, TwoThreadsListOneHandle) {
  SharedQueue queue;
  for (int id = 2; id <= 30; ++id) queue.Add(id);
  ScriptedIppServer server([&](const Request& request) { return queue.AnswerFor(request); });
  ServerSelection selection(server.Socket());
  ASSERT_TRUE(cupslayer::WaitForQueueAnswer("Scripted", 10s));
  HANDLE handle = Open("Scripted");
  ASSERT_NE(handle, nullptr);

  std::atomic<int> wrong{0};
  const auto list = [&] {
    for (int i = 0; i < 300; ++i) {
      if (JobsOnHandle(handle) != std::optional<std::size_t>(30)) ++wrong;
    }
  };
  std::thread first(list), second(list);
  first.join();
  second.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_TRUE(ClosePrinter(handle));
}

}  // namespace
