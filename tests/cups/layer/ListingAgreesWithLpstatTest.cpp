// The listings through the CUPS layer agree with CUPS' own clients on every fixture printer and job of the
// shared private server, as the user running the test sees them: printer names and kinds with lpstat, job
// ids and users with lpstat, titles and hosts with ipptool, page counts with the counts the fixtures were
// made with. The server runs the stock policy: root sees every job's values; another user sees their own
// jobs whole and of the others' only what the server does not withhold. The same tests run as root and,
// through run-as-test-user.sh, as one of the fixtures' users.
#include "CommandOutput.h"
#include "CupsLayerTesting.h"
#include "LayerCalls.h"
#include "PageCountWorker.h"
#include "RecordingList.h"
#include "SpoolerApi.h"
#include "mod_tolvernproj.h"

#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <vector>

namespace {

std::wstring Wide(const std::string& text) {
  std::wstring wide(text.size() + 1, L'\0');
  const int length = MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, &wide[0], static_cast<int>(wide.size()));
  wide.resize(length > 0 ? static_cast<std::size_t>(length - 1) : 0);
  return wide;
}

std::vector<std::wstring> Wide(const std::vector<std::string>& texts) {
  std::vector<std::wstring> wide;
  for (const std::string& text : texts) wide.push_back(Wide(text));
  return wide;
}

std::string Decoded(const std::string& text) {
  std::string decoded;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      decoded += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      decoded += text[i];
    }
  }
  return decoded;
}

std::string ServerDirectory() {
  const std::string socket = std::getenv("CUPS_SERVER");
  return socket.substr(0, socket.rfind('/'));
}

// Who runs the test, and whether the server counts them among its administrators (SystemGroup), who see
// every job's values and may fetch every document.
struct Viewer {
  std::string name;
  bool seesEveryJob = false;
};

bool InGroup(const passwd& user, const std::string& groupName) {
  const group* entry = getgrnam(groupName.c_str());
  if (entry == nullptr) return false;
  if (entry->gr_gid == user.pw_gid) return true;
  for (char** member = entry->gr_mem; *member != nullptr; ++member) {
    if (user.pw_name == std::string(*member)) return true;
  }
  return false;
}

Viewer CurrentViewer() {
  const passwd* user = getpwuid(geteuid());
  Viewer viewer;
  if (user == nullptr) return viewer;
  viewer.name = user->pw_name;
  viewer.seesEveryJob = geteuid() == 0;
  std::ifstream files(ServerDirectory() + "/etc/cups-files.conf");
  for (std::string line; std::getline(files, line);) {
    std::istringstream words(line);
    std::string keyword, groupName;
    if (!(words >> keyword) || keyword != "SystemGroup") continue;
    while (words >> groupName) viewer.seesEveryJob = viewer.seesEveryJob || InGroup(*user, groupName);
  }
  return viewer;
}

// What the fixtures recorded of a job: its pages, its owner, and whether the count is the submitter's
// job-impressions, which the server gives to everyone.
struct FixtureJob {
  int pages = 0;
  std::string owner;
  bool told = false;
};

std::map<int, FixtureJob> FixtureJobs() {
  std::map<int, FixtureJob> jobs;
  std::ifstream pages(ServerDirectory() + "/fixtures/pages");
  int id = 0;
  int count = 0;
  while (pages >> id >> count) jobs[id].pages = count;
  std::ifstream owners(ServerDirectory() + "/fixtures/jobs");
  for (std::string line; std::getline(owners, line);) {
    std::istringstream fields(line);
    std::string owner, source;
    if (std::getline(fields >> id >> std::ws, owner, '\t') && fields >> source) {
      jobs[id].owner = owner;
      jobs[id].told = source == "told";
    }
  }
  return jobs;
}

// The pages the viewer can be shown: the documents of other users' jobs are not theirs to fetch.
int VisiblePages(const FixtureJob& job, const Viewer& viewer) {
  return viewer.seesEveryJob || job.owner == viewer.name || job.told ? job.pages : 0;
}

struct LpstatJob {
  int id = 0;
  std::string user;  // "unknown" where the server withholds it
};

