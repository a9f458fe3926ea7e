// The page counters on sound, damaged and hostile documents: a count only where it is exact, and never a
// crash or a hang.
#include "DocumentPageCount.h"
#include "SampleDocuments.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

namespace {

using cupslayer::CountDocumentPages;

using samples::HandWrittenPdf;
using samples::PdfOf;

// Feeds a table of in-memory documents to CountDocumentPages and compares each result with the
// count its row expects. The samples builders or plain literals supply the bytes, and one loop
// runs all the rows. A null pointer, which a string cannot hold, has a test of its own.
struct Case {
  const char* what;
  // A string keeps its length past zero bytes: the lone DOS EPS header passes its size of 8, where
  // a plain literal would end after 5.
  std::string document;
  std::optional<long> pages;
};

TEST(DocumentPageCount, CountsOnlyWhatCanBeCountedExactly) {
  // Several rows damage this document. The wrong-offsets row swaps its first 9 bytes for 211
  // others, moving the rest by 202; the junk row moves it by 5 and must still give 3.
  const std::string three = PdfOf(3);
  // The rows fix which source wins: two kids under a /Count of 1000000 give 2, a trailer's
  // %%Pages: 4 beats the single %%Page before it, and pages inside %%BeginDocument add nothing. A
  // declared 2147483647 is accepted, one more is not.
  const Case cases[] = {
      {"PDF, 1 page", PdfOf(1), 1},
      {"PDF, 3 pages", three, 3},
      {"PDF, 250 pages", PdfOf(250), 250},
      {"PDF of 7 pages written by Ghostscript", samples::GhostscriptPdfOf(7), 7},
      {"PDF after a few bytes of junk", "junk\n" + three, 3},
      {"PDF cut short: pages may be lost", three.substr(0, three.size() - 40), std::nullopt},
      {"PDF whose cross-reference offsets are all wrong",
       "%PDF-1.4\n%" + std::string(200, 'x') + "\n" + three.substr(9), std::nullopt},
      {"PDF cut to its header", three.substr(0, 20), std::nullopt},
      {"PDF whose /Count lies",
       HandWrittenPdf({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 1000000 >>",
                       "<< /Type /Page /Parent 2 0 R >>", "<< /Type /Page /Parent 2 0 R >>"}),
       2},
      {"PDF whose page tree contains itself",
       HandWrittenPdf({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [2 0 R 3 0 R] /Count 2 >>",
                       "<< /Type /Page /Parent 2 0 R >>"}),
       std::nullopt},
      {"PDF with no pages",
       HandWrittenPdf({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [] /Count 0 >>"}), std::nullopt},
      {"PDF with no catalog", HandWrittenPdf({"<< /Type /Font >>"}), std::nullopt},
      {"PostScript declaring its pages", "%!PS-Adobe-3.0\n%%Pages: 2\n%%EndComments\n%%Page: 1 1\n%%Page: 2 2\n", 2},
      {"PostScript declaring its pages at the end",
       "%!PS-Adobe-3.0\r\n%%Pages: (atend)\r\n%%Page: 1 1\r\n%%Trailer\r\n%%Pages: 4\r\n%%EOF\r\n", 4},
      {"PostScript with page comments only", "%!PS-Adobe-3.0\n%%Page: 1 1\n%%Page: 2 2\n%%Page: 3 3\n", 3},
      {"PostScript embedding another document's pages",
       "%!PS-Adobe-3.0\n%%Page: 1 1\n%%BeginDocument: x.eps\n%%Page: 1 1\n%%Page: 2 2\n%%EndDocument\n", 1},
      {"PostScript (atend) that never says", "%!PS-Adobe-3.0\n%%Pages: (atend)\nshowpage\n", std::nullopt},
      {"PostScript without structuring comments", "%!PS\n/x 1 def showpage showpage\n", std::nullopt},
      {"PostScript claiming absurdly many pages", "%!PS-Adobe-3.0\n%%Pages: 99999999999999999999\n", std::nullopt},
      {"PostScript claiming the most pages a count can show", "%!PS-Adobe-3.0\n%%Pages: 2147483647\n", 2147483647},
      {"PostScript claiming one page more", "%!PS-Adobe-3.0\n%%Pages: 2147483648\n", std::nullopt},
      {"PostScript with 1,200,000 page comments, counted exactly", samples::PageComments(1200000), 1200000},
      {"DOS EPS, by its PostScript section", samples::DosEps("%!PS-Adobe-3.0 EPSF-3.0\n%%Pages: 1\n"), 1},
      {"DOS EPS whose preview holds page comments",
       samples::DosEps("%!PS-Adobe-3.0 EPSF-3.0\n%%Page: 1 1\n") + "\n%%Page: 2 2\n%%Page: 3 3\n", 1},
      {"DOS EPS whose section lies past the end", samples::DosEps("%!PS-Adobe-3.0\n%%Pages: 1\n").substr(0, 40),
       std::nullopt},
      {"DOS EPS header alone", std::string("\xC5\xD0\xD3\xC6\x1E\0\0\0", 8), std::nullopt},
      {"PostScript after a ^D", "\x04%!PS-Adobe-3.0\n%%Pages: 5\n", 5},
      {"PostScript with a bare %! header", "%!\n%%Pages: 2\n", 2},
      {"plain text", "Dear printer,\n", std::nullopt},
      {"empty", "", std::nullopt},
      {"a lone percent sign", "%", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // EXPECT lets the later rows run after a failure. An expected nullopt is not met by 0, so the
    // PDF without pages must give no count at all.
    EXPECT_EQ(CountDocumentPages(c.document.data(), c.document.size()), c.pages);
  }
}

// The size is not zero, so the pointer alone must decide; the empty row covers the reverse, size 0
// with a valid pointer.
TEST(DocumentPageCount, NullDataIsNotADocument) { EXPECT_EQ(CountDocumentPages(nullptr, 10), std::nullopt); }

}  // namespace
