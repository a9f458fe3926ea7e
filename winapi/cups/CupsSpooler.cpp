// The spooler API over CUPS: EnumPrintersA, OpenPrinterA, EnumJobsA and ClosePrinter answer from the print
// server libcups selects, with the records and failures of the Windows spooler. Every call gives up within
// a second when the server is away or does not answer, and after such a failure the next calls give up at
// once for a short back-off.
#include "SpoolerApi.h"

#include "CupsConnection.h"
#include "JobPageCounter.h"
#include "JobQuery.h"
#include "PrinterHandles.h"
#include "PrinterQuery.h"
#include "ServerBackoff.h"
#include "SpoolerRecords.h"

#include <chrono>
#include <mutex>
#include <optional>
#include <vector>

namespace cupslayer {
namespace {

using spoolerlayer::JobValues;
using spoolerlayer::PrinterValues;

constexpr DWORD kLevelOne = 1;

BOOL Fail(DWORD error) {
  SetLastError(error);
  return FALSE;
}

BOOL ServerUnavailable(LPDWORD needed, LPDWORD returned) {
  *needed = 0;
  *returned = 0;
  return Fail(RPC_S_SERVER_UNAVAILABLE);
}

std::optional<PrinterKind> KindForFlags(DWORD flags) {
  // CUPS keeps no per-user printer connections, so asking for them besides the local printers adds none.
  if (flags == PRINTER_ENUM_LOCAL || flags == (PRINTER_ENUM_LOCAL | PRINTER_ENUM_CONNECTIONS)) {
    return PrinterKind::Local;
  }
  if (flags == PRINTER_ENUM_REMOTE) return PrinterKind::Remote;
  return std::nullopt;
}

// The printers of the last enumeration that failed for want of room, so that the caller's second attempt,
// made at once with the size it was told, is answered from the same listing.
struct KeptPrinters {
  std::string server;
  PrinterKind kind = PrinterKind::Local;
  std::chrono::steady_clock::time_point at{};
  std::vector<PrinterValues> printers;
};
constexpr std::chrono::seconds kKeptPrintersLifetime{5};

std::mutex keptPrintersMutex;
std::optional<KeptPrinters> keptPrinters;

std::optional<std::vector<PrinterValues>> TakeKeptPrinters(const std::string& server, PrinterKind kind,
                                                           DWORD bufferSize) {
  std::lock_guard<std::mutex> lock(keptPrintersMutex);
  if (!keptPrinters || keptPrinters->server != server || keptPrinters->kind != kind ||
      std::chrono::steady_clock::now() - keptPrinters->at > kKeptPrintersLifetime ||
      spoolerlayer::PrinterInfo1Size(keptPrinters->printers) > bufferSize) {
    return std::nullopt;
  }
  std::vector<PrinterValues> printers = std::move(keptPrinters->printers);
  keptPrinters.reset();
  return printers;
}

void KeepPrinters(const std::string& server, PrinterKind kind, std::vector<PrinterValues> printers) {
  std::lock_guard<std::mutex> lock(keptPrintersMutex);
  keptPrinters = KeptPrinters{server, kind, std::chrono::steady_clock::now(), std::move(printers)};
}

std::optional<std::vector<PrinterValues>> AskForPrinters(const std::string& server, PrinterKind kind) {
  ServerBackoff& backoff = ServerBackoff::Instance();
  if (backoff.Waiting(server)) return std::nullopt;
  const Deadline deadline = Deadline::After(kCallTimeLimit);
  std::optional<CupsConnection> connection = CupsConnection::Open(deadline);
  std::optional<std::vector<PrinterValues>> printers;
  if (connection) printers = QueryPrinters(*connection, kind, deadline);
  if (!printers) {
    backoff.Failed(server);
    return std::nullopt;
  }
  backoff.Answered(server);
  return printers;
}

// The jobs from FirstJob on, at most NoJobs of them; the whole answer is handed on without a copy when it
// is asked for whole, as the listing always does.
std::vector<JobValues> SelectJobs(std::vector<JobValues>&& jobs, DWORD firstJob, DWORD noJobs) {
  if (firstJob == 0 && noJobs >= jobs.size()) return std::move(jobs);
  std::vector<JobValues> selected;
  for (std::size_t i = firstJob; i < jobs.size() && selected.size() < noJobs; ++i) {
    selected.push_back(std::move(jobs[i]));
  }
  return selected;
}

std::optional<std::vector<JobValues>> AskForJobs(OpenPrinter& printer) {
  const std::string server = CurrentServer();
  ServerBackoff& backoff = ServerBackoff::Instance();
  if (backoff.Waiting(server)) return std::nullopt;
  const Deadline deadline = Deadline::After(kCallTimeLimit);
  std::optional<QueuedJobs> jobs = QueryJobs(printer.connection, printer.name, deadline);
  if (!jobs) {
    backoff.Failed(server);
    return std::nullopt;
  }
  backoff.Answered(server);
  CountMissingPages(*jobs, printer.name, deadline);
  return std::move(jobs->values);
}

}  // namespace
}  // namespace cupslayer

