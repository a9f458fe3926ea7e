// Counting pages in the confined helper: each format the layer counts, raw queues, the job's layout
// options, and hostile documents that crash, exhaust or stall a counter, which must give no count, quickly,
// and leave nothing running.
#include "ProcessTree.h"
#include "SampleDocuments.h"
#include "SandboxedCount.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using cupslayer::CountInput;
using cupslayer::CountLimits;
using cupslayer::DocumentCount;
using cupslayer::MemoryFile;
using Options = std::vector<std::pair<std::string, std::string>>;

// The PPD given to each count that stands for a queue with a driver. CountOf reads it afresh for
// each call, so these tests need the file on the machine they run on.
const char* const kGenericPdfPrinter = "/usr/share/ppd/cupsfilters/Generic-PDF_Printer-PDF.ppd";

// A file that cannot be opened reads as an empty string rather than an error, so callers must
// check for emptiness where it matters, as the format test does for the drawn images.
std::string ReadFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// Numbered from 1, one line each. The tests expect 150 of these to fill 3 pages when no option
// changes the layout, which means a page holds at least 50 and fewer than 75 of them.
std::string Lines(int count) {
  std::string text;
  for (int line = 1; line <= count; ++line) text += "Line " + std::to_string(line) + " of the job\n";
  return text;
}

// Six pages, two of them blank, without a single structuring comment.
const char* const kPostScriptWithoutComments =
    "%!PS\nshowpage showpage\n1 1 4 { pop newpath 72 72 moveto 200 200 lineto stroke showpage } for\n";

// The announced total, the page comments and the showpage operators all say 2, so the count is the
// same whichever of them is used.
const char* const kPostScriptWithComments =
    "%!PS-Adobe-3.0\n%%Pages: 2\n%%EndComments\n%%Page: 1 1\nshowpage\n%%Page: 2 2\nshowpage\n%%EOF\n";

// Images drawn by Ghostscript: one page as JPEG and PNG, and a TIFF of three frames.
struct Images {
  // An image that could not be drawn stays empty.
  std::string jpeg, png, tiff;
};

const Images& SampleImages() {
  // Drawn once per process, at the first call, and shared by the tests that follow. Either test
  // can run alone, since whichever comes first does the drawing.
  static const Images images = [] {
    Images drawn;
    std::string scratch = "/tmp/pqv-sample-images-XXXXXX";
    // mkdtemp replaces the X's inside the string itself, so scratch holds the real folder name
    // from here on.
    if (mkdtemp(scratch.data()) == nullptr) return drawn;
    const auto draw = [&](const char* device, const std::string& postscript) {
      const std::string source = scratch + "/" + device + ".ps";
      const std::string image = scratch + "/" + device;
      std::ofstream(source) << postscript;
      // The low resolution of 20 dots per inch keeps the images small; only their number of pages
      // matters. The path needs no quoting, as it is made of the fixed template, the letters
      // mkdtemp puts in and the device name.
      const std::string command = std::string("gs -q -dSAFER -dBATCH -dNOPAUSE -r20 -sDEVICE=") + device +
                                  " -sOutputFile=" + image + " " + source + " >/dev/null 2>&1";
      const std::string drawnImage = std::system(command.c_str()) == 0 ? ReadFile(image) : std::string();
      // Both files have to go, whether or not the drawing worked, because the rmdir below removes
      // only an empty folder.
      std::remove(source.c_str());
      std::remove(image.c_str());
      return drawnImage;
    };
    const std::string onePage = "%!PS\nnewpath 72 72 moveto 300 300 lineto stroke showpage\n";
    drawn.jpeg = draw("jpeg", onePage);
    drawn.png = draw("png16m", onePage);
    // The output name has no page number pattern, so all three pages land in one file as three
    // frames.
    drawn.tiff = draw("tiffg4", "%!PS\n1 1 3 { pop newpath 72 72 moveto 300 300 lineto stroke showpage } for\n");
    rmdir(scratch.c_str());
    return drawn;
  }();
  return images;
}

