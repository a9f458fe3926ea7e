// What the page counter needs to know of one queued job beyond its listing: how many documents it has and
// the options that change how they print.
#pragma once

#include "CupsConnection.h"

#include <string>
#include <utility>
#include <vector>

namespace cupslayer {

struct JobDetails {
  // Answered; NotFound when the server no longer has the job (cancelled, or completed and purged); Refused
  // when it will not say; the connection's own kind when the server was lost.
  Outcome outcome;
  int documents = 0;           // number-of-documents
  std::string documentFormat;  // the job's document-format, or empty
  // The job's layout options (media, cpi, lpi, margins, wrap, ...) as name and text value, as the server
  // gave them; the counter decides which it passes on.
  std::vector<std::pair<std::string, std::string>> options;
};

// Get-Job-Attributes for the job.
JobDetails QueryJobDetails(CupsConnection& connection, const std::string& printerName, int jobId,
                           const Deadline& deadline);

}  // namespace cupslayer
