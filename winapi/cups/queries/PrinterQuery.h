// Asking the print server for its queues.
#pragma once

#include "CupsConnection.h"
#include "SpoolerRecords.h"

#include <cups/cups.h>

#include <string>
#include <vector>

namespace cupslayer {

enum class PrinterKind { Local, Remote };

struct ListedPrinter {
  PrinterKind kind = PrinterKind::Local;
  spoolerlayer::PrinterValues values;
  // Where the printer's jobs go: a queue's device-uri; for a printer found by DNS-SD, the service's URI.
  std::string deviceUri;
};

// The level-1 values of every queue into printers, in the server's order, when the outcome is Ok. Remote:
// a queue with the remote or discovered bit, or a temporary one; Local: every other queue.
Outcome QueryPrinters(CupsConnection& connection, const Deadline& deadline, std::vector<ListedPrinter>& printers);

// "name,make-and-model,location", as the Windows spooler forms a printer's description.
std::string PrinterDescription(const std::string& name, const std::string& makeAndModel, const std::string& location);

}  // namespace cupslayer
