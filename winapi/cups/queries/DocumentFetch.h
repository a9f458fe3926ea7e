// Fetching a queued job's documents from the print server (CUPS-Get-Document) into a descriptor, bounded in
// size and time.
#pragma once

#include "CupsConnection.h"

#include <string>

namespace cupslayer {

using limits::kMostDocumentBytes;

struct FetchedDocument {
  // Answered with the document written; NotFound once the number is past the job's last document; Refused
  // also for a document the server withholds from this user (401, 403 and 426 alike: never taken for a lost
  // server) or keeps compressed, which cannot be counted as it comes; TooLarge past kMostDocumentBytes;
  // LocalIoError when it could not be written here; the connection's own kind when the server was lost.
  Outcome outcome;
  std::string format;  // the document-format the server gave, or empty
};

// Fetches document documentNumber (from 1) of the job, handing its bytes to sink as they come.
FetchedDocument FetchDocument(CupsConnection& connection, const std::string& printerName, int jobId, int documentNumber,
                              const DataSink& sink, const Deadline& deadline);

}  // namespace cupslayer
