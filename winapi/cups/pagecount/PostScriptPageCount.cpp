// Counting the pages of a PostScript document by its document-structuring comments: the %%Pages: total
// the document declares (in the header, or in the trailer when the header says "(atend)"), else the number
// of %%Page: comments. Comments inside embedded documents (%%BeginDocument ... %%EndDocument) belong to
// those documents and are skipped. A document without either comment has no countable pages. A DOS EPS file
// is counted by its PostScript section. Counts are exact: more pages than kMostCountablePages are uncountable.
#include "DocumentPageCount.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <string_view>

namespace cupslayer {
namespace {

bool StartsWith(std::string_view line, std::string_view prefix) { return line.substr(0, prefix.size()) == prefix; }

std::string_view WithoutLeadingBlanks(std::string_view text) {
  return text.substr(std::min(text.find_first_not_of(" \t"), text.size()));
}

// The leading whole number of the text after a comment's keyword; std::nullopt when there is none.
std::optional<long> LeadingNumber(std::string_view text) {
  text = WithoutLeadingBlanks(text);
  std::int64_t value = 0;
  std::size_t digits = 0;
  while (digits < text.size() && std::isdigit(static_cast<unsigned char>(text[digits])) != 0) {
    value = value * 10 + (text[digits] - '0');
    if (value > kMostCountablePages) return std::nullopt;
    ++digits;
  }
  if (digits == 0) return std::nullopt;
  return static_cast<long>(value);
}

}  // namespace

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
    std::size_t end = document.find_first_of("\r\n", start);
    if (end == std::string_view::npos) end = document.size();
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
  if (pageComments > kMostCountablePages) return std::nullopt;
  if (pageComments > 0) return static_cast<long>(pageComments);
  return std::nullopt;
}

}  // namespace cupslayer
