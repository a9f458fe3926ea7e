// The layer against a print server that misbehaves: answers whose length lies, that come late, that ask for
// a password, that carry hostile or very large documents, jobs of many documents, documents that cannot be
// fetched. Whatever the server does, the process survives, listings on the caller's thread return in time,
// and every page count that can be made exactly arrives in a later listing.
#include "LayerCalls.h"
#include "PrivateServer.h"
#include "RecordingList.h"
#include "SampleDocuments.h"
#include "ScriptedIppServer.h"
#include "SpoolerApi.h"
#include "mod_tolvernproj.h"

#include <cups/cups.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace scriptedipp;
using std::chrono::milliseconds;

// The layer gives up after 0.9 s; as in the reliability tests, this only proves that a call returns rather
// than hang, with room for a loaded, sanitized test machine.
constexpr double kGivesUpBound = 3.0;
// Page counts are made away from the listing and show in a later one; how long a test polls for them.
constexpr std::chrono::seconds kCountsArriveBound{20};
constexpr milliseconds kPollInterval{100};

const std::wstring kPrinter = L"Scripted";

double SecondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// A queue the test may change while the server answers from it.
class SharedQueue {
 public:
  explicit SharedQueue(std::vector<ScriptedJob> jobs) { m_queue.jobs = std::move(jobs); }

  Answer AnswerFor(const Request& request) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_queue.AnswerFor(request);
  }
  // Adds the job in the place of its id, as a server lists its queue.
  void Add(ScriptedJob job) {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<ScriptedJob>& jobs = m_queue.jobs;
    const auto place = std::find_if(jobs.begin(), jobs.end(), [&](const ScriptedJob& j) { return j.id > job.id; });
    jobs.insert(place, std::move(job));
    ++m_queue.changes;
  }

 private:
  mutable std::mutex m_mutex;
  ScriptedQueue m_queue;
};

using samples::PdfOf;

std::string PostScriptOf(int pages, std::size_t totalBytes = 0) {
  const std::string padding = "72 72 moveto 144 144 lineto stroke 72 144 moveto 144 72 lineto stroke\n";
  const std::size_t paddingLines = totalBytes / padding.size() / static_cast<std::size_t>(pages);
  std::string text = "%!PS-Adobe-3.0\n%%Pages: " + std::to_string(pages) + "\n%%EndComments\n";
  text.reserve(totalBytes + 1024);
  for (int page = 1; page <= pages; ++page) {
    text += "%%Page: " + std::to_string(page) + " " + std::to_string(page) + "\n";
    for (std::size_t line = 0; line < paddingLines; ++line) text += padding;
    text += "showpage\n";
  }
  return text + "%%EOF\n";
}

ScriptedJob JobOf(int id, std::string format, std::vector<std::string> documents) {
  ScriptedJob job;
  job.id = id;
  job.name = "job " + std::to_string(id);
  job.createdAt = 1700000000 + id;
  job.format = std::move(format);
  job.documents = std::move(documents);
  return job;
}

// A job the server gives a page total for, so its line needs no counting.
ScriptedJob CountedByServer(int id, int pages) {
  ScriptedJob job = JobOf(id, "application/octet-stream", {"raw"});
  job.impressions = pages;
  return job;
}

// The page total of each job with a line, by job id; the lines of one listing through the module.
struct Listing {
  std::map<int, int> pages;
  std::size_t lines = 0;
  double seconds = 0;
};

Listing ListThroughModule(const std::wstring& printer) {
  RecordingList list;
  const auto start = Clock::now();
  mod_tolvernproj::GetJobs(printer, list);
  Listing listing;
  listing.seconds = SecondsSince(start);
  listing.lines = list.jobLines.size();
  for (const JobLine& line : list.jobLines) {
    listing.pages[std::stoi(line.Fields[kJobIdField])] = std::stoi(line.Fields[kTotalPagesField]);
  }
  return listing;
}

