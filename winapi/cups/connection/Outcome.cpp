// The one place where an outcome becomes a Win32 error and a trace text.
#include "Outcome.h"

#include "SpoolerApi.h"

#include <utility>

namespace cupslayer {

Outcome Outcome::FromAnswer(ipp_status_t ippStatus, http_status_t httpStatus, std::string message) {
  Outcome outcome;
  outcome.kind = KindOfIppStatus(ippStatus);
  outcome.ippStatus = ippStatus;
  outcome.httpStatus = httpStatus;
  outcome.message = std::move(message);
  return outcome;
}

OutcomeKind KindOfIppStatus(ipp_status_t status) {
  if (status < IPP_STATUS_REDIRECTION_OTHER_SITE) return OutcomeKind::Answered;
  switch (status) {
    case IPP_STATUS_ERROR_NOT_FOUND:
    case IPP_STATUS_ERROR_NOT_FETCHABLE:
      return OutcomeKind::NotFound;
    case IPP_STATUS_ERROR_BUSY:
    case IPP_STATUS_ERROR_SERVICE_UNAVAILABLE:
    case IPP_STATUS_ERROR_TEMPORARY:
      return OutcomeKind::Busy;
    default:
      return OutcomeKind::Refused;
  }
}

OutcomeKind KindOfHttpStatus(http_status_t status) {
  if (status == HTTP_STATUS_OK || status == HTTP_STATUS_CONTINUE) return OutcomeKind::Answered;
  if (status == HTTP_STATUS_NOT_FOUND) return OutcomeKind::NotFound;
  if (status == HTTP_STATUS_SERVICE_UNAVAILABLE) return OutcomeKind::Busy;
  if (status == HTTP_STATUS_REQUEST_TOO_LARGE) return OutcomeKind::TooLarge;
  if (status >= HTTP_STATUS_BAD_REQUEST) return OutcomeKind::Refused;
  return OutcomeKind::ServerLost;
}

std::uint32_t Win32ErrorOf(const Outcome& outcome) {
  switch (outcome.kind) {
    case OutcomeKind::Answered:
      return ERROR_SUCCESS;
    case OutcomeKind::Refused:
      return ERROR_ACCESS_DENIED;
    case OutcomeKind::Busy:
      return ERROR_BUSY;
    case OutcomeKind::NotFound:
      return ERROR_INVALID_PRINTER_NAME;
    case OutcomeKind::ServerLost:
    case OutcomeKind::TimedOut:
      return RPC_S_SERVER_UNAVAILABLE;
    case OutcomeKind::TooLarge:
      return ERROR_NOT_ENOUGH_MEMORY;
    case OutcomeKind::Cancelled:
      return ERROR_OPERATION_ABORTED;
    case OutcomeKind::LocalIoError:
      return ERROR_OPEN_FAILED;
    case OutcomeKind::HelperFailed:
      return ERROR_INVALID_DATA;
  }
  return RPC_S_SERVER_UNAVAILABLE;
}

namespace {

std::string Statuses(const Outcome& outcome) {
  std::string text;
  if (outcome.ippStatus != IPP_STATUS_OK || outcome.kind == OutcomeKind::Answered)
    text = ippErrorString(outcome.ippStatus);
  if (outcome.httpStatus != HTTP_STATUS_NONE) {
    if (!text.empty()) text += ", ";
    text += "HTTP " + std::to_string(static_cast<int>(outcome.httpStatus));
  }
  if (!outcome.message.empty()) {
    if (!text.empty()) text += ": ";
    text += outcome.message;
  }
  return text.empty() ? std::string() : " (" + text + ")";
}

std::string HelperEnd(const Outcome& outcome) {
  std::string text = outcome.helperSignal != 0 ? "killed by signal " + std::to_string(outcome.helperSignal)
                                               : "exit status " + std::to_string(outcome.helperExit);
  if (!outcome.message.empty()) text += ": " + outcome.message;
  if (!outcome.helperStderrTail.empty()) text += "; its last words: " + outcome.helperStderrTail;
  return " (" + text + ")";
}

}  // namespace

std::string OutcomeText(const Outcome& outcome) {
  switch (outcome.kind) {
    case OutcomeKind::Answered:
      return "answered" + Statuses(outcome);
    case OutcomeKind::Refused:
      return "refused by the server" + Statuses(outcome);
    case OutcomeKind::Busy:
      return "the server is busy" + Statuses(outcome);
    case OutcomeKind::NotFound:
      return "not found at the server" + Statuses(outcome);
    case OutcomeKind::ServerLost:
      return "no answer from the server" + Statuses(outcome);
    case OutcomeKind::TimedOut:
      return "no answer in time" + Statuses(outcome);
    case OutcomeKind::TooLarge:
      return "the answer is larger than the layer reads" + Statuses(outcome);
    case OutcomeKind::Cancelled:
      return "given up as the program closes";
    case OutcomeKind::LocalIoError:
      return "a local file could not be used" +
             (outcome.message.empty() ? std::string() : " (" + outcome.message + ")");
    case OutcomeKind::HelperFailed:
      return "the page-count helper gave no count" + HelperEnd(outcome);
  }
  return "unknown outcome";
}

}  // namespace cupslayer
