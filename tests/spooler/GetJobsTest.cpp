// Job listing against the scripted spooler.
#include "BufferLog.h"
#include "RecordingList.h"
#include "ScriptedSpooler.h"
#include "ScriptedValues.h"
#include "mod_tolvernproj.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using scripted::JobValues;
using scripted::Queue;
using scripted::ScriptedSpooler;
using testsupport::At;
using testsupport::Job;
using testsupport::QueueOf;

// Drives the job listing end to end: a test gives the shared scripted spooler a queue, runs
// GetJobs into a recording list, then checks both the lines and the calls the spooler received.
// The listing opens the printer, enumerates once for the size and again for the records, appends a
// line for each job with pages, and closes the handle. The spooler is a single instance, so the
// fixture resets it around each test, and the loops over case tables reset it again to start their
// call counts from zero.
ScriptedSpooler& Spooler() { return ScriptedSpooler::Instance(); }

class GetJobsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Spooler().Reset();
    // Runs at each yield of the listing and notes how many lines the list held by then, which is
    // what lets a test check the order of appending and yielding.
    SetPendingEventsRunner([this] {
      ++yields;
      linesAtYield.push_back(list.items.size());
    });
  }
  void TearDown() override {
    // The runner captures this fixture, so it must be gone before the fixture is destroyed.
    SetPendingEventsRunner(nullptr);
    Spooler().Reset();
  }

  // Holds for a single successful open since the last reset; after several listings the counts of
  // one would fail.
  void ExpectClosedOnce() {
    EXPECT_EQ(Spooler().OpenPrinterCalls().size(), 1u);
    ASSERT_EQ(Spooler().ClosePrinterCalls().size(), 1u);
    EXPECT_EQ(Spooler().ClosePrinterCalls()[0].handle, Spooler().OpenPrinterCalls()[0].handle);
    EXPECT_EQ(Spooler().OpenHandles(), 0);
  }

  BufferLog buffers;
  RecordingList list;
  int yields = 0;
  std::vector<std::size_t> linesAtYield;
};

TEST_F(GetJobsTest, TheWorkedExampleGivesItsLineByteForByte) {
  JobValues job = Job(17, 3, "Quarterly report");
  // Differs from the opened name on purpose: the line must show the name given to GetJobs, not the
  // one in the record.
  job.printerName = "Some other name";
  job.machineName = "WS042";
  Spooler().SetQueue("Office Laser", QueueOf({job}));
  mod_tolvernproj::GetJobs(L"Office Laser", list);

  EXPECT_EQ(list.items,
            std::vector<std::wstring>{L"17;Office Laser;clerk7;WS042;Quarterly report;3;09:04:07  05/03/2024"});
  ExpectClosedOnce();
}

TEST_F(GetJobsTest, TheSpoolerIsAskedAsTheListingExpects) {
  Spooler().SetQueue("Büro", QueueOf({Job(1, 1)}));
  mod_tolvernproj::GetJobs(L"Büro", list);

  ASSERT_EQ(Spooler().OpenPrinterCalls().size(), 1u);
  const auto& open = Spooler().OpenPrinterCalls()[0];
  EXPECT_EQ(open.name, "B\xC3\xBCro") << "the name goes to the spooler in its code page";
  EXPECT_TRUE(open.defaultsGiven);
  EXPECT_EQ(open.defaultsDatatype, nullptr);
  EXPECT_EQ(open.defaultsDevMode, nullptr);
  EXPECT_EQ(open.defaultsAccess, 0u);

  const auto& calls = Spooler().EnumJobsCalls();
  ASSERT_EQ(calls.size(), 2u);
  for (const auto& call : calls) {
    EXPECT_EQ(call.handle, open.handle);
    EXPECT_EQ(call.firstJob, 0u);
    EXPECT_EQ(call.noJobs, 0xFFFFFFFFu);
    EXPECT_EQ(call.level, 1u);
  }
  // The size step passes a real, zeroed buffer but announces 0 bytes, so the spooler can only
  // report the size it needs.
  EXPECT_NE(calls[0].buffer, nullptr);
  EXPECT_EQ(calls[0].bufferFirstWord, 0u);
  EXPECT_EQ(calls[0].announced, 0u);
  const DWORD needed = static_cast<DWORD>(spoolerlayer::JobInfo1Size(Spooler().FindQueue("Büro")->jobs));
  EXPECT_EQ(calls[1].announced, needed);
  EXPECT_EQ(buffers.WordsAt(calls[1].buffer), (needed + 3) / 4);
  ExpectClosedOnce();
}

