// The CUPS layer keeps the Windows spooler's contract on calls the window never makes wrong but a caller
// could: levels, flags, handles, buffer sizes; and a read after a size step answers from the size step.
#include "CupsLayerTesting.h"
#include "IppValues.h"
#include "LayerCalls.h"
#include "PageCountCache.h"
#include "PageCountWorker.h"
#include "PrivateServer.h"
#include "SpoolerApi.h"

#include <cups/cups.h>
#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <map>
#include <thread>
#include <vector>

namespace {

// One call that must be refused: the arguments that vary, the last error expected for them, and a
// label that only names the row in a failure message.
struct EnumPrintersCase {
  const char* what;
  DWORD flags;
  DWORD level;
  DWORD error;
};

// Each row breaks a single rule: the level rows carry a flag that is accepted alone, and the flag
// rows carry level 1. The error code can therefore only come from the argument under test. Local
// and remote are each fine alone but refused together.
TEST(SpoolerContract, EnumPrintersRefusesWhatTheWindowsSpoolerRefuses) {
  const EnumPrintersCase cases[] = {
      {"level 2", PRINTER_ENUM_LOCAL, 2, ERROR_INVALID_LEVEL},
      {"level 0", PRINTER_ENUM_REMOTE, 0, ERROR_INVALID_LEVEL},
      {"no flags", 0, 1, ERROR_INVALID_FLAGS},
      {"network", PRINTER_ENUM_NETWORK, 1, ERROR_INVALID_FLAGS},
      {"local and remote", PRINTER_ENUM_LOCAL | PRINTER_ENUM_REMOTE, 1, ERROR_INVALID_FLAGS},
  };
  for (const EnumPrintersCase& c : cases) {
    SCOPED_TRACE(c.what);
    BYTE buffer[256];
    // The count starts at 7 so that the zero checked below proves the failing call wrote it.
    DWORD needed = 0, returned = 7;
    // Several rows expect the same code, so an error left over from the previous row could pass
    // for this one's if it were not cleared.
    SetLastError(0);
    EXPECT_FALSE(EnumPrintersA(c.flags, nullptr, c.level, buffer, sizeof(buffer), &needed, &returned));
    EXPECT_EQ(GetLastError(), c.error);
    EXPECT_EQ(returned, 0u);
  }
}

// Walks the two-call protocol: a buffer of 8 bytes is refused with the size required, and a buffer
// of exactly that size must then succeed.
TEST(SpoolerContract, EnumPrintersTooSmallABufferFailsAndTellsTheSizeThatFits) {
  DWORD needed = 0, returned = 0;
  BYTE small[8];
  ASSERT_FALSE(EnumPrintersA(PRINTER_ENUM_LOCAL, nullptr, 1, small, sizeof(small), &needed, &returned));
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  ASSERT_GT(needed, sizeof(small));
  std::vector<BYTE> fits(needed);
  // The second call writes to needed again, so the first answer is kept to show that both calls
  // report the same size.
  const DWORD told = needed;
  ASSERT_TRUE(EnumPrintersA(PRINTER_ENUM_LOCAL, nullptr, 1, fits.data(), told, &needed, &returned));
  EXPECT_EQ(needed, told);
  EXPECT_GE(returned, 5u);
}

// The accepted names include one in another letter case and one with non-ASCII letters; the
// refused ones include an empty name, a known queue followed by a path, and 300 characters. The
// names are copied into non-const strings because OpenPrinterA takes a mutable pointer.
TEST(SpoolerContract, OpenPrinterSucceedsOnlyForQueuesTheServerKnows) {
  PRINTER_DEFAULTSA defaults{nullptr, nullptr, 0};
  for (std::string known : std::vector<std::string>{"Office_Laser", "office_laser", "Forwarding", "Büro-Drucker_ü"}) {
    HANDLE handle = nullptr;
    EXPECT_TRUE(OpenPrinterA(&known[0], &handle, &defaults)) << known;
    EXPECT_TRUE(ClosePrinter(handle)) << known;
  }
  for (std::string unknown :
       std::vector<std::string>{"No_Such_Printer", "", "Office_Laser/../x", std::string(300, 'x')}) {
    // Starts as a non-null value, so the null check below shows that a failed open clears the
    // caller's handle.
    HANDLE handle = reinterpret_cast<HANDLE>(1);
    EXPECT_FALSE(OpenPrinterA(&unknown[0], &handle, &defaults)) << unknown;
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PRINTER_NAME) << unknown;
    EXPECT_EQ(handle, nullptr);
  }
}