// The tables below fill this by position: document, format, withPpd, options. A raw queue is a
// case with withPpd set to false, and options can be given only after withPpd is spelled out.
struct Count {
  std::string document;
  std::string format;
  bool withPpd = true;
  Options options = {};
};

// The input holds pointers to the two memory files, so both must live until the count returns; as
// locals of this function they do. Without a PPD the input's field is left at its default, which
// is how a raw queue is presented to the counter.
DocumentCount CountOf(const Count& count, const CountLimits& limits = CountLimits{},
                      const std::atomic<bool>* stop = nullptr) {
  const MemoryFile document(count.document);
  const MemoryFile ppd(ReadFile(kGenericPdfPrinter));
  CountInput input;
  input.document = &document;
  input.documentFormat = count.format;
  if (count.withPpd) input.ppd = &ppd;
  input.options = count.options;
  return cupslayer::CountDocumentInSandbox(input, stop, limits);
}

// For tests that care only about the number; std::nullopt means no count was made. Use CountOf
// where the reason matters too.
std::optional<long> PagesOf(const Count& count, const CountLimits& limits = CountLimits{},
                            const std::atomic<bool>* stop = nullptr) {
  return CountOf(count, limits, stop).pages;
}

struct Case {
  const char* what;
  Count count;
  std::optional<long> pages;
};

// A wrong count does not end the loop, so one run shows every failing row, each named by its
// trace. A row expecting std::nullopt fails on any number, even a plausible one.
void ExpectCounts(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(PagesOf(c.count), c.pages);
  }
}

// Reports a helper that cannot be found as a failure of its own, apart from the wrong counts it
// would cause below.
TEST(SandboxedCount, FindsTheHelper) { EXPECT_TRUE(cupslayer::PageCountHelperPath().has_value()); }

TEST(SandboxedCount, CountsEachFormatAsThePrinterPrintsIt) {
  const Images& images = SampleImages();
  // Stops here if a drawing failed, so that a missing Ghostscript device is not mistaken for a
  // miscounted image.
  ASSERT_FALSE(images.jpeg.empty() || images.png.empty() || images.tiff.empty());
  ExpectCounts({
      {"PDF", {samples::PdfOf(3), "application/pdf"}, 3},
      {"PDF sent as octet-stream", {samples::PdfOf(3), "application/octet-stream"}, 3},
      {"PDF of unknown type", {samples::PdfOf(250), ""}, 250},
      {"PDF of 5 pages written by Ghostscript", {samples::GhostscriptPdfOf(5), "application/pdf"}, 5},
      {"PostScript with structuring comments", {kPostScriptWithComments, "application/postscript"}, 2},
      {"PostScript without them, interpreted", {kPostScriptWithoutComments, "application/postscript"}, 6},
      {"DOS EPS with structuring comments",
       {samples::DosEps("%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 0 0 100 100\n%%Pages: 1\n%%Page: 1 1\nshowpage\n"),
        "application/postscript"},
       1},
      {"DOS EPS without them: only its PostScript section is interpreted",
       {samples::DosEps("%!PS-Adobe-3.0 EPSF-3.0\nnewpath 0 0 moveto 50 50 lineto stroke showpage showpage\n"),
        "application/postscript"},
       2},
      {"150 lines of text", {Lines(150), "text/plain"}, 3},
      {"150 lines of text, with a charset", {Lines(150), "text/plain; charset=utf-8"}, 3},
      {"150 lines of text of unknown type", {Lines(150), "application/octet-stream"}, 3},
      {"JPEG", {images.jpeg, "image/jpeg"}, 1},
      {"PNG", {images.png, "image/png"}, 1},
      {"TIFF of three frames: CUPS prints the first", {images.tiff, "image/tiff"}, 1},
  });
}