// The jobs of an open printer, read on its handle as the module reads them; std::nullopt when a read fails.
std::optional<std::map<int, int>> PagesOnHandle(HANDLE handle) {
  DWORD needed = 0, returned = 0, none = 0;
  EnumJobsA(handle, 0, 0xFFFFFFFF, 1, reinterpret_cast<LPBYTE>(&none), 0, &needed, &returned);
  std::vector<std::uint32_t> words((needed + 3) / 4 + 1);
  if (!EnumJobsA(handle, 0, 0xFFFFFFFF, 1, reinterpret_cast<LPBYTE>(words.data()), needed, &needed, &returned)) {
    return std::nullopt;
  }
  std::map<int, int> pages;
  for (DWORD i = 0; i < returned; ++i) {
    JOB_INFO_1A record;
    std::memcpy(&record, reinterpret_cast<const BYTE*>(words.data()) + i * sizeof(record), sizeof(record));
    pages[static_cast<int>(record.JobId)] = static_cast<int>(record.TotalPages);
  }
  return pages;
}

// The job's page total; -1 for a job that is not there.
int PagesOf(const std::map<int, int>& pages, int jobId) {
  const auto found = pages.find(jobId);
  return found == pages.end() ? -1 : found->second;
}

// Lists the printer's jobs every 100 ms until done(listing) or the limit; every listing must return within
// the bound. The last listing.
template <typename Done>
Listing PollListings(const std::wstring& printer, Done done, std::chrono::seconds limit = kCountsArriveBound) {
  const auto until = Clock::now() + limit;
  Listing listing;
  for (;;) {
    listing = ListThroughModule(printer);
    EXPECT_LT(listing.seconds, kGivesUpBound);
    if (done(listing) || Clock::now() >= until) return listing;
    std::this_thread::sleep_for(kPollInterval);
  }
}

// Polls until the job has a line; its page total, or std::nullopt when none came within the limit.
std::optional<int> PagesOnceCounted(int jobId, std::chrono::seconds limit = kCountsArriveBound) {
  const Listing listing = PollListings(
      kPrinter, [&](const Listing& l) { return l.pages.count(jobId) > 0; }, limit);
  const auto found = listing.pages.find(jobId);
  if (found == listing.pages.end()) return std::nullopt;
  return found->second;
}

std::size_t DocumentRequestsFor(const ScriptedIppServer& server, int jobId, int documentNumber) {
  std::size_t count = 0;
  for (const RecordedRequest& request : server.Requests()) {
    if (request.operation == IPP_OP_CUPS_GET_DOCUMENT && request.jobId == jobId &&
        request.documentNumber == documentNumber) {
      ++count;
    }
  }
  return count;
}

