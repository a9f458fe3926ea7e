// Counting the pages of a PDF with qpdf, which walks the page tree instead of trusting the /Count a file
// claims. A damaged file is not repaired: pages found by guessing at a broken file may not be all of them,
// and a count shown must be exact.
#include "DocumentPageCount.h"

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>

#include <exception>

namespace cupslayer {

std::optional<long> CountPdfPages(const char* data, std::size_t size) {
  if (data == nullptr || size == 0) return std::nullopt;
  try {
    QPDF pdf;
    pdf.setSuppressWarnings(true);
    pdf.setAttemptRecovery(false);
    pdf.processMemoryFile("queued document", data, size);
    const auto pages = QPDFPageDocumentHelper(pdf).getAllPages();
    if (pages.empty()) return std::nullopt;
    return static_cast<long>(pages.size());
  } catch (const std::exception&) {
    return std::nullopt;  // damaged, encrypted, a looping page tree, or not a PDF at all
  }
}

}  // namespace cupslayer
