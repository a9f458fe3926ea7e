// Telling a document's format by its first bytes and handing it to the counter for that format.
#include "DocumentPageCount.h"

#include <cstdint>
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

bool HasDosEpsHeader(std::string_view document) { return document.substr(0, kDosEpsMagic.size()) == kDosEpsMagic; }

}  // namespace

std::string_view PostScriptSection(const char* data, std::size_t size) {
  if (data == nullptr) return {};
  const std::string_view document(data, size);
  if (!HasDosEpsHeader(document)) return document;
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

}  // namespace cupslayer