TEST(HostileServer, ContentLengthThatLiesFailsQuietlyOrUsesTheSmallBody) {
  struct Case {
    const char* what;
    int operation;
  };
  const Case cases[] = {
      {"the printer list", IPP_OP_CUPS_GET_PRINTERS},
      {"opening the printer", IPP_OP_GET_PRINTER_ATTRIBUTES},
      {"the job list", IPP_OP_GET_JOBS},
      {"a job's document", IPP_OP_CUPS_GET_DOCUMENT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SharedQueue queue({JobOf(1, "application/pdf", {PdfOf(2)}), CountedByServer(2, 4)});
    ScriptedIppServer server([&](const Request& request) {
      Answer answer = queue.AnswerFor(request);
      if (request.operation == c.operation) answer.announcedLength = 100000000000ULL;
      return answer;
    });
    ServerSelection selection(server.Socket());

    RecordingList printers;
    auto start = Clock::now();
    EXPECT_NO_THROW(mod_tolvernproj::GetPrinters(printers, kTruthFalse));
    EXPECT_LT(SecondsSince(start), kGivesUpBound);
    EXPECT_TRUE(printers.items.empty() || printers.items == std::vector<std::wstring>{kPrinter});

    // A few listings, long enough for the document to be fetched: whatever is listed is listed right.
    for (int listing = 0; listing < 10; ++listing) {
      Listing jobs;
      try {
        jobs = ListThroughModule(kPrinter);
      } catch (const std::exception& error) {
        ADD_FAILURE() << "listing " << listing << " threw " << error.what();
        break;
      }
      EXPECT_LT(jobs.seconds, kGivesUpBound);
      const int first = PagesOf(jobs.pages, 1), second = PagesOf(jobs.pages, 2);
      const bool right = (first == -1 || first == 2) && (second == -1 || second == 4);
      EXPECT_TRUE(right) << "listing " << listing << ": job 1 " << first << ", job 2 " << second;
      if (!right || jobs.seconds >= kGivesUpBound) break;
      std::this_thread::sleep_for(kPollInterval);
    }
  }
}

TEST(HostileServer, DocumentWhoseIppPartComesLateIsStillCounted) {
  SharedQueue queue({JobOf(1, "application/pdf", {PdfOf(3)})});
  ScriptedIppServer server([&](const Request& request) {
    Answer answer = queue.AnswerFor(request);
    if (request.operation == IPP_OP_CUPS_GET_DOCUMENT) answer.pauseBeforeBody = milliseconds(60);
    return answer;
  });
  ServerSelection selection(server.Socket());

  EXPECT_EQ(PagesOnceCounted(1), 3);
  EXPECT_GE(server.CountOf(IPP_OP_CUPS_GET_DOCUMENT), 1u);
}

TEST(HostileServer, EveryRequestNamesTheUser) {
  SharedQueue queue({JobOf(1, "application/postscript", {PostScriptOf(2)}), CountedByServer(2, 1)});
  ScriptedIppServer server([&](const Request& request) { return queue.AnswerFor(request); });
  ServerSelection selection(server.Socket());

  RecordingList printers;
  mod_tolvernproj::GetPrinters(printers, kTruthFalse);
  EXPECT_EQ(PagesOnceCounted(1), 2);

  const std::vector<RecordedRequest> requests = server.Requests();
  ASSERT_FALSE(requests.empty());
  for (const RecordedRequest& request : requests) {
    if (request.operation == 0) continue;  // a plain GET (a PPD) carries no IPP attributes
    EXPECT_EQ(request.user, std::string(cupsUser()))
        << "operation " << ippOpString(static_cast<ipp_op_t>(request.operation));
  }
}

// Replaces the process's standard input with a pipe that never delivers a line, so a password prompt that
// reads it blocks rather than fail at once; restored when destroyed.
class SilentStandardInput {
 public:
  SilentStandardInput() {
    m_saved = dup(STDIN_FILENO);
    if (m_saved >= 0 && pipe(m_pipe) == 0) dup2(m_pipe[0], STDIN_FILENO);
  }
  ~SilentStandardInput() {
    if (m_saved >= 0) {
      dup2(m_saved, STDIN_FILENO);
      close(m_saved);
    }
    for (int end : m_pipe) {
      if (end >= 0) close(end);
    }
  }
  SilentStandardInput(const SilentStandardInput&) = delete;
  SilentStandardInput& operator=(const SilentStandardInput&) = delete;

 private:
  int m_saved = -1;
  int m_pipe[2] = {-1, -1};
};

TEST(HostileServer, AuthenticationIsDeclinedWithoutAPrompt) {
  struct Case {
    const char* what;
    std::vector<int> refused;
  };
  const Case cases[] = {
      {"every request",
       {IPP_OP_CUPS_GET_PRINTERS, IPP_OP_GET_PRINTER_ATTRIBUTES, IPP_OP_GET_JOBS, IPP_OP_GET_JOB_ATTRIBUTES,
        IPP_OP_CUPS_GET_DOCUMENT}},
      {"the job list", {IPP_OP_GET_JOBS}},
      {"the documents", {IPP_OP_GET_JOB_ATTRIBUTES, IPP_OP_CUPS_GET_DOCUMENT}},
  };
  SilentStandardInput silent;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SharedQueue queue({JobOf(1, "application/pdf", {PdfOf(2)})});
    ScriptedIppServer server([&](const Request& request) {
      for (int operation : c.refused) {
        if (request.operation != operation) continue;
        Answer refusal;
        refusal.httpStatus = 401;
        refusal.headers = {{"WWW-Authenticate", "Basic realm=\"CUPS\""}};
        return refusal;
      }
      return queue.AnswerFor(request);
    });
    ServerSelection selection(server.Socket());

    RecordingList printers;
    auto start = Clock::now();
    mod_tolvernproj::GetPrinters(printers, kTruthFalse);
    EXPECT_LT(SecondsSince(start), kGivesUpBound);
    // Listings go on returning; the refused job never gets a count.
    const Listing last = PollListings(
        kPrinter, [](const Listing&) { return false; }, std::chrono::seconds(2));
    EXPECT_EQ(last.lines, 0u);

    for (const RecordedRequest& request : server.Requests()) {
      EXPECT_FALSE(request.authorization && request.authorization->rfind("Basic", 0) == 0)
          << "credentials were sent: " << *request.authorization;
    }
  }
}

