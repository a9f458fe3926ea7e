// Sample documents for the page-count tests: PDF written by qpdf, hand-written PDF with a correct
// cross-reference table, hostile PDF that exhausts a counter's stack or memory, and structured PostScript.
#pragma once

#include <string>
#include <vector>

namespace samples {

// A PDF of this many blank pages, written by qpdf.
std::string PdfOf(int pages);

// A PDF of this many pages, written by Ghostscript from PostScript that shows that many pages: a producer
// other than the counter's own library. Empty when Ghostscript is missing.
std::string GhostscriptPdfOf(int pages);

// A hand-written PDF from its objects (object 1 is the catalog), with a correct cross-reference table.
std::string HandWrittenPdf(const std::vector<std::string>& objects);

// One page at the bottom of a chain of this many nested page-tree nodes.
std::string DeepPageTree(int depth);

// A page tree whose /Kids lists the same page this many times.
std::string OnePageListedRepeatedly(int times);

// One page kept in a compressed object stream that inflates to about this many bytes.
std::string PageInInflatingObjectStream(long long inflatedBytes);

// A DOS EPS file: its binary header, the PostScript section, then a preview that is no PostScript.
std::string DosEps(const std::string& postscript);

// PostScript with this many %%Page: comments and no %%Pages: total.
std::string PageComments(int pages);

}  // namespace samples
