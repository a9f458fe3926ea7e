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
template <typename Load>
std::optional<long> CountPages(const Load& load) {
  try {
    QPDF pdf;
    pdf.setSuppressWarnings(true);
    pdf.setAttemptRecovery(false);
    load(pdf);
    const auto pages = QPDFPageDocumentHelper(pdf).getAllPages();
    if (pdf.anyWarnings() || pages.empty() || pages.size() > static_cast<std::size_t>(kMostCountablePages))
      return std::nullopt;
    return static_cast<long>(pages.size());
  } catch (const std::exception&) {
    return std::nullopt;  // damaged, encrypted, a looping page tree, out of memory, or not a PDF at all
  }
}

}  // namespace

std::optional<long> CountPdfPages(const char* data, std::size_t size) {
  if (data == nullptr || size == 0) return std::nullopt;
  return CountPages([&](QPDF& pdf) { pdf.processMemoryFile("queued document", data, size); });
}

std::optional<long> CountPdfFilePages(const char* path) {
  if (path == nullptr) return std::nullopt;
  return CountPages([&](QPDF& pdf) { pdf.processFile(path); });
}

}  // namespace cupslayer