TEST(HostileServer, HostileDocumentsAreSurvivedAndNeverCounted) {
  struct Case {
    const char* what;
    std::string document;
  };
  const Case cases[] = {
      {"a page tree 25,000 levels deep", samples::DeepPageTree(25000)},
      {"one page listed 1,000,000 times", samples::OnePageListedRepeatedly(1000000)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The sound job after the hostile one shows when the hostile one has had its turn.
    SharedQueue queue({JobOf(1, "application/pdf", {c.document}), JobOf(2, "application/pdf", {PdfOf(1)})});
    ScriptedIppServer server([&](const Request& request) { return queue.AnswerFor(request); });
    ServerSelection selection(server.Socket());

    const Listing counted = PollListings(kPrinter, [&](const Listing& listing) {
      return listing.pages.count(2) > 0 && DocumentRequestsFor(server, 1, 1) > 0;
    });
    EXPECT_EQ(PagesOf(counted.pages, 2), 1);
    EXPECT_GE(DocumentRequestsFor(server, 1, 1), 1u);
    // And it stays without a line in the listings that follow.
    const Listing later = PollListings(
        kPrinter, [](const Listing&) { return false; }, std::chrono::seconds(1));
    EXPECT_EQ(later.pages.count(1), 0u);
  }
}

TEST(HostileServer, LargePostScriptIsCountedFromOneFetch) {
  const std::string document = PostScriptOf(2, 30 * 1024 * 1024);
  ASSERT_LT(document.size(), 32u * 1024 * 1024);
  SharedQueue queue({JobOf(1, "application/postscript", {document})});
  ScriptedIppServer server([&](const Request& request) { return queue.AnswerFor(request); });
  ServerSelection selection(server.Socket());

  EXPECT_EQ(PagesOnceCounted(1), 2);
  PollListings(
      kPrinter, [](const Listing&) { return false; }, std::chrono::seconds(1));
  EXPECT_EQ(DocumentRequestsFor(server, 1, 1), 1u);
}

TEST(HostileServer, EveryDocumentOfAJobOfSeventeenIsCounted) {
  std::vector<std::string> documents(16, PostScriptOf(1));
  documents.push_back(PostScriptOf(5));
  SharedQueue queue({JobOf(1, "application/postscript", documents)});
  ScriptedIppServer server([&](const Request& request) { return queue.AnswerFor(request); });
  ServerSelection selection(server.Socket());

  EXPECT_EQ(PagesOnceCounted(1), 16 + 5);
  EXPECT_EQ(DocumentRequestsFor(server, 1, 17), 1u);
}

TEST(HostileServer, AJobWhoseDocumentsCannotBeFetchedLeavesTheOtherCountsStanding) {
  enum class Trouble { CutOff, NeverAnswers };
  struct Case {
    const char* what;
    Trouble trouble;
  };
  const Case cases[] = {
      {"its document is cut off and the connection closed", Trouble::CutOff},
      {"its document is never answered", Trouble::NeverAnswers},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SharedQueue queue(
        {JobOf(1, "application/postscript", {PostScriptOf(1)}), JobOf(3, "application/postscript", {PostScriptOf(3)})});
    ScriptedIppServer server([&](const Request& request) {
      Answer answer = queue.AnswerFor(request);
      if (request.operation == IPP_OP_CUPS_GET_DOCUMENT && request.Integer("job-id") == 2) {
        if (c.trouble == Trouble::NeverAnswers) answer.pauseBeforeHeaders = std::chrono::minutes(1);  // until the end
        if (c.trouble == Trouble::CutOff) {
          answer.announcedLength = answer.data.size() + 4096;
          answer.closeAfter = true;
        }
      }
      return answer;
    });
    ServerSelection selection(server.Socket());
    const Listing before = PollListings(kPrinter, [](const Listing& l) { return l.pages.size() == 2; });
    ASSERT_EQ(before.pages, (std::map<int, int>{{1, 1}, {3, 3}}));

    std::string name = "Scripted";
    HANDLE handle = nullptr;
    ASSERT_TRUE(OpenPrinterA(&name[0], &handle, nullptr));
    queue.Add(JobOf(2, "application/pdf", {PdfOf(2)}));

    // Several listings over a second and a half: every one keeps the counts made before.
    constexpr int kListings = 15;
    int answered = 0, keptCounts = 0;
    for (int listing = 0; listing < kListings; ++listing) {
      const auto start = Clock::now();
      const std::optional<std::map<int, int>> pages = PagesOnHandle(handle);
      EXPECT_LT(SecondsSince(start), kGivesUpBound);
      if (pages) ++answered;
      if (pages && PagesOf(*pages, 1) == 1 && PagesOf(*pages, 3) == 3) ++keptCounts;
      std::this_thread::sleep_for(kPollInterval);
    }
    EXPECT_EQ(answered, kListings);
    EXPECT_EQ(keptCounts, kListings);
    EXPECT_TRUE(ClosePrinter(handle));
  }
}

// Answers too large to build per request are written once and sent as they are.
Answer Prepared(const std::shared_ptr<const std::string>& bytes) {
  Answer answer;
  answer.preparedIpp = bytes;
  return answer;
}

std::size_t PeakResidentBytes() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stoul(line.substr(6)) * 1024;
  }
  return 0;
}

