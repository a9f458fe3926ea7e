// Fetching a queued job's documents from the print server (CUPS-Get-Document), bounded in size and time.
#pragma once

#include "CupsConnection.h"

#include <string>

namespace cupslayer {

using limits::kMostDocumentBytes;

struct FetchedDocument {
  // NotFound past the job's last document; Refused also for a document withheld from this user (401, 403
  // and 426 alike: never a lost server) or kept compressed, which cannot be counted as it comes.
  Outcome outcome;
  std::string format;  // the document-format the server gave, or empty
};

// Fetches document documentNumber (from 1) of the job, handing its bytes to sink as they come.
FetchedDocument FetchDocument(CupsConnection& connection, const std::string& printerName, int jobId, int documentNumber,
                              const DataSink& sink, const Deadline& deadline);

}  // namespace cupslayer
