// Fills a queue of the office server fixture quickly: COUNT held jobs of 17 users, each one Print-Job over one
// connection with its page total (job-impressions), so no viewer has to count their pages. As root the
// server takes requesting-user-name as given, which is how the jobs get their 17 owners.
//
//   office_fill PRINTER COUNT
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
  char uri[1024];
  httpAssembleURIf(HTTP_URI_CODING_ALL, uri, sizeof(uri), "ipp", nullptr, "localhost", 0, "/printers/%s",
                   printer.c_str());
  static const char kDocument[] = "%!PS\n%% a held office job\nshowpage\n";
  for (long number = 0; number < count; ++number) {
    const std::string user = "clerk" + std::to_string(number % 17);
    const std::string title = "Minutes " + std::to_string(number) + ".pdf";
    ipp_t* request = ippNewRequest(IPP_OP_PRINT_JOB);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, user.c_str());
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "job-name", nullptr, title.c_str());
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_MIMETYPE, "document-format", nullptr, "application/postscript");
    ippAddString(request, IPP_TAG_JOB, IPP_TAG_KEYWORD, "job-hold-until", nullptr, "indefinite");
    ippAddInteger(request, IPP_TAG_JOB, IPP_TAG_INTEGER, "job-impressions", static_cast<int>(1 + number % 20));
    bool done = false;
    if (cupsSendRequest(http, request, "/", CUPS_LENGTH_VARIABLE) == HTTP_STATUS_CONTINUE) {
      cupsWriteRequestData(http, kDocument, sizeof(kDocument) - 1);
      ipp_t* response = cupsGetResponse(http, "/");
      done = response != nullptr && ippGetStatusCode(response) <= IPP_STATUS_OK_CONFLICTING;
      ippDelete(response);
    }
    ippDelete(request);
    if (!done) {
      std::fprintf(stderr, "office_fill: job %ld refused: %s\n", number, cupsLastErrorString());
      httpClose(http);
      return 1;
    }
  }
  httpClose(http);
  return 0;
}
