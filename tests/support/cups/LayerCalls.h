// The spooler calls as the listing module makes them, with their records copied out, for tests that look
// at every record the layer writes.
#pragma once

#include "SpoolerApi.h"

#include <cstring>
#include <optional>
#include <string>
#include <vector>

struct CopiedJob {
  DWORD jobId = 0;
  std::optional<std::string> printerName, machineName, userName, document;
  DWORD status = 0, priority = 0, position = 0, totalPages = 0, pagesPrinted = 0;
  SYSTEMTIME submitted{};
};

inline std::optional<std::string> CopiedText(const char* text) {
  if (text == nullptr) return std::nullopt;
  return std::string(text);
}

// Opens the printer, sizes, reads and closes, as GetJobs does; std::nullopt when a step fails.
inline std::optional<std::vector<CopiedJob>> ListJobs(const std::string& printer) {
  HANDLE handle = nullptr;
  PRINTER_DEFAULTSA defaults{nullptr, nullptr, 0};
  std::string name = printer;
  if (!OpenPrinterA(&name[0], &handle, &defaults)) return std::nullopt;
  DWORD needed = 0, returned = 0, none = 0;
  EnumJobsA(handle, 0, 0xFFFFFFFF, 1, reinterpret_cast<LPBYTE>(&none), 0, &needed, &returned);
  std::vector<std::uint32_t> words((needed + 3) / 4 + 1);
  const BOOL read =
      EnumJobsA(handle, 0, 0xFFFFFFFF, 1, reinterpret_cast<LPBYTE>(words.data()), needed, &needed, &returned);
  ClosePrinter(handle);
  if (!read) return std::nullopt;
  std::vector<CopiedJob> jobs;
  for (DWORD i = 0; i < returned; ++i) {
    JOB_INFO_1A record;
    std::memcpy(&record, reinterpret_cast<const BYTE*>(words.data()) + i * sizeof(record), sizeof(record));
    jobs.push_back({record.JobId, CopiedText(record.pPrinterName), CopiedText(record.pMachineName),
                    CopiedText(record.pUserName), CopiedText(record.pDocument), record.Status, record.Priority,
                    record.Position, record.TotalPages, record.PagesPrinted, record.Submitted});
  }
  return jobs;
}
