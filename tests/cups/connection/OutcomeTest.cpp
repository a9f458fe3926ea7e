// The one mapping of every outcome: which kind an IPP or HTTP status is, what each kind means for a spooler
// call (its Win32 error) and for the back-off (whether the server answered), and what the trace says.
#include "Outcome.h"
#include "SpoolerApi.h"
#include "Trace.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using cupslayer::KindOfHttpStatus;
using cupslayer::KindOfIppStatus;
using cupslayer::Outcome;
using cupslayer::OutcomeKind;

// Each status goes through two doors that must agree: KindOfIppStatus on its own and
// Outcome::FromAnswer, which also takes the HTTP status. A change that touches only one of them
// fails here.
TEST(Outcome, IppStatusesHaveTheirKind) {
  struct Case {
    ipp_status_t status;
    OutcomeKind kind;
  };
  // The class of an IPP status does not settle its kind. Among the server errors, internal is
  // Refused, while busy, service-unavailable and temporary are Busy; among the client errors,
  // not-found and gone are NotFound and the others listed are Refused.
  const Case cases[] = {
      {IPP_STATUS_OK, OutcomeKind::Answered},
      {IPP_STATUS_OK_IGNORED_OR_SUBSTITUTED, OutcomeKind::Answered},
      {IPP_STATUS_OK_EVENTS_COMPLETE, OutcomeKind::Answered},
      {IPP_STATUS_CUPS_INVALID, OutcomeKind::Refused},  // libcups' "no status" is no success
      {IPP_STATUS_REDIRECTION_OTHER_SITE, OutcomeKind::Refused},
      {IPP_STATUS_ERROR_BAD_REQUEST, OutcomeKind::Refused},
      {IPP_STATUS_ERROR_FORBIDDEN, OutcomeKind::Refused},
      {IPP_STATUS_ERROR_NOT_AUTHENTICATED, OutcomeKind::Refused},
      {IPP_STATUS_ERROR_NOT_AUTHORIZED, OutcomeKind::Refused},
      {IPP_STATUS_ERROR_NOT_POSSIBLE, OutcomeKind::Refused},
      {IPP_STATUS_ERROR_NOT_FETCHABLE, OutcomeKind::Refused},
      {IPP_STATUS_ERROR_CUPS_UPGRADE_REQUIRED, OutcomeKind::Refused},
      {IPP_STATUS_ERROR_INTERNAL, OutcomeKind::Refused},
      {IPP_STATUS_ERROR_NOT_FOUND, OutcomeKind::NotFound},
      {IPP_STATUS_ERROR_GONE, OutcomeKind::NotFound},
      {IPP_STATUS_ERROR_BUSY, OutcomeKind::Busy},
      {IPP_STATUS_ERROR_SERVICE_UNAVAILABLE, OutcomeKind::Busy},
      {IPP_STATUS_ERROR_TEMPORARY, OutcomeKind::Busy},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(ippErrorString(c.status));
    EXPECT_EQ(KindOfIppStatus(c.status), c.kind);
    // HTTP stays at 200 for all rows, so a kind other than Answered can only come from the IPP
    // status.
    const Outcome outcome = Outcome::FromAnswer(c.status, HTTP_STATUS_OK);
    EXPECT_EQ(outcome.kind, c.kind);
    // The exact status has to survive beside the kind, because the trace text prints its name,
    // such as client-error-forbidden.
    EXPECT_EQ(outcome.ippStatus, c.status);
  }
}

TEST(Outcome, HttpStatusesHaveTheirKind) {
  struct Case {
    // A plain int lets a row hold a number whether or not http_status_t has a name for it; the
    // loop casts it at the call.
    int status;
    OutcomeKind kind;
  };
  // Only a final answer counts as one: 100, 0 and -1 are all ServerLost. A redirection such as 301
  // is Refused, and 503 and 429 are Busy although 500 is Refused.
  const Case cases[] = {
      {200, OutcomeKind::Answered}, {201, OutcomeKind::Answered},  {100, OutcomeKind::ServerLost},
      {0, OutcomeKind::ServerLost}, {-1, OutcomeKind::ServerLost}, {301, OutcomeKind::Refused},
      {400, OutcomeKind::Refused},  {401, OutcomeKind::Refused},   {403, OutcomeKind::Refused},
      {413, OutcomeKind::Refused},  {426, OutcomeKind::Refused},   {500, OutcomeKind::Refused},
      {404, OutcomeKind::NotFound}, {503, OutcomeKind::Busy},      {429, OutcomeKind::Busy},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    EXPECT_EQ(KindOfHttpStatus(static_cast<http_status_t>(c.status)), c.kind);
    EXPECT_EQ(Outcome::FromHttp(static_cast<http_status_t>(c.status)).kind, c.kind);
  }
}

