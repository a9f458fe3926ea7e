// CUPS-Get-Document: the answer's IPP part, then the document itself as the data that follows it.
#include "DocumentFetch.h"

#include <cups/cups.h>

namespace cupslayer {

// Asks the server for one document of a job and gathers its bytes in data. SendForData yields the
// parsed IPP answer first, and its status and compression are judged before ReadBody is called
// until it returns 0. Once an answer has come, every exit but Fetched resets the connection, and
// data holds bytes only on Fetched.
FetchResult FetchDocument(CupsConnection& connection, const std::string& printerName, int jobId, int documentNumber,
                          std::string& data, const Deadline& deadline) {
  data.clear();
  const std::optional<std::string> uri = PrinterUri(printerName);
  if (!uri) return FetchResult::Refused;
  IppPtr request(ippNewRequest(IPP_OP_CUPS_GET_DOCUMENT));
  ippAddString(request.get(), IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri->c_str());
  ippAddInteger(request.get(), IPP_TAG_OPERATION, IPP_TAG_INTEGER, "job-id", jobId);
  ippAddInteger(request.get(), IPP_TAG_OPERATION, IPP_TAG_INTEGER, "document-number", documentNumber);
  ippAddString(request.get(), IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, cupsUser());

  IppPtr answer = connection.SendForData(std::move(request), deadline);
  if (!answer) return FetchResult::NoAnswer;
  if (!Succeeded(answer.get())) {
    connection.Reset();
    const ipp_status_t status = ippGetStatusCode(answer.get());
    // CountJob takes NoSuchDocument as the end of the job's documents, but for document 1 as
    // uncountable.
    return status == IPP_STATUS_ERROR_NOT_FOUND ? FetchResult::NoSuchDocument : FetchResult::Refused;
  }
  // A document the server keeps compressed cannot be counted as it comes.
  if (ipp_attribute_t* compression = ippFindAttribute(answer.get(), "compression", IPP_TAG_KEYWORD)) {
    const std::optional<std::string> kind = TextOf(compression);
    // A missing compression attribute counts as uncompressed, like "none".
    if (kind && *kind != "none") {
      connection.Reset();
      return FetchResult::Refused;
    }
  }

  char chunk[32768];
  for (;;) {
    const long got = connection.ReadBody(chunk, sizeof(chunk), deadline);
    if (got == 0) return FetchResult::Fetched;
    if (got < 0) {
      data.clear();
      connection.Reset();
      return FetchResult::NoAnswer;
    }
    // Tested before appending, so data never outgrows the limit: 1024 full chunks of 32768 bytes
    // make exactly 32 MiB and pass, one byte more is TooLarge.
    if (data.size() + static_cast<std::size_t>(got) > kMostDocumentBytes) {
      data.clear();
      connection.Reset();
      return FetchResult::TooLarge;
    }
    data.append(chunk, static_cast<std::size_t>(got));
  }
}

}  // namespace cupslayer
