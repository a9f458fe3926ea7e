// Printing listed items.
#include "PrintingList.h"

#include <windows.h>

#include <climits>
#include <cstdio>

// Turns item texts into tagged lines on standard output: AddItem counts the item, has
// PrintableUtf8 escape and encode it, and passes the result to PrintLine.
std::string PrintableUtf8(const std::wstring& text) {
  std::wstring escaped;
  escaped.reserve(text.size());
  for (wchar_t c : text) {
    if (c == L'\\') {
      escaped += L"\\\\";
    } else if (c < 0x20 || c == 0x7F) {
      wchar_t code[8];
      // A tab becomes \x09, four characters and the terminator, within the eight.
      std::swprintf(code, 8, L"\\x%02X", static_cast<unsigned>(c));
      escaped += code;
    } else {
      escaped += c;
    }
  }
  // WideCharToMultiByte takes its length as an int and fails on zero, so neither case may reach
  // it.
  if (escaped.empty() || escaped.size() > static_cast<std::size_t>(INT_MAX)) return std::string();
  const int length = static_cast<int>(escaped.size());
  const int utf8Length = WideCharToMultiByte(CP_UTF8, 0, escaped.data(), length, nullptr, 0, nullptr, nullptr);
  if (utf8Length <= 0) return std::string();
  std::string utf8(static_cast<std::size_t>(utf8Length), '\0');
  WideCharToMultiByte(CP_UTF8, 0, escaped.data(), length, &utf8[0], utf8Length, nullptr, nullptr);
  return utf8;
}

void PrintLine(const std::string& line) {
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

void PrintingList::AddItem(const std::wstring& text) {
  ++m_count;
  PrintLine(m_tag + " " + PrintableUtf8(text));
}
