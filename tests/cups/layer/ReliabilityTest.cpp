// The layer stays usable when the server is away or hung: no call waits longer than its bound, calls give
// up at once during the back-off after the server was lost, the listings recover once it is back, and
// open / enumerate / close cycles leave no descriptors behind.
#include "CommandOutput.h"
#include "CupsLayerTesting.h"
#include "LayerCalls.h"
#include "PageCountWorker.h"
#include "PrivateServer.h"
#include "RecordingList.h"
#include "ServerBackoff.h"
#include "SpoolerApi.h"
#include "mod_tolvernproj.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// The layer gives up after 0.9 s (the benchmarks report the figure). These bounds only prove that a call
// gives up rather than hang on libcups' own waits, with room for a loaded, sanitized test machine.
constexpr double kGivesUpBound = 3.0;
constexpr double kBackoffAnswerBound = 0.5;

double SecondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

std::size_t OpenDescriptors() {
  std::size_t count = 0;
  for (auto it = std::filesystem::directory_iterator("/proc/self/fd"); it != std::filesystem::directory_iterator();
       ++it) {
    ++count;
  }
  return count;
}

bool ListsPrinters() {
  BYTE buffer[4096];
  DWORD needed = 0, returned = 0;
  return EnumPrintersA(PRINTER_ENUM_LOCAL, nullptr, 1, buffer, sizeof(buffer), &needed, &returned) != FALSE;
}

void WriteFile(const std::string& path, const std::string& text) {
  FILE* file = std::fopen(path.c_str(), "w");
  ASSERT_NE(file, nullptr);
  std::fputs(text.c_str(), file);
  std::fclose(file);
}

std::string PostScriptOf(int pages) {
  std::string text = "%!PS-Adobe-3.0\n%%Pages: " + std::to_string(pages) + "\n%%EndComments\n";
  for (int i = 1; i <= pages; ++i) text += "%%Page: " + std::to_string(i) + " " + std::to_string(i) + "\nshowpage\n";
  return text + "%%EOF\n";
}

