// Fetching a queued job's documents from the print server (CUPS-Get-Document), bounded in size and time.
#pragma once

#include "CupsConnection.h"

#include <cstddef>
#include <optional>
#include <string>

namespace cupslayer {

// The most bytes fetched of one document: a larger document's pages stay uncounted.
constexpr std::size_t kMostDocumentBytes = 32 * 1024 * 1024;

enum class FetchResult { Fetched, NoSuchDocument, Refused, TooLarge, NoAnswer };

// Fetches document documentNumber (from 1) of the job into data; data is left empty unless Fetched.
// NoSuchDocument once documentNumber is past the job's last document.
FetchResult FetchDocument(CupsConnection& connection, const std::string& printerName, int jobId, int documentNumber,
                          std::string& data, const Deadline& deadline);

}  // namespace cupslayer
