// The listings through the CUPS layer agree with CUPS' own clients on every fixture printer and job of the
// shared private server: printer names and kinds with lpstat, job ids and users with lpstat, titles with
// ipptool, page counts with the counts the fixtures were made with.
#include "CommandOutput.h"
#include "LayerCalls.h"
#include "RecordingList.h"
#include "SpoolerApi.h"
#include "mod_tolvernproj.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <vector>

namespace {

// Passing -1 makes the conversion include the terminating zero, so the buffer has one place more
// than the text has bytes; UTF-8 never turns into more wide characters than it has bytes. The
// returned length counts that zero, hence the minus one. A failed conversion returns 0 and gives
// an empty string.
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

// Turns %XX back into the byte it stands for: in "a%20b" the percent sign at index 1 takes "20" as
// hexadecimal 32, a space, and the loop goes on at "b". A percent sign with fewer than two
// characters after it is kept as it is. The two characters must be hexadecimal, since std::stoi
// throws when it finds no number.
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

// LpstatJobs fills only the id and the user; the titles come separately from IpptoolTitles,
// matched by id.
struct OracleJob {
  int id = 0;
  std::string user;
  std::string title;
};

// lpstat -o: "PRINTER-ID USER SIZE DATE", the printer part percent-encoded. lpstat finds no jobs when asked
// for one queue by a UTF-8 name, so all jobs are asked for and the queue's are picked out.
std::vector<OracleJob> LpstatJobs(const std::string& printer) {
  std::vector<OracleJob> jobs;
  for (const std::string& line : LinesOf(RunCommand({"lpstat", "-W", "not-completed", "-o"}).output)) {
    std::istringstream fields(line);
    std::string queueAndId;
    OracleJob job;
    fields >> queueAndId >> job.user;
    const std::string decoded = Decoded(queueAndId);
    // The min keeps substr from throwing when the decoded text is shorter than the printer's name
    // and its dash; the id is then empty and the line is skipped.
    const std::string id = decoded.substr(std::min(decoded.size(), printer.size() + 1));
    // The prefix alone is not enough, because one queue's name can begin another's: for printer
    // "Office", the text "Office-Laser-7" matches "Office-" but leaves "Laser-7", which the digit
    // test rejects.
    if (decoded.compare(0, printer.size() + 1, printer + "-") != 0 || id.empty() ||
        id.find_first_not_of("0123456789") != std::string::npos) {
      continue;
    }
    job.id = std::atoi(id.c_str());
    jobs.push_back(job);
  }
  return jobs;
}

// ipptool's Get-Jobs: job-name by job-id (lpstat does not print titles).
std::map<int, std::string> IpptoolTitles(const std::string& printer) {
  std::string socket = std::getenv("CUPS_SERVER");
  std::string encodedSocket;
  // The socket path takes the host's place in the URI, so its slashes are encoded to keep them
  // from ending the host part.
  for (char c : socket) encodedSocket += c == '/' ? std::string("%2F") : std::string(1, c);
  std::string encodedPrinter;
  // Bytes are read as unsigned so that isalnum gets a valid argument and the shift gives an index
  // from 0 to 15: the UTF-8 byte C3 becomes "%C3".
  for (unsigned char c : printer) {
    static const char hex[] = "0123456789ABCDEF";
    if (std::isalnum(c) || c == '_' || c == '-') {
      encodedPrinter += static_cast<char>(c);
    } else {
      encodedPrinter += {'%', hex[c >> 4], hex[c & 15]};
    }
  }
  const std::string uri = "ipp://" + encodedSocket + "/printers/" + encodedPrinter;
  std::map<int, std::string> titles;
  // Lives across lines: a job-name line sets it and the next job-id line files it under that id,
  // so the pairing relies on the name being printed before the id.
  std::string title;
  for (const std::string& line : LinesOf(RunCommand({"ipptool", "-tv", uri, "get-jobs.test"}).output)) {
    const std::string nameKey = "job-name (nameWithoutLanguage) = ";
    const std::string idKey = "job-id (integer) = ";
    if (const std::size_t at = line.find(nameKey); at != std::string::npos) {
      title.clear();
      for (std::size_t i = at + nameKey.size(); i < line.size(); ++i) {
        if (line[i] == '\\' && i + 1 < line.size()) ++i;  // ipptool escapes quotes and backslashes
        title += line[i];
      }
    } else if (const std::size_t idAt = line.find(idKey); idAt != std::string::npos) {
      titles[std::atoi(line.c_str() + idAt + idKey.size())] = title;
    }
  }
  return titles;
}

// Reads pairs of job id and page count until one cannot be read. A missing file gives an empty
// map, which the caller's size check reports as missing fixtures.
std::map<int, int> FixturePages() {
  std::map<int, int> pages;
  // The fixtures sit beside the shared server's socket.
  const std::string socket = std::getenv("CUPS_SERVER");
  std::ifstream file(socket.substr(0, socket.rfind('/')) + "/fixtures/pages");
  int id = 0;
  int count = 0;
  while (file >> id >> count) pages[id] = count;
  return pages;
}

std::vector<std::string> LpstatPrinters() { return LinesOf(RunCommand({"lpstat", "-e"}).output); }

std::vector<std::wstring> Listed(TruthValue remote) {
  RecordingList list;
  mod_tolvernproj::GetPrinters(list, remote);
  return list.items;
}

TEST(ListingAgreesWithLpstat, LocalAndRemotePrintersTogetherAreLpstatsQueuesInItsOrder) {
  const std::vector<std::wstring> local = Listed(kTruthFalse);
  const std::vector<std::wstring> remote = Listed(kTruthTrue);
  EXPECT_EQ(remote, std::vector<std::wstring>{L"Forwarding"});

  // Leaving out the one remote queue keeps lpstat's order for the rest, so the comparison below
  // checks order as well as names.
  std::vector<std::string> expectedLocal;
  for (const std::string& name : LpstatPrinters()) {
    if (name != "Forwarding") expectedLocal.push_back(name);
  }
  ASSERT_GE(expectedLocal.size(), 5u) << "the fixtures are missing";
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
    // Copies the record out because a byte vector does not promise a record's alignment. The
    // copy's text pointers still lead to the spooler's texts, so the buffer must outlive byName.
    std::memcpy(&record, buffer.data() + i * sizeof(record), sizeof(record));
    byName[record.pName] = record;
  }
  for (const std::string& name : {std::string("Büro-Drucker_ü"), std::string("Semi;colon"), std::string("Office_Laser")}) {
    SCOPED_TRACE(name);
    ASSERT_EQ(byName.count(name), 1u);
    std::string description, location;
    for (const std::string& line : LinesOf(RunCommand({"lpstat", "-l", "-p", name}).output)) {
      // 14 and 11 are the lengths of the two labels, tab and trailing space included.
      if (line.rfind("\tDescription: ", 0) == 0) description = line.substr(14);
      if (line.rfind("\tLocation: ", 0) == 0) location = line.substr(11);
    }
    const PRINTER_INFO_1A& record = byName[name];
    EXPECT_EQ(record.Flags, PRINTER_ENUM_ICON8);
    EXPECT_EQ(std::string(record.pComment), description);
    const std::string recordDescription = record.pDescription;
    EXPECT_EQ(recordDescription.substr(0, name.size() + 1), name + ",");
    // Compares the end of the description: for a location "Room 2", its last seven characters must
    // be ",Room 2". What stands between name and location is not checked.
    EXPECT_EQ(recordDescription.substr(recordDescription.size() - location.size() - 1), "," + location);
  }
}