// On a raw queue no filter turns text or images into pages, so only PDF and PostScript get a count
// there. With a PPD, a declared type that contradicts the data gives no count rather than a guess.
// The damaged PDF is the first 300 bytes of a good one.
TEST(SandboxedCount, CountsOnlyWhatTheDataAndItsDeclaredTypeAgreeOn) {
  ExpectCounts({
      {"raw queue: PDF", {samples::PdfOf(3), "application/pdf", false}, 3},
      {"raw queue: PostScript without comments", {kPostScriptWithoutComments, "", false}, 6},
      {"raw queue: text", {Lines(150), "text/plain", false}, std::nullopt},
      {"raw queue: image", {SampleImages().png, "image/png", false}, std::nullopt},
      {"raw data to a PPD queue: text", {Lines(150), "application/vnd.cups-raw"}, std::nullopt},
      {"raw data to a PPD queue: PDF", {samples::PdfOf(2), "application/vnd.cups-raw"}, 2},
      {"text declared as PDF", {Lines(150), "application/pdf"}, std::nullopt},
      {"PDF declared as PostScript", {samples::PdfOf(2), "application/postscript"}, std::nullopt},
      {"text declared as an image", {Lines(150), "image/jpeg"}, std::nullopt},
      {"a type no filter converts", {Lines(150), "application/x-no-such-type"}, std::nullopt},
      {"a type that is not one", {Lines(150), "text/plain -o page-top=9"}, std::nullopt},
      {"a type naming a path", {Lines(150), "../../text/plain"}, std::nullopt},
      {"an empty document", {"", "text/plain"}, std::nullopt},
      {"damaged PDF", {samples::PdfOf(3).substr(0, 300), "application/pdf"}, std::nullopt},
  });
}

// Every row uses the same 150 lines, which make 3 pages without options, so 3 means the option was
// dropped. An lpi of 3 gives 5 pages; were "3;touch x" cut down to its leading 3 and passed on,
// that row would give 5 too. The last row shows that an option which is not used does not take its
// neighbour with it: lpi 12 still gives 2.
TEST(SandboxedCount, LayoutOptionsReachTheFiltersAndHostileOnesDoNot) {
  const std::string text = Lines(150);
  ExpectCounts({
      {"3 lines per inch", {text, "text/plain", true, {{"lpi", "3"}}}, 5},
      {"12 lines per inch", {text, "text/plain", true, {{"lpi", "12"}}}, 2},
      {"landscape, as a switch", {text, "text/plain", true, {{"landscape", ""}}}, 4},
      {"orientation-requested", {text, "text/plain", true, {{"orientation-requested", "4"}}}, 4},
      {"a wide top margin", {text, "text/plain", true, {{"page-top", "300"}}}, 4},
      {"a value with a shell's characters", {text, "text/plain", true, {{"lpi", "3;touch x"}}}, 3},
      {"a value with a space", {text, "text/plain", true, {{"lpi", "3 -o page-top=300"}}}, 3},
      {"a value too long", {text, "text/plain", true, {{"lpi", "3" + std::string(100, '0')}}}, 3},
      {"a name not in the list", {text, "text/plain", true, {{"LPI", "3"}}}, 3},
      {"other options alongside", {text, "text/plain", true, {{"job-name", "x y"}, {"lpi", "12"}}}, 2},
  });
}

