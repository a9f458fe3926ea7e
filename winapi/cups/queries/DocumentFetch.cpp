// CUPS-Get-Document: the answer's IPP part, then the document itself as the data that follows it, handed on
// as it comes so that it is read only once.
#include "DocumentFetch.h"

#include <cups/cups.h>

namespace cupslayer {

FetchedDocument FetchDocument(CupsConnection& connection, const std::string& printerName, int jobId, int documentNumber,
                              const DocumentSink& sink, const Deadline& deadline) {
  FetchedDocument fetched;
  const std::optional<std::string> uri = connection.PrinterUri(printerName);
  if (!uri) {
    fetched.outcome = Outcome::Of(OutcomeKind::Refused, "no URI for the queue");
    return fetched;
  }
  IppPtr request = connection.NewRequest(IPP_OP_CUPS_GET_DOCUMENT);
  ippAddString(request.get(), IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri->c_str());
  ippAddInteger(request.get(), IPP_TAG_OPERATION, IPP_TAG_INTEGER, "job-id", jobId);
  ippAddInteger(request.get(), IPP_TAG_OPERATION, IPP_TAG_INTEGER, "document-number", documentNumber);

  const Reply reply = connection.SendForData(std::move(request), deadline);
  ipp_t* answer = reply.answer.get();
  fetched.outcome = reply.outcome;
  const auto failed = [&](Outcome outcome) {
    connection.Reset();
    fetched.outcome = std::move(outcome);
    return fetched;
  };
  if (answer == nullptr || !fetched.outcome.Ok()) return failed(fetched.outcome);
  // A document the server keeps compressed cannot be counted as it comes.
  const std::optional<std::string> compression = TextOf(ippFindAttribute(answer, "compression", IPP_TAG_KEYWORD));
  if (compression && *compression != "none") {
    return failed(Outcome::Of(OutcomeKind::Refused, "it keeps the document compressed"));
  }
  fetched.format = TextOf(ippFindAttribute(answer, "document-format", IPP_TAG_MIMETYPE)).value_or("");
  std::size_t bytes = 0;
  char chunk[64 * 1024];
  for (;;) {
    const long got = connection.ReadBody(chunk, sizeof(chunk), deadline);
    if (got == 0) return fetched;
    if (got < 0) {
      return failed(
          Outcome::Of(deadline.Passed() ? OutcomeKind::TimedOut : OutcomeKind::ServerLost, "the document broke off"));
    }
    bytes += static_cast<std::size_t>(got);
    if (bytes > kMostDocumentBytes) {
      return failed(
          Outcome::Of(OutcomeKind::TooLarge, "larger than " + std::to_string(kMostDocumentBytes >> 20) + " MiB"));
    }
    if (!sink(chunk, static_cast<std::size_t>(got))) {
      return failed(Outcome::Of(OutcomeKind::LocalIoError, "the document could not be kept in memory"));
    }
  }
}

}  // namespace cupslayer
