// Control characters as visible symbols in a list row, and names bounded for laying out.
#include "RowText.h"

#include <QChar>

#include <algorithm>
#include <cstdint>

namespace {

constexpr char32_t kLastC0Control = 0x1F;
constexpr char32_t kDelete = 0x7F;
constexpr char32_t kNextLine = 0x85;
constexpr char32_t kLastC1Control = 0x9F;
constexpr char32_t kLineSeparator = 0x2028;
constexpr char32_t kParagraphSeparator = 0x2029;

// The bidirectional formatting characters: embeddings, overrides and isolates, the directional marks and
// the Arabic letter mark. Drawn as they stand they reorder what follows them in the row, so a title could
// make a job's pages or date read as something else.
bool IsBidiControl(char32_t character) {
  return (character >= 0x202A && character <= 0x202E) || (character >= 0x2066 && character <= 0x2069) ||
         character == 0x200E || character == 0x200F || character == 0x061C;
}

constexpr char16_t kFirstControlPicture = 0x2400;
constexpr char16_t kSymbolForDelete = 0x2421;
constexpr char16_t kSymbolForNewline = 0x2424;
constexpr char16_t kReplacementCharacter = 0xFFFD;

bool ShowsAsSymbol(char32_t character) {
  return character <= kLastC0Control || (character >= kDelete && character <= kLastC1Control) ||
         character == kLineSeparator || character == kParagraphSeparator || IsBidiControl(character);
}

char16_t SymbolFor(char32_t character) {
  if (character <= kLastC0Control) return static_cast<char16_t>(kFirstControlPicture + character);
  if (character == kDelete) return kSymbolForDelete;
  if (character == kNextLine || character == kLineSeparator || character == kParagraphSeparator) {
    return kSymbolForNewline;
  }
  return kReplacementCharacter;
}

}  // namespace

QString RowText(const QString& text) {
  // Every character shown as a symbol is a single UTF-16 unit, so the text is checked unit by unit.
  qsizetype first = 0;
  while (first < text.size() && !ShowsAsSymbol(text.at(first).unicode())) ++first;
  if (first == text.size()) return text;
  QString shown = text;
  for (qsizetype i = first; i < shown.size(); ++i) {
    const char16_t unit = shown.at(i).unicode();
    if (ShowsAsSymbol(unit)) shown[i] = QChar(SymbolFor(unit));
  }
  return shown;
}

QString WithBidiControlsAsSymbols(const QString& text) {
  QString shown = text;
  for (QChar& unit : shown) {
    if (IsBidiControl(unit.unicode())) unit = QChar(kReplacementCharacter);
  }
  return shown;
}

bool HoldsCharactersShownAsSymbols(const std::wstring& text) {
  bool holds = false;
  for (const wchar_t character : text) holds |= ShowsAsSymbol(static_cast<char32_t>(character));
  return holds;
}

namespace {

constexpr char16_t kEllipsis = 0x2026;
// No character below U+0300, the first combining diacritical mark, is a mark.
constexpr std::uint32_t kFirstMark = 0x300;

}  // namespace

QString BoundedForShowing(const QString& text) {
  bool mayHoldMarks = false;
  for (const QChar unit : text) mayHoldMarks |= unit.unicode() >= kFirstMark;
  if (!mayHoldMarks && text.size() <= kLongestShownText) return text;

  QString bounded;
  bounded.reserve(std::min(text.size(), kLongestShownText + 1));
  int marksInARow = 0;
  for (qsizetype i = 0; i < text.size() && bounded.size() <= kLongestShownText; ++i) {
    const QChar unit = text.at(i);
    const bool pair = unit.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate();
    const char32_t character = pair ? QChar::surrogateToUcs4(unit, text.at(i + 1)) : unit.unicode();
    marksInARow = QChar::isMark(character) ? marksInARow + 1 : 0;
    if (marksInARow <= kMarksOnOneCharacter) {
      bounded.append(unit);
      if (pair) bounded.append(text.at(i + 1));
    }
    if (pair) ++i;
  }
  if (bounded.size() <= kLongestShownText) return bounded;
  qsizetype keep = kLongestShownText - 1;
  if (bounded.at(keep - 1).isHighSurrogate()) --keep;
  bounded.truncate(keep);
  bounded.append(QChar(kEllipsis));
  return bounded;
}

bool NeedsBoundingForShowing(const std::wstring& text) {
  if (text.size() > static_cast<std::size_t>(kLongestShownText)) return true;
  bool mayHoldMarks = false;
  for (const wchar_t character : text) mayHoldMarks |= static_cast<std::uint32_t>(character) >= kFirstMark;
  if (!mayHoldMarks) return false;
  int marksInARow = 0;
  for (const wchar_t character : text) {
    marksInARow = QChar::isMark(static_cast<char32_t>(character)) ? marksInARow + 1 : 0;
    if (marksInARow > kMarksOnOneCharacter) return true;
  }
  return false;
}
