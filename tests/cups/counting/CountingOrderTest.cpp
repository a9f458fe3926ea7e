// The order jobs are counted in, against a scripted server: on a machine of one processor (one count at a
// time) a good PDF job listed with five jobs whose PostScript never ends is counted before any of them, so
// they cannot hold its line back.
#include "CupsLayerTesting.h"
#include "LayerCalls.h"
#include "PageCountCache.h"
#include "PrivateServer.h"
#include "SampleDocuments.h"
#include "ScriptedIppServer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>

namespace {

using namespace scriptedipp;
using namespace std::chrono_literals;

ScriptedJob JobOf(int id, std::string format, std::string document) {
  ScriptedJob job;
  job.id = id;
  job.name = "job " + std::to_string(id);
  job.createdAt = 1700000000 + id;
  job.format = std::move(format);
  job.documents = {std::move(document)};
  return job;
}

TEST(CountingOrder, ACheapJobGoesBeforeJobsThatNeverEnd) {
  cupslayer::testing::UseCountWorkers(1);
  ScriptedQueue queue;
  for (int id = 1; id <= 5; ++id) queue.jobs.push_back(JobOf(id, "application/postscript", "%!PS\n{} loop\n"));
  queue.jobs.push_back(JobOf(6, "application/pdf", samples::PdfOf(2)));
  std::mutex mutex;
  ScriptedIppServer server([&](const Request& request) {
    std::lock_guard<std::mutex> lock(mutex);
    return queue.AnswerFor(request);
  });
  ServerSelection selection(server.Socket());
  const cupslayer::ServerAddress address = cupslayer::CurrentServerAddress();

  DWORD goodPages = 0;
  const auto giveUp = std::chrono::steady_clock::now() + 60s;
  while (goodPages == 0 && std::chrono::steady_clock::now() < giveUp) {
    for (const CopiedJob& job : ListJobs("Scripted").value_or(std::vector<CopiedJob>{})) {
      if (job.jobId == 6) goodPages = job.totalPages;
    }
    if (goodPages == 0) std::this_thread::sleep_for(20ms);
  }
  EXPECT_EQ(goodPages, 2u);
  // Had a looping job been counted first, it would have been given up (kept as 0) by now.
  for (int id = 1; id <= 5; ++id) {
    SCOPED_TRACE("looping job " + std::to_string(id));
    EXPECT_EQ(cupslayer::PageCountCache::Instance().Find({address, id, 1700000000 + id}), std::nullopt);
  }
}

}  // namespace
