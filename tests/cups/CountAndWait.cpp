// A viewer's page count reduced to what the tests of a killed viewer and of a hostile local user need:
//   count_and_wait loop      counts PostScript that never ends, after printing "folder PATH"
//   count_and_wait pdf N     counts a three-page PDF N times, each in a new folder; exits 0 when each gave 3
//   count_and_wait folder    makes one count folder (clearing what killed viewers left) and exits
#include "CountFolder.h"
#include "SampleDocuments.h"
#include "SandboxedCount.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

int main(int argc, char** argv) {
  using cupslayer::CountFolder;
  const std::string mode = argc > 1 ? argv[1] : "";
  std::string why;
  if (mode == "folder") return CountFolder::Create(&why) ? 0 : 1;
  if (mode == "loop") {
    std::optional<CountFolder> folder = CountFolder::Create(&why);
    if (!folder) return std::fprintf(stderr, "%s\n", why.c_str()), 1;
    cupslayer::CountInput input;
    input.documentPath = folder->WriteFile("document", "%!PS\n{} loop\n").value_or("");
    input.documentFormat = "application/postscript";
    std::printf("folder %s\n", folder->Path().c_str());
    std::fflush(stdout);
    return cupslayer::CountPagesInSandbox(*folder, input) ? 0 : 1;
  }
  if (mode == "pdf" && argc > 2) {
    const int times = std::atoi(argv[2]);
    const std::string pdf = samples::PdfOf(3);
    int right = 0;
    for (int i = 0; i < times; ++i) {
      std::optional<CountFolder> folder = CountFolder::Create(&why);
      if (!folder) return std::fprintf(stderr, "%s\n", why.c_str()), 1;
      cupslayer::CountInput input;
      input.documentPath = folder->WriteFile("document", pdf).value_or("");
      input.documentFormat = "application/pdf";
      if (cupslayer::CountPagesInSandbox(*folder, input) == 3) ++right;
    }
    std::printf("%d of %d counted right\n", right, times);
    return right == times ? 0 : 1;
  }
  std::fprintf(stderr, "usage: %s loop | pdf N | folder\n", argv[0]);
  return 2;
}