// The IPP part of an answer without its end tag, and one job group as it goes over the wire: a body of
// one followed by the other over and over is a job list without end.
std::string WithoutEndTag(const Answer& answer) {
  std::string bytes = Serialized(answer.ipp.get());
  bytes.pop_back();
  return bytes;
}

// Parsing a very large answer takes seconds on a sanitized build; how long a test polls for it.
constexpr std::chrono::seconds kHugeAnswerArrivesBound{60};

// A printer list as cupsd sends it for the attributes the layer asks, about 140 bytes a printer.
std::shared_ptr<const std::string> LargePrinterList(int printers) {
  Answer answer = IppStatusAnswer(IPP_STATUS_OK);
  ipp_t* message = answer.ipp.get();
  for (int i = 0; i < printers; ++i) {
    const std::string name = "Printer_" + std::to_string(i);
    ippAddSeparator(message);
    ippAddString(message, IPP_TAG_PRINTER, IPP_TAG_NAME, "printer-name", nullptr, name.c_str());
    ippAddString(message, IPP_TAG_PRINTER, IPP_TAG_URI, "printer-uri-supported", nullptr,
                 ("ipp://localhost/printers/" + name).c_str());
    ippAddInteger(message, IPP_TAG_PRINTER, IPP_TAG_ENUM, "printer-type", CUPS_PRINTER_LOCAL);
    ippAddInteger(message, IPP_TAG_PRINTER, IPP_TAG_ENUM, "printer-state", IPP_PSTATE_IDLE);
  }
  return std::make_shared<const std::string>(Serialized(message));
}