// lpstat -o: "PRINTER-ID USER SIZE DATE", the printer part percent-encoded. lpstat finds no jobs when asked
// for one queue by a UTF-8 name, so all jobs are asked for and the queue's are picked out.
std::vector<LpstatJob> LpstatJobs(const std::string& printer) {
  std::vector<LpstatJob> jobs;
  for (const std::string& line : LinesOf(RunCommand({"lpstat", "-W", "not-completed", "-o"}).output)) {
    std::istringstream fields(line);
    std::string queueAndId;
    LpstatJob job;
    fields >> queueAndId >> job.user;
    const std::string decoded = Decoded(queueAndId);
    const std::string id = decoded.substr(std::min(decoded.size(), printer.size() + 1));
    if (decoded.compare(0, printer.size() + 1, printer + "-") != 0 || id.empty() ||
        id.find_first_not_of("0123456789") != std::string::npos) {
      continue;
    }
    job.id = std::atoi(id.c_str());
    jobs.push_back(job);
  }
  return jobs;
}

// A job's values as ipptool gets them; absent where the server withholds them.
struct IpptoolJob {
  std::optional<std::string> title, user, host;
};

// ipptool's own get-jobs.test sends no requesting-user-name, and the server withholds every value from
// such an anonymous request; this one asks as the user running it, as lpstat does.
const char kGetJobsAsRequester[] = R"({
  NAME "Get-Jobs as the requesting user"
  OPERATION Get-Jobs
  GROUP operation-attributes-tag
  ATTR charset attributes-charset utf-8
  ATTR naturalLanguage attributes-natural-language en
  ATTR uri printer-uri $uri
  ATTR name requesting-user-name $user
  ATTR keyword which-jobs not-completed
  ATTR keyword requested-attributes job-id,job-name,job-originating-user-name,job-originating-host-name
  STATUS successful-ok
}
)";

std::string IpptoolValue(const std::string& line, const std::string& key) {
  std::string value;
  for (std::size_t i = line.find(key) + key.size(); i < line.size(); ++i) {
    if (line[i] == '\\' && i + 1 < line.size()) ++i;  // ipptool escapes quotes and backslashes
    value += line[i];
  }
  return value;
}

std::map<int, IpptoolJob> IpptoolJobs(const std::string& printer) {
  std::string encodedSocket;
  for (char c : std::string(std::getenv("CUPS_SERVER")))
    encodedSocket += c == '/' ? std::string("%2F") : std::string(1, c);
  std::string encodedPrinter;
  for (unsigned char c : printer) {
    static const char hex[] = "0123456789ABCDEF";
    if (std::isalnum(c) || c == '_' || c == '-') {
      encodedPrinter += static_cast<char>(c);
    } else {
      encodedPrinter += {'%', hex[c >> 4], hex[c & 15]};
    }
  }
  const std::string uri = "ipp://" + encodedSocket + "/printers/" + encodedPrinter;

  char testFile[] = "/tmp/pqv-get-jobs-XXXXXX";
  const int descriptor = mkstemp(testFile);
  if (descriptor < 0) return {};
  const bool written = write(descriptor, kGetJobsAsRequester, sizeof(kGetJobsAsRequester) - 1) ==
                       static_cast<ssize_t>(sizeof(kGetJobsAsRequester) - 1);
  close(descriptor);
  const CommandResult result = RunCommand({"ipptool", "-tv", uri, testFile});
  unlink(testFile);
  if (!written || result.exitCode != 0) return {};

  // The answer's job groups, each ended by a separator line or the end of the answer.
  std::map<int, IpptoolJob> jobs;
  IpptoolJob job;
  int id = 0;
  bool inAnswer = false;
  auto endGroup = [&] {
    if (id != 0) jobs[id] = job;
    job = IpptoolJob{};
    id = 0;
  };
  for (const std::string& line : LinesOf(result.output)) {
    if (line.find("status-code = ") != std::string::npos) inAnswer = true;
    if (!inAnswer) continue;
    if (line.find("-- separator --") != std::string::npos) {
      endGroup();
    } else if (line.find(" job-name (") != std::string::npos) {
      job.title = IpptoolValue(line, ") = ");
    } else if (line.find(" job-originating-user-name (") != std::string::npos) {
      job.user = IpptoolValue(line, ") = ");
    } else if (line.find(" job-originating-host-name (") != std::string::npos) {
      job.host = IpptoolValue(line, ") = ");
    } else if (line.find(" job-id (integer) = ") != std::string::npos) {
      id = std::atoi(IpptoolValue(line, ") = ").c_str());
    }
  }
  endGroup();
  return jobs;
}

std::vector<std::string> LpstatPrinters() { return LinesOf(RunCommand({"lpstat", "-e"}).output); }

