// Fetching a queued job's documents from the print server (CUPS-Get-Document) into a file, bounded in size
// and time.
#pragma once

#include "CupsConnection.h"

#include <cstddef>
#include <string>

namespace cupslayer {

using limits::kMostDocumentBytes;

// LocalIoError: the file could not be made or written here (never the server's fault).
enum class FetchResult { Fetched, NoSuchDocument, Refused, Compressed, TooLarge, NoAnswer, LocalIoError };

struct FetchedDocument {
  FetchResult result = FetchResult::NoAnswer;
  std::string format;                   // the document-format the server gave, or empty
  ipp_status_t status = IPP_STATUS_OK;  // the server's status, when it refused
  Outcome outcome;                      // what became of the request; Refused for 401, 403 and 426 alike
};

// Fetches document documentNumber (from 1) of the job into a new file at path (which must not exist yet);
// the file is removed again unless Fetched. NoSuchDocument once documentNumber is past the job's last
// document; Refused also when the server withholds it from this user; Compressed for a document the server
// keeps compressed, which cannot be counted as it comes. A server that requires authentication the program
// cannot give (401), forbids it (403) or requires encryption the connection could not be upgraded to (426)
// refused it: never NoAnswer, so it is neither retried nor taken for a lost server.
FetchedDocument FetchDocument(CupsConnection& connection, const std::string& printerName, int jobId, int documentNumber,
                              const std::string& path, const Deadline& deadline);

}  // namespace cupslayer
