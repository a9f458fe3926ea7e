// A viewer's page count reduced to what the tests of a killed viewer and of other local users need:
//   count_and_wait loop      prints "counting", then counts PostScript that never ends
//   count_and_wait pdf N     counts a three-page PDF N times; exits 0 when each gave 3
#include "SampleDocuments.h"
#include "SandboxedCount.h"

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  const auto count = [](const std::string& document, const char* format) {
    const cupslayer::MemoryFile file(document);
    cupslayer::CountInput input;
    input.document = &file;
    input.documentFormat = format;
    const cupslayer::DocumentCount counted = cupslayer::CountDocumentInSandbox(input);
    if (!counted.pages) std::fprintf(stderr, "%s\n", cupslayer::OutcomeText(counted.outcome).c_str());
    return counted.pages;
  };
  if (mode == "loop") {
    std::printf("counting\n");
    std::fflush(stdout);
    return count("%!PS\n{} loop\n", "application/postscript") ? 0 : 1;
  }
  if (mode == "pdf" && argc > 2) {
    const int times = std::atoi(argv[2]);
    int right = 0;
    for (int i = 0; i < times; ++i) right += count(samples::PdfOf(3), "application/pdf") == 3 ? 1 : 0;
    std::printf("%d of %d counted right\n", right, times);
    return right == times ? 0 : 1;
  }
  std::fprintf(stderr, "usage: %s loop | pdf N\n", argv[0]);
  return 2;
}
