// Asking the print server for its queues and for one queue by name.
#pragma once

#include "CupsConnection.h"
#include "SpoolerRecords.h"

#include <cups/cups.h>

#include <optional>
#include <vector>

namespace cupslayer {

// printer-type bits that mark a queue as remote: one that forwards to another server, or a network
// printer that was discovered but not added.
constexpr int kRemotePrinterTypeBits = CUPS_PRINTER_REMOTE | CUPS_PRINTER_DISCOVERED;

enum class PrinterKind { Local, Remote };

struct ListedPrinter {
  PrinterKind kind = PrinterKind::Local;
  spoolerlayer::PrinterValues values;
};

// The level-1 values of every queue, with its kind, in the server's order; std::nullopt when the server
// did not answer. Remote: a queue with the remote or discovered bit, or a temporary one (printer-is-temporary,
// made for a network printer while something prints to it); Local: every other queue.
std::optional<std::vector<ListedPrinter>> QueryPrinters(CupsConnection& connection, const Deadline& deadline);

enum class PrinterLookup { Known, Unknown, NoAnswer };

// Whether the server knows a queue (local or remote) of this name.
PrinterLookup LookUpPrinter(CupsConnection& connection, const std::string& printerName, const Deadline& deadline);

// "name,make-and-model,location", as the Windows spooler forms a printer's description.
std::string PrinterDescription(const std::string& name, const std::string& makeAndModel, const std::string& location);

}  // namespace cupslayer
