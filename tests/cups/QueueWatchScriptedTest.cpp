// What a queue's watch does when the server treats its subscription differently from a stock one: a short
// lease is renewed while the queue is listed, a server without subscriptions has its queue fetched at most
// once a second, and a subscription the server lost is made anew. Against the tests' scripted server.
#include "LayerCalls.h"
#include "PrivateServer.h"
#include "QueueWatches.h"
#include "ScriptedIppServer.h"

#include <cups/cups.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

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

  ListFor(4500ms);  // the two-second lease is renewed before half of it is left: at least twice by now
  EXPECT_GE(server.CountOf(IPP_OP_RENEW_SUBSCRIPTION), 2u);
  EXPECT_EQ(server.CountOf(IPP_OP_CREATE_PRINTER_SUBSCRIPTIONS), 1u);
}

TEST(QueueWatchScripted, WithoutSubscriptionsTheQueueIsFetchedAtMostOnceASecond) {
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
  ListFor(3000ms);
  const std::size_t fetched = server.CountOf(IPP_OP_GET_JOBS) - before;
  EXPECT_GE(fetched, 2u) << "the queue is still kept current";
  EXPECT_LE(fetched, 4u);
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

}  // namespace
