// Submitting jobs that wait in a queue, for the tests and benchmarks that fill a CUPS server: one Print-Job
// with a tiny PostScript document, usually held (job-hold-until=indefinite) so it never prints, and usually
// with its page total, so no viewer has to count it.
#pragma once

#include <cups/cups.h>

#include <string>

namespace testsupport {

struct HeldJob {
  std::string printerUri;                     // as the server knows the queue (LocalPrinterUri)
  std::string user;                           // requesting-user-name, the job's owner; "" for libcups' user
  std::string title;                          // job-name
  int impressions = 1;                        // job-impressions, the page total the server keeps; 0 sends none
  bool held = true;                           // job-hold-until=indefinite
  std::string document = "%!PS\nshowpage\n";  // application/postscript
};

// The printer-uri of a queue of the server a connection reaches (cupsd takes "localhost" for itself).
std::string LocalPrinterUri(const std::string& printerName);

// Submits the job over http (CUPS_HTTP_DEFAULT for libcups' default connection); its job-id, or 0 when it
// was refused or the server did not answer.
int SubmitJob(http_t* http, const HeldJob& job);

}  // namespace testsupport
