// CUPS-Get-Document: the answer's IPP part, then the document itself as the data that follows it, handed on
// as it comes so that it is read only once.
#include "DocumentFetch.h"

namespace cupslayer {

FetchedDocument FetchDocument(CupsConnection& connection, const std::string& printerName, int jobId, int documentNumber,
                              const DataSink& sink, const Deadline& deadline) {
  const std::optional<std::string> uri = connection.PrinterUri(printerName);
  if (!uri) return FetchedDocument{Outcome::Of(OutcomeKind::Refused, "no URI for the queue"), {}};
  IppPtr request = connection.NewRequest(IPP_OP_CUPS_GET_DOCUMENT);
  ippAddString(request.get(), IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri->c_str());
  ippAddInteger(request.get(), IPP_TAG_OPERATION, IPP_TAG_INTEGER, "job-id", jobId);
  ippAddInteger(request.get(), IPP_TAG_OPERATION, IPP_TAG_INTEGER, "document-number", documentNumber);

  const Reply reply = connection.SendForData(std::move(request), deadline);
  FetchedDocument fetched{reply.outcome, {}};
  if (!reply.Ok()) return fetched;
  // A document the server keeps compressed cannot be counted as it comes.
  if (TextOf(ippFindAttribute(reply.answer.get(), "compression", IPP_TAG_KEYWORD)).value_or("none") != "none") {
    connection.Reset();
    return FetchedDocument{Outcome::Of(OutcomeKind::Refused, "it keeps the document compressed"), {}};
  }
  fetched.format = TextOf(ippFindAttribute(reply.answer.get(), "document-format", IPP_TAG_MIMETYPE)).value_or("");
  fetched.outcome = connection.ReadData(sink, kMostDocumentBytes, deadline);
  if (fetched.outcome.kind == OutcomeKind::TooLarge) {
    fetched.outcome.message = "larger than " + std::to_string(kMostDocumentBytes >> 20) + " MiB";
  }
  return fetched;
}

}  // namespace cupslayer
