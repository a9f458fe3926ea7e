// The layer stays usable when the server is away or hung: every call gives up within a second, later calls
// give up at once during the back-off, the first listing after the back-off works again, and open /
// enumerate / close cycles leave no descriptors behind.
#include "CommandOutput.h"
#include "LayerCalls.h"
#include "PrivateServer.h"
#include "RecordingList.h"
#include "ServerBackoff.h"
#include "SpoolerApi.h"
#include "mod_tolvernproj.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

// The layer gives up after 0.9 s (the benchmarks report the figure). These bounds only prove that a call
// gives up rather than hang on libcups' own waits, with room for a loaded, sanitized test machine.
constexpr double kGivesUpBound = 3.0;
constexpr double kBackoffAnswerBound = 0.5;

double SecondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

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

// Polls until the layer lists printers again, at most a little longer than the longest back-off.
bool ListsAgainAfterBackoff() {
  const auto until = Clock::now() + cupslayer::ServerBackoff::kLongestWait + std::chrono::seconds(2);
  while (Clock::now() < until) {
    if (ListsPrinters()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return false;
}

TEST(Reliability, HungServerEveryListingGivesUpInsteadOfHanging) {
  HungServer hung;
  ServerSelection selection(hung.Socket());

  auto start = Clock::now();
  RecordingList printers;
  mod_tolvernproj::GetPrinters(printers, kTruthFalse);  // both of the module's attempts
  EXPECT_LT(SecondsSince(start), kGivesUpBound);
  EXPECT_TRUE(printers.items.empty());
  EXPECT_EQ(GetLastError(), RPC_S_SERVER_UNAVAILABLE);

  // During the back-off the next listing does not wait at all.
  start = Clock::now();
  RecordingList jobs;
  mod_tolvernproj::GetJobs(L"Office_Laser", jobs);
  EXPECT_LT(SecondsSince(start), kBackoffAnswerBound);
  EXPECT_TRUE(jobs.items.empty());

  // After it, the listing tries the server again, and again gives up in time.
  std::this_thread::sleep_for(cupslayer::ServerBackoff::kLongestWait);
  start = Clock::now();
  mod_tolvernproj::GetJobs(L"Office_Laser", jobs);
  EXPECT_LT(SecondsSince(start), kGivesUpBound);
}

TEST(Reliability, HungServerAfterOpenReadGivesUpInsteadOfHanging) {
  std::string name = "Office_Laser";
  HANDLE handle = nullptr;
  ASSERT_TRUE(OpenPrinterA(&name[0], &handle, nullptr));  // on the shared server
  {
    // The open handle keeps its connection to the working server; a hung server only matters for new ones.
    HungServer hung;
    ServerSelection selection(hung.Socket());
    HANDLE another = nullptr;
    const auto start = Clock::now();
    EXPECT_FALSE(OpenPrinterA(&name[0], &another, nullptr));
    EXPECT_LT(SecondsSince(start), kGivesUpBound);
  }
  DWORD needed = 0, returned = 0;
  EnumJobsA(handle, 0, 0xFFFFFFFF, 1, nullptr, 0, &needed, &returned);
  EXPECT_TRUE(ClosePrinter(handle));
}

TEST(Reliability, StoppedServerFailsAtOnceAndTheFirstListingAfterItsReturnWorks) {
  PrivateServer server;
  ASSERT_TRUE(server.AddPrinter("Returning"));
  const std::string document = ScratchDirectory("d") + "/one.ps";
  WriteFile(document, PostScriptOf(1));
  ASSERT_EQ(server.HoldJob("Returning", document, "before the restart"), 1);
  std::optional<std::vector<CopiedJob>> jobs = ListJobs("Returning");
  ASSERT_TRUE(jobs);
  ASSERT_EQ(jobs->size(), 1u);
  EXPECT_EQ((*jobs)[0].totalPages, 1u);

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
  jobs = ListJobs("Returning");
  ASSERT_TRUE(jobs);
  ASSERT_EQ(jobs->size(), 1u);
  EXPECT_EQ((*jobs)[0].document, std::string("after the restart"));
  EXPECT_EQ((*jobs)[0].totalPages, 2u);
}

TEST(Reliability, OpenEnumerateCloseCyclesLeaveNoDescriptorsOpen) {
  ASSERT_TRUE(ListJobs("Office_Laser"));  // libcups' one-time set-up and the page counts happen here
  const std::size_t before = OpenDescriptors();
  for (int cycle = 0; cycle < 10000; ++cycle) {
    RecordingList list;
    mod_tolvernproj::GetJobs(L"Office_Laser", list);
    ASSERT_EQ(list.jobLines.size(), 4u) << "cycle " << cycle;
  }
  EXPECT_EQ(OpenDescriptors(), before);
}

}  // namespace