TEST_F(GetJobsTest, JobBufferHoldsNeededInWholeWords) {
  struct Case {
    DWORD needed;
    std::size_t words;
  };
  // Bytes round up to four-byte words: 130 gives (130 + 3) / 4 = 33, 128 stays at exactly 32, and
  // a single byte still takes one word.
  for (const Case& c : {Case{130, 33}, Case{128, 32}, Case{1, 1}}) {
    SCOPED_TRACE(c.needed);
    Spooler().Reset();
    Queue queue = QueueOf({Job(1, 1), Job(2, 2)});
    queue.sizeStepNeeded = c.needed;  // smaller than the queue, so the read fails as too small
    Spooler().SetQueue("P", queue);
    RecordingList target;
    mod_tolvernproj::GetJobs(L"P", target);

    const auto& calls = Spooler().EnumJobsCalls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[1].announced, c.needed);
    EXPECT_EQ(buffers.WordsAt(calls[1].buffer), c.words);
    EXPECT_TRUE(target.items.empty());
    EXPECT_EQ(Spooler().ClosePrinterCalls().size(), 1u);
  }
}

TEST_F(GetJobsTest, EveryWayOutClosesThePrinterOnce) {
  struct Case {
    const char* what;
    Queue queue;
    std::size_t enumCalls;
    std::vector<std::wstring> lines;
    int yieldsExpected;
  };
  Queue empty;
  Queue sizeGivesNothing = QueueOf({Job(1, 1)});
  sizeGivesNothing.sizeStepNeeded = 0;
  Queue readFails = QueueOf({Job(1, 1)});
  readFails.readFails = true;
  // One enumeration means the listing stopped after the size step, two that it tried the read.
  // Yields count records rather than lines, so two jobs without pages give two yields and no line.
  const Case cases[] = {
      {"empty queue", empty, 1, {}, 0},
      {"size step gives no size", sizeGivesNothing, 1, {}, 0},
      {"read fails", readFails, 2, {}, 0},
      {"no job has pages", QueueOf({Job(1, 0), Job(2, 0)}), 2, {}, 2},
      {"second of three has no pages",
       QueueOf({Job(1, 4), Job(2, 0), Job(3, 1)}),
       2,
       {L"1;P;clerk7;PC7;doc;4;09:04:07  05/03/2024", L"3;P;clerk7;PC7;doc;1;09:04:07  05/03/2024"},
       3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Spooler().Reset();
    Spooler().SetQueue("P", c.queue);
    // The list and the yield count belong to the fixture, so a spooler reset alone would carry
    // them into the next case.
    list.items.clear();
    yields = 0;
    mod_tolvernproj::GetJobs(L"P", list);

    EXPECT_EQ(Spooler().EnumJobsCalls().size(), c.enumCalls);
    EXPECT_EQ(list.items, c.lines);
    EXPECT_EQ(yields, c.yieldsExpected);
    ExpectClosedOnce();
  }
}

TEST_F(GetJobsTest, APrinterThatCannotBeOpenedIsNeverClosed) {
  Queue refusing = QueueOf({Job(1, 1)});
  refusing.openFails = true;
  Spooler().SetQueue("Refusing", refusing);
  // A refusing queue, an unknown name and an empty name each reach the open call and stop there,
  // since without a handle there is nothing to enumerate or close.
  for (const wchar_t* name : {L"Refusing", L"Unknown", L""}) {
    mod_tolvernproj::GetJobs(name, list);
  }
  EXPECT_EQ(Spooler().OpenPrinterCalls().size(), 3u);
  EXPECT_TRUE(Spooler().EnumJobsCalls().empty());
  EXPECT_TRUE(Spooler().ClosePrinterCalls().empty());
  EXPECT_TRUE(list.items.empty());
  EXPECT_EQ(yields, 0);
}

TEST_F(GetJobsTest, ANameTheCodePageCannotHoldIsNeverSentToTheSpooler) {
  mod_tolvernproj::GetJobs(std::wstring(1, static_cast<wchar_t>(0xD800)), list);
  EXPECT_TRUE(Spooler().OpenPrinterCalls().empty());
  EXPECT_TRUE(list.items.empty());
}

TEST_F(GetJobsTest, ACountBeyondTheBufferIsReadOnlyAsFarAsTheBufferGoes) {
  // Jobs without texts fill the buffer exactly; the spooler then claims more than it wrote.
  std::vector<JobValues> jobs(3);
  for (std::size_t i = 0; i < jobs.size(); ++i) {
    jobs[i].jobId = static_cast<DWORD>(i + 1);
    jobs[i].totalPages = 1;
  }
  Spooler().SetQueue("P", QueueOf(jobs));
  // The hook sees both enumerations; a nonzero announced size singles out the read.
  Spooler().onEnumJobs = [](const scripted::EnumJobsCall& call) {
    if (call.announced > 0) Spooler().OverstateNextCount(50);
  };
  mod_tolvernproj::GetJobs(L"P", list);
  ASSERT_EQ(list.items.size(), 3u);
  EXPECT_EQ(list.items[2], L"3;P;;;;1;00:00:00  00/00/0000");
  ExpectClosedOnce();
}

TEST_F(GetJobsTest, AQueueThatGrowsBetweenSizeAndReadListsNothingAndClosesOnce) {
  Spooler().SetQueue("P", QueueOf({Job(1, 1)}));
  Spooler().onEnumJobs = [](const scripted::EnumJobsCall& call) {
    // The job arrives after the size was measured, so the buffer holds one job while the queue has
    // two. The read then fails as too small, and the listing gives no lines rather than a partial
    // list.
    if (call.announced > 0) Spooler().FindQueue("P")->jobs.push_back(Job(2, 1, std::string(200, 'x')));
  };
  mod_tolvernproj::GetJobs(L"P", list);
  EXPECT_TRUE(list.items.empty());
  ExpectClosedOnce();
}

TEST_F(GetJobsTest, EachLineIsAppendedBeforeTheYieldThatFollowsItsRecord) {
  Spooler().SetQueue("P", QueueOf({Job(1, 1), Job(2, 0), Job(3, 1)}));
  mod_tolvernproj::GetJobs(L"P", list);
  // Job 1 is appended before its yield (1), job 2 has no pages and adds nothing (still 1), and job
  // 3 brings the list to 2.
  EXPECT_EQ(linesAtYield, (std::vector<std::size_t>{1, 1, 2}));
}

TEST_F(GetJobsTest, FieldsArePassedAsTheyAre) {
  JobValues noUser = Job(5, 2);
  noUser.userName = std::nullopt;
  noUser.machineName = std::nullopt;
  JobValues semicolon = Job(6, 1, "plan;final");
  // Ids and page counts print as signed numbers, so these become -1 and -2. The pages test is for
  // nonzero, so the job is still listed.
  JobValues negative = Job(0xFFFFFFFF, 0xFFFFFFFE, "");
  negative.submitted = At(5, 12, 31, 23, 59, 0);
  Spooler().SetQueue("P", QueueOf({noUser, semicolon, negative}));
  mod_tolvernproj::GetJobs(L"P", list);

  EXPECT_EQ(list.items, (std::vector<std::wstring>{
                            L"5;P;;;doc;2;09:04:07  05/03/2024",
                            L"6;P;clerk7;PC7;plan;final;1;09:04:07  05/03/2024",
                            L"-1;P;clerk7;PC7;;-2;23:59:00  31/12/0005",
                        }));
  ASSERT_EQ(list.jobLines.size(), 3u);
  // A semicolon in a document name is not escaped, so splitting the line text would give eight
  // parts instead of seven; the separate fields keep the name whole.
  EXPECT_EQ(list.jobLines[1].Fields[kDocumentField], L"plan;final");
  EXPECT_EQ(list.jobLines[1].Fields[kTotalPagesField], L"1");
}

TEST_F(GetJobsTest, TwoCallsAppendOneAfterTheOther) {
  Spooler().SetQueue("P", QueueOf({Job(1, 1)}));
  mod_tolvernproj::GetJobs(L"P", list);
  // Swapping the jobs between calls shows that the second listing reads the queue afresh and
  // leaves the earlier line in place.
  Spooler().FindQueue("P")->jobs = {Job(2, 1)};
  mod_tolvernproj::GetJobs(L"P", list);
  ASSERT_EQ(list.items.size(), 2u);
  EXPECT_EQ(list.items[0].substr(0, 2), L"1;");
  EXPECT_EQ(list.items[1].substr(0, 2), L"2;");
  EXPECT_EQ(Spooler().OpenHandles(), 0);
}

TEST_F(GetJobsTest, RepeatedListingsLeaveNoHandleOpen) {
  Spooler().SetQueue("Empty", QueueOf({}));
  Spooler().SetQueue("Busy", QueueOf({Job(1, 1), Job(2, 3)}));
  // Each round takes the early exit of an empty queue and the full path of a busy one: 500 rounds
  // of two listings make 1000 opens and 1000 closes.
  for (int i = 0; i < 500; ++i) {
    mod_tolvernproj::GetJobs(L"Empty", list);
    mod_tolvernproj::GetJobs(L"Busy", list);
  }
  EXPECT_EQ(Spooler().OpenPrinterCalls().size(), 1000u);
  EXPECT_EQ(Spooler().ClosePrinterCalls().size(), 1000u);
  EXPECT_EQ(Spooler().OpenHandles(), 0);
}

}  // namespace