// Polls until the queue lists exactly one job, of this title and page count, as it should once the layer
// has followed the server back and counted the job.
bool ListsJobUntil(const std::string& printer, const std::string& title, DWORD pages) {
  const auto until = Clock::now() + cupslayer::ServerBackoff::kLongestWait + std::chrono::seconds(10);
  while (Clock::now() < until) {
    cupslayer::WaitForPageCounts(std::chrono::seconds(1));
    const std::optional<std::vector<CopiedJob>> jobs = ListJobs(printer);
    if (jobs && jobs->size() == 1 && (*jobs)[0].document == title && (*jobs)[0].totalPages == pages) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return false;
}

// Polls until the layer lists printers again, at most a little longer than the longest back-off.
bool ListsAgainAfterBackoff() {
  const auto until = Clock::now() + cupslayer::ServerBackoff::kLongestWait + std::chrono::seconds(2);
  while (Clock::now() < until) {
    if (ListsPrinters()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return false;
}

// A server that never answers is a slow one until the layer's own requests time out: the first listing of
// the printers and of each queue waits its bound once, and the listings after it, while that request is
// still under way, do not wait at all.
TEST(Reliability, HungServerOnlyTheFirstListingWaitsAndNoneHangs) {
  HungServer hung;
  ServerSelection selection(hung.Socket());

  auto start = Clock::now();
  RecordingList printers;
  mod_tolvernproj::GetPrinters(printers, kTruthFalse);  // both of the module's attempts
  EXPECT_LT(SecondsSince(start), kGivesUpBound);
  EXPECT_TRUE(printers.items.empty());
  EXPECT_EQ(GetLastError(), RPC_S_SERVER_UNAVAILABLE);

  start = Clock::now();
  mod_tolvernproj::GetPrinters(printers, kTruthTrue);
  EXPECT_LT(SecondsSince(start), kBackoffAnswerBound);
  EXPECT_TRUE(printers.items.empty());

  start = Clock::now();
  RecordingList jobs;
  mod_tolvernproj::GetJobs(L"Office_Laser", jobs);
  EXPECT_LT(SecondsSince(start), kGivesUpBound);
  EXPECT_TRUE(jobs.items.empty());

  start = Clock::now();
  mod_tolvernproj::GetJobs(L"Office_Laser", jobs);
  EXPECT_LT(SecondsSince(start), kBackoffAnswerBound);
  EXPECT_TRUE(jobs.items.empty());
}

// The jobs a size step and a read on the handle list, as GetJobs asks; std::nullopt when the read fails.
std::optional<DWORD> JobsListedOn(HANDLE handle) {
  DWORD needed = 0, returned = 0;
  EnumJobsA(handle, 0, 0xFFFFFFFF, 1, nullptr, 0, &needed, &returned);
  std::vector<std::uint32_t> words(needed / 4 + 1);
  if (!EnumJobsA(handle, 0, 0xFFFFFFFF, 1, reinterpret_cast<LPBYTE>(words.data()), needed, &needed, &returned)) {
    return std::nullopt;
  }
  return returned;
}

TEST(Reliability, HungServerAfterOpenReadGivesUpInsteadOfHanging) {
  std::string name = "Office_Laser";
  HANDLE handle = nullptr;
  ASSERT_TRUE(OpenPrinterA(&name[0], &handle, nullptr));  // on the shared server
  // The queue as the handle lists it once its first answer is in.
  std::optional<DWORD> listed;
  for (const auto until = Clock::now() + std::chrono::seconds(10); Clock::now() < until;) {
    listed = JobsListedOn(handle);
    if (listed && *listed > 0) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_TRUE(listed && *listed > 0);
  {
    // The open handle keeps its connection to the working server; a hung server only matters for new ones.
    HungServer hung;
    ServerSelection selection(hung.Socket());
    HANDLE another = nullptr;
    auto start = Clock::now();
    EXPECT_FALSE(OpenPrinterA(&name[0], &another, nullptr));
    EXPECT_LT(SecondsSince(start), kGivesUpBound);

    start = Clock::now();
    EXPECT_EQ(JobsListedOn(handle), listed) << "the read answers from the server the printer was opened on";
    EXPECT_LT(SecondsSince(start), kGivesUpBound);
  }
  EXPECT_TRUE(ClosePrinter(handle));
}

TEST(Reliability, StoppedServerFailsAtOnceAndTheFirstListingAfterItsReturnWorks) {
  PrivateServer server;
  ASSERT_TRUE(server.AddPrinter("Returning"));
  const std::string document = ScratchDirectory("d") + "/one.ps";
  WriteFile(document, PostScriptOf(1));
  ASSERT_EQ(server.HoldJob("Returning", document, "before the restart"), 1);
  ASSERT_TRUE(ListsJobUntil("Returning", "before the restart", 1));

  ASSERT_TRUE(server.Stop());
  const auto start = Clock::now();
  EXPECT_FALSE(ListsPrinters());
  EXPECT_FALSE(ListJobs("Returning"));
  EXPECT_LT(SecondsSince(start), kGivesUpBound);

  // The server comes back installed afresh: the new job 1 is another job and is counted anew.
  server.ForgetEverything();
  ASSERT_TRUE(server.Start());
  ASSERT_TRUE(server.AddPrinter("Returning"));
  WriteFile(document, PostScriptOf(2));
  ASSERT_EQ(server.HoldJob("Returning", document, "after the restart"), 1);
  ASSERT_TRUE(ListsAgainAfterBackoff());
  EXPECT_TRUE(ListsJobUntil("Returning", "after the restart", 2));
}

TEST(Reliability, OpenEnumerateCloseCyclesLeaveNoDescriptorsOpen) {
  // libcups' one-time set-up, the queue's watch and the page counts happen here.
  ASSERT_TRUE(ListJobs("Office_Laser"));
  ASSERT_TRUE(cupslayer::WaitForPageCounts(std::chrono::seconds(60)));
  RecordingList first;
  mod_tolvernproj::GetJobs(L"Office_Laser", first);
  ASSERT_FALSE(first.jobLines.empty());
  const std::size_t before = OpenDescriptors();
  for (int cycle = 0; cycle < 10000; ++cycle) {
    RecordingList list;
    mod_tolvernproj::GetJobs(L"Office_Laser", list);
    ASSERT_EQ(list.jobLines.size(), first.jobLines.size()) << "cycle " << cycle;
  }
  EXPECT_EQ(OpenDescriptors(), before);
}

}  // namespace
