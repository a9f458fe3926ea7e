// The one place where an outcome becomes a Win32 error and a trace text.
#include "Outcome.h"

#include "SpoolerApi.h"

#include <iterator>
#include <utility>

namespace cupslayer {
namespace {

// In the order of OutcomeKind.
const struct {
  // ServerLost and TimedOut share RPC_S_SERVER_UNAVAILABLE, so a caller sees the difference
  // between them only in the text.
  std::uint32_t error;
  const char* text;
} kKinds[] = {
    {ERROR_SUCCESS, "answered"},
    {ERROR_ACCESS_DENIED, "refused by the server"},
    {ERROR_BUSY, "the server is busy"},
    {ERROR_INVALID_PRINTER_NAME, "not found at the server"},
    {RPC_S_SERVER_UNAVAILABLE, "no answer from the server"},
    {RPC_S_SERVER_UNAVAILABLE, "no answer in time"},
    {ERROR_NOT_ENOUGH_MEMORY, "the answer is larger than the layer reads"},
    {ERROR_OPERATION_ABORTED, "given up as the program closes"},
    {ERROR_OPEN_FAILED, "a local file could not be used"},
    {ERROR_INVALID_DATA, "the page-count helper gave no count"},
};
// HelperFailed is 9, so ten rows are required. This checks the number of rows, not their order:
// two swapped rows still compile and give wrong errors. A kind added after HelperFailed must take
// its place here.
static_assert(std::size(kKinds) == static_cast<std::size_t>(OutcomeKind::HelperFailed) + 1);

// What a refusal means for the program, which never gives a password.
const char* RefusalMeaning(const Outcome& outcome) {
  // A refusal may carry its reason in either status, so both are checked; the first match wins.
  if (outcome.httpStatus == HTTP_STATUS_UNAUTHORIZED || outcome.ippStatus == IPP_STATUS_ERROR_NOT_AUTHENTICATED)
    return "the server wants a password or proof the program cannot give";
  if (outcome.httpStatus == HTTP_STATUS_FORBIDDEN || outcome.ippStatus == IPP_STATUS_ERROR_FORBIDDEN ||
      outcome.ippStatus == IPP_STATUS_ERROR_NOT_AUTHORIZED)
    return "not allowed to this user";
  if (outcome.httpStatus == HTTP_STATUS_UPGRADE_REQUIRED || outcome.ippStatus == IPP_STATUS_ERROR_CUPS_UPGRADE_REQUIRED)
    return "the server requires encryption and the connection could not be upgraded to it";
  // Other refusals, such as a bad request, get no explanation, and Statuses skips the empty text.
  return "";
}

// Returns the details with a leading space and parentheses, or nothing at all, so that OutcomeText
// can append the result as it is. FromHttp with 403 and no message gives " (HTTP 403: not allowed
// to this user)".
std::string Statuses(const Outcome& outcome) {
  std::string text;
  // IPP_STATUS_OK is also the field's default, so in an outcome that is not a success it means
  // that no IPP status was set, and it is left out.
  if (outcome.ippStatus != IPP_STATUS_OK || outcome.Ok()) text = ippErrorString(outcome.ippStatus);
  if (outcome.httpStatus != HTTP_STATUS_NONE) {
    text += (text.empty() ? "HTTP " : ", HTTP ") + std::to_string(static_cast<int>(outcome.httpStatus));
  }
  const std::string meaning = outcome.kind == OutcomeKind::Refused ? RefusalMeaning(outcome) : "";
  // The separator depends on what is already there: a lost server with only a message gives "
  // (message)", without a stray colon.
  for (const std::string* said : {&meaning, &outcome.message}) {
    if (!said->empty()) text += (text.empty() ? "" : ": ") + *said;
  }
  return text.empty() ? std::string() : " (" + text + ")";
}

// The signal is tested first because helperExit stays -1 when the helper did not exit normally.
std::string HelperEnd(const Outcome& outcome) {
  std::string text = outcome.helperSignal != 0 ? "killed by signal " + std::to_string(outcome.helperSignal)
                                               : "exit status " + std::to_string(outcome.helperExit);
  if (!outcome.message.empty()) text += ": " + outcome.message;
  if (!outcome.helperStderrTail.empty()) text += "; its last words: " + outcome.helperStderrTail;
  return " (" + text + ")";
}

}  // namespace

// The IPP status alone decides the kind: HTTP 200 around an IPP not-found is NotFound. The HTTP
// status is kept for the text.
Outcome Outcome::FromAnswer(ipp_status_t ippStatus, http_status_t httpStatus, std::string message) {
  Outcome outcome = Of(KindOfIppStatus(ippStatus), std::move(message));
  outcome.ippStatus = ippStatus;
  outcome.httpStatus = httpStatus;
  return outcome;
}

Outcome Outcome::FromHttp(http_status_t httpStatus, std::string message) {
  Outcome outcome = Of(KindOfHttpStatus(httpStatus), std::move(message));
  outcome.httpStatus = httpStatus;
  return outcome;
}

OutcomeKind KindOfIppStatus(ipp_status_t status) {
  // Successful statuses are 0x0000 to 0x00FF; libcups' "no status" (-1) is no success.
  if (status >= IPP_STATUS_OK && status < 0x0100) return OutcomeKind::Answered;
  if (status == IPP_STATUS_ERROR_NOT_FOUND || status == IPP_STATUS_ERROR_GONE) return OutcomeKind::NotFound;
  const bool busy = status == IPP_STATUS_ERROR_BUSY || status == IPP_STATUS_ERROR_SERVICE_UNAVAILABLE ||
                    status == IPP_STATUS_ERROR_TEMPORARY;
  // Every status not picked out above ends here as Refused, and so as ERROR_ACCESS_DENIED.
  return busy ? OutcomeKind::Busy : OutcomeKind::Refused;
}

OutcomeKind KindOfHttpStatus(http_status_t status) {
  constexpr int kTooManyRequests = 429;  // has no name in every libcups
  // Covers 200 to 299; a redirect or 304 falls through to Refused below.
  if (status >= HTTP_STATUS_OK && status < HTTP_STATUS_MULTIPLE_CHOICES) return OutcomeKind::Answered;
  if (status == HTTP_STATUS_NOT_FOUND) return OutcomeKind::NotFound;
  if (status == HTTP_STATUS_SERVICE_UNAVAILABLE || static_cast<int>(status) == kTooManyRequests)
    return OutcomeKind::Busy;
  // The server chose a final status: whatever it is, the server is there.
  return status >= HTTP_STATUS_MULTIPLE_CHOICES ? OutcomeKind::Refused : OutcomeKind::ServerLost;
}

std::uint32_t Win32ErrorOf(const Outcome& outcome) { return kKinds[static_cast<int>(outcome.kind)].error; }

const char* KindText(OutcomeKind kind) { return kKinds[static_cast<int>(kind)].text; }

std::string OutcomeText(const Outcome& outcome) {
  const std::string kind = KindText(outcome.kind);
  // Any message or status is dropped for a cancelled request.
  if (outcome.kind == OutcomeKind::Cancelled) return kind;
  if (outcome.kind == OutcomeKind::HelperFailed) return kind + HelperEnd(outcome);
  // A local file error shows only its message, never a server status.
  if (outcome.kind != OutcomeKind::LocalIoError) return kind + Statuses(outcome);
  return outcome.message.empty() ? kind : kind + " (" + outcome.message + ")";
}

}  // namespace cupslayer
