// The spooler API over CUPS: EnumPrintersA, OpenPrinterA, EnumJobsA and ClosePrinter answer from what the
// layer's threads keep of the server libcups selects, waiting for a first answer only up to their bound.
#include "SpoolerApi.h"

#include "ConnectionPool.h"
#include "CupsConnection.h"
#include "DestinationDiscovery.h"
#include "Limits.h"
#include "Outcome.h"
#include "PageCountWorker.h"
#include "PrinterDirectory.h"
#include "QueueWatch.h"
#include "QueueWatches.h"
#include "ServerBackoff.h"
#include "SpoolerRecords.h"
#include "Trace.h"

#include <strings.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_set>
#include <utility>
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

BOOL ServerUnavailable(LPDWORD needed) {
  *needed = 0;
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

// The jobs one listing answers with: the watch's own snapshot of the queue (or the part of it asked for),
// shared rather than copied, and the page counts the layer made for jobs the server gave none for.
struct ListedJobs {
  std::shared_ptr<const std::vector<JobValues>> values;
  std::size_t recordBytes = 0;  // what the values' level-1 records take (JobInfo1Size)
  std::vector<CountedPages> pages;
};

// Another server's queue (or a network printer) the printer stands for, its jobs listed beside this server's.
struct OtherQueue {
  std::string name;  // the queue's name there, or the printer's own resource
  ServerAddress server;
  std::shared_ptr<QueueWatch> watch;  // replaced by a live one when it ended, as the printer's own
};

// What a handle stands for. Its calls take turns on its lock, which guards what follows it.
struct OpenPrinter {
  OpenPrinter(std::string printerName, ServerAddress printerServer)
      : name(std::move(printerName)), server(std::move(printerServer)) {}

  const std::string name;
  const ServerAddress server;
  std::mutex mutex;
  // The queue's watch; replaced by a live one when it ended (the handle was not listed for a while).
  std::shared_ptr<QueueWatch> watch;
  std::optional<OtherQueue> other;
  // The first answer is waited for until one bound after the open (or the watch's restart), whoever asks.
  std::chrono::steady_clock::time_point waitUntil;
  // The jobs of the last listing that failed for want of room, for the read that follows it.
  struct KeptListing {
    DWORD firstJob;
    DWORD noJobs;
    ListedJobs jobs;
  };
  std::optional<KeptListing> keptListing;
};

// The open printers by handle; handles are never reused, so a stale one cannot reach a printer opened later.
struct Handles {
  std::mutex mutex;
  std::map<std::uintptr_t, std::shared_ptr<OpenPrinter>> open;
  std::uintptr_t last = 0x5000;
};

Handles& OpenHandles() {
  static Handles handles;
  return handles;
}

// The printers of one kind, shared with the directory's answer they come from.
using PrintersOfKind = std::shared_ptr<const std::vector<PrinterValues>>;

// What the last printer listing leaves: the printers of an enumeration that failed for want of room (for the
// caller's second attempt), and what its printers stand for elsewhere (an open lists those jobs too).
struct KeptPrinters {
  std::string server;
  PrinterKind kind = PrinterKind::Local;
  std::chrono::steady_clock::time_point at{};
  PrintersOfKind printers;
};

std::mutex keptMutex;
std::optional<KeptPrinters> keptPrinters;
std::optional<std::pair<ServerAddress, std::shared_ptr<const OtherServerQueues>>> otherQueues;

PrintersOfKind TakeKeptPrinters(const std::string& server, PrinterKind kind, DWORD bufferSize) {
  std::lock_guard<std::mutex> lock(keptMutex);
  if (!keptPrinters || keptPrinters->server != server || keptPrinters->kind != kind ||
      std::chrono::steady_clock::now() - keptPrinters->at > limits::kKeptPrintersLifetime ||
      spoolerlayer::PrinterInfo1Size(*keptPrinters->printers) > bufferSize) {
    return nullptr;
  }
  return std::exchange(keptPrinters, std::nullopt)->printers;
}

// The other server's queue (or the network printer) this printer stands for, watched from now on; none
// when the last listing of the server named none for it.
std::optional<OtherQueue> OtherQueueOf(const ServerAddress& server, const std::string& name) {
  std::unique_lock<std::mutex> lock(keptMutex);
  if (!otherQueues || otherQueues->first != server) return std::nullopt;
  const auto it = otherQueues->second->find(name);
  if (it == otherQueues->second->end()) return std::nullopt;
  const OtherServerQueue found = it->second;
  lock.unlock();
  const ServerAddress there{found.host, found.port, server.user};
  if (there == server) return std::nullopt;
  if (found.encrypted) ConnectionPool::Instance().NoteEncryptionRequired(there);
  Trace("open ", name, ": the queue ", found.queue, " of ", there.Text(), ", its jobs listed beside this server's");
  return OtherQueue{found.queue, there, QueueWatches::Instance().Watch(there, found.queue)};
}

// The printers of this kind from the directory, which fetches them off the calling thread.
PrintersOfKind AskForPrinters(const ServerAddress& server, PrinterKind kind) {
  // Network printers are browsed for from the first enumeration on, whichever kind it asks for and whether
  // or not the server answers it, so that the first Remote listing holds what was found meanwhile.
  std::vector<DiscoveredPrinter> discovered = DestinationDiscovery::Instance().Known();
  if (ServerBackoff::Instance().Waiting(server)) {
    Trace("printers: not listed, the server is backed off for another ", ServerBackoff::Instance().WaitLeft(server));
    return nullptr;
  }
  PrinterListing listing =
      PrinterDirectory::Instance().List(server, std::chrono::steady_clock::now() + limits::kPrinterListingWait);
  if (listing.state == PrinterListing::State::Unreachable) Trace("printers: not listed, the server did not answer");
  if (listing.state == PrinterListing::State::NotYet) {
    Trace("printers: not listed, the server's first answer is not in within ", limits::kPrinterListingWait,
          " (it serves the next enumeration)");
  }
  if (listing.state != PrinterListing::State::Answered) return nullptr;
  const ListedPrinters& listed = *listing.printers;
  PrintersOfKind printers(listing.printers, &listed.ofKind[static_cast<int>(kind)]);
  std::shared_ptr<const OtherServerQueues> others(listing.printers, &listed.others);
  if (listing.serverIsLocal && !discovered.empty()) {
    std::vector<ListedPrinter> all = listed.all;
    others = std::make_shared<const OtherServerQueues>(AddDiscovered(all, discovered));
    auto ofKind = std::make_shared<std::vector<PrinterValues>>();
    for (ListedPrinter& printer : all) {
      if (printer.kind == kind) ofKind->push_back(std::move(printer.values));
    }
    printers = std::move(ofKind);
  }
  std::lock_guard<std::mutex> lock(keptMutex);
  otherQueues = std::make_pair(server, std::move(others));
  return printers;
}

// The jobs from firstJob on, at most noJobs of them, with their counted pages; the whole listing as it is
// shared when that is what is asked for (a listing of a long queue copies nothing).
ListedJobs SelectJobs(ListedJobs whole, DWORD firstJob, DWORD noJobs) {
  const std::vector<JobValues>& all = *whole.values;
  if (firstJob == 0 && noJobs >= all.size()) return whole;
  const std::size_t first = std::min<std::size_t>(firstJob, all.size());
  const std::size_t end = first + std::min<std::size_t>(noJobs, all.size() - first);
  auto values = std::make_shared<const std::vector<JobValues>>(all.begin() + static_cast<std::ptrdiff_t>(first),
                                                               all.begin() + static_cast<std::ptrdiff_t>(end));
  ListedJobs selected{values, spoolerlayer::JobInfo1Size(*values), {}};
  for (const CountedPages& counted : whole.pages) {
    if (counted.place >= first && counted.place < end) {
      selected.pages.push_back({counted.place - first, counted.totalPages});
    }
  }
  return selected;
}

// This server's jobs of the printer and the other server's queue's, each job once: a job this machine
// forwards there and that has reached it (the same job-uuid) is listed as the other server has it.
// Positions follow the combined order; every job names the printer as it was opened.
ListedJobs Combined(const QueuedJobs& own, std::vector<CountedPages> ownPages, const QueuedJobs& other,
                    std::vector<CountedPages> otherPages, const std::string& printerName) {
  std::unordered_set<std::uint64_t> forwarded;
  for (const JobFacts& facts : other.facts) forwarded.insert(facts.identity);
  forwarded.erase(0);  // a job without a job-uuid
  auto values = std::make_shared<std::vector<JobValues>>();
  ListedJobs combined;
  const auto add = [&](const QueuedJobs& jobs, std::vector<CountedPages> pages, bool skipForwarded) {
    std::vector<std::size_t> placeOf(jobs.values.size(), static_cast<std::size_t>(-1));
    for (std::size_t i = 0; i < jobs.values.size(); ++i) {
      if (skipForwarded && forwarded.count(jobs.facts[i].identity) != 0) continue;
      placeOf[i] = values->size();
      values->push_back(jobs.values[i]);
      values->back().printerName = printerName;
      values->back().position = static_cast<DWORD>(values->size());
    }
    for (CountedPages& counted : pages) {
      if (placeOf[counted.place] == static_cast<std::size_t>(-1)) continue;
      combined.pages.push_back({placeOf[counted.place], counted.totalPages});
    }
  };
  add(own, std::move(ownPages), true);
  add(other, std::move(otherPages), false);
  combined.recordBytes = spoolerlayer::JobInfo1Size(*values);
  combined.values = std::move(values);
  return combined;
}

// Writes the listing's records and strings, then the counted pages into their records.
BOOL AnswerJobs(const ListedJobs& jobs, LPBYTE buffer, DWORD size, LPDWORD needed, LPDWORD returned) {
  if (!spoolerlayer::AnswerJobInfo1(*jobs.values, jobs.recordBytes, buffer, size, needed, returned)) return FALSE;
  for (const CountedPages& counted : jobs.pages) {
    std::memcpy(buffer + counted.place * sizeof(JOB_INFO_1A) + offsetof(JOB_INFO_1A, TotalPages), &counted.totalPages,
                sizeof(DWORD));
  }
  return TRUE;
}

// A network printer is listed before the server has a queue for it: it has no jobs here until one exists.
bool NetworkPrinterWithoutQueue(const ServerAddress& server, const std::string& name) {
  if (!PrinterDirectory::Instance().ServerIsLocal(server)) return false;
  const std::vector<DiscoveredPrinter> known = DestinationDiscovery::Instance().Known();
  return std::any_of(known.begin(), known.end(), [&](const DiscoveredPrinter& found) {
    return found.printer.values.name && strcasecmp(found.printer.values.name->c_str(), name.c_str()) == 0;
  });
}

// A watch that ended as it was asked is no answer of the server's.
DWORD ErrorOf(const Outcome& outcome) {
  return outcome.kind == OutcomeKind::Cancelled ? RPC_S_SERVER_UNAVAILABLE : Win32ErrorOf(outcome);
}

// Gives the printer a live watch of its queue (a new one looks the queue up) and waits for what the watch
// knows of the queue until one span from now; ERROR_SUCCESS, or the error the open fails with.
DWORD WatchQueue(OpenPrinter& printer, std::chrono::milliseconds span) {
  printer.waitUntil = std::chrono::steady_clock::now() + span;
  printer.watch = QueueWatches::Instance().Watch(printer.server, printer.name);
  const Outcome existence = printer.watch->WaitForExistence(printer.waitUntil);
  if (existence.Ok()) return ERROR_SUCCESS;
  if (existence.kind == OutcomeKind::NotFound && NetworkPrinterWithoutQueue(printer.server, printer.name)) {
    Trace("open ", printer.name, ": a printer on the network without a queue on the server, so no jobs");
    return ERROR_SUCCESS;
  }
  if (existence.kind == OutcomeKind::TimedOut) {
    Trace("open ", printer.name, ": the server did not say within ", span, " whether it has the queue");
  } else {
    Trace("open ", printer.name, ": ", existence);
  }
  return ErrorOf(existence);
}

// The other server's queue's last complete answer; none while it has none to give (not in yet, refused,
// lost: this server's jobs are listed alone meanwhile).
std::shared_ptr<const QueuedJobs> OtherServersJobs(OpenPrinter& printer) {
  OtherQueue& other = *printer.other;
  QueueListing listing = other.watch->WaitForJobs(printer.waitUntil);
  if (listing.outcome.kind == OutcomeKind::Cancelled) {  // ended, as the printer's own watch may
    other.watch = QueueWatches::Instance().Watch(other.server, other.name);
    listing = other.watch->WaitForJobs(printer.waitUntil);
  }
  if ((!listing.outcome.Ok() || !listing.jobs) && TraceOn()) {
    Trace("jobs of ", printer.name, " on ", other.server.Text(), ": not listed, ",
          listing.outcome.Ok() ? "the queue's first answer is not in" : OutcomeText(listing.outcome));
  }
  return listing.outcome.Ok() ? listing.jobs : nullptr;
}

// The jobs asked for of the watch's last complete answer (and the other server's queue's), with the page
// counts made so far; ERROR_SUCCESS, or the error the listing fails with. Called with the handle's lock held.
DWORD AskForJobs(OpenPrinter& printer, DWORD firstJob, DWORD noJobs, ListedJobs& jobs) {
  QueueListing listing = printer.watch->WaitForJobs(printer.waitUntil);
  if (listing.outcome.kind == OutcomeKind::Cancelled) {
    // A handle held across its watch's end (not listed for a while) gets a live one, whose first answer is
    // waited for up to the call's whole bound, as the holder expects an answer.
    Trace("jobs of ", printer.name, ": its watch had ended, the queue is watched anew");
    if (const DWORD error = WatchQueue(printer, kCallTimeLimit); error != ERROR_SUCCESS) return error;
    listing = printer.watch->WaitForJobs(printer.waitUntil);
  }
  // A watch just started that ended already found no queue: a network printer's has none until a job.
  const bool none =
      listing.outcome.kind == OutcomeKind::Cancelled && NetworkPrinterWithoutQueue(printer.server, printer.name);
  if (!none && !listing.outcome.Ok()) {
    Trace("jobs of ", printer.name, ": not listed, ", listing.outcome);
    return ErrorOf(listing.outcome);
  }
  if (none || !listing.jobs) {
    Trace("jobs of ", printer.name,
          none ? ": none, a printer on the network without a queue on the server"
               : ": none listed yet, the queue's first answer is not in");
  }
  static const auto kNoJobs = std::make_shared<const QueuedJobs>();
  const std::shared_ptr<const QueuedJobs> own = listing.jobs ? listing.jobs : kNoJobs;
  std::vector<CountedPages> pages = CountMissingPages(*own, printer.name, printer.server);
  const std::shared_ptr<const QueuedJobs> other = printer.other ? OtherServersJobs(printer) : nullptr;
  jobs =
      SelectJobs(other ? Combined(*own, std::move(pages), *other,
                                  CountMissingPages(*other, printer.other->name, printer.other->server), printer.name)
                       : ListedJobs{std::shared_ptr<const std::vector<JobValues>>(own, &own->values),
                                    listing.recordBytes, std::move(pages)},
                 firstJob, noJobs);
  return ERROR_SUCCESS;
}

}  // namespace
}  // namespace cupslayer

