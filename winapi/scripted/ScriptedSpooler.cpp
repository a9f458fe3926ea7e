// The scripted spooler's answers and its record of calls.
#include "ScriptedSpooler.h"

#include <cstring>

namespace scripted {
namespace {

// Writes over every byte the caller announced, so a buffer announced larger than it is shows up at once
// under the address sanitizer, and nothing can rely on bytes the spooler did not fill.
void ScribbleOver(LPBYTE buffer, DWORD size) {
  if (buffer != nullptr && size > 0) std::memset(buffer, 0xCD, size);
}

}  // namespace

ScriptedSpooler& ScriptedSpooler::Instance() {
  static ScriptedSpooler spooler;
  return spooler;
}

// m_nextHandle is left running, so a handle opened before the reset is refused afterwards instead
// of matching a new one.
void ScriptedSpooler::Reset() {
  m_printersByFlags.clear();
  m_printerFailures.clear();
  m_queues.clear();
  m_handles.clear();
  m_overstateNextCount = 0;
  onEnumJobs = nullptr;
  m_enumPrinters.clear();
  m_openPrinter.clear();
  m_enumJobs.clear();
  m_closePrinter.clear();
}

// Lists are looked up by the exact flags value, not bit by bit, and EnumPrinters answers only for
// PRINTER_ENUM_LOCAL or PRINTER_ENUM_REMOTE alone.
void ScriptedSpooler::SetPrinters(DWORD flags, std::vector<PrinterValues> printers) {
  m_printersByFlags[flags] = std::move(printers);
}

void ScriptedSpooler::FailNextEnumPrinters(PrinterEnumFailure failure) { m_printerFailures.push_back(failure); }

void ScriptedSpooler::SetQueue(const std::string& printerName, Queue queue) {
  m_queues[printerName] = std::move(queue);
}

// Hands out the stored queue itself, not a copy; the pointer must not be kept across Reset.
Queue* ScriptedSpooler::FindQueue(const std::string& printerName) {
  auto found = m_queues.find(printerName);
  return found == m_queues.end() ? nullptr : &found->second;
}

BOOL ScriptedSpooler::EnumPrinters(DWORD flags, LPSTR name, DWORD level, LPBYTE buffer, DWORD size, LPDWORD needed,
                                   LPDWORD returned) {
  // The result starts as FALSE and only a real answer changes it, so refused calls are recorded
  // too. The name's text is copied because the caller's memory may be gone when the record is
  // read.
  EnumPrintersCall call{flags, name, std::nullopt, level, buffer, size, FALSE};
  if (name != nullptr) call.nameText = std::string(name);

  // Scripted failures are used up one per call, in the order given, and come before the level and
  // flags checks.
  if (!m_printerFailures.empty()) {
    const PrinterEnumFailure failure = m_printerFailures.front();
    m_printerFailures.pop_front();
    // Without a scripted size the caller's own value stays in place.
    if (failure.needed) *needed = *failure.needed;
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
  } else if (level != 1) {
    SetLastError(ERROR_INVALID_LEVEL);
  } else if (flags != PRINTER_ENUM_LOCAL && flags != PRINTER_ENUM_REMOTE) {
    SetLastError(ERROR_INVALID_FLAGS);
  } else {
    static const std::vector<PrinterValues> none;
    // This has to come before the answer is written, or it would wipe it.
    ScribbleOver(buffer, size);
    auto found = m_printersByFlags.find(flags);
    call.result = Overstated(spoolerlayer::AnswerPrinterInfo1(found == m_printersByFlags.end() ? none : found->second,
                                                              buffer, size, needed, returned),
                             returned);
  }
  m_enumPrinters.push_back(call);
  return call.result;
}

BOOL ScriptedSpooler::OpenPrinter(LPSTR name, LPHANDLE handle, PRINTER_DEFAULTSA* defaults) {
  OpenPrinterCall call{name ? name : "", defaults != nullptr, nullptr, nullptr, 0, nullptr, FALSE};
  if (defaults != nullptr) {
    call.defaultsDatatype = defaults->pDatatype;
    call.defaultsDevMode = defaults->pDevMode;
    call.defaultsAccess = defaults->DesiredAccess;
  }
  // An unknown name, a queue set to fail and a null handle address all end in the same error, with
  // the caller's handle untouched.
  const Queue* queue = name ? FindQueue(name) : nullptr;
  if (queue == nullptr || queue->openFails || handle == nullptr) {
    SetLastError(ERROR_INVALID_PRINTER_NAME);
  } else {
    HANDLE opened = reinterpret_cast<HANDLE>(m_nextHandle);
    // Each open gets its own number, even for a printer that is already open, so closing one
    // handle leaves the others valid.
    m_nextHandle += 0x10;
    // The name is kept rather than the queue, so a queue replaced after the open is what later
    // EnumJobs calls see.
    m_handles[opened] = name;
    *handle = opened;
    call.handle = opened;
    call.result = TRUE;
  }
  m_openPrinter.push_back(call);
  return call.result;
}

BOOL ScriptedSpooler::EnumJobs(HANDLE handle, DWORD firstJob, DWORD noJobs, DWORD level, LPBYTE buffer, DWORD size,
                               LPDWORD needed, LPDWORD returned) {
  EnumJobsCall call{handle, firstJob, noJobs, level, buffer, size, 0, FALSE};
  // Taken before ScribbleOver destroys it. A non-null buffer must hold at least one readable
  // DWORD, whatever its announced size.
  if (buffer != nullptr) std::memcpy(&call.bufferFirstWord, buffer, sizeof(DWORD));
  // The hook runs before the queue is looked up, so a change it makes to the queues or handles
  // already shapes this call's answer.
  if (onEnumJobs) onEnumJobs(call);

  auto open = m_handles.find(handle);
  Queue* queue = open == m_handles.end() ? nullptr : FindQueue(open->second);
  if (queue == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
  } else if (level != 1) {
    SetLastError(ERROR_INVALID_LEVEL);
  } else if (size == 0 && queue->sizeStepNeeded) {
    *needed = *queue->sizeStepNeeded;
    *returned = 0;
    // This branch touches only calls with size 0 and the next only calls with a buffer size, so a
    // script can fail either step of the usual ask-then-read pair on its own.
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
  } else if (size > 0 && queue->readFails) {
    *returned = 0;
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
  } else {
    ScribbleOver(buffer, size);
    std::vector<JobValues> selected;
    // firstJob is a zero-based position, not a job id. With five jobs, firstJob 3 and noJobs 10
    // select the last two; a start past the end selects none, which is still answered normally.
    for (std::size_t i = firstJob; i < queue->jobs.size() && selected.size() < noJobs; ++i) {
      selected.push_back(queue->jobs[i]);
    }
    call.result = Overstated(spoolerlayer::AnswerJobInfo1(selected, buffer, size, needed, returned), returned);
  }
  m_enumJobs.push_back(call);
  return call.result;
}

// Adds the extra count to one successful answer, whichever of EnumPrinters or EnumJobs comes
// first: two jobs written with an overstatement of 3 are reported as five. A failed call leaves it
// pending.
BOOL ScriptedSpooler::Overstated(BOOL result, LPDWORD returned) {
  if (result && m_overstateNextCount > 0) {
    *returned += m_overstateNextCount;
    m_overstateNextCount = 0;
  }
  return result;
}

BOOL ScriptedSpooler::Close(HANDLE handle) {
  // Only an open handle is erased, so closing the same one twice fails the second time; both
  // attempts are recorded.
  const BOOL result = m_handles.erase(handle) == 1 ? TRUE : FALSE;
  if (!result) SetLastError(ERROR_INVALID_HANDLE);
  m_closePrinter.push_back({handle, result});
  return result;
}

}  // namespace scripted

