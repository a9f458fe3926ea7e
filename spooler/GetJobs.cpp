// Listing the queued jobs of one printer.
#include "mod_tolvernproj.h"

#include "AnsiText.h"
#include "RecordBuffer.h"

#include <algorithm>
#include <cstddef>
#include <new>
#include <optional>

namespace mod_tolvernproj {
namespace {

constexpr DWORD kJobLevel = 1;
constexpr DWORD kFirstJob = 0;
constexpr DWORD kAllJobs = 0xFFFFFFFF;

// An open printer, closed exactly once when it goes out of scope.
class OpenedPrinter {
 public:
  static std::optional<OpenedPrinter> Open(const std::wstring& printerName) {
    std::optional<std::string> ansiName = AnsiFromWide(printerName);
    if (!ansiName) return std::nullopt;
    PrinterDefaults defaults;
    PRINTER_DEFAULTSA spoolerDefaults = SpoolerDefaults(defaults);
    HANDLE handle = nullptr;
    if (!OpenPrinterA(&(*ansiName)[0], &handle, &spoolerDefaults)) return std::nullopt;
    return OpenedPrinter(handle);
  }

  OpenedPrinter(OpenedPrinter&& other) noexcept : m_handle(other.m_handle) { other.m_handle = nullptr; }
  OpenedPrinter& operator=(OpenedPrinter&&) = delete;
  OpenedPrinter(const OpenedPrinter&) = delete;
  OpenedPrinter& operator=(const OpenedPrinter&) = delete;
  ~OpenedPrinter() {
    if (m_handle != nullptr) ClosePrinter(m_handle);
  }

  HANDLE Handle() const { return m_handle; }

 private:
  explicit OpenedPrinter(HANDLE handle) : m_handle(handle) {}

  // Defaults left unfilled reach the spooler as no data type, no device mode and no particular access.
  static PRINTER_DEFAULTSA SpoolerDefaults(const PrinterDefaults& defaults) {
    PRINTER_DEFAULTSA spoolerDefaults{};
    spoolerDefaults.pDatatype = nullptr;
    spoolerDefaults.pDevMode = nullptr;
    spoolerDefaults.DesiredAccess = defaults.DesiredAccess;
    return spoolerDefaults;
  }

  HANDLE m_handle;
};

// Bytes that the records of all queued jobs take; 0 for an empty queue or when the spooler gives no size.
DWORD NeededForJobs(HANDLE printer) {
  DWORD needed = 0;
  DWORD returned = 0;
  DWORD noBuffer = 0;
  EnumJobsA(printer, kFirstJob, kAllJobs, kJobLevel, reinterpret_cast<LPBYTE>(&noBuffer), 0, &needed, &returned);
  return needed;
}

void FillJobEntry(JobEntry& entry, const RecordBuffer& buffer, std::size_t i) {
  const JOB_INFO_1 record = buffer.RecordAt<JOB_INFO_1>(i);
  entry.JobId = static_cast<std::int32_t>(record.JobId);
  entry.UserName = CopySpoolerString(record.pUserName);
  entry.Document = CopySpoolerString(record.pDocument);
  entry.MachineName = CopySpoolerString(record.pMachineName);
  entry.TotalPages = static_cast<std::int32_t>(record.TotalPages);
  const BYTE* recordStart = buffer.Bytes() + i * sizeof(JOB_INFO_1);
  RtlMoveMemory(&entry.Submitted, recordStart + offsetof(JOB_INFO_1, Submitted), sizeof(SYSTEMTIME));
}

}  // namespace

void GetJobs(const std::wstring& printerName, ItemList& target) {
  std::optional<OpenedPrinter> printer = OpenedPrinter::Open(printerName);
  if (!printer) return;

  DWORD needed = NeededForJobs(printer->Handle());
  if (needed == 0) return;

  std::optional<RecordBuffer> buffer;
  try {
    buffer.emplace(JobBufferWords(needed));
  } catch (const std::bad_alloc&) {
    return;  // a size beyond memory fails like a failed read
  }
  DWORD returned = 0;
  if (!EnumJobsA(printer->Handle(), kFirstJob, kAllJobs, kJobLevel, buffer->Bytes(), needed, &needed, &returned)) {
    return;
  }

  // Never read past the buffer, whatever count the spooler reports.
  const std::size_t count = std::min<std::size_t>(returned, buffer->RecordCapacity<JOB_INFO_1>());
  JobEntry entry;
  for (std::size_t i = 0; i < count; ++i) {
    FillJobEntry(entry, *buffer, i);
    if (entry.TotalPages != 0) target.AddJobLine(MakeJobLine(entry, printerName));
    RunPendingEvents();
  }
}

}  // namespace mod_tolvernproj
