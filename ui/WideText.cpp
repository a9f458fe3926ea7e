// Wide text into the window's own text.
#include "WideText.h"

#include <cstddef>
#include <cstdint>

namespace {

constexpr std::uint32_t kByteOrderMark = 0xFEFF;
constexpr std::uint32_t kFirstSurrogate = 0xD800;
constexpr std::uint32_t kLastSurrogate = 0xDFFF;
constexpr std::uint32_t kLastOfThePlane = 0xFFFF;

// Whether every character is one UTF-16 unit as it stands. Written without an early exit so that the
// compiler checks many characters at once.
bool OneUnitEach(const std::wstring& text) {
  bool other = false;
  for (const wchar_t character : text) {
    const auto code = static_cast<std::uint32_t>(character);
    other |= code >= kFirstSurrogate && (code <= kLastSurrogate || code > kLastOfThePlane);
  }
  return !other;
}

}  // namespace

bool CopiesDirectly(const std::wstring& text) {
  // Qt drops a byte-order mark in front, and an empty text stays as Qt makes it.
  return text.empty() || (static_cast<std::uint32_t>(text.front()) != kByteOrderMark && OneUnitEach(text));
}

void CopyDirectly(const std::wstring& text, char16_t* out) {
  const wchar_t* in = text.data();
  for (std::size_t i = 0; i < text.size(); ++i) out[i] = static_cast<char16_t>(in[i]);
}

QString QStringFromWide(const std::wstring& text) {
  if (text.empty() || !CopiesDirectly(text)) return QString::fromStdWString(text);
  QString converted(static_cast<qsizetype>(text.size()), Qt::Uninitialized);
  CopyDirectly(text, reinterpret_cast<char16_t*>(converted.data()));
  return converted;
}