// A job list of jobs with a page total from the server, about 180 bytes a job.
std::shared_ptr<const std::string> LargeJobList(int jobs) {
  Answer answer = IppStatusAnswer(IPP_STATUS_OK);
  ipp_t* message = answer.ipp.get();
  for (int id = 1; id <= jobs; ++id) {
    ippAddSeparator(message);
    ippAddInteger(message, IPP_TAG_JOB, IPP_TAG_INTEGER, "job-id", id);
    ippAddString(message, IPP_TAG_JOB, IPP_TAG_NAME, "job-name", nullptr, ("job " + std::to_string(id)).c_str());
    ippAddString(message, IPP_TAG_JOB, IPP_TAG_NAME, "job-originating-user-name", nullptr, "alice");
    ippAddString(message, IPP_TAG_JOB, IPP_TAG_NAME, "job-originating-host-name", nullptr, "localhost");
    ippAddInteger(message, IPP_TAG_JOB, IPP_TAG_ENUM, "job-state", IPP_JSTATE_HELD);
    ippAddInteger(message, IPP_TAG_JOB, IPP_TAG_INTEGER, "time-at-creation", 1700000000 + id);
    ippAddInteger(message, IPP_TAG_JOB, IPP_TAG_INTEGER, "job-impressions", 1);
  }
  return std::make_shared<const std::string>(Serialized(message));
}

// Under the sanitizers every copy of a huge answer costs ten times as much; a tenth of it still takes the
// parse far beyond the listing's bound, which is what these tests are about.
#ifdef PQV_SANITIZED_BUILD
constexpr std::size_t kHugeAnswerDivisor = 10;
#else
constexpr std::size_t kHugeAnswerDivisor = 1;
#endif

TEST(HostileServerQueues, HundredThousandPrintersDoNotHoldTheListing) {
  constexpr std::size_t kPrinters = 100000 / kHugeAnswerDivisor;
  const auto printers = LargePrinterList(kPrinters);
  ScriptedIppServer server([&](const Request& request) {
    if (request.operation == IPP_OP_CUPS_GET_PRINTERS) return Prepared(printers);
    return NotFoundAnswer(request);
  });
  ServerSelection selection(server.Socket());

  const auto until = Clock::now() + kHugeAnswerArrivesBound;
  RecordingList list;
  while (list.items.size() < kPrinters && Clock::now() < until) {
    list.items.clear();
    const auto start = Clock::now();
    mod_tolvernproj::GetPrinters(list, kTruthFalse);
    EXPECT_LT(SecondsSince(start), kGivesUpBound);
    std::this_thread::sleep_for(kPollInterval);
  }
  ASSERT_EQ(list.items.size(), kPrinters);
  EXPECT_EQ(list.items.back(), L"Printer_" + std::to_wstring(kPrinters - 1));
}

// Two viewers' listings, or a listing made again at once, while the server's first answer is still under
// way: each waits for that answer as the first one does, so neither comes back empty where the other lists
// the server's queues.
TEST(HostileServerQueues, PrinterListingsMadeTogetherListTheSamePrinters) {
  const auto printers = LargePrinterList(20);  // parsed well inside the wait, even on a sanitized build
  ScriptedIppServer server([&](const Request& request) {
    if (request.operation != IPP_OP_CUPS_GET_PRINTERS) return NotFoundAnswer(request);
    Answer answer = Prepared(printers);
    answer.pauseBeforeHeaders = milliseconds(10);  // well inside the listing's wait, after both have asked
    return answer;
  });
  ServerSelection selection(server.Socket());

  std::vector<RecordingList> lists(2);
  std::atomic<int> ready{0};
  std::vector<std::thread> viewers;
  for (RecordingList& list : lists) {
    viewers.emplace_back([&] {
      ++ready;
      while (ready < 2) std::this_thread::yield();
      mod_tolvernproj::GetPrinters(list, kTruthFalse);
    });
  }
  for (std::thread& viewer : viewers) viewer.join();
  EXPECT_EQ(lists[0].items.size(), 20u);
  EXPECT_EQ(lists[1].items, lists[0].items);
}

