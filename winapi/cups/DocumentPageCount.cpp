// Telling a document's format by its first bytes and handing it to the counter for that format.
#include "DocumentPageCount.h"

#include <cstring>
#include <string_view>

namespace cupslayer {
namespace {

// A PDF reader accepts the header anywhere in the first kilobyte; so do we.
constexpr std::size_t kPdfHeaderWindow = 1024;

bool LooksLikePdf(std::string_view head) {
  return head.substr(0, kPdfHeaderWindow).find("%PDF-") != std::string_view::npos;
}

bool LooksLikePostScript(std::string_view head) {
  // A DOS EPS binary header or a ^D may come first in files made on other systems.
  if (!head.empty() && head.front() == '\x04') head.remove_prefix(1);
  return head.substr(0, 4) == "%!PS";
}

}  // namespace

std::optional<long> CountDocumentPages(const char* data, std::size_t size) {
  if (data == nullptr || size == 0) return std::nullopt;
  const std::string_view head(data, size);
  if (LooksLikePostScript(head)) return CountPostScriptPages(data, size);
  if (LooksLikePdf(head)) return CountPdfPages(data, size);
  return std::nullopt;
}

}  // namespace cupslayer
