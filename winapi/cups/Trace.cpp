// The trace's escaping and its one writer.
#include "Trace.h"

#include "Outcome.h"

#include <algorithm>
#include <cstdio>

namespace cupslayer {
namespace {

// The length of the well-formed UTF-8 sequence at the start of text (shortest form, no surrogates, at most
// U+10FFFF), and its code point; 0 when it is not one.
std::size_t Utf8Sequence(std::string_view text, char32_t& codePoint) {
  const auto lead = static_cast<unsigned char>(text[0]);
  const std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
  if (lead < 0xC2 || lead > 0xF4 || text.size() < length) return 0;
  codePoint = lead & (0x7F >> length);
  for (std::size_t i = 1; i < length; ++i) {
    const auto next = static_cast<unsigned char>(text[i]);
    if ((next & 0xC0) != 0x80) return 0;
    codePoint = (codePoint << 6) | (next & 0x3F);
  }
  const char32_t least = length == 2 ? 0x80 : length == 3 ? 0x800 : 0x10000;
  if (codePoint < least || codePoint > 0x10FFFF || (codePoint >= 0xD800 && codePoint <= 0xDFFF)) return 0;
  return length;
}

}  // namespace

namespace tracedetail {

void WriteLine(const std::string& text) {
  const std::string line = "printqueue: " + TraceEscaped(text) + '\n';
  // stdio locks the stream for the whole line, and standard error, unbuffered, writes it at once.
  std::fwrite(line.data(), 1, line.size(), stderr);
}

}  // namespace tracedetail

void AppendTracePart(std::string& line, const Outcome& outcome) { line.append(OutcomeText(outcome)); }

std::string TraceEscaped(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const auto byte = static_cast<unsigned char>(text[i]);
    char32_t codePoint = byte;
    const std::size_t length = byte >= 0x80 ? Utf8Sequence(text.substr(i), codePoint) : 1;
    if (length > 0 && (byte >= 0x80 ? codePoint > 0x9F : byte >= 0x20 && byte < 0x7F)) {
      if (byte == '\\') out.push_back('\\');
      out.append(text.substr(i, length));
    } else if (byte == '\n' || byte == '\r' || byte == '\t') {
      out.append(byte == '\n' ? "\\n" : byte == '\r' ? "\\r" : "\\t");
    } else {
      // A C1 control (which some terminals obey) by its code point; C0, DEL or a byte that is not UTF-8.
      const bool c1 = length > 0 && byte >= 0x80;
      char escape[8];
      std::snprintf(escape, sizeof escape, c1 ? "\\u%04x" : "\\x%02x", static_cast<unsigned>(c1 ? codePoint : byte));
      out.append(escape);
    }
    i += std::max<std::size_t>(length, 1);
  }
  return out;
}

}  // namespace cupslayer
