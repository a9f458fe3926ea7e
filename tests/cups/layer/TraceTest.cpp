// The layer's trace (PRINTQUEUE_DEBUG=1): a listing run as a child process, since the layer looks at the
// variable once per process. With it, every job the listing leaves without pages has a line that says why,
// refused documents name their job, and no line carries a control character from the server's data.
// Without it, standard error stays empty.
#include "CommandOutput.h"
#include "PrivateServer.h"
#include "SandboxedCount.h"
#include "ScriptedIppServer.h"
#include "Trace.h"

#include <cups/cups.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace scriptedipp;

struct TracedRun {
  int exitCode = -1;
  std::map<int, int> pages;  // the listing's pages by job id
  std::vector<std::string> trace;
  std::string traceText;
};

// Runs the listing of this queue with PRINTQUEUE_DEBUG as given ("" leaves it unset) against this server,
// as the user running the tests or, with a user named, as that user (run-as-test-user.sh; exit code 77 when
// the tests cannot switch users).
TracedRun RunListing(const std::string& server, const std::string& printer, const std::string& debug,
                     const std::string& firstAnswerSeconds = "20", const std::string& user = "") {
  static int runs = 0;
  const std::string errors = ScratchDirectory("trace") + "/stderr" + std::to_string(++runs);
  std::vector<std::string> command = {"env", "-u", "PRINTQUEUE_DEBUG", "CUPS_SERVER=" + server};
  if (!debug.empty()) command.push_back("PRINTQUEUE_DEBUG=" + debug);
  for (const char* part : {"bash", "-c", "errors=\"$1\"; shift; exec \"$@\" 2>\"$errors\"", "bash"}) {
    command.push_back(part);
  }
  command.push_back(errors);
  if (user.empty()) {
    command.push_back(PQV_TRACE_LISTING);
  } else {
    command.insert(command.end(), {"bash", PQV_RUN_AS_TEST_USER, user, PQV_TRACE_LISTING, PQV_PAGE_COUNT_HELPER});
  }
  command.insert(command.end(), {printer, firstAnswerSeconds});
  const CommandResult result = RunCommand(command);

  TracedRun run;
  run.exitCode = result.exitCode;
  for (const std::string& line : LinesOf(result.output)) {
    std::istringstream fields(line);
    int id = 0, pages = 0;
    if (fields >> id >> pages) run.pages[id] = pages;
  }
  std::ifstream file(errors, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  run.traceText = text.str();
  run.trace = LinesOf(run.traceText);
  return run;
}

// Every line is the trace's own: prefixed, and free of control characters however the server's data reads.
void ExpectCleanLines(const TracedRun& run) {
  for (const std::string& line : run.trace) {
    EXPECT_EQ(line.rfind("printqueue: ", 0), 0u) << line;
    for (unsigned char c : line) ASSERT_TRUE(c >= 0x20 && c != 0x7F) << "a control character in: " << line;
  }
}

bool HasLine(const TracedRun& run, const std::string& pattern) {
  const std::regex wanted(pattern);
  for (const std::string& line : run.trace) {
    if (std::regex_search(line, wanted)) return true;
  }
  return false;
}

std::string AllLines(const TracedRun& run) { return "the trace:\n" + run.traceText; }

TEST(TraceText, ControlCharactersAndBrokenUtf8AreEscaped) {
  struct Case {
    std::string text;
    std::string shown;
  };
  const Case cases[] = {
      {"Office_Laser", "Office_Laser"},
      {"crlf\r\nInjected: yes", "crlf\\r\\nInjected: yes"},
      {"tab\there", "tab\\there"},
      {"bell\a, escape\x1b[2J, delete\x7f, nul" + std::string(1, '\0'),
       "bell\\x07, escape\\x1b[2J, delete\\x7f, nul\\x00"},
      {"back\\slash", "back\\\\slash"},
      {"B\xC3\xBCro \xE2\x80\x93 \xF0\x9F\x96\xA8", "B\xC3\xBCro \xE2\x80\x93 \xF0\x9F\x96\xA8"},
      {"next line \xC2\x85 and CSI \xC2\x9B", "next line \\u0085 and CSI \\u009b"},
      {"bad\xFF byte, cut \xE2\x80, overlong \xC0\xAF, surrogate \xED\xA0\x80",
       "bad\\xff byte, cut \\xe2\\x80, overlong \\xc0\\xaf, surrogate \\xed\\xa0\\x80"},
  };
  for (const Case& c : cases) EXPECT_EQ(cupslayer::TraceEscaped(c.text), c.shown);
}

// The reasons the trace gives for a document without a count, as the confined counter tells them apart.
TEST(Trace, ACountTellsWhyItFailed) {
  cupslayer::CountLimits shortWall;
  shortWall.wallTime = std::chrono::milliseconds(1000);
  struct Case {
    const char* what;
    std::string document;
    std::string format;
    cupslayer::CountLimits limits;
    const char* reason;  // empty: counted
  };
  const Case cases[] = {
      {"structured PostScript", "%!PS-Adobe-3.0\n%%Pages: 2\n%%EndComments\n%%EOF\n", "application/postscript", {}, ""},
      {"text on a raw queue", "plain text\n", "text/plain", {}, "it goes to the printer as it is"},
      {"a damaged PDF", "%PDF-1.4\n1 0 obj << /Type /Catalog", "application/pdf", {}, "cannot be told exactly"},
      {"PostScript that never ends", "%!PS\n{} loop\n", "application/postscript", shortWall,
       "took longer than the limit of 1000 ms"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const cupslayer::MemoryFile document(c.document);
    cupslayer::CountInput input;
    input.document = &document;
    input.documentFormat = c.format;
    const cupslayer::DocumentCount count = cupslayer::CountDocumentInSandbox(input, nullptr, c.limits);
    EXPECT_EQ(count.pages.has_value(), c.reason[0] == '\0') << cupslayer::OutcomeText(count.outcome);
    EXPECT_NE(cupslayer::OutcomeText(count.outcome).find(c.reason), std::string::npos)
        << cupslayer::OutcomeText(count.outcome);
  }
}

// The shared server's raw queue, as the stock policy lets the user running the tests see it: a damaged PDF and
// a text file on a raw queue get no pages, and the trace names each of them with its reason.
TEST(Trace, SaysWhyEachJobOfTheSharedServerHasNoPages) {
  const char* server = std::getenv("CUPS_SERVER");
  ASSERT_NE(server, nullptr);
  const TracedRun run = RunListing(server, "Office_Laser", "1");
  ASSERT_EQ(run.exitCode, 0) << AllLines(run);
  ExpectCleanLines(run);
  EXPECT_TRUE(HasLine(run, "^printqueue: Get-Jobs printer=Office_Laser: successful-ok \\(HTTP 200\\), [0-9]+ ms$"))
      << AllLines(run);

  const std::string givenUp = "^printqueue: job ([0-9]+) on Office_Laser: count given up, so 0 pages and no line: ";
  const std::string damaged = givenUp + "document 1 \\(application/pdf\\): its pages cannot be told exactly";
  const std::string raw = givenUp + "document 1 \\(text/plain\\): it goes to the printer as it is";
  EXPECT_TRUE(HasLine(run, damaged)) << AllLines(run);
  EXPECT_TRUE(HasLine(run, raw)) << AllLines(run);
  // Exactly the jobs listed without pages have a line giving up their count.
  for (const auto& [id, pages] : run.pages) {
    SCOPED_TRACE("job " + std::to_string(id));
    EXPECT_EQ(HasLine(run, "^printqueue: job " + std::to_string(id) + " on Office_Laser: count given up"), pages == 0)
        << AllLines(run);
  }
}

// As a user of the stock server: another user's documents are refused, so those jobs get no line and the
// trace says so; the user's own documents are fetched and counted.
TEST(Trace, SaysAUserWhyOtherUsersJobsHaveNoLine) {
  const char* server = std::getenv("CUPS_SERVER");
  ASSERT_NE(server, nullptr);
  const TracedRun run = RunListing(server, "Generic_PDF", "1", "20", "pqv-user2");
  if (run.exitCode == 77) GTEST_SKIP() << "only root can run the listing as another user";
  ASSERT_EQ(run.exitCode, 0) << AllLines(run);
  ExpectCleanLines(run);
  // The answer's line names every job the server has waiting, the other users' among them.
  EXPECT_TRUE(HasLine(run,
                      "^printqueue: queue Generic_PDF: [1-9][0-9]* not-completed jobs \\(ids [0-9, ]+\\), "
                      "[0-9]+ without a page total from the server$"))
      << AllLines(run);
  const std::string job = "^printqueue: job ([0-9]+) on Generic_PDF: ";
  EXPECT_TRUE(HasLine(run, job + "count given up, so 0 pages and no line: document 1 refused by the server "
                                 "\\(client-error-forbidden, only its owner or an administrator may read it\\)$"))
      << AllLines(run);
  EXPECT_TRUE(HasLine(run, job + "[1-9][0-9]* pages? from 1 document")) << AllLines(run);
  for (const auto& [id, pages] : run.pages) {
    SCOPED_TRACE("job " + std::to_string(id));
    EXPECT_EQ(HasLine(run, "^printqueue: job " + std::to_string(id) + " on Generic_PDF: count given up"), pages == 0)
        << AllLines(run);
  }
}

TEST(Trace, WritesNothingUnlessSwitchedOn) {
  const char* server = std::getenv("CUPS_SERVER");
  ASSERT_NE(server, nullptr);
  const TracedRun traced = RunListing(server, "Office_Laser", "1");
  ASSERT_EQ(traced.exitCode, 0);
  for (const char* value : {"", "0"}) {
    SCOPED_TRACE(std::string("PRINTQUEUE_DEBUG=") + value);
    const TracedRun run = RunListing(server, "Office_Laser", value);
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.traceText, "");
    EXPECT_EQ(run.pages, traced.pages) << "the trace changed the listing";
  }
}

// A server that refuses documents (403, 401 for a password, and 426 for encryption it cannot be given: it
// offers no upgrade), that has a job of too many documents and a document format and queue name holding
// control characters. A refusal is asked for once and never backs the server off.
TEST(Trace, NamesRefusedDocumentsAndCountsGivenUpOnAScriptedServer) {
  const std::string printer = "crlf\r\nInjected: yes";
  ScriptedQueue queue;
  queue.printer = printer;
  const std::string postScript =
      "%!PS-Adobe-3.0\n%%Pages: 2\n%%EndComments\n%%Page: 1 1\nshowpage\n%%Page: 2 2\n"
      "showpage\n%%EOF\n";
  const auto job = [](int id, std::string format, std::vector<std::string> documents) {
    ScriptedJob scripted;
    scripted.id = id;
    scripted.createdAt = 1700000000 + id;
    scripted.format = std::move(format);
    scripted.documents = std::move(documents);
    return scripted;
  };
  queue.jobs = {job(1, "application/postscript", {postScript}),
                job(2, "application/pdf", {"%PDF-1.4"}),
                job(3, "application/pdf", {"%PDF-1.4"}),
                job(4, "text/plain\x1b[2J", {"plain text"}),
                job(5, "application/postscript", std::vector<std::string>(1001, postScript)),
                job(6, "application/pdf", {"%PDF-1.4"})};
  ScriptedIppServer server([&](const Request& request) {
    // The queue answers whatever its name looks like in the printer-uri.
    if (request.operation == IPP_OP_GET_PRINTER_ATTRIBUTES) return PrinterAnswer(printer);
    if (request.operation == IPP_OP_GET_JOBS) return JobsAnswer(queue.jobs);
    if (request.operation == IPP_OP_CUPS_GET_DOCUMENT && request.Integer("job-id") == 2) {
      Answer forbidden;
      forbidden.httpStatus = 403;
      return forbidden;
    }
    if (request.operation == IPP_OP_CUPS_GET_DOCUMENT && request.Integer("job-id") == 3) {
      Answer password;
      password.httpStatus = 401;
      password.headers = {{"WWW-Authenticate", "Basic realm=\"CUPS\""}};
      return password;
    }
    if (request.operation == IPP_OP_CUPS_GET_DOCUMENT && request.Integer("job-id") == 6) {
      Answer encryption;
      encryption.httpStatus = 426;
      encryption.headers = {{"Upgrade", "TLS/1.2,TLS/1.1,TLS/1.0"}};
      return encryption;
    }
    return queue.AnswerFor(request);
  });

  const TracedRun run = RunListing(server.Socket(), printer, "1");
  ASSERT_EQ(run.exitCode, 0) << AllLines(run);
  ExpectCleanLines(run);
  EXPECT_EQ(run.pages, (std::map<int, int>{{1, 2}, {2, 0}, {3, 0}, {4, 0}, {5, 0}, {6, 0}}));

  const std::string shownPrinter = "crlf\\\\r\\\\nInjected: yes";
  const std::string givenUp = " on " + shownPrinter + ": count given up, so 0 pages and no line: ";
  const char* const expected[] = {
      "^printqueue: Get-Jobs printer=crlf\\\\r\\\\nInjected: yes: successful-ok \\(HTTP 200\\)",
      "^printqueue: job 1 on crlf\\\\r\\\\nInjected: yes: 2 pages from 1 document$",
  };
  for (const char* pattern : expected) EXPECT_TRUE(HasLine(run, pattern)) << pattern << "\n" << AllLines(run);
  const std::string givenUpLines[] = {
      "^printqueue: CUPS-Get-Document printer=" + shownPrinter + " job=2 document=1: refused by the server \\(HTTP 403",
      "^printqueue: job 2" + givenUp + "document 1 refused by the server \\(client-error-forbidden",
      "^printqueue: job 3" + givenUp + "document 1 refused by the server \\(client-error-not-authenticated, the " +
          "server wants a password",
      "^printqueue: job 4" + givenUp + "document 1 \\(text/plain\\\\x1b\\[2J\\): it goes to the printer as it is",
      "^printqueue: job 5" + givenUp + "1001 documents, more than the 1000 a job is counted with$",
      "^printqueue: CUPS-Get-Document printer=" + shownPrinter +
          " job=6 document=1: refused by the server \\(HTTP 426: the server requires encryption, and the "
          "connection could not be upgraded to it\\), [0-9]+ ms$",
      "^printqueue: job 6" + givenUp + "document 1 refused by the server",
  };
  for (const std::string& pattern : givenUpLines)
    EXPECT_TRUE(HasLine(run, pattern)) << pattern << "\n" << AllLines(run);
  for (const std::string& line : run.trace) {
    EXPECT_EQ(line.find("Basic"), std::string::npos) << line;
    EXPECT_EQ(line.find("backing off"), std::string::npos) << line;
    EXPECT_EQ(line.find("server lost"), std::string::npos) << line;
  }
  std::size_t encryptedDocumentAsked = 0;
  for (const RecordedRequest& request : server.Requests()) {
    if (request.operation == IPP_OP_CUPS_GET_DOCUMENT && request.jobId == 6) ++encryptedDocumentAsked;
  }
  EXPECT_EQ(encryptedDocumentAsked, 1u) << "a refusal is never tried again";
}

// A server that is not there, and one that never answers: the failed connection, the back-off and the
// listing's own wait that ran out.
TEST(Trace, ShowsALostServerAndTheBackOff) {
  const std::string missing = ScratchDirectory("trace") + "/no-server.sock";
  const TracedRun lost = RunListing(missing, "Office_Laser", "1", "2");
  EXPECT_NE(lost.exitCode, 0);
  ExpectCleanLines(lost);
  EXPECT_TRUE(HasLine(lost, "^printqueue: cannot connect to " + missing + ": nothing answers there")) << AllLines(lost);
  EXPECT_TRUE(
      HasLine(lost, "^printqueue: server " + missing +
                        " lost: backing off, every request to it fails at once for 500 ms \\(failure 1 in a row\\)$"))
      << AllLines(lost);

  HungServer hung;
  const TracedRun silent = RunListing(hung.Socket(), "Office_Laser", "1", "1");
  EXPECT_NE(silent.exitCode, 0);
  ExpectCleanLines(silent);
  EXPECT_TRUE(HasLine(silent,
                      "^printqueue: open Office_Laser: the server did not say within 50 ms whether it has the "
                      "queue$"))
      << AllLines(silent);
  EXPECT_TRUE(HasLine(silent,
                      "^printqueue: Get-Printer-Attributes printer=Office_Laser: no answer: cancelled, the "
                      "program is ending, [0-9]+ ms of a limit of [0-9]+ ms$"))
      << AllLines(silent);
}

}  // namespace
