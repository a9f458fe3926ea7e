// Plain values of one printer or one job, as a spooler layer gathers them before writing the level-1
// records into the caller's buffer. A missing text (std::nullopt) becomes a null address in the record.
#pragma once

#include "SpoolerApi.h"

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace spoolerlayer {

struct PrinterValues {
  DWORD flags = 0;
  std::optional<std::string> description;
  std::optional<std::string> name;
  std::optional<std::string> comment;
};

struct JobValues {
  DWORD jobId = 0;
  std::optional<std::string> printerName;
  std::optional<std::string> machineName;
  std::optional<std::string> userName;
  std::optional<std::string> document;
  std::optional<std::string> datatype;
  std::optional<std::string> status;
  DWORD statusCode = 0;
  DWORD priority = 0;
  DWORD position = 0;
  DWORD totalPages = 0;
  DWORD pagesPrinted = 0;
  SYSTEMTIME submitted{};
};

// Bytes that the level-1 records of these printers or jobs take in a buffer, strings included.
std::size_t PrinterInfo1Size(const std::vector<PrinterValues>& printers);
std::size_t JobInfo1Size(const std::vector<JobValues>& jobs);

// Answers a level-1 enumeration the way the Windows spooler does: when the buffer is large enough the
// records go first, one after another, with their strings after them in the same block, *needed is the
// size used and *returned the record count; otherwise the call fails with ERROR_INSUFFICIENT_BUFFER,
// *needed tells the size that would suffice and *returned is 0.
BOOL AnswerPrinterInfo1(const std::vector<PrinterValues>& printers, LPBYTE buffer, DWORD bufferSize, LPDWORD needed,
                        LPDWORD returned);
BOOL AnswerJobInfo1(const std::vector<JobValues>& jobs, LPBYTE buffer, DWORD bufferSize, LPDWORD needed,
                    LPDWORD returned);
// The same with the size the jobs' records take (JobInfo1Size) already known: a layer that keeps a long
// queue measures it once, not on every listing.
BOOL AnswerJobInfo1(const std::vector<JobValues>& jobs, std::size_t size, LPBYTE buffer, DWORD bufferSize,
                    LPDWORD needed, LPDWORD returned);

}  // namespace spoolerlayer
