// What became of one request to the print server, or of one page count, on its way up to a Win32 error
// and a trace text.
#pragma once

#include "IppValues.h"

#include <cups/http.h>
#include <cups/ipp.h>

#include <cstdint>
#include <string>
#include <utility>

namespace cupslayer {

enum class OutcomeKind {
  Answered,      // the server answered with success (IPP successful-ok and its kin)
  Refused,       // the server answered and said no: not authorised, forbidden, bad request, not possible
  Busy,          // the server answered that it is busy now (server-error-busy, HTTP 503): ask again later
  NotFound,      // the server answered that no such queue, job or document exists
  ServerLost,    // no server could be reached, or the connection broke before an answer came
  TimedOut,      // the server did not answer by the deadline
  TooLarge,      // the answer ran past the layer's byte limit
  Cancelled,     // the program is closing: the wait was ended on purpose
  LocalIoError,  // a file of our own could not be made, written or read
  HelperFailed,  // the page-count helper did not give a count (see helperExit and helperMessage)
};

struct Outcome {
  OutcomeKind kind = OutcomeKind::ServerLost;
  ipp_status_t ippStatus = IPP_STATUS_OK;       // the IPP status the server sent, when it answered
  http_status_t httpStatus = HTTP_STATUS_NONE;  // the HTTP status of the answer, when one came
  std::string message;                          // the server's status-message, or the local reason
  int helperExit = -1;           // HelperFailed: the helper's exit status, -1 when it did not exit normally
  int helperSignal = 0;          // the signal that ended the helper, 0 when none
  std::string helperStderrTail;  // the helper's last lines of standard error

  bool Ok() const { return kind == OutcomeKind::Answered; }
  // Whether the server itself answered (the first four kinds): never a reason to back it off.
  bool ServerAnswered() const { return kind <= OutcomeKind::NotFound; }

  static Outcome Of(OutcomeKind kind, std::string message = {}) {
    Outcome outcome;
    outcome.kind = kind;
    outcome.message = std::move(message);
    return outcome;
  }
  // Of an IPP answer, and of an HTTP answer without an IPP answer of its own (a refusal, a file).
  static Outcome FromAnswer(ipp_status_t ippStatus, http_status_t httpStatus, std::string message = {});
  static Outcome FromHttp(http_status_t httpStatus, std::string message = {});
};

// What came back for one request: the exchange's outcome and the IPP answer when one was read.
struct Reply {
  Outcome outcome;
  IppPtr answer;

  bool Ok() const { return outcome.Ok(); }
};

// The kind a server's IPP status means, and an HTTP status without an IPP answer (no status or an
// interim 1xx: the server lost).
OutcomeKind KindOfIppStatus(ipp_status_t status);
OutcomeKind KindOfHttpStatus(http_status_t status);

std::uint32_t Win32ErrorOf(const Outcome& outcome);  // ERROR_SUCCESS for an answer

// The kind in words, and with the statuses and what was said ("refused by the server (client-error-
// forbidden, HTTP 403: not allowed to this user)"). No credential is ever in one.
const char* KindText(OutcomeKind kind);
std::string OutcomeText(const Outcome& outcome);

}  // namespace cupslayer
