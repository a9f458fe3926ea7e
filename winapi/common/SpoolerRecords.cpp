// Writes level-1 printer and job records, with their strings, into a caller's buffer.
#include "SpoolerRecords.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <system_error>
#include <thread>

namespace spoolerlayer {
namespace {

// Listings of more records than this are written by several threads at once: a million job records with
// their strings took one thread about 70 ms, most of it the first touch of the buffer's fresh pages, all
// of it time in one call that the caller cannot break up.
constexpr std::size_t kRecordsWrittenInParts = 65536;
constexpr unsigned kMostWritingThreads = 4;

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

// Runs part(0) .. part(parts - 1), each on a thread of its own but the first, which runs on the caller's;
// a part whose thread cannot be had runs on the caller's too.
template <typename Part>
void RunParts(unsigned parts, const Part& part) {
  std::vector<std::thread> threads;
  threads.reserve(parts);
  std::vector<unsigned> onCaller;
  for (unsigned p = 1; p < parts; ++p) {
    try {
      threads.emplace_back([&part, p] { part(p); });
    } catch (const std::system_error&) {
      onCaller.push_back(p);
    }
  }
  part(0);
  for (const unsigned p : onCaller) part(p);
  for (std::thread& thread : threads) thread.join();
}

// Writes the records one after another from the start of the buffer, their strings behind them, in the
// records' order; a long listing in parts side by side, each part's strings where the earlier parts' end.
template <typename Record, typename Values, typename TextsSize, typename MakeRecord>
BOOL Answer(const std::vector<Values>& values, std::size_t required, LPBYTE buffer, DWORD bufferSize, LPDWORD needed,
            LPDWORD returned, const TextsSize& textsSize, const MakeRecord& makeRecord) {
  if (!Fits(required, bufferSize, buffer)) return Refuse(required, needed, returned);
  const std::size_t count = values.size();
  LPBYTE const strings = buffer + RecordsSize(values, sizeof(Record));
  const unsigned parts =
      count < kRecordsWrittenInParts ? 1u : std::clamp(std::thread::hardware_concurrency(), 1u, kMostWritingThreads);
  const auto first = [&](unsigned p) { return count * p / parts; };
  std::vector<std::size_t> stringStarts(parts, 0);
  if (parts > 1) {
    std::vector<std::size_t> partBytes(parts, 0);
    RunParts(parts, [&](unsigned p) {
      std::size_t bytes = 0;
      for (std::size_t i = first(p); i < first(p + 1); ++i) bytes += textsSize(values[i]);
      partBytes[p] = bytes;
    });
    for (unsigned p = 1; p < parts; ++p) stringStarts[p] = stringStarts[p - 1] + partBytes[p - 1];
  }
  RunParts(parts, [&](unsigned p) {
    StringArea area(strings + stringStarts[p]);
    for (std::size_t i = first(p); i < first(p + 1); ++i) {
      const Record record = makeRecord(values[i], area);
      std::memcpy(buffer + i * sizeof(Record), &record, sizeof(Record));
    }
  });
  *needed = static_cast<DWORD>(required);
  *returned = static_cast<DWORD>(count);
  return TRUE;
}

std::size_t PrinterTextsSize(const PrinterValues& p) {
  return TextSize(p.description) + TextSize(p.name) + TextSize(p.comment);
}

std::size_t JobTextsSize(const JobValues& j) {
  return TextSize(j.printerName) + TextSize(j.machineName) + TextSize(j.userName) + TextSize(j.document) +
         TextSize(j.datatype) + TextSize(j.status);
}

}  // namespace

std::size_t PrinterInfo1Size(const std::vector<PrinterValues>& printers) {
  std::size_t size = RecordsSize(printers, sizeof(PRINTER_INFO_1A));
  for (const PrinterValues& p : printers) size += PrinterTextsSize(p);
  return size;
}

std::size_t JobInfo1Size(const std::vector<JobValues>& jobs) {
  std::size_t size = RecordsSize(jobs, sizeof(JOB_INFO_1A));
  for (const JobValues& j : jobs) size += JobTextsSize(j);
  return size;
}

BOOL AnswerPrinterInfo1(const std::vector<PrinterValues>& printers, LPBYTE buffer, DWORD bufferSize, LPDWORD needed,
                        LPDWORD returned) {
  return Answer<PRINTER_INFO_1A>(printers, PrinterInfo1Size(printers), buffer, bufferSize, needed, returned,
                                 PrinterTextsSize, [](const PrinterValues& p, StringArea& strings) {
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
  return AnswerJobInfo1(jobs, JobInfo1Size(jobs), buffer, bufferSize, needed, returned);
}

BOOL AnswerJobInfo1(const std::vector<JobValues>& jobs, std::size_t size, LPBYTE buffer, DWORD bufferSize,
                    LPDWORD needed, LPDWORD returned) {
  return Answer<JOB_INFO_1A>(jobs, size, buffer, bufferSize, needed, returned, JobTextsSize,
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
