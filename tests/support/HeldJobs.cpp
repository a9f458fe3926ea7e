// Print-Job of a held job, written once for every test and benchmark that fills a server.
#include "HeldJobs.h"

namespace testsupport {

std::string LocalPrinterUri(const std::string& printerName) {
  char uri[1024];
  httpAssembleURIf(HTTP_URI_CODING_ALL, uri, sizeof(uri), "ipp", nullptr, "localhost", 0, "/printers/%s",
                   printerName.c_str());
  return uri;
}

int SubmitJob(http_t* http, const HeldJob& job) {
  ipp_t* request = ippNewRequest(IPP_OP_PRINT_JOB);
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, job.printerUri.c_str());
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr,
               job.user.empty() ? cupsUser() : job.user.c_str());
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "job-name", nullptr, job.title.c_str());
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_MIMETYPE, "document-format", nullptr, "application/postscript");
  // Job attributes form their own group, which IPP wants after the operation group, so these two
  // additions stay last.
  if (job.held) ippAddString(request, IPP_TAG_JOB, IPP_TAG_KEYWORD, "job-hold-until", nullptr, "indefinite");
  if (job.impressions > 0) ippAddInteger(request, IPP_TAG_JOB, IPP_TAG_INTEGER, "job-impressions", job.impressions);

  int id = 0;
  // HTTP_STATUS_CONTINUE means the server is ready for document data; any other status skips the
  // rest and leaves id at 0.
  if (cupsSendRequest(http, request, "/", CUPS_LENGTH_VARIABLE) == HTTP_STATUS_CONTINUE &&
      cupsWriteRequestData(http, job.document.data(), job.document.size()) == HTTP_STATUS_CONTINUE) {
    ipp_t* response = cupsGetResponse(http, "/");
    // IPP's success codes run up to ok-conflicting. A success response without a job-id still
    // yields 0.
    if (response != nullptr && ippGetStatusCode(response) <= IPP_STATUS_OK_CONFLICTING) {
      ipp_attribute_t* jobId = ippFindAttribute(response, "job-id", IPP_TAG_INTEGER);
      id = jobId == nullptr ? 0 : ippGetInteger(jobId, 0);
    }
    ippDelete(response);
  }
  // cupsSendRequest, unlike cupsDoRequest, leaves the request to its caller, so it is freed here
  // on both paths.
  ippDelete(request);
  return id;
}

}  // namespace testsupport
