// The bare IPP requests that stand as the floor of the listings.
#include "CupsFloor.h"

#include "BenchConnection.h"
#include "HeldJobs.h"
#include "JobQuery.h"

#include <iterator>
#include <vector>

namespace bench {
namespace {

// What the CUPS layer asks for to answer a level-1 printer record.
const char* const kPrinterAttributes[] = {
    "printer-name", "printer-info", "printer-location", "printer-make-and-model", "printer-type",
};

// Walks the message as one flat list across its groups, so an attribute that each record carries
// once gives the number of records: three jobs with one job-id each count as 3.
long CountAttribute(ipp_t* response, const char* name) {
  long count = 0;
  for (ipp_attribute_t* a = ippFirstAttribute(response); a != nullptr; a = ippNextAttribute(response)) {
    const char* attributeName = ippGetName(a);
    // libcups puts nameless separators between groups, so the null test must come before the
    // string is built.
    if (attributeName != nullptr && std::string(attributeName) == name) ++count;
  }
  return count;
}

// The layer's Get-Jobs request, attribute for attribute.
ipp_t* GetJobsRequest(const std::string& printerName) {
  // The caller takes over the request: cupsDoRequest frees it for BareGetJobs, while RawGetJobs
  // has to hold it in an IppMessage.
  ipp_t* request = ippNewRequest(IPP_OP_GET_JOBS);
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, PrinterUri(printerName).c_str());
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, cupsUser());
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "which-jobs", nullptr, "not-completed");
  ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", cupslayer::kJobAttributeCount,
                nullptr, cupslayer::kJobAttributes);
  return request;
}

// Write callback for ippWriteIO; context is the vector that collects the message. Returning the
// full size reports every byte as taken, and a smaller value would count as a failed write.
ssize_t AppendBytes(void* context, ipp_uchar_t* data, size_t size) {
  auto* bytes = static_cast<std::vector<char>*>(context);
  bytes->insert(bytes->end(), data, data + size);
  return static_cast<ssize_t>(size);
}

}  // namespace

long BareGetJobs(const std::string& printerName) {
  CupsConnection connection;
  IppMessage response(cupsDoRequest(connection.Get(), GetJobsRequest(printerName), "/"));
  // IPP success codes end at IPP_STATUS_OK_CONFLICTING. An empty queue passes this test and yields
  // 0, which keeps it apart from the -1 of a failure.
  if (!response || ippGetStatusCode(response.Get()) > IPP_STATUS_OK_CONFLICTING) return -1;
  return CountAttribute(response.Get(), "job-id");
}

long RawGetJobs(const std::string& printerName) {
  IppMessage request(GetJobsRequest(printerName));
  std::vector<char> body;
  ippSetState(request.Get(), IPP_STATE_IDLE);
  // The request is serialized before connecting because its exact size is needed for the length
  // header. IPP_STATE_DATA means that all attributes were written.
  if (ippWriteIO(&body, AppendBytes, 1, nullptr, request.Get()) != IPP_STATE_DATA) return -1;

  CupsConnection connection;
  http_t* http = connection.Get();
  httpClearFields(http);
  httpSetField(http, HTTP_FIELD_CONTENT_TYPE, "application/ipp");
  // Has to precede httpPost, which sends the header fields.
  httpSetLength(http, body.size());
  if (httpPost(http, "/") != 0) return -1;
  if (httpWrite2(http, body.data(), body.size()) != static_cast<ssize_t>(body.size())) return -1;
  // Pushes out any buffered part of the body before waiting for the answer.
  httpFlushWrite(http);
  http_status_t status;
  // httpUpdate returns HTTP_STATUS_CONTINUE while the response header is still incomplete, so the
  // loop runs until a final status or an error.
  while ((status = httpUpdate(http)) == HTTP_STATUS_CONTINUE) {
  }
  if (status != HTTP_STATUS_OK) return -1;
  long total = 0;
  char buffer[65536];
  ssize_t read;
  while ((read = httpRead2(http, buffer, sizeof(buffer))) > 0) total += read;
  // Zero marks the end of the body; a negative read drops the partial total.
  return read < 0 ? -1 : total;
}

long BareGetPrinters() {
  CupsConnection connection;
  ipp_t* request = ippNewRequest(IPP_OP_CUPS_GET_PRINTERS);
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, cupsUser());
  ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes",
                static_cast<int>(std::size(kPrinterAttributes)), nullptr, kPrinterAttributes);
  // cupsDoRequest frees the request, so only the response needs an owner.
  IppMessage response(cupsDoRequest(connection.Get(), request, "/"));
  if (!response || ippGetStatusCode(response.Get()) > IPP_STATUS_OK_CONFLICTING) return -1;
  return CountAttribute(response.Get(), "printer-name");
}

int AddHeldJob(const std::string& printerName) {
  CupsConnection connection;
  testsupport::HeldJob job;
  job.printerUri = PrinterUri(printerName);
  job.title = "A job added between ticks.pdf";
  job.impressions = 3;
  job.document = "%!PS\n%% benchmark job, held and never printed\nshowpage\n";
  return testsupport::SubmitJob(connection.Get(), job);
}

bool CancelJob(const std::string& printerName, int jobId) {
  CupsConnection connection;
  // The last argument, 0, cancels the job without purging it.
  return cupsCancelJob2(connection.Get(), printerName.c_str(), jobId, 0) <= IPP_STATUS_OK_CONFLICTING;
}

}  // namespace bench
