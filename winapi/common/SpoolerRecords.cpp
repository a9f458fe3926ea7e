// Writes level-1 printer and job records, with their strings, into a caller's buffer.
#include "SpoolerRecords.h"

#include <cstring>
#include <limits>

namespace spoolerlayer {
namespace {

std::size_t TextSize(const std::optional<std::string>& text) { return text ? text->size() + 1 : 0; }

// Hands out the string area behind the records and copies each text into it.
class StringArea {
 public:
  explicit StringArea(LPBYTE start) : m_next(reinterpret_cast<char*>(start)) {}

  LPSTR Place(const std::optional<std::string>& text) {
    if (!text) return nullptr;
    char* placed = m_next;
    std::memcpy(placed, text->c_str(), text->size() + 1);
    m_next += text->size() + 1;
    return placed;
  }

 private:
  char* m_next;
};

bool Fits(std::size_t required, DWORD bufferSize, LPBYTE buffer) {
  return required <= bufferSize && (required == 0 || buffer != nullptr);
}

BOOL Refuse(std::size_t required, LPDWORD needed, LPDWORD returned) {
  const std::size_t limit = std::numeric_limits<DWORD>::max();
  *needed = static_cast<DWORD>(required > limit ? limit : required);
  *returned = 0;
  SetLastError(ERROR_INSUFFICIENT_BUFFER);
  return FALSE;
}

template <typename Values>
std::size_t RecordsSize(const std::vector<Values>& records, std::size_t recordSize) {
  return records.size() * recordSize;
}

// Writes the records one after another from the start of the buffer, their strings behind them.
template <typename Record, typename Values, typename MakeRecord>
BOOL Answer(const std::vector<Values>& values, std::size_t required, LPBYTE buffer, DWORD bufferSize, LPDWORD needed,
            LPDWORD returned, MakeRecord makeRecord) {
  if (!Fits(required, bufferSize, buffer)) return Refuse(required, needed, returned);
  StringArea strings(buffer + RecordsSize(values, sizeof(Record)));
  for (std::size_t i = 0; i < values.size(); ++i) {
    const Record record = makeRecord(values[i], strings);
    std::memcpy(buffer + i * sizeof(Record), &record, sizeof(Record));
  }
  *needed = static_cast<DWORD>(required);
  *returned = static_cast<DWORD>(values.size());
  return TRUE;
}

}  // namespace

std::size_t PrinterInfo1Size(const std::vector<PrinterValues>& printers) {
  std::size_t size = RecordsSize(printers, sizeof(PRINTER_INFO_1A));
  for (const PrinterValues& p : printers) size += TextSize(p.description) + TextSize(p.name) + TextSize(p.comment);
  return size;
}

std::size_t JobInfo1Size(const std::vector<JobValues>& jobs) {
  std::size_t size = RecordsSize(jobs, sizeof(JOB_INFO_1A));
  for (const JobValues& j : jobs) {
    size += TextSize(j.printerName) + TextSize(j.machineName) + TextSize(j.userName) + TextSize(j.document) +
            TextSize(j.datatype) + TextSize(j.status);
  }
  return size;
}

BOOL AnswerPrinterInfo1(const std::vector<PrinterValues>& printers, LPBYTE buffer, DWORD bufferSize, LPDWORD needed,
                        LPDWORD returned) {
  return Answer<PRINTER_INFO_1A>(printers, PrinterInfo1Size(printers), buffer, bufferSize, needed, returned,
                                 [](const PrinterValues& p, StringArea& strings) {
                                   PRINTER_INFO_1A record{};
                                   record.Flags = p.flags;
                                   record.pDescription = strings.Place(p.description);
                                   record.pName = strings.Place(p.name);
                                   record.pComment = strings.Place(p.comment);
                                   return record;
                                 });
}

BOOL AnswerJobInfo1(const std::vector<JobValues>& jobs, LPBYTE buffer, DWORD bufferSize, LPDWORD needed,
                    LPDWORD returned) {
  return Answer<JOB_INFO_1A>(jobs, JobInfo1Size(jobs), buffer, bufferSize, needed, returned,
                             [](const JobValues& j, StringArea& strings) {
                               JOB_INFO_1A record{};
                               record.JobId = j.jobId;
                               record.pPrinterName = strings.Place(j.printerName);
                               record.pMachineName = strings.Place(j.machineName);
                               record.pUserName = strings.Place(j.userName);
                               record.pDocument = strings.Place(j.document);
                               record.pDatatype = strings.Place(j.datatype);
                               record.pStatus = strings.Place(j.status);
                               record.Status = j.statusCode;
                               record.Priority = j.priority;
                               record.Position = j.position;
                               record.TotalPages = j.totalPages;
                               record.PagesPrinted = j.pagesPrinted;
                               record.Submitted = j.submitted;
                               return record;
                             });
}

}  // namespace spoolerlayer