using namespace cupslayer;

extern "C" BOOL EnumPrintersA(DWORD Flags, LPSTR Name, DWORD Level, LPBYTE pPrinterEnum, DWORD cbBuf,
                              LPDWORD pcbNeeded, LPDWORD pcReturned) {
  if (pcbNeeded == nullptr || pcReturned == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  *pcReturned = 0;
  if (Level != kLevelOne) return Fail(ERROR_INVALID_LEVEL);
  const std::optional<PrinterKind> kind = KindForFlags(Flags);
  if (!kind) return Fail(ERROR_INVALID_FLAGS);
  // Only this machine's own spooler (the server libcups selects) can be asked, by no name or an empty one.
  if (Name != nullptr && Name[0] != '\0') return ServerUnavailable(pcbNeeded, pcReturned);

  const std::string server = CurrentServer();
  std::optional<std::vector<PrinterValues>> printers = TakeKeptPrinters(server, *kind, cbBuf);
  if (!printers) printers = AskForPrinters(server, *kind);
  if (!printers) return ServerUnavailable(pcbNeeded, pcReturned);

  const BOOL answered = spoolerlayer::AnswerPrinterInfo1(*printers, pPrinterEnum, cbBuf, pcbNeeded, pcReturned);
  if (!answered) KeepPrinters(server, *kind, std::move(*printers));
  return answered;
}

extern "C" BOOL OpenPrinterA(LPSTR pPrinterName, LPHANDLE phPrinter, PRINTER_DEFAULTSA* /*pDefault*/) {
  if (phPrinter == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  *phPrinter = nullptr;
  if (pPrinterName == nullptr || pPrinterName[0] == '\0') return Fail(ERROR_INVALID_PRINTER_NAME);

  const std::string server = CurrentServer();
  ServerBackoff& backoff = ServerBackoff::Instance();
  if (backoff.Waiting(server)) return Fail(RPC_S_SERVER_UNAVAILABLE);
  const Deadline deadline = Deadline::After(kCallTimeLimit);
  std::optional<CupsConnection> connection = CupsConnection::Open(deadline);
  const PrinterLookup lookup =
      connection ? LookUpPrinter(*connection, pPrinterName, deadline) : PrinterLookup::NoAnswer;
  if (lookup == PrinterLookup::NoAnswer) {
    backoff.Failed(server);
    return Fail(RPC_S_SERVER_UNAVAILABLE);
  }
  backoff.Answered(server);
  if (lookup == PrinterLookup::Unknown) return Fail(ERROR_INVALID_PRINTER_NAME);

  auto printer = std::make_unique<OpenPrinter>(OpenPrinter{pPrinterName, std::move(*connection), std::nullopt});
  *phPrinter = PrinterHandles::Instance().Add(std::move(printer));
  return TRUE;
}

extern "C" BOOL EnumJobsA(HANDLE hPrinter, DWORD FirstJob, DWORD NoJobs, DWORD Level, LPBYTE pJob, DWORD cbBuf,
                          LPDWORD pcbNeeded, LPDWORD pcReturned) {
  if (pcbNeeded == nullptr || pcReturned == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  *pcReturned = 0;
  OpenPrinter* printer = PrinterHandles::Instance().Find(hPrinter);
  if (printer == nullptr) return Fail(ERROR_INVALID_HANDLE);
  if (Level != kLevelOne) return Fail(ERROR_INVALID_LEVEL);

  std::optional<OpenPrinter::KeptListing>& kept = printer->keptListing;
  if (kept && kept->firstJob == FirstJob && kept->noJobs == NoJobs &&
      spoolerlayer::JobInfo1Size(kept->jobs.values) <= cbBuf) {
    const BOOL answered = spoolerlayer::AnswerJobInfo1(kept->jobs.values, pJob, cbBuf, pcbNeeded, pcReturned);
    kept.reset();
    return answered;
  }
  kept.reset();

  std::optional<std::vector<JobValues>> jobs = AskForJobs(*printer);
  if (!jobs) return ServerUnavailable(pcbNeeded, pcReturned);
  std::vector<JobValues> selected = SelectJobs(std::move(*jobs), FirstJob, NoJobs);
  const BOOL answered = spoolerlayer::AnswerJobInfo1(selected, pJob, cbBuf, pcbNeeded, pcReturned);
  if (!answered) kept = OpenPrinter::KeptListing{FirstJob, NoJobs, QueuedJobs{std::move(selected), {}}};
  return answered;
}

extern "C" BOOL ClosePrinter(HANDLE hPrinter) {
  if (!PrinterHandles::Instance().Remove(hPrinter)) return Fail(ERROR_INVALID_HANDLE);
  return TRUE;
}
