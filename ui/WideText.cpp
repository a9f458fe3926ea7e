// Wide text into the window's own text, and back.
#include "WideText.h"

#include <cstddef>
#include <cstdint>

namespace {

constexpr std::uint32_t kByteOrderMark = 0xFEFF;
constexpr std::uint32_t kFirstSurrogate = 0xD800;
constexpr std::uint32_t kLastSurrogate = 0xDFFF;
constexpr std::uint32_t kLastOfThePlane = 0xFFFF;
constexpr std::uint32_t kLastHighSurrogate = 0xDBFF;
constexpr std::uint32_t kLastCharacter = 0x10FFFF;
constexpr char16_t kReplacementCharacter = 0xFFFD;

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

QString KeptFromWide(const std::wstring& text) {
  QString kept;
  kept.reserve(static_cast<qsizetype>(text.size()));
  for (const wchar_t character : text) {
    const auto code = static_cast<std::uint32_t>(character);
    if (code <= kLastOfThePlane) {
      kept.append(QChar(static_cast<char16_t>(code)));
    } else if (code <= kLastCharacter) {
      const char32_t beyondThePlane = code;
      kept.append(QChar::highSurrogate(beyondThePlane));
      kept.append(QChar::lowSurrogate(beyondThePlane));
    } else {
      kept.append(QChar(kReplacementCharacter));
    }
  }
  return kept;
}

std::wstring WideFromKept(const QString& kept) {
  std::wstring text;
  text.reserve(static_cast<std::size_t>(kept.size()));
  for (qsizetype i = 0; i < kept.size(); ++i) {
    const char16_t unit = kept.at(i).unicode();
    // A wide character of 16 bits holds UTF-16 as it stands; one of 32 bits holds each pair as one
    // character, and a lone surrogate as the unit it is.
    if constexpr (sizeof(wchar_t) > sizeof(char16_t)) {
      const bool pairStarts = unit >= kFirstSurrogate && unit <= kLastHighSurrogate && i + 1 < kept.size() &&
                              kept.at(i + 1).isLowSurrogate();
      if (pairStarts) {
        text.push_back(static_cast<wchar_t>(QChar::surrogateToUcs4(unit, kept.at(i + 1).unicode())));
        ++i;
        continue;
      }
    }
    text.push_back(static_cast<wchar_t>(unit));
  }
  return text;
}
