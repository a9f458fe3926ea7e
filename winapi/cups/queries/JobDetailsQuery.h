// What the page counter needs to know of one queued job beyond its listing.
#pragma once

#include "CupsConnection.h"

#include <string>
#include <utility>
#include <vector>

namespace cupslayer {

struct JobDetails {
  Outcome outcome;             // NotFound when the server no longer has the job
  int documents = 0;           // number-of-documents
  std::string documentFormat;  // the job's document-format, or empty
  // The job's layout options (media, cpi, lpi, ...) as the server gave them, as name and text value.
  std::vector<std::pair<std::string, std::string>> options;
};

JobDetails QueryJobDetails(CupsConnection& connection, const std::string& printerName, int jobId,
                           const Deadline& deadline);

}  // namespace cupslayer
