// Fills a queue of the office server fixture quickly: COUNT held jobs of 17 users, each one Print-Job over one
// connection with its page total (job-impressions), so no viewer has to count their pages. As root the
// server takes requesting-user-name as given, which is how the jobs get their 17 owners.
//
//   office_fill PRINTER COUNT
#include "HeldJobs.h"

#include <cups/cups.h>

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: office_fill PRINTER COUNT\n");
    return 2;
  }
  const std::string printer = argv[1];
  const long count = std::atol(argv[2]);
  http_t* http =
      httpConnect2(cupsServer(), ippPort(), nullptr, AF_UNSPEC, HTTP_ENCRYPTION_IF_REQUESTED, 1, 5000, nullptr);
  if (http == nullptr) {
    std::fprintf(stderr, "office_fill: no server at %s\n", cupsServer());
    return 1;
  }
  const std::string uri = testsupport::LocalPrinterUri(printer);
  for (long number = 0; number < count; ++number) {
    testsupport::HeldJob job;
    job.printerUri = uri;
    job.user = "clerk" + std::to_string(number % 17);
    job.title = "Minutes " + std::to_string(number) + ".pdf";
    job.impressions = static_cast<int>(1 + number % 20);
    job.document = "%!PS\n%% a held office job\nshowpage\n";
    const bool done = testsupport::SubmitJob(http, job) != 0;
    if (!done) {
      std::fprintf(stderr, "office_fill: job %ld refused: %s\n", number, cupsLastErrorString());
      httpClose(http);
      return 1;
    }
  }
  httpClose(http);
  return 0;
}
