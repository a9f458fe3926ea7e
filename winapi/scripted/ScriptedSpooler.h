// A spooler that answers the spooler API from a script, for tests: it knows the printers and queues it is
// given, answers like the Windows spooler (buffer too small fails and sets needed), can be told to fail a
// given call, and records every call with its arguments.
#pragma once

#include "SpoolerApi.h"
#include "SpoolerRecords.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace scripted {

using spoolerlayer::JobValues;
using spoolerlayer::PrinterValues;

// How one EnumPrintersA call is to be answered, instead of from the printers the spooler knows.
struct PrinterEnumFailure {
  std::optional<DWORD> needed;  // std::nullopt leaves *pcbNeeded untouched
};

// A printer queue: its jobs and the ways its calls are to fail.
struct Queue {
  std::vector<JobValues> jobs;
  bool openFails = false;
  std::optional<DWORD> sizeStepNeeded;  // set: the size step reports this needed instead of the real one
  bool readFails = false;               // the read step fails even with a buffer large enough
};

struct EnumPrintersCall {
  DWORD flags;
  const char* name;
  std::optional<std::string> nameText;
  DWORD level;
  const void* buffer;
  DWORD announced;
  BOOL result;
};

struct OpenPrinterCall {
  std::string name;
  bool defaultsGiven;
  const char* defaultsDatatype;
  const void* defaultsDevMode;
  DWORD defaultsAccess;
  HANDLE handle;
  BOOL result;
};

struct EnumJobsCall {
  HANDLE handle;
  DWORD firstJob;
  DWORD noJobs;
  DWORD level;
  const void* buffer;
  DWORD announced;
  DWORD bufferFirstWord;  // the first 32-bit word of the buffer when the call was made
  BOOL result;
};

struct ClosePrinterCall {
  HANDLE handle;
  BOOL result;
};

class ScriptedSpooler {
 public:
  static ScriptedSpooler& Instance();

  // Forgets printers, queues, failures, hooks and recorded calls.
  void Reset();

  void SetPrinters(DWORD flags, std::vector<PrinterValues> printers);
  void FailNextEnumPrinters(PrinterEnumFailure failure);
  void SetQueue(const std::string& printerName, Queue queue);
  // The next answer that succeeds reports this many records more than it wrote, as a faulty spooler might.
  void OverstateNextCount(DWORD extra) { m_overstateNextCount = extra; }
  Queue* FindQueue(const std::string& printerName);

  // Runs at the start of each EnumJobsA call, before it is answered; a test may change queues here.
  std::function<void(const EnumJobsCall&)> onEnumJobs;

  const std::vector<EnumPrintersCall>& EnumPrintersCalls() const { return m_enumPrinters; }
  const std::vector<OpenPrinterCall>& OpenPrinterCalls() const { return m_openPrinter; }
  const std::vector<EnumJobsCall>& EnumJobsCalls() const { return m_enumJobs; }
  const std::vector<ClosePrinterCall>& ClosePrinterCalls() const { return m_closePrinter; }
  int OpenHandles() const { return static_cast<int>(m_handles.size()); }

  // The spooler API entry points delegate here.
  BOOL EnumPrinters(DWORD flags, LPSTR name, DWORD level, LPBYTE buffer, DWORD size, LPDWORD needed, LPDWORD returned);
  BOOL OpenPrinter(LPSTR name, LPHANDLE handle, PRINTER_DEFAULTSA* defaults);
  BOOL EnumJobs(HANDLE handle, DWORD firstJob, DWORD noJobs, DWORD level, LPBYTE buffer, DWORD size, LPDWORD needed,
                LPDWORD returned);
  BOOL Close(HANDLE handle);

 private:
  ScriptedSpooler() = default;

  std::map<DWORD, std::vector<PrinterValues>> m_printersByFlags;
  std::deque<PrinterEnumFailure> m_printerFailures;
  std::map<std::string, Queue> m_queues;
  std::map<HANDLE, std::string> m_handles;
  std::uintptr_t m_nextHandle = 0x1000;
  DWORD m_overstateNextCount = 0;

  BOOL Overstated(BOOL result, LPDWORD returned);

  std::vector<EnumPrintersCall> m_enumPrinters;
  std::vector<OpenPrinterCall> m_openPrinter;
  std::vector<EnumJobsCall> m_enumJobs;
  std::vector<ClosePrinterCall> m_closePrinter;
};

}  // namespace scripted