std::vector<std::wstring> Listed(TruthValue remote) {
  RecordingList list;
  mod_tolvernproj::GetPrinters(list, remote);
  return list.items;
}

// The layer counts pages in the background: a job's count arrives in a later listing than the first. Lists
// every queue until each job shows the pages expected of it, or the counting is over.
std::map<std::string, std::vector<CopiedJob>> ListingsOnceCounted(const std::vector<std::string>& printers,
                                                                  const std::map<int, int>& expectedPages) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  std::map<std::string, std::vector<CopiedJob>> listings;
  for (;;) {
    bool counted = true;
    for (const std::string& printer : printers) {
      const std::optional<std::vector<CopiedJob>> records = ListJobs(printer);
      listings[printer] = records.value_or(std::vector<CopiedJob>{});
      for (const CopiedJob& record : listings[printer]) {
        const auto expected = expectedPages.find(static_cast<int>(record.jobId));
        counted =
            counted && expected != expectedPages.end() && record.totalPages == static_cast<DWORD>(expected->second);
      }
    }
    if (counted || std::chrono::steady_clock::now() > deadline) return listings;
    // Nothing left to count: one more listing shows what was counted, and nothing will change after it,
    // unless that listing found jobs to count (a queue whose first answer came late).
    if (cupslayer::WaitForPageCounts(
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()))) {
      for (const std::string& printer : printers)
        listings[printer] = ListJobs(printer).value_or(std::vector<CopiedJob>{});
      if (cupslayer::WaitForPageCounts(std::chrono::milliseconds(0))) return listings;
    }
  }
}

TEST(ListingAgreesWithLpstat, LocalAndRemotePrintersTogetherAreLpstatsQueuesInItsOrder) {
  const std::vector<std::wstring> local = Listed(kTruthFalse);
  const std::vector<std::wstring> remote = Listed(kTruthTrue);
  EXPECT_EQ(remote, std::vector<std::wstring>{L"Forwarding"});

  std::vector<std::string> expectedLocal;
  for (const std::string& name : LpstatPrinters()) {
    if (name != "Forwarding") expectedLocal.push_back(name);
  }
  ASSERT_GE(expectedLocal.size(), 6u) << "the fixtures are missing";
  EXPECT_EQ(local, Wide(expectedLocal));
}

TEST(ListingAgreesWithLpstat, PrinterRecordsCarryDescriptionAndCommentAsLpstatShowsThem) {
  std::vector<BYTE> buffer(64 * 1024);
  DWORD needed = 0;
  DWORD returned = 0;
  ASSERT_TRUE(EnumPrintersA(PRINTER_ENUM_LOCAL, nullptr, 1, buffer.data(), static_cast<DWORD>(buffer.size()), &needed,
                            &returned));
  std::map<std::string, PRINTER_INFO_1A> byName;
  for (DWORD i = 0; i < returned; ++i) {
    PRINTER_INFO_1A record;
    std::memcpy(&record, buffer.data() + i * sizeof(record), sizeof(record));
    byName[record.pName] = record;
  }
  for (const std::string& name : {std::string("Büro-Drucker_ü"), std::string("Semi;colon"), std::string("Office_Laser"),
                                  std::string("Generic_PDF")}) {
    SCOPED_TRACE(name);
    ASSERT_EQ(byName.count(name), 1u);
    std::string description, location;
    for (const std::string& line : LinesOf(RunCommand({"lpstat", "-l", "-p", name}).output)) {
      if (line.rfind("\tDescription: ", 0) == 0) description = line.substr(14);
      if (line.rfind("\tLocation: ", 0) == 0) location = line.substr(11);
    }
    const PRINTER_INFO_1A& record = byName[name];
    EXPECT_EQ(record.Flags, PRINTER_ENUM_ICON8);
    EXPECT_EQ(std::string(record.pComment), description);
    const std::string recordDescription = record.pDescription;
    EXPECT_EQ(recordDescription.substr(0, name.size() + 1), name + ",");
    EXPECT_EQ(recordDescription.substr(recordDescription.size() - location.size() - 1), "," + location);
  }
}