// Every job of every queue, as EnumJobsA gives it, against lpstat and ipptool; and the job lines GetJobs
// appends (only jobs with pages) against the fixtures' page counts.
TEST(ListingAgreesWithLpstat, JobsOfEveryQueueAgreeWithLpstatIncludingPageCounts) {
  const std::map<int, int> pages = FixturePages();
  ASSERT_GE(pages.size(), 8u) << "the fixtures are missing";
  std::size_t jobsSeen = 0;
  for (const std::string& printer : LpstatPrinters()) {
    SCOPED_TRACE(printer);
    const std::vector<OracleJob> expected = LpstatJobs(printer);
    const std::map<int, std::string> titles = IpptoolTitles(printer);

    const std::optional<std::vector<CopiedJob>> records = ListJobs(printer);
    ASSERT_TRUE(records);
    // Stops the test on a mismatch, since the loop below indexes both lists by the same i.
    ASSERT_EQ(records->size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
      const CopiedJob& record = (*records)[i];
      EXPECT_EQ(record.jobId, static_cast<DWORD>(expected[i].id));
      EXPECT_EQ(record.userName, expected[i].user);
      EXPECT_EQ(record.document, titles.at(expected[i].id));
      EXPECT_EQ(record.printerName, printer);
      // Positions count from 1 in lpstat's order, so the first job has position 1.
      EXPECT_EQ(record.position, i + 1);
      EXPECT_EQ(record.status, JOB_STATUS_PAUSED);  // every fixture job is held
      EXPECT_EQ(record.totalPages, static_cast<DWORD>(pages.at(expected[i].id)));
    }

    // The same queue again, now through the listing module, which formats the lines itself.
    RecordingList list;
    mod_tolvernproj::GetJobs(Wide(printer), list);
    std::vector<std::wstring> expectedLines;
    for (const OracleJob& job : expected) {
      ASSERT_EQ(pages.count(job.id), 1u) << "job " << job.id << " is not a fixture";
      ASSERT_EQ(titles.count(job.id), 1u);
      // GetJobs leaves out jobs without pages, so the expected lines do too; the raw records above
      // still include them.
      if (pages.at(job.id) == 0) continue;
      expectedLines.push_back(Wide(std::to_string(job.id) + ";" + printer + ";" + job.user + ";localhost;" +
                                   titles.at(job.id) + ";" + std::to_string(pages.at(job.id))));
    }
    std::vector<std::wstring> listedLines;
    for (const JobLine& line : list.jobLines) {
      std::wstring text = line.Text();
      // Cuts at the last semicolon, not by counting fields, because a printer's name may hold
      // semicolons itself, as "Semi;colon" does.
      listedLines.push_back(text.substr(0, text.rfind(L';')));  // the submitted time is checked elsewhere
    }
    EXPECT_EQ(listedLines, expectedLines);
    jobsSeen += expected.size();
  }
  // Jobs without pages count here too. A fixture job that lpstat showed in no queue would pass the
  // loop unnoticed, and this total catches it.
  EXPECT_EQ(jobsSeen, pages.size());
}

}  // namespace