TEST(SpoolerContract, ClosedAndForeignHandlesFailCleanly) {
  std::string name = "Office_Laser";
  HANDLE handle = nullptr;
  ASSERT_TRUE(OpenPrinterA(&name[0], &handle, nullptr));
  ASSERT_TRUE(ClosePrinter(handle));
  int notAHandle = 0;
  // Three kinds of bad handle: one already closed, the address of an unrelated local, and null.
  // For the first, the ClosePrinter below is a second close, which must fail rather than release
  // anything twice.
  for (HANDLE bad : {handle, static_cast<HANDLE>(&notAHandle), static_cast<HANDLE>(nullptr)}) {
    DWORD needed = 5, returned = 5;
    EXPECT_FALSE(EnumJobsA(bad, 0, 0xFFFFFFFF, 1, nullptr, 0, &needed, &returned));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_EQ(returned, 0u);
    EXPECT_FALSE(ClosePrinter(bad));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  }
}

// The handle is valid and the buffer has no room, yet the error must name the level: the level
// takes precedence over the missing space.
TEST(SpoolerContract, EnumJobsLevelOtherThanOneFails) {
  std::string name = "Office_Laser";
  HANDLE handle = nullptr;
  ASSERT_TRUE(OpenPrinterA(&name[0], &handle, nullptr));
  DWORD needed = 0, returned = 0;
  EXPECT_FALSE(EnumJobsA(handle, 0, 0xFFFFFFFF, 2, nullptr, 0, &needed, &returned));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_LEVEL);
  ClosePrinter(handle);
}

// When each active job of the queue was created, by job id, as libcups' own job listing gives it.
std::map<DWORD, std::time_t> CreationTimes(const char* printer) {
  cups_job_t* jobs = nullptr;
  // The 0 asks for every user's jobs, not just the caller's. On failure the count is -1, the loop
  // does not run and the map stays empty, so the caller's lookup of a job fails.
  const int count = cupsGetJobs2(CUPS_HTTP_DEFAULT, &jobs, printer, 0, CUPS_WHICHJOBS_ACTIVE);
  std::map<DWORD, std::time_t> created;
  for (int i = 0; i < count; ++i) created[static_cast<DWORD>(jobs[i].id)] = jobs[i].creation_time;
  cupsFreeJobs(count, jobs);
  return created;
}

// Compares the layer's records with libcups' own listing, matched by job id.
TEST(SpoolerContract, JobRecordsCarrySubmittedTimeInUtcAndPriority) {
  const std::optional<std::vector<CopiedJob>> jobs = ListJobs("Office_Laser");
  ASSERT_TRUE(jobs);
  ASSERT_FALSE(jobs->empty());
  const std::map<DWORD, std::time_t> created = CreationTimes("Office_Laser");
  for (const CopiedJob& job : *jobs) {
    SCOPED_TRACE(job.jobId);
    const auto creation = created.find(job.jobId);
    ASSERT_NE(creation, created.end());
    std::tm utc{};
    ASSERT_NE(gmtime_r(&creation->second, &utc), nullptr);
    // std::tm counts years from 1900 and months from 0, SYSTEMTIME from year 0 and month 1, hence
    // the offsets. Both number weekdays from Sunday as 0, so that field needs none.
    EXPECT_EQ(job.submitted.wYear, utc.tm_year + 1900);
    EXPECT_EQ(job.submitted.wMonth, utc.tm_mon + 1);
    EXPECT_EQ(job.submitted.wDayOfWeek, utc.tm_wday);
    EXPECT_EQ(job.submitted.wDay, utc.tm_mday);
    EXPECT_EQ(job.submitted.wHour, utc.tm_hour);
    EXPECT_EQ(job.submitted.wMinute, utc.tm_min);
    EXPECT_EQ(job.submitted.wSecond, utc.tm_sec);
    EXPECT_EQ(job.submitted.wMilliseconds, 0);
    EXPECT_EQ(job.priority, 50u);  // CUPS' default job-priority
    EXPECT_EQ(job.machineName, std::string("localhost"));
  }
}