// An answer that comes after the listing that asked for it stopped waiting is the next listing's: listing
// again for it (as the window does while its printer list is empty) asks the server for no second fetch,
// which on a server of thousands of queues would hold up the requests of the queue clicked next.
TEST(HostileServerQueues, ALatePrinterAnswerServesTheNextListingWithoutAnotherFetch) {
  const auto printers = LargePrinterList(20);
  ScriptedIppServer server([&](const Request& request) {
    if (request.operation != IPP_OP_CUPS_GET_PRINTERS) return NotFoundAnswer(request);
    Answer answer = Prepared(printers);
    answer.pauseBeforeHeaders = milliseconds(150);  // past the listing's wait
    return answer;
  });
  ServerSelection selection(server.Socket());

  RecordingList first;
  mod_tolvernproj::GetPrinters(first, kTruthFalse);
  EXPECT_TRUE(first.items.empty());
  std::this_thread::sleep_for(milliseconds(1000));  // the answer is in
  RecordingList next;
  mod_tolvernproj::GetPrinters(next, kTruthFalse);
  EXPECT_EQ(next.items.size(), 20u);
  std::this_thread::sleep_for(milliseconds(500));  // time for a second request to reach the server
  EXPECT_EQ(server.CountOf(IPP_OP_CUPS_GET_PRINTERS), 1u);
}

TEST(HostileServerQueues, TwoHundredThousandJobsDoNotHoldTheListing) {
  constexpr std::size_t kJobs = 200000 / kHugeAnswerDivisor;
  const auto jobList = LargeJobList(kJobs);
  const ScriptedQueue queue{"Scripted", {}};
  ScriptedIppServer server([&](const Request& request) {
    if (request.operation == IPP_OP_GET_JOBS) return Prepared(jobList);
    return queue.AnswerFor(request);
  });
  ServerSelection selection(server.Socket());

  const Listing listing = PollListings(
      kPrinter, [&](const Listing& l) { return l.lines == kJobs; }, kHugeAnswerArrivesBound);
  EXPECT_EQ(listing.lines, kJobs);
}

TEST(HostileServerQueues, AnswerWithoutEndFailsWithBoundedMemory) {
  const std::string start = WithoutEndTag(JobsAnswer({}));
  const std::string oneJob = WithoutEndTag(JobsAnswer({CountedByServer(1, 1)})).substr(start.size());
  std::string manyJobs;
  while (manyJobs.size() < 1024 * 1024) manyJobs += oneJob;
  const ScriptedQueue queue{"Scripted", {}};
  ScriptedIppServer server([&](const Request& request) {
    if (request.operation != IPP_OP_GET_JOBS) return queue.AnswerFor(request);
    Answer answer = Prepared(std::make_shared<const std::string>(start));
    answer.endlessly = manyJobs;
    return answer;
  });
  ServerSelection selection(server.Socket());

  const std::size_t peakBefore = PeakResidentBytes();
  for (int listing = 0; listing < 3; ++listing) {
    const Listing jobs = ListThroughModule(kPrinter);
    EXPECT_LT(jobs.seconds, kGivesUpBound);
    EXPECT_EQ(jobs.lines, 0u);
    std::this_thread::sleep_for(std::chrono::seconds(1));  // past the back-off
  }
#ifdef PQV_SANITIZED_BUILD
  // The sanitizers keep freed blocks in quarantine and add shadow memory; the plain build checks this.
  GTEST_SKIP() << "a sanitizer's own memory multiplies what an answer takes";
#endif
  // The layer reads at most 256 MB of one answer, keeping what it asked for as it reads: at most three
  // times the answer's bytes.
  EXPECT_LT(PeakResidentBytes() - peakBefore, 3 * std::size_t{256} * 1024 * 1024);
}