// The loop sees only the kinds listed in the table, so a new OutcomeKind needs its own row here,
// with its error, its back-off answer and its text.
TEST(Outcome, EveryKindHasItsErrorItsBackOffAndItsText) {
  struct Case {
    OutcomeKind kind;
    DWORD error;
    bool serverAnswered;  // never a reason to back the server off
    const char* text;
  };
  // ServerLost and TimedOut share one Win32 error, so only the text tells them apart. Refused,
  // Busy and NotFound fail the spooler call, yet still count as the server having answered.
  const Case cases[] = {
      {OutcomeKind::Answered, ERROR_SUCCESS, true, "answered"},
      {OutcomeKind::Refused, ERROR_ACCESS_DENIED, true, "refused by the server"},
      {OutcomeKind::Busy, ERROR_BUSY, true, "the server is busy"},
      {OutcomeKind::NotFound, ERROR_INVALID_PRINTER_NAME, true, "not found at the server"},
      {OutcomeKind::ServerLost, RPC_S_SERVER_UNAVAILABLE, false, "no answer from the server"},
      {OutcomeKind::TimedOut, RPC_S_SERVER_UNAVAILABLE, false, "no answer in time"},
      {OutcomeKind::TooLarge, ERROR_NOT_ENOUGH_MEMORY, false, "the answer is larger than"},
      {OutcomeKind::Cancelled, ERROR_OPERATION_ABORTED, false, "given up as the program closes"},
      {OutcomeKind::LocalIoError, ERROR_OPEN_FAILED, false, "a local file could not be used"},
      {OutcomeKind::HelperFailed, ERROR_INVALID_DATA, false, "the page-count helper gave no count"},
  };
  for (const Case& c : cases) {
    const Outcome outcome = Outcome::Of(c.kind);
    SCOPED_TRACE(cupslayer::OutcomeText(outcome));
    EXPECT_EQ(cupslayer::Win32ErrorOf(outcome), c.error);
    EXPECT_EQ(outcome.ServerAnswered(), c.serverAnswered);
    // rfind with position 0 can match only at the start, so this is a prefix test: it gives 0 when
    // the text begins with c.text and npos otherwise. Whatever follows, such as the size after
    // "larger than", is left open.
    EXPECT_EQ(cupslayer::OutcomeText(outcome).rfind(c.text, 0), 0u);
  }
}

TEST(Outcome, TextsSayWhichRefusalAndWhatTheServerOrHelperSaid) {
  Outcome busy = Outcome::FromHttp(HTTP_STATUS_SERVICE_UNAVAILABLE);
  // The kind comes from HTTP 503 and the IPP status is added afterwards, so the text must show
  // both, IPP name first: "server-error-busy, HTTP 503".
  busy.ippStatus = IPP_STATUS_ERROR_BUSY;
  Outcome helper = Outcome::Of(OutcomeKind::HelperFailed, "cupsfilter is missing");
  helper.helperExit = 3;
  helper.helperStderrTail = "exec failed";
  Outcome killed = Outcome::Of(OutcomeKind::HelperFailed);
  // Only the signal is set here, so the text must name signal 9 and say nothing of an exit status,
  // a message or last words.
  killed.helperSignal = 9;
  struct Case {
    Outcome outcome;
    const char* text;
  };
  const Case cases[] = {
      {Outcome::FromHttp(HTTP_STATUS_UNAUTHORIZED),
       "refused by the server (HTTP 401: the server wants a password or proof the program cannot give)"},
      {Outcome::FromHttp(HTTP_STATUS_FORBIDDEN), "refused by the server (HTTP 403: not allowed to this user)"},
      {Outcome::FromHttp(HTTP_STATUS_UPGRADE_REQUIRED),
       "refused by the server (HTTP 426: the server requires encryption and the connection could not be upgraded "
       "to it)"},
      {Outcome::FromAnswer(IPP_STATUS_ERROR_FORBIDDEN, HTTP_STATUS_OK, "not yours"),
       "refused by the server (client-error-forbidden, HTTP 200: not allowed to this user: not yours)"},
      {busy, "the server is busy (server-error-busy, HTTP 503)"},
      {Outcome::FromAnswer(IPP_STATUS_OK, HTTP_STATUS_OK), "answered (successful-ok, HTTP 200)"},
      {Outcome::Of(OutcomeKind::LocalIoError, "No space left on device"),
       "a local file could not be used (No space left on device)"},
      {helper,
       "the page-count helper gave no count (exit status 3: cupsfilter is missing; its last words: exec "
       "failed)"},
      {killed, "the page-count helper gave no count (killed by signal 9)"},
  };
  for (const Case& c : cases) {
    // Here the whole text is compared, not just its beginning, so the order inside the brackets is
    // fixed too: statuses first, then the explanation, then the server's own message.
    EXPECT_EQ(cupslayer::OutcomeText(c.outcome), c.text);
    // The line starts out filled, to show that AppendTracePart adds to what is there, and adds
    // exactly the text OutcomeText gives.
    std::string line = "CUPS-Get-Document: ";
    cupslayer::AppendTracePart(line, c.outcome);  // how any room puts an outcome into a trace line
    EXPECT_EQ(line, std::string("CUPS-Get-Document: ") + c.text);
  }
}

}  // namespace
