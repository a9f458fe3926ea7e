// The floor of each listing: one bare IPP request for exactly the attributes that the CUPS layer asks for,
// with nothing made of the answer; the raw transfer of that answer; and the one-job changes that make a
// watched queue fetch itself again.
#pragma once

#include <cstddef>
#include <string>

namespace bench {

// One Get-Jobs for the not-completed jobs of printerName over a fresh connection, asking for the layer's own
// job attributes and parsed by libcups; the number of jobs answered, or -1 when the request failed.
long BareGetJobs(const std::string& printerName);

// The same Get-Jobs as a plain HTTP POST whose answer is read to its end and never parsed: what the server
// takes to make and send the answer. The bytes of the answer, or -1.
long RawGetJobs(const std::string& printerName);

// One CUPS-Get-Printers over a fresh connection; the number of printers answered, or -1.
long BareGetPrinters();

// Adds one held job to printerName, like the fill's; its job id, or 0 when the server refused it.
int AddHeldJob(const std::string& printerName);

// Cancels a job of printerName (the server answers the peer-credential challenge of the local socket).
bool CancelJob(const std::string& printerName, int jobId);

}  // namespace bench