TEST(HostileServerQueues, ServerThatClosesAfterEachAnswerStillAnswersEveryListing) {
  const ScriptedQueue queue{"Scripted", {CountedByServer(1, 1), CountedByServer(2, 2), CountedByServer(3, 3)}};
  ScriptedIppServer server([&](const Request& request) {
    Answer answer = queue.AnswerFor(request);
    answer.closeAfter = true;
    return answer;
  });
  ServerSelection selection(server.Socket());

  int complete = 0;
  for (int listing = 0; listing < 10; ++listing) {
    if (ListThroughModule(kPrinter).lines == 3) ++complete;
    std::this_thread::sleep_for(kPollInterval);
  }
  EXPECT_EQ(complete, 10);
}

TEST(HostileServerQueues, LateAnswersNeverHoldTheListingBeyondItsBound) {
  constexpr milliseconds kLate{850};
  const ScriptedQueue queue{"Scripted", {CountedByServer(1, 1)}};
  ScriptedIppServer server([&](const Request& request) {
    Answer answer = queue.AnswerFor(request);
    answer.pauseBeforeHeaders = kLate;
    return answer;
  });
  ServerSelection selection(server.Socket());

  // A listing that waited for two late answers in turn (opening the printer, then its jobs) would take
  // twice the delay; one that waits for one answer at most stays under it.
  for (int listing = 0; listing < 5; ++listing) {
    const Listing jobs = ListThroughModule(kPrinter);
    EXPECT_LT(jobs.seconds, 2 * std::chrono::duration<double>(kLate).count()) << "listing " << listing;
  }
  const Listing later = PollListings(kPrinter, [](const Listing& l) { return l.lines == 1; });
  EXPECT_EQ(later.lines, 1u);
}

// A job attribute as it goes over the wire: value tag, name, value.
std::string RawAttribute(char valueTag, const std::string& name, const std::string& value) {
  std::string bytes(1, valueTag);
  bytes += static_cast<char>(name.size() >> 8);
  bytes += static_cast<char>(name.size() & 0xFF);
  bytes += name;
  bytes += static_cast<char>(value.size() >> 8);
  bytes += static_cast<char>(value.size() & 0xFF);
  return bytes + value;
}

TEST(HostileServerQueues, UnusualIntegerAttributeDoesNotPutTheServerIntoBackoff) {
  struct Case {
    const char* what;
    std::string attribute;
  };
  const std::string eightBytes("\x00\x00\x00\x01\x00\x00\x00\x00", 8);
  const Case cases[] = {
      {"an integer of eight bytes", RawAttribute('\x21', "job-k-octets", eightBytes)},
      {"a value tag libcups does not know", RawAttribute('\x2F', "job-k-octets", eightBytes)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto jobList = std::make_shared<const std::string>(
        WithoutEndTag(JobsAnswer({CountedByServer(1, 1), CountedByServer(2, 2)})) + c.attribute + '\x03');
    const ScriptedQueue queue{"Scripted", {}};
    ScriptedIppServer server([&](const Request& request) {
      if (request.operation == IPP_OP_GET_JOBS) return Prepared(jobList);
      return queue.AnswerFor(request);
    });
    ServerSelection selection(server.Socket());

    const Listing jobs = ListThroughModule(kPrinter);
    EXPECT_LT(jobs.seconds, kGivesUpBound);
    // The next call goes to the server rather than fail at once.
    const std::size_t asked = server.CountOf(IPP_OP_CUPS_GET_PRINTERS);
    RecordingList printers;
    mod_tolvernproj::GetPrinters(printers, kTruthFalse);
    EXPECT_GT(server.CountOf(IPP_OP_CUPS_GET_PRINTERS), asked);
    EXPECT_EQ(printers.items, std::vector<std::wstring>{kPrinter});
  }
}

}  // namespace