using namespace cupslayer;

extern "C" BOOL EnumPrintersA(DWORD Flags, LPSTR Name, DWORD Level, LPBYTE pPrinterEnum, DWORD cbBuf, LPDWORD pcbNeeded,
                              LPDWORD pcReturned) {
  if (pcbNeeded == nullptr || pcReturned == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  *pcReturned = 0;
  if (Level != kLevelOne) return Fail(ERROR_INVALID_LEVEL);
  const std::optional<PrinterKind> kind = KindForFlags(Flags);
  if (!kind) return Fail(ERROR_INVALID_FLAGS);
  // Only this machine's own spooler (the server libcups selects) can be asked, by no name or an empty one.
  if (Name != nullptr && Name[0] != '\0') return ServerUnavailable(pcbNeeded);

  const ServerAddress server = CurrentServerAddress();
  PrintersOfKind printers = TakeKeptPrinters(server.host, *kind, cbBuf);
  if (!printers) printers = AskForPrinters(server, *kind);
  if (!printers) return ServerUnavailable(pcbNeeded);

  const BOOL answered = spoolerlayer::AnswerPrinterInfo1(*printers, pPrinterEnum, cbBuf, pcbNeeded, pcReturned);
  if (!answered) {
    std::lock_guard<std::mutex> lock(keptMutex);
    keptPrinters = KeptPrinters{server.host, *kind, std::chrono::steady_clock::now(), std::move(printers)};
  }
  return answered;
}

extern "C" BOOL OpenPrinterA(LPSTR pPrinterName, LPHANDLE phPrinter, PRINTER_DEFAULTSA* /*pDefault*/) {
  if (phPrinter == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  *phPrinter = nullptr;
  if (pPrinterName == nullptr || pPrinterName[0] == '\0') return Fail(ERROR_INVALID_PRINTER_NAME);

  // The queue's watch answers from memory once it knows the queue; only the first open waits for it.
  auto printer = std::make_shared<OpenPrinter>(pPrinterName, CurrentServerAddress());
  if (const DWORD error = WatchQueue(*printer, limits::kFirstJobsWait); error != ERROR_SUCCESS) return Fail(error);
  printer->other = OtherQueueOf(printer->server, pPrinterName);
  Handles& handles = OpenHandles();
  std::lock_guard<std::mutex> lock(handles.mutex);
  handles.last += 4;
  handles.open.emplace(handles.last, std::move(printer));
  *phPrinter = reinterpret_cast<HANDLE>(handles.last);
  return TRUE;
}

extern "C" BOOL EnumJobsA(HANDLE hPrinter, DWORD FirstJob, DWORD NoJobs, DWORD Level, LPBYTE pJob, DWORD cbBuf,
                          LPDWORD pcbNeeded, LPDWORD pcReturned) {
  if (pcbNeeded == nullptr || pcReturned == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  *pcReturned = 0;
  Handles& handles = OpenHandles();
  std::shared_ptr<OpenPrinter> printer;  // kept valid by this reference while another thread closes it
  {
    std::lock_guard<std::mutex> lock(handles.mutex);
    const auto found = handles.open.find(reinterpret_cast<std::uintptr_t>(hPrinter));
    if (found == handles.open.end()) return Fail(ERROR_INVALID_HANDLE);
    printer = found->second;
  }
  if (Level != kLevelOne) return Fail(ERROR_INVALID_LEVEL);
  // Two threads on one handle take turns: the kept listing and the watch are the handle's.
  std::lock_guard<std::mutex> lock(printer->mutex);

  std::optional<OpenPrinter::KeptListing> kept = std::exchange(printer->keptListing, std::nullopt);
  ListedJobs jobs;
  if (kept && kept->firstJob == FirstJob && kept->noJobs == NoJobs && kept->jobs.recordBytes <= cbBuf) {
    jobs = std::move(kept->jobs);
  } else if (const DWORD error = AskForJobs(*printer, FirstJob, NoJobs, jobs); error != ERROR_SUCCESS) {
    *pcbNeeded = 0;
    return Fail(error);
  }
  const BOOL answered = AnswerJobs(jobs, pJob, cbBuf, pcbNeeded, pcReturned);
  if (!answered) printer->keptListing = OpenPrinter::KeptListing{FirstJob, NoJobs, std::move(jobs)};
  return answered;
}

extern "C" BOOL ClosePrinter(HANDLE hPrinter) {
  Handles& handles = OpenHandles();
  decltype(handles.open)::node_type closing;  // released after the lock, or by the last call still using it
  std::lock_guard<std::mutex> lock(handles.mutex);
  closing = handles.open.extract(reinterpret_cast<std::uintptr_t>(hPrinter));
  return closing ? TRUE : Fail(ERROR_INVALID_HANDLE);
}
