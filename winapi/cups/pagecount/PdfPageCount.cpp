// Counting the pages of a PDF with qpdf, which walks the page tree instead of trusting the /Count a file
// claims. A damaged file is not repaired: pages found by guessing at a broken file may not be all of them,
// and a count shown must be exact.
#include "DocumentPageCount.h"

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>

#include <exception>

namespace cupslayer {
namespace {

// A warning means qpdf read past damage (a stream it could not decode in full, say), so pages may be lost.
std::optional<long> CountPages(QPDF& pdf) {
  const auto pages = QPDFPageDocumentHelper(pdf).getAllPages();
  if (pdf.anyWarnings()) return std::nullopt;
  if (pages.empty() || pages.size() > static_cast<std::size_t>(kMostCountablePages)) return std::nullopt;
  return static_cast<long>(pages.size());
}

}  // namespace

std::optional<long> CountPdfPages(const char* data, std::size_t size) {
  if (data == nullptr || size == 0) return std::nullopt;
  try {
    QPDF pdf;
    pdf.setSuppressWarnings(true);
    pdf.setAttemptRecovery(false);
    pdf.processMemoryFile("queued document", data, size);
    return CountPages(pdf);
  } catch (const std::exception&) {
    return std::nullopt;  // damaged, encrypted, a looping page tree, out of memory, or not a PDF at all
  }
}

std::optional<long> CountPdfFilePages(const char* path) {
  if (path == nullptr) return std::nullopt;
  try {
    QPDF pdf;
    pdf.setSuppressWarnings(true);
    pdf.setAttemptRecovery(false);
    pdf.processFile(path);
    return CountPages(pdf);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace cupslayer