// The oracle itself: the server withholds from the viewer exactly what the stock policy says, so the job
// test below compares against the view of a stock server and not an open one.
TEST(ListingAgreesWithLpstat, ServerShowsTheViewerTheirOwnJobsWholeAndOthersWithoutNamesTitlesOrHosts) {
  const Viewer viewer = CurrentViewer();
  ASSERT_FALSE(viewer.name.empty());
  const std::map<int, FixtureJob> fixtures = FixtureJobs();
  std::size_t ownJobs = 0;
  std::size_t othersJobs = 0;
  for (const std::string& printer : LpstatPrinters()) {
    for (const auto& [id, job] : IpptoolJobs(printer)) {
      SCOPED_TRACE(printer + "-" + std::to_string(id));
      ASSERT_EQ(fixtures.count(id), 1u) << "not a fixture job";
      const FixtureJob& fixture = fixtures.at(id);
      if (viewer.seesEveryJob || fixture.owner == viewer.name) {
        EXPECT_EQ(job.user, fixture.owner);
        EXPECT_TRUE(job.title && job.host);
        ++ownJobs;
      } else {
        EXPECT_FALSE(job.user || job.title || job.host);
        ++othersJobs;
      }
    }
  }
  EXPECT_EQ(ownJobs + othersJobs, fixtures.size());
  if (!viewer.seesEveryJob) {
    EXPECT_GT(ownJobs, 0u) << viewer.name << " owns no fixture job";
    EXPECT_GT(othersJobs, 0u);
  }
}

// Every job of every queue, as EnumJobsA gives it, against lpstat and ipptool; and the job lines GetJobs
// appends (only jobs with pages) against the fixtures' page counts as far as the viewer may count them.
TEST(ListingAgreesWithLpstat, JobsOfEveryQueueAgreeWithLpstatIncludingPageCounts) {
  const Viewer viewer = CurrentViewer();
  const std::map<int, FixtureJob> fixtures = FixtureJobs();
  ASSERT_GE(fixtures.size(), 19u) << "the fixtures are missing";
  std::map<int, int> pages;
  for (const auto& [id, job] : fixtures) pages[id] = VisiblePages(job, viewer);

  const std::vector<std::string> printers = LpstatPrinters();
  const std::map<std::string, std::vector<CopiedJob>> listings = ListingsOnceCounted(printers, pages);
  std::size_t jobsSeen = 0;
  for (const std::string& printer : printers) {
    SCOPED_TRACE(printer);
    const std::vector<LpstatJob> expected = LpstatJobs(printer);
    const std::map<int, IpptoolJob> values = IpptoolJobs(printer);
    ASSERT_EQ(values.size(), expected.size());

    const std::vector<CopiedJob>& records = listings.at(printer);
    ASSERT_EQ(records.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
      const CopiedJob& record = records[i];
      SCOPED_TRACE("job " + std::to_string(expected[i].id));
      ASSERT_EQ(values.count(expected[i].id), 1u);
      const IpptoolJob& value = values.at(expected[i].id);
      EXPECT_EQ(record.jobId, static_cast<DWORD>(expected[i].id));
      // lpstat names a user it is not told "unknown"; the record leaves it out.
      EXPECT_EQ(record.userName.value_or("unknown"), expected[i].user);
      EXPECT_EQ(record.userName, value.user);
      EXPECT_EQ(record.document, value.title);
      EXPECT_EQ(record.machineName, value.host);
      EXPECT_EQ(record.printerName, printer);
      EXPECT_EQ(record.position, i + 1);
      EXPECT_EQ(record.status, JOB_STATUS_PAUSED);  // every fixture job is held
      EXPECT_EQ(record.totalPages, static_cast<DWORD>(pages.at(expected[i].id)));
    }

    RecordingList list;
    mod_tolvernproj::GetJobs(Wide(printer), list);
    std::vector<std::wstring> expectedLines;
    for (const LpstatJob& job : expected) {
      ASSERT_EQ(pages.count(job.id), 1u) << "job " << job.id << " is not a fixture";
      if (pages.at(job.id) == 0) continue;
      const IpptoolJob& value = values.at(job.id);
      expectedLines.push_back(Wide(std::to_string(job.id) + ";" + printer + ";" + value.user.value_or("") + ";" +
                                   value.host.value_or("") + ";" + value.title.value_or("") + ";" +
                                   std::to_string(pages.at(job.id))));
    }
    std::vector<std::wstring> listedLines;
    for (const JobLine& line : list.jobLines) {
      std::wstring text = line.Text();
      listedLines.push_back(text.substr(0, text.rfind(L';')));  // the submitted time is checked elsewhere
    }
    EXPECT_EQ(listedLines, expectedLines);
    jobsSeen += expected.size();
  }
  EXPECT_EQ(jobsSeen, fixtures.size());
}

}  // namespace
