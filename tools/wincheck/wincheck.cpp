// Check tool for the Windows build: runs the listing module against the system's own spooler and prints
// what it appends, so that a script can compare it with what the spooler's host knows. Every line starts
// with a tag; each listing ends with a count line.
//
//   wincheck printers local|remote      "needs <bytes>" (the spooler's own size of its answer), one
//                                       "printer <name>" line per item, then "printers <count>"
//   wincheck jobs <printer>             one "job <line>" line per item, then "jobs <count> yields <count>"
//   wincheck handles <printer> <times>  "probe before <h> after <h> listings <times>": the printer's jobs
//                                       listed <times> times between two handle probes (ProbeHandle);
//                                       "probe with-one-open <h>": the probe with a printer left open;
//                                       then "jobs <count>"
//   wincheck shortcut <file.lnk>        "target <path>", "directory <folder>", "arguments <text>"
//   wincheck version <program.exe>      "file-version <a.b.c.d>", then "<name> <text>" per version text
#include "AnsiText.h"
#include "InstalledFiles.h"
#include "PrintingList.h"
#include "mod_tolvernproj.h"

#include <fcntl.h>
#include <io.h>
#include <windows.h>
#include <winspool.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cwchar>
#include <optional>
#include <string>

// The published 32-bit layout that the listing module reads by word index.
static_assert(sizeof(void*) == 4, "the check tool is built for 32-bit Windows");
static_assert(sizeof(PRINTER_INFO_1A) == 4 * 4, "a printer record is 4 words");
static_assert(sizeof(JOB_INFO_1A) == 16 * 4, "a job record is 16 words");
static_assert(offsetof(JOB_INFO_1A, Submitted) == 12 * 4, "a job's submitted time begins at word 12");
static_assert(offsetof(JOB_INFO_1A, TotalPages) == 10 * 4, "a job's total page count is word 10");

namespace {

int Usage() {
  std::fputs(
      "usage: wincheck printers local|remote | jobs PRINTER | handles PRINTER TIMES | shortcut LNK | version EXE\n",
      stderr);
  return 2;
}

// The bytes the spooler says its level-1 printer answer takes, so that a check knows whether the
// listing fitted into the first buffer or needed the second attempt.
DWORD SpoolerNeeds(DWORD flags) {
  char emptyName[] = "";
  DWORD needed = 0;
  DWORD returned = 0;
  EnumPrintersA(flags, emptyName, 1, nullptr, 0, &needed, &returned);
  return needed;
}

int ListPrinters(const std::wstring& kind) {
  TruthValue remote;
  if (kind == L"local") {
    remote = kTruthFalse;
  } else if (kind == L"remote") {
    remote = kTruthTrue;
  } else {
    return Usage();
  }
  const DWORD flags = remote == kTruthTrue ? PRINTER_ENUM_REMOTE : PRINTER_ENUM_LOCAL;
  PrintLine("needs " + std::to_string(SpoolerNeeds(flags)));
  PrintingList list("printer");
  mod_tolvernproj::GetPrinters(list, remote);
  PrintLine("printers " + std::to_string(list.Count()));
  return 0;
}

int ListJobs(const std::wstring& printerName) {
  std::size_t yields = 0;
  SetPendingEventsRunner([&yields] { ++yields; });
  PrintingList list("job");
  mod_tolvernproj::GetJobs(printerName, list);
  SetPendingEventsRunner(nullptr);
  PrintLine("jobs " + std::to_string(list.Count()) + " yields " + std::to_string(yields));
  return 0;
}

// Opens the printer the way a listing does; the caller closes it, or leaves it open on purpose.
HANDLE OpenPrinterNamed(const std::string& ansiName) {
  std::string name = ansiName;
  PRINTER_DEFAULTSA defaults{};
  HANDLE handle = nullptr;
  if (!OpenPrinterA(&name[0], &handle, &defaults)) return nullptr;
  return handle;
}

// The handle value the spooler gives a fresh open of the printer, closed again at once; 0 when the
// printer does not open.
//
// Printer handles are no kernel objects, so the process's handle count does not see them: under Wine,
// GetProcessHandleCount reports 0 and the system's handle table shows the same count however many
// printers are left open. Wine's spooler hands out printer handles from a table of its own, the lowest
// free entry first: as long as every listing closed what it opened, a fresh open gets the same value
// before and after the listings, and a printer left open moves it. The check's control (a printer left
// open on purpose) shows whether the spooler at hand numbers its handles that way.
std::uintptr_t ProbeHandle(const std::string& ansiName) {
  HANDLE handle = OpenPrinterNamed(ansiName);
  if (handle == nullptr) return 0;
  ClosePrinter(handle);
  return reinterpret_cast<std::uintptr_t>(handle);
}

std::string Hex(std::uintptr_t value) {
  char text[2 + 2 * sizeof value + 1];
  std::snprintf(text, sizeof text, "0x%lx", static_cast<unsigned long>(value));
  return text;
}

int CheckHandles(const std::wstring& printerName, const std::wstring& timesText) {
  wchar_t* end = nullptr;
  const unsigned long times = std::wcstoul(timesText.c_str(), &end, 10);
  if (timesText.empty() || *end != L'\0' || times == 0 || times > 100000) return Usage();
  const std::optional<std::string> ansiName = AnsiFromWide(printerName);
  if (!ansiName) return Usage();

  PrintingList list("job");
  const std::uintptr_t before = ProbeHandle(*ansiName);
  for (unsigned long i = 0; i < times; ++i) mod_tolvernproj::GetJobs(printerName, list);
  const std::uintptr_t after = ProbeHandle(*ansiName);
  PrintLine("probe before " + Hex(before) + " after " + Hex(after) + " listings " + std::to_string(times));

  // The control: with one printer left open the probe must move, or it could not have seen a leak.
  HANDLE leftOpen = OpenPrinterNamed(*ansiName);
  const std::uintptr_t withOneOpen = ProbeHandle(*ansiName);
  if (leftOpen != nullptr) ClosePrinter(leftOpen);
  PrintLine("probe with-one-open " + Hex(withOneOpen));
  PrintLine("jobs " + std::to_string(list.Count()));
  return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  // Lines end in "\n" alone, whatever reads them.
  _setmode(_fileno(stdout), _O_BINARY);
  if (argc == 3 && std::wstring(argv[1]) == L"printers") return ListPrinters(argv[2]);
  if (argc == 3 && std::wstring(argv[1]) == L"jobs") return ListJobs(argv[2]);
  if (argc == 4 && std::wstring(argv[1]) == L"handles") return CheckHandles(argv[2], argv[3]);
  if (argc == 3 && std::wstring(argv[1]) == L"shortcut") return PrintShortcut(argv[2]);
  if (argc == 3 && std::wstring(argv[1]) == L"version") return PrintVersionInfo(argv[2]);
  return Usage();
}
