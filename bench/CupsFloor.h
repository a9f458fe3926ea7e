// The floor of each listing: one bare IPP request for the attributes that the CUPS layer asks for, with
// nothing made of the answer.
#pragma once

#include <cstddef>
#include <string>

namespace bench {

// One Get-Jobs for the queued jobs of printerName over a fresh connection; the number of jobs answered,
// or -1 when the request failed.
long BareGetJobs(const std::string& printerName);

// One CUPS-Get-Printers over a fresh connection; the number of printers answered, or -1.
long BareGetPrinters();

}  // namespace bench
