// Listing the spooler's local or remote printers.
#include "mod_tolvernproj.h"

#include "AnsiText.h"
#include "RecordBuffer.h"

#include <algorithm>
#include <new>
#include <optional>
#include <vector>

namespace mod_tolvernproj {
namespace {

constexpr DWORD kPrinterLevel = 1;

DWORD EnumerationFlags(TruthValue remote) { return remote == kTruthTrue ? PRINTER_ENUM_REMOTE : PRINTER_ENUM_LOCAL; }

BOOL EnumerateInto(DWORD flags, RecordBuffer& buffer, DWORD announced, DWORD& needed, DWORD& returned) {
  // The spooler is given an empty name, never a null address.
  char emptyName[] = "";
  return EnumPrintersA(flags, emptyName, kPrinterLevel, buffer.Bytes(), announced, &needed, &returned);
}

// The spooler's answer: the first attempt with the fixed buffer and, if that failed for whatever reason,
// exactly one more with a buffer made from the needed size it reported. std::nullopt when both failed.
std::optional<RecordBuffer> EnumeratePrinters(DWORD flags, DWORD& returned) {
  DWORD needed = 0;
  RecordBuffer first(kFirstPrinterBufferWords);
  if (EnumerateInto(flags, first, kFirstPrinterBufferAnnounced, needed, returned)) return first;

  RecordBuffer second(SecondPrinterBufferWords(needed));
  if (EnumerateInto(flags, second, needed, needed, returned)) return second;
  return std::nullopt;
}

PrinterEntry CopyPrinterEntry(const PRINTER_INFO_1& record) {
  PrinterEntry entry;
  entry.Flags = static_cast<std::int32_t>(record.Flags);
  entry.Description = CopySpoolerString(record.pDescription);
  entry.Name = CopySpoolerString(record.pName);
  entry.Comment = CopySpoolerString(record.pComment);
  return entry;
}

}  // namespace

void GetPrinters(ItemList& target, const TruthValue& remote) {
  const DWORD flags = EnumerationFlags(remote);
  DWORD returned = 0;
  std::optional<RecordBuffer> answer;
  try {
    answer = EnumeratePrinters(flags, returned);
  } catch (const std::bad_alloc&) {
    return;  // a needed size beyond memory fails like any other enumeration
  }
  if (!answer || returned == 0) return;

  // Never read past the buffer, whatever count the spooler reports.
  const std::size_t count = std::min<std::size_t>(returned, answer->RecordCapacity<PRINTER_INFO_1>());
  std::vector<PrinterEntry> entries(count);
  for (std::size_t i = 0; i < count; ++i) {
    entries[i] = CopyPrinterEntry(answer->RecordAt<PRINTER_INFO_1>(i));
    target.AddItem(entries[i].Name);
  }
}

}  // namespace mod_tolvernproj
