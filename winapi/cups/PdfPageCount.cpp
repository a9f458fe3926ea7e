// Counting the pages of a PDF with qpdf, which walks the page tree (repairing what it can and refusing
// loops) instead of trusting the /Count a file claims.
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
    pdf.processMemoryFile("queued document", data, size);
    const auto pages = QPDFPageDocumentHelper(pdf).getAllPages();
    if (pages.empty()) return std::nullopt;
    return static_cast<long>(pages.size());
  } catch (const std::exception&) {
    return std::nullopt;  // damaged beyond repair, encrypted, or not a PDF at all
  }
}

}  // namespace cupslayer
