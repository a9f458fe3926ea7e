// The bare IPP requests that stand as the floor of the listings.
#include "CupsFloor.h"

#include "CupsConnection.h"

#include <iterator>

namespace bench {
namespace {

// What the CUPS layer asks for to answer a level-1 job record.
const char* const kJobAttributes[] = {
    "job-id",
    "job-printer-uri",
    "job-originating-host-name",
    "job-originating-user-name",
    "job-name",
    "document-format",
    "job-state",
    "job-state-reasons",
    "job-priority",
    "job-impressions",
    "job-media-sheets",
    "job-impressions-completed",
    "time-at-creation",
};

// What the CUPS layer asks for to answer a level-1 printer record.
const char* const kPrinterAttributes[] = {
    "printer-name",
    "printer-info",
    "printer-location",
    "printer-make-and-model",
    "printer-type",
};

long CountAttribute(ipp_t* response, const char* name) {
  long count = 0;
  for (ipp_attribute_t* a = ippFirstAttribute(response); a != nullptr; a = ippNextAttribute(response)) {
    const char* attributeName = ippGetName(a);
    if (attributeName != nullptr && std::string(attributeName) == name) ++count;
  }
  return count;
}

}  // namespace

long BareGetJobs(const std::string& printerName) {
  CupsConnection connection;
  ipp_t* request = ippNewRequest(IPP_OP_GET_JOBS);
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, PrinterUri(printerName).c_str());
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, cupsUser());
  ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes",
                static_cast<int>(std::size(kJobAttributes)), nullptr, kJobAttributes);
  IppMessage response(cupsDoRequest(connection.Get(), request, "/"));
  if (!response || ippGetStatusCode(response.Get()) > IPP_STATUS_OK_CONFLICTING) return -1;
  return CountAttribute(response.Get(), "job-id");
}

long BareGetPrinters() {
  CupsConnection connection;
  ipp_t* request = ippNewRequest(IPP_OP_CUPS_GET_PRINTERS);
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, cupsUser());
  ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes",
                static_cast<int>(std::size(kPrinterAttributes)), nullptr, kPrinterAttributes);
  IppMessage response(cupsDoRequest(connection.Get(), request, "/"));
  if (!response || ippGetStatusCode(response.Get()) > IPP_STATUS_OK_CONFLICTING) return -1;
  return CountAttribute(response.Get(), "printer-name");
}

}  // namespace bench