TEST(SubmittedTime, IsUtcWithTheDayOfWeek) {
  // 2024-03-05 09:04:07 UTC, a Tuesday.
  const SYSTEMTIME t = cupslayer::SubmittedFromUnixTime(1709629447);
  EXPECT_EQ(t.wYear, 2024);
  EXPECT_EQ(t.wMonth, 3);
  EXPECT_EQ(t.wDay, 5);
  EXPECT_EQ(t.wDayOfWeek, 2);
  EXPECT_EQ(t.wHour, 9);
  EXPECT_EQ(t.wMinute, 4);
  EXPECT_EQ(t.wSecond, 7);
  EXPECT_EQ(t.wMilliseconds, 0);
  // About 634 years before 1970, so around 1336: a time SYSTEMTIME cannot express must give a zero
  // year, not a wrapped date.
  const SYSTEMTIME beyond = cupslayer::SubmittedFromUnixTime(-20000000000LL);  // before 1601
  EXPECT_EQ(beyond.wYear, 0);
}

// The module's size step and read on one handle are one listing: a job added in between is not in the read,
// and the read does not fail for want of room.
TEST(SpoolerContract, ReadAfterSizeStepIsAnsweredFromTheSizeStepsListing) {
  // A server of its own, since the test adds jobs and needs to know exactly which ones the queue
  // holds.
  PrivateServer server;
  ASSERT_TRUE(server.AddPrinter("Growing"));
  const std::string document = ScratchDirectory("d") + "/one.ps";
  FILE* file = std::fopen(document.c_str(), "w");
  std::fputs("%!PS-Adobe-3.0\n%%Pages: 1\n%%Page: 1 1\nshowpage\n%%EOF\n", file);
  std::fclose(file);
  const int first = server.HoldJob("Growing", document, "first");
  ASSERT_GT(first, 0);
  // The layer's watch of the queue has its answer and the job's count before the listing starts.
  ASSERT_TRUE(ListJobs("Growing"));
  // Without this wait the size step could list the job before its count is in, and the check for
  // one page would fail.
  ASSERT_TRUE(cupslayer::WaitForPageCounts(std::chrono::seconds(60)));

  std::string name = "Growing";
  HANDLE handle = nullptr;
  ASSERT_TRUE(OpenPrinterA(&name[0], &handle, nullptr));
  DWORD needed = 0, returned = 0, none = 0;
  EnumJobsA(handle, 0, 0xFFFFFFFF, 1, reinterpret_cast<LPBYTE>(&none), 0, &needed, &returned);
  ASSERT_GT(needed, 0u);
  // The longer title makes a fresh listing larger than needed, so a read that listed again would
  // run out of room or return two jobs.
  ASSERT_GT(server.HoldJob("Growing", document, "second, with a longer title than the first"), first);

  std::vector<BYTE> buffer(needed);
  ASSERT_TRUE(EnumJobsA(handle, 0, 0xFFFFFFFF, 1, buffer.data(), needed, &needed, &returned));
  EXPECT_EQ(returned, 1u);
  JOB_INFO_1A record;
  std::memcpy(&record, buffer.data(), sizeof(record));
  EXPECT_EQ(record.JobId, static_cast<DWORD>(first));
  EXPECT_EQ(record.TotalPages, 1u);

  // The listings after it see both, once the queue's watch has followed the server's event.
  DWORD grown = 0;
  // Each pass is another size step with no room, so it fails by design and only reports a size.
  // The loop ends once that size exceeds the one-job listing's, which shows that the handle does
  // not keep its old listing for good, or after 10 s.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (grown <= needed && std::chrono::steady_clock::now() < until) {
    EXPECT_FALSE(EnumJobsA(handle, 0, 0xFFFFFFFF, 1, buffer.data(), 0, &grown, &returned));
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_GT(grown, needed);
  ClosePrinter(handle);
}

// A job is counted once: later listings take its count from memory and fetch no document again.
TEST(SpoolerContract, CountedJobsAreNeverFetchedAgain) {
  ASSERT_TRUE(ListJobs("Office_Laser"));
  ASSERT_TRUE(cupslayer::WaitForPageCounts(std::chrono::seconds(60)));
  cupslayer::PageCountCache& cache = cupslayer::PageCountCache::Instance();
  const std::size_t fetched = cache.DocumentsFetched();
  // Without at least one fetch so far, the equality below would hold trivially.
  EXPECT_GT(fetched, 0u);
  const std::optional<std::vector<CopiedJob>> again = ListJobs("Office_Laser");
  ASSERT_TRUE(again);
  EXPECT_EQ(cache.DocumentsFetched(), fetched);
  bool counted = false;
  for (const CopiedJob& job : *again) counted = counted || job.totalPages == 3;
  EXPECT_TRUE(counted) << "the three-page PDF keeps its count";
}

}  // namespace
