// Counting the pages of a document exactly or not at all: telling its format by its first bytes, PDF by
// qpdf, PostScript by its structuring comments.
#include "DocumentPageCount.h"

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <exception>
#include <string_view>

namespace cupslayer {

namespace {

// A PDF reader accepts the header anywhere in the first kilobyte; so do we.
constexpr std::size_t kPdfHeaderWindow = 1024;

// A DOS EPS file: four magic bytes, then six little-endian 32-bit words (PostScript, WMF and TIFF sections,
// each as offset and length) and a 16-bit checksum.
constexpr std::string_view kDosEpsMagic = "\xC5\xD0\xD3\xC6";
constexpr std::size_t kDosEpsHeaderSize = 30;

std::uint32_t LittleEndian32(std::string_view bytes) {
  std::uint32_t value = 0;
  for (int i = 3; i >= 0; --i) value = (value << 8) | static_cast<unsigned char>(bytes[static_cast<std::size_t>(i)]);
  return value;
}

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

bool StartsWith(std::string_view line, std::string_view prefix) { return line.substr(0, prefix.size()) == prefix; }

std::string_view WithoutLeadingBlanks(std::string_view text) {
  return text.substr(std::min(text.find_first_not_of(" \t"), text.size()));
}

// The leading whole number of the text after a comment's keyword; std::nullopt when there is none.
std::optional<long> LeadingNumber(std::string_view text) {
  text = WithoutLeadingBlanks(text);
  std::uint64_t value = 0;
  const std::from_chars_result read = std::from_chars(text.data(), text.data() + text.size(), value);
  if (read.ec != std::errc() || value > static_cast<std::uint64_t>(kMostCountablePages)) return std::nullopt;
  return static_cast<long>(value);
}

}  // namespace

std::string_view PostScriptSection(const char* data, std::size_t size) {
  if (data == nullptr) return {};
  const std::string_view document(data, size);
  if (document.substr(0, kDosEpsMagic.size()) != kDosEpsMagic) return document;
  if (document.size() < kDosEpsHeaderSize) return {};
  const std::uint64_t offset = LittleEndian32(document.substr(4, 4));
  const std::uint64_t length = LittleEndian32(document.substr(8, 4));
  if (offset < kDosEpsHeaderSize || offset > document.size() || length > document.size() - offset) return {};
  return document.substr(static_cast<std::size_t>(offset), static_cast<std::size_t>(length));
}

bool LooksLikePdf(const char* data, std::size_t size) {
  if (data == nullptr) return false;
  return std::string_view(data, size).substr(0, kPdfHeaderWindow).find("%PDF-") != std::string_view::npos;
}

bool LooksLikePostScript(const char* data, std::size_t size) {
  std::string_view text = PostScriptSection(data, size);
  // Files made on other systems may start with a ^D, the end-of-job mark of serial printers.
  if (!text.empty() && text.front() == '\x04') text.remove_prefix(1);
  return text.substr(0, 2) == "%!";
}

std::optional<long> CountDocumentPages(const char* data, std::size_t size) {
  if (data == nullptr || size == 0) return std::nullopt;
  if (LooksLikePostScript(data, size)) return CountPostScriptPages(data, size);
  if (LooksLikePdf(data, size)) return CountPdfPages(data, size);
  return std::nullopt;
}

// Counting the pages of a PDF with qpdf, which walks the page tree instead of trusting the /Count a file
// claims. A damaged file is not repaired: pages found by guessing at a broken file may not be all of them,
// and a count shown must be exact.
std::optional<long> CountPdfPages(const char* data, std::size_t size) {
  if (data == nullptr || size == 0) return std::nullopt;
  return CountPages([&](QPDF& pdf) { pdf.processMemoryFile("queued document", data, size); });
}

std::optional<long> CountPdfFilePages(const char* path) {
  if (path == nullptr) return std::nullopt;
  return CountPages([&](QPDF& pdf) { pdf.processFile(path); });
}

// The %%Pages: total is the header's, or the trailer's when the header says "(atend)". Comments inside
// embedded documents (%%BeginDocument ... %%EndDocument) belong to those documents and are skipped.
std::optional<long> CountPostScriptPages(const char* data, std::size_t size) {
  if (data == nullptr || size == 0) return std::nullopt;
  const std::string_view document = PostScriptSection(data, size);

  std::optional<long> declared;
  bool declaredAtEnd = false;
  bool inTrailer = false;
  std::int64_t pageComments = 0;
  int embeddedDepth = 0;

  std::size_t start = 0;
  while (start < document.size()) {
    const std::size_t end = std::min(document.find_first_of("\r\n", start), document.size());
    const std::string_view line = document.substr(start, end - start);
    start = end + 1;
    if (line.size() < 2 || line[0] != '%' || line[1] != '%') continue;

    if (StartsWith(line, "%%BeginDocument")) {
      ++embeddedDepth;
    } else if (StartsWith(line, "%%EndDocument")) {
      if (embeddedDepth > 0) --embeddedDepth;
    } else if (embeddedDepth > 0) {
      continue;
    } else if (StartsWith(line, "%%Page:")) {
      ++pageComments;
    } else if (StartsWith(line, "%%Trailer")) {
      inTrailer = true;
    } else if (StartsWith(line, "%%Pages:")) {
      const std::string_view value = line.substr(8);
      if (!inTrailer && StartsWith(WithoutLeadingBlanks(value), "(atend)")) {
        declaredAtEnd = true;
      } else if (!declared || (declaredAtEnd && inTrailer)) {
        declared = LeadingNumber(value);
      }
    }
  }
  if (declared && *declared > 0) return declared;
  if (pageComments < 1 || pageComments > kMostCountablePages) return std::nullopt;
  return static_cast<long>(pageComments);
}

}  // namespace cupslayer