TEST(SandboxedCount, HostileDocumentsGiveNoCountQuicklyAndLeaveNothingRunning) {
  using std::chrono::seconds;
  // Each of these changes one limit and leaves the others at their defaults, so the outcome's text
  // can be matched to the limit that ended the count.
  CountLimits shortWall;
  shortWall.wallTime = std::chrono::milliseconds(1500);
  CountLimits shortCpu;
  shortCpu.cpuSeconds = 1;
  CountLimits smallFiles;
  smallFiles.fileBytes = 64 << 10;  // above the document and the PPD, which bubblewrap writes too
  struct Hostile {
    const char* what;
    std::string document;
    const char* format;
    CountLimits limits;
    std::optional<long> pages;
    const char* reason;  // what the trace says of it
  };
  // Not every row must fail: the 1,200,000 page comments are large but honest, and have to be
  // counted to the last one. The same endless loop appears twice, to reach the wall-clock limit in
  // one row and the processor-time limit in the other.
  const Hostile cases[] = {
      {"a page tree 25,000 levels deep (the counter runs out of stack)", samples::DeepPageTree(25000),
       "application/pdf", CountLimits{}, std::nullopt, ""},
      {"one page listed 1,000,000 times (the counter runs out of memory)", samples::OnePageListedRepeatedly(1000000),
       "application/pdf", CountLimits{}, std::nullopt, ""},
      {"1 MB that inflates to 1 GiB", samples::PageInInflatingObjectStream(1LL << 30), "application/pdf", CountLimits{},
       std::nullopt, ""},
      {"1,200,000 page comments, counted exactly", samples::PageComments(1200000), "application/postscript",
       CountLimits{}, 1200000, ""},
      {"PostScript that never ends, at the wall-clock limit", "%!PS\n{} loop\n", "application/postscript", shortWall,
       std::nullopt, "took longer than the limit of 1500 ms"},
      {"PostScript that never ends, at the processor-time limit", "%!PS\n{} loop\n", "application/postscript", shortCpu,
       std::nullopt, "limit of 1 s of CPU"},
      {"interpreted PostScript writing more than the file limit",
       "%!PS\n1 1 300 { pop newpath 72 72 moveto 200 200 lineto stroke showpage } for\n", "application/postscript",
       smallFiles, std::nullopt, "a file as large as the limit of 64 KiB"},
      {"text whose filter writes more than the file limit", Lines(1500), "text/plain", smallFiles, std::nullopt,
       "a file as large as the limit of 64 KiB"},
  };
  for (const Hostile& c : cases) {
    SCOPED_TRACE(c.what);
    const auto start = std::chrono::steady_clock::now();
    DocumentCount count;
    // The count is assigned from inside the lambda because WhileRunning returns the process ids
    // instead; they are kept for the check at the end of the loop.
    const std::vector<int> tree = processtree::WhileRunning([&] { count = CountOf({c.document, c.format}, c.limits); });
    EXPECT_EQ(count.pages, c.pages);
    EXPECT_NE(cupslayer::OutcomeText(count.outcome).find(c.reason), std::string::npos)
        << cupslayer::OutcomeText(count.outcome);
    // Never a hang: every count ends by its wall-clock limit, whatever the machine's load.
    EXPECT_LT(std::chrono::steady_clock::now() - start, c.limits.wallTime + seconds(10));
    // Checked only after the count has returned, since until then its processes are expected to be
    // running.
    EXPECT_EQ(processtree::StillAlive(tree), std::vector<int>{});
  }
}

// The document never ends by itself, so the count has to notice the flag while it is running.
// Checking for Cancelled tells this apart from a count ended by one of the limits.
TEST(SandboxedCount, StopsWhenAsked) {
  std::atomic<bool> stop{false};
  std::thread asker([&stop] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    stop = true;
  });
  const auto start = std::chrono::steady_clock::now();
  const DocumentCount count = CountOf({"%!PS\n{} loop\n", "application/postscript"}, CountLimits{}, &stop);
  EXPECT_EQ(count.outcome.kind, cupslayer::OutcomeKind::Cancelled);
  // The 3 seconds include the 300 ms before the flag is set, which leaves about 2.7 seconds for
  // the count to stop.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
  // The checks above must stay EXPECTs: an ASSERT that failed would return before this join, and
  // destroying a thread that is still joinable ends the whole process. The join also keeps the
  // flag alive until the thread has finished with it.
  asker.join();
}

}  // namespace