// The C entry points below hold no state; all of them reach the one shared instance, where a test
// has set its script.
extern "C" BOOL WINAPI EnumPrintersA(DWORD Flags, LPSTR Name, DWORD Level, LPBYTE pPrinterEnum, DWORD cbBuf,
                                     LPDWORD pcbNeeded, LPDWORD pcReturned) {
  return scripted::ScriptedSpooler::Instance().EnumPrinters(Flags, Name, Level, pPrinterEnum, cbBuf, pcbNeeded,
                                                            pcReturned);
}

extern "C" BOOL WINAPI OpenPrinterA(LPSTR pPrinterName, LPHANDLE phPrinter, PRINTER_DEFAULTSA* pDefault) {
  return scripted::ScriptedSpooler::Instance().OpenPrinter(pPrinterName, phPrinter, pDefault);
}

extern "C" BOOL WINAPI EnumJobsA(HANDLE hPrinter, DWORD FirstJob, DWORD NoJobs, DWORD Level, LPBYTE pJob, DWORD cbBuf,
                                 LPDWORD pcbNeeded, LPDWORD pcReturned) {
  return scripted::ScriptedSpooler::Instance().EnumJobs(hPrinter, FirstJob, NoJobs, Level, pJob, cbBuf, pcbNeeded,
                                                        pcReturned);
}

extern "C" BOOL WINAPI ClosePrinter(HANDLE hPrinter) { return scripted::ScriptedSpooler::Instance().Close(hPrinter); }
