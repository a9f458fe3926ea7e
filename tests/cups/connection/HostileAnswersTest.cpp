// Answers that break the IPP encoding, through the real layer: one malformed job or printer among sound
// ones leaves every sound one listed, and the trace names what was dropped; answers and a document's IPP
// part that never end, or that are huge, end with the process's memory bounded. Each listing runs in a
// process of its own (answer_probe), whose peak resident memory is its own.
#include "CommandOutput.h"
#include "CupsConnection.h"
#include "DocumentFetch.h"
#include "PrivateServer.h"
#include "RawIpp.h"
#include "ScriptedIppServer.h"

#include <cups/cups.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace scriptedipp;
using namespace rawipp;

const std::string kPrinter = "Scripted";

struct ProbeRun {
  std::set<std::string> lines;  // "job 3", "printer B"
  long peakGrowthKb = -1;
  std::string trace;
};

ProbeRun RunProbe(const std::string& server, const std::vector<std::string>& arguments) {
  static int runs = 0;
  const std::string errors = ScratchDirectory("answers") + "/stderr" + std::to_string(++runs);
  std::vector<std::string> command = {"env",
                                      "PRINTQUEUE_DEBUG=1",
                                      "CUPS_SERVER=" + server,
                                      "bash",
                                      "-c",
                                      "errors=\"$1\"; shift; exec \"$@\" 2>\"$errors\"",
                                      "bash",
                                      errors,
                                      PQV_ANSWER_PROBE};
  command.insert(command.end(), arguments.begin(), arguments.end());
  const CommandResult result = RunCommand(command);
  EXPECT_EQ(result.exitCode, 0);
  ProbeRun run;
  for (const std::string& line : LinesOf(result.output)) {
    if (line.rfind("peak-growth-kb ", 0) == 0) {
      run.peakGrowthKb = std::stol(line.substr(15));
    } else if (line.rfind("job ", 0) == 0 || line.rfind("printer ", 0) == 0 || line.rfind("jobs ", 0) == 0) {
      run.lines.insert(line);
    }
  }
  std::ifstream file(errors, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  run.trace = text.str();
  return run;
}

Answer Raw(std::string bytes) {
  Answer answer;
  answer.data = std::move(bytes);
  return answer;
}

std::string JobGroup(int id) { return Group(IPP_TAG_JOB) + JobAttributes(id, "job " + std::to_string(id)); }
std::string PrinterGroup(const std::string& name) { return Group(IPP_TAG_PRINTER) + PrinterAttributes(name); }

// Jobs 1 and 3 sound, job 2 made of these attributes.
Answer JobsWithSecond(const std::string& second) {
  return Raw(Header() + OperationGroup() + JobGroup(1) + Group(IPP_TAG_JOB) + second + JobGroup(3) + End());
}
// Printers A and C sound, B made of these attributes.
Answer PrintersWithSecond(const std::string& second) {
  return Raw(Header() + OperationGroup() + PrinterGroup("A") + Group(IPP_TAG_PRINTER) + second + PrinterGroup("C") +
             End());
}

// The bytes repeated until they make about this many.
std::string Repeated(const std::string& piece, std::size_t bytes) {
  std::string text;
  text.reserve(bytes + piece.size());
  while (text.size() < bytes) text += piece;
  return text;
}

constexpr std::size_t kMegabyte = 1000 * 1000;
// Reading hundreds of megabytes takes several times as long under the sanitizers; the probes list longer.
#ifdef PQV_SANITIZED_BUILD
constexpr int kSlowdown = 6;
#else
constexpr int kSlowdown = 1;
#endif
// What a listing process may grow by for an answer it keeps next to nothing of: its threads, libcups,
// the reader's buffers, the page counter's start.
constexpr long kSmallGrowthKb = 64 * 1024;

// What the probe does: list the jobs of kPrinter, list the printers, or hold one Get-Jobs answer of kPrinter.
enum class Probe { Jobs, Printers, Answer };

struct Row {
  const char* what;
  Probe probe;
  std::function<Answer(const Request&)> answer;  // for the operation below; the queue answers the rest
  int operation;
  std::set<std::string> listed;  // every line the listing must show
  std::string traced;            // a text the trace must hold ("" for none)
  long mostGrowthKb;
  int seconds = 10;                   // how long the probe lists at most
  std::size_t lines = 0;              // the probe stops once it has this many lines (0: the lines of listed)
  std::uint64_t mostAnswerBytes = 0;  // when set, no answer to the operation sent more bytes than this
};

TEST(HostileAnswers, OneBadJobOrPrinterNeverEmptiesTheListAndEndlessAnswersEndBounded) {
  const std::string job2 = JobAttributes(2, "job 2");
  const std::string printerB = PrinterAttributes("B");
  const std::string longName = Attribute(IPP_TAG_INTEGER, std::string(65535, 'n'), Int32(7));
  const std::set<std::string> threeJobs = {"job 1", "job 2", "job 3"};
  const std::set<std::string> threePrinters = {"printer A", "printer B", "printer C"};

  // A job whose title never ends: one value after another.
  const std::string endlessValues = Repeated(Name("", "more of the title"), kMegabyte);
  // 250 MB of attributes of 10 bytes each inside one job.
  const std::string tenByteAttributes = Repeated(Integer("a", 1), kMegabyte);
  ASSERT_EQ(Integer("a", 1).size(), 10u);
  // A document's IPP part that never reaches its end tag.
  const std::string endlessIppPart = Repeated(Attribute(IPP_TAG_KEYWORD, "compression", "none"), kMegabyte);

  // 100,000 sound jobs as cupsd answers them, about 200 bytes a job. Read into libcups' attributes whole
  // (64 bytes each) they cost over three times their bytes, and the layer's values of them more on top; taken
  // a job at a time, the values alone stay.
  std::string manyJobs = Header() + OperationGroup();
  for (int id = 1; id <= 100000; ++id) manyJobs += JobGroup(id);
  manyJobs += End();
  const long manyJobsBound = static_cast<long>(manyJobs.size() * 3 / 1024);
  // Jobs of nothing but their id, 16 bytes each, which the server never stops sending: each costs many
  // times its bytes in the layer's values, so the answer is given up at the most jobs an answer may carry,
  // costing what the largest queue the viewer is made for costs (read whole, its bytes would cost 13 times
  // as much again).
  const std::string tinyJobs = Repeated(Group(IPP_TAG_JOB) + Integer("job-id", 7), kMegabyte);
  const long mostJobsBound = 600 * 1024;
  std::atomic<int> hungAnswers{0};

  const std::vector<Row> rows = {
      {"the answer of 100,000 sound jobs, its jobs held",
       Probe::Answer,
       [&](const Request&) { return Raw(manyJobs); },
       IPP_OP_GET_JOBS,
       {"jobs 100000"},
       "",
       manyJobsBound,
       60},
      {"a 65,535-byte attribute name in one job", Probe::Jobs,
       [&](const Request&) { return JobsWithSecond(longName + job2); }, IPP_OP_GET_JOBS, threeJobs,
       "job group 2: an attribute of a 65535-byte name dropped", kSmallGrowthKb},
      {"a 2-byte job-priority: that job alone goes",
       Probe::Jobs,
       [&](const Request&) {
         return JobsWithSecond(Integer("job-id", 2) + Attribute(IPP_TAG_INTEGER, "job-priority", Short(1)) +
                               Name("job-name", "two") + Integer("job-impressions", 1));
       },
       IPP_OP_GET_JOBS,
       {"job 1", "job 3"},
       "job group 2 dropped: IPP integer value not 4 bytes.",
       kSmallGrowthKb},
      {"a 2-byte job-id: that job alone goes",
       Probe::Jobs,
       [&](const Request&) {
         return JobsWithSecond(Attribute(IPP_TAG_INTEGER, "job-id", Short(2)) + Name("job-name", "two"));
       },
       IPP_OP_GET_JOBS,
       {"job 1", "job 3"},
       "job group 2 dropped: IPP integer value not 4 bytes.",
       kSmallGrowthKb},
      {"a zero-length attribute name at the start of one job", Probe::Jobs,
       [&](const Request&) { return JobsWithSecond(Name("", "orphan") + job2); }, IPP_OP_GET_JOBS, threeJobs,
       "job group 2: a value without an attribute name dropped", kSmallGrowthKb},
      {"a 65,535-byte attribute name in one printer", Probe::Printers,
       [&](const Request&) { return PrintersWithSecond(printerB + longName); }, IPP_OP_CUPS_GET_PRINTERS, threePrinters,
       "printer group 2: an attribute of a 65535-byte name dropped", kSmallGrowthKb},
      {"a 2-byte printer-type: that printer alone goes",
       Probe::Printers,
       [&](const Request&) {
         return PrintersWithSecond(Name("printer-name", "B") + Attribute(IPP_TAG_ENUM, "printer-type", Short(4)));
       },
       IPP_OP_CUPS_GET_PRINTERS,
       {"printer A", "printer C"},
       "printer group 2 dropped: IPP enum value not 4 bytes.",
       kSmallGrowthKb},
      {"a zero-length attribute name at the start of one printer", Probe::Printers,
       [&](const Request&) { return PrintersWithSecond(Name("", "orphan") + printerB); }, IPP_OP_CUPS_GET_PRINTERS,
       threePrinters, "printer group 2: a value without an attribute name dropped", kSmallGrowthKb},
      {"one attribute with endless values",
       Probe::Jobs,
       [&](const Request&) {
         Answer answer = Raw(Header() + OperationGroup() + JobGroup(1) + Group(IPP_TAG_JOB) + Integer("job-id", 2) +
                             Name("job-name", "x"));
         answer.endlessly = endlessValues;
         return answer;
       },
       IPP_OP_GET_JOBS,
       {},
       "Get-Jobs printer=Scripted: no answer: an answer over the size limit",
       kSmallGrowthKb,
       5,
       99,
       (256u << 20) + 8 * kMegabyte},
      {"250 MB of 10-byte attributes in one job",
       Probe::Jobs,
       [&](const Request&) {
         Answer answer = Raw(Header() + OperationGroup() + JobGroup(1) + Group(IPP_TAG_JOB) + Integer("job-id", 2) +
                             Integer("job-impressions", 1));
         answer.endlessly = tenByteAttributes;
         answer.repeats = 250;
         answer.ending = End();
         return answer;
       },
       IPP_OP_GET_JOBS,
       {"job 1", "job 2"},
       "",
       3 * 250 * 1000 * 1000 / 1024,
       60},
      {"endless jobs of 16 bytes each",
       Probe::Jobs,
       [&](const Request&) {
         Answer answer = Raw(Header() + OperationGroup());
         answer.endlessly = tinyJobs;
         return answer;
       },
       IPP_OP_GET_JOBS,
       {},
       "Get-Jobs printer=Scripted: no answer: an answer of more jobs or printers than the limit",
       mostJobsBound,
       10,
       99},
      {"a Get-Jobs cut short of its Content-Length that then hangs: listed from the next, on a new connection",
       Probe::Jobs,
       [&](const Request&) {
         Answer answer = JobsWithSecond(job2);
         if (hungAnswers++ == 0) {
           answer.data.resize(answer.data.size() - 20);
           answer.announcedLength = kMegabyte;
           answer.pauseAfterData = std::chrono::minutes(10);
         }
         return answer;
       },
       IPP_OP_GET_JOBS, threeJobs, "no byte of the answer for as long as a small request may take", kSmallGrowthKb, 40},
      {"a document whose IPP part never ends",
       Probe::Jobs,
       [&](const Request&) {
         Answer answer =
             Raw(Header() + OperationGroup() + Attribute(IPP_TAG_MIMETYPE, "document-format", "application/pdf"));
         answer.endlessly = endlessIppPart;
         return answer;
       },
       IPP_OP_CUPS_GET_DOCUMENT,
       {"job 2"},
       "CUPS-Get-Document printer=Scripted job=1 document=1: no answer: an answer over the size limit",
       kSmallGrowthKb,
       4,
       99,
       4 * 1024 * 1024 + 8 * kMegabyte},
  };

  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    ScriptedQueue queue;
    queue.printer = kPrinter;
    ScriptedJob counted;
    counted.id = 2;
    counted.impressions = 4;
    counted.documents = {"raw"};
    ScriptedJob toCount;
    toCount.id = 1;
    toCount.documents = {"%PDF-1.4"};
    queue.jobs = {toCount, counted};
    ScriptedIppServer server([&](const Request& request) {
      if (request.operation == row.operation) return row.answer(request);
      return queue.AnswerFor(request);
    });

    const std::size_t lines = row.lines > 0 ? row.lines : row.listed.size();
    std::vector<std::string> arguments;
    if (row.probe == Probe::Answer) {
      arguments = {"answer", kPrinter};
    } else if (row.probe == Probe::Printers) {
      arguments = {"printers", std::to_string(row.seconds * kSlowdown), std::to_string(lines)};
    } else {
      arguments = {"jobs", kPrinter, std::to_string(row.seconds * kSlowdown), std::to_string(lines)};
    }
    const ProbeRun run = RunProbe(server.Socket(), arguments);

    for (const std::string& line : row.listed) EXPECT_EQ(run.lines.count(line), 1u) << line << "\n" << run.trace;
    if (row.lines == 0 || row.listed.empty()) {
      EXPECT_EQ(run.lines, row.listed) << run.trace;
    }
    if (!row.traced.empty()) {
      EXPECT_NE(run.trace.find(row.traced), std::string::npos) << run.trace;
    }
    EXPECT_GE(run.peakGrowthKb, 0);
    std::printf("[ measured ] %s: peak resident grew %ld kB\n", row.what, run.peakGrowthKb);
#ifndef PQV_SANITIZED_BUILD
    // A sanitizer's shadow memory and quarantine multiply what the process holds; the plain build checks.
    EXPECT_LE(run.peakGrowthKb, row.mostGrowthKb);
#endif
    EXPECT_GE(server.CountOf(row.operation), 1u);
    if (row.mostAnswerBytes > 0) {
      // The server records an answer's bytes once the client has gone from it.
      const auto until = Clock::now() + std::chrono::seconds(5);
      bool recorded = false;
      while (!recorded && Clock::now() < until) {
        recorded = true;
        for (const RecordedRequest& request : server.Requests()) {
          if (request.operation == row.operation && request.answerBytes == 0) recorded = false;
        }
        if (!recorded) std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
      for (const RecordedRequest& request : server.Requests()) {
        if (request.operation == row.operation) {
          EXPECT_LE(request.answerBytes, row.mostAnswerBytes);
        }
      }
    }
  }
}

#ifdef PQV_SANITIZED_BUILD
constexpr double kGivesUpBound = 10.0;
#else
constexpr double kGivesUpBound = 3.0;
#endif

// A document's IPP part is bounded in time as well as in bytes: one that stalls ends at the request's
// deadline, one that never ends at its byte limit, long before the deadline.
TEST(HostileAnswers, DocumentIppPartEndsAtTheDeadlineOrItsLimit) {
  using std::chrono::milliseconds;
  struct Case {
    const char* what;
    milliseconds before, stall;
    bool endless;
  };
  const Case cases[] = {
      {"an IPP part that never comes", std::chrono::minutes(1), milliseconds(0), false},
      {"an IPP part that stalls", milliseconds(0), std::chrono::minutes(1), false},
      {"an IPP part that never ends", milliseconds(0), milliseconds(0), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScriptedIppServer server([&](const Request&) {
      Answer answer = Raw(Header() + OperationGroup() + Attribute(IPP_TAG_MIMETYPE, "document-format", "text/plain"));
      answer.pauseBeforeBody = c.before;
      answer.pauseAfterData = c.stall;
      if (!c.endless) answer.announcedLength = kMegabyte;  // more to come, as far as the client knows
      if (c.endless) answer.endlessly = Repeated(Name("", "x"), kMegabyte);
      return answer;
    });
    ServerSelection selection(server.Socket());
    std::optional<cupslayer::CupsConnection> connection = cupslayer::CupsConnection::Open(
        cupslayer::CurrentServerAddress(), cupslayer::Deadline::After(std::chrono::seconds(2)));
    ASSERT_TRUE(connection);
    cupslayer::IppPtr request = connection->NewRequest(IPP_OP_CUPS_GET_DOCUMENT);
    const auto start = Clock::now();
    // The endless part must end by its limit: its deadline is far away.
    const auto deadline = cupslayer::Deadline::After(c.endless ? std::chrono::seconds(60) : std::chrono::seconds(1));
    const cupslayer::Reply reply = connection->SendForData(std::move(request), deadline);
    EXPECT_FALSE(reply.answer);
    const double took = std::chrono::duration<double>(Clock::now() - start).count();
    std::printf("[ measured ] %s: given up after %.2f s\n", c.what, took);
    // The endless part ends by its byte limit, far from its deadline (reading it a few bytes at a time, so
    // as not to read into the document, costs a second or two); the others at their deadline.
    EXPECT_LT(took, c.endless ? 20.0 : kGivesUpBound);
    EXPECT_FALSE(reply.outcome.ServerAnswered());
  }
}

// A document that stops coming after its first bytes is given up within the silence an answer may keep,
// however far the fetch's deadline, and hands on what came before it stopped.
TEST(HostileAnswers, DocumentThatStopsIsGivenUpWithinTheSilenceLimit) {
  ScriptedIppServer server([&](const Request&) {
    Answer answer = DocumentAnswer("application/pdf", "%PDF-1.4\n");
    answer.announcedLength = kMegabyte;  // more to come, as far as the client knows
    answer.pauseAfterData = std::chrono::minutes(10);
    return answer;
  });
  ServerSelection selection(server.Socket());
  std::optional<cupslayer::CupsConnection> connection = cupslayer::CupsConnection::Open(
      cupslayer::CurrentServerAddress(), cupslayer::Deadline::After(std::chrono::seconds(2)));
  ASSERT_TRUE(connection);
  const auto silence = cupslayer::limits::kMostAnswerSilence;
  std::string received;
  const auto start = Clock::now();
  const cupslayer::FetchedDocument fetched = cupslayer::FetchDocument(
      *connection, kPrinter, 1, 1,
      [&](const char* bytes, std::size_t size) { return (received.append(bytes, size), true); },
      cupslayer::Deadline::After(3 * silence));
  const auto took = Clock::now() - start;
  std::printf("[ measured ] a document that stops: given up after %.2f s\n",
              std::chrono::duration<double>(took).count());
  EXPECT_EQ(fetched.outcome.kind, cupslayer::OutcomeKind::TimedOut) << cupslayer::OutcomeText(fetched.outcome);
  EXPECT_GE(took, silence);
  EXPECT_LT(took, silence + std::chrono::seconds(5));
  EXPECT_EQ(received, "%PDF-1.4\n");
}

// An answer the connection cuts before its IPP part ends is no answer, however many whole jobs it brought;
// one whose IPP part came whole is an answer, whatever became of the connection after it.
TEST(HostileAnswers, AnswerCutOffByTheConnectionIsNoAnswer) {
  const std::string whole = JobsWithSecond(JobAttributes(2, "job 2")).data;
  const std::string cut = whole.substr(0, whole.size() - 20);
  struct Case {
    const char* what;
    std::string bytes;
    bool chunked;
    std::optional<std::uint64_t> announced;
    bool answered;
  };
  const Case cases[] = {
      {"its whole length", whole, false, std::nullopt, true},
      {"chunked", whole, true, std::nullopt, true},
      {"closed inside the third job, before the announced length", cut, false, kMegabyte, false},
      {"closed after the end tag, before the announced length", whole, false, kMegabyte, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScriptedIppServer server([&](const Request&) {
      Answer answer = Raw(c.bytes);
      answer.chunked = c.chunked;
      answer.announcedLength = c.announced;
      answer.closeAfter = true;
      return answer;
    });
    ServerSelection selection(server.Socket());
    std::optional<cupslayer::CupsConnection> connection = cupslayer::CupsConnection::Open(
        cupslayer::CurrentServerAddress(), cupslayer::Deadline::After(std::chrono::seconds(2)));
    ASSERT_TRUE(connection);
    const cupslayer::Reply reply =
        connection->Send(connection->NewRequest(IPP_OP_GET_JOBS), cupslayer::Deadline::After(std::chrono::seconds(2)));
    EXPECT_EQ(reply.answer != nullptr, c.answered);
    EXPECT_EQ(reply.outcome.ServerAnswered(), c.answered);
  }
}

}  // namespace
