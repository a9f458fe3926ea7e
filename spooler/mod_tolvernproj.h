// The listing module: asks the print spooler for its printers or for one printer's queued jobs and
// appends one text item per printer, or per job that has pages, to a list the caller hands in.
// It keeps nothing between calls.
#pragma once

#include "ItemList.h"
#include "JobLine.h"
#include "PendingEvents.h"
#include "Records.h"
#include "Truth.h"

#include <string>

namespace mod_tolvernproj {

// Appends the name of every printer of the chosen kind to target, in the spooler's order: remote printers
// when remote is exactly kTruthTrue, local printers for any other value. Never clears or reads target.
// A failed enumeration appends nothing and is not reported.
void GetPrinters(ItemList& target, const TruthValue& remote);

// Appends one job line to target for every queued job of printerName whose total page count is not 0,
// in the spooler's order, and runs the window's pending events once after each job record it reads.
// Never clears or reads target. A printer that cannot be opened or listed appends nothing and is not
// reported; the printer, once opened, is closed exactly once before the call returns.
void GetJobs(const std::wstring& printerName, ItemList& target);

}  // namespace mod_tolvernproj
