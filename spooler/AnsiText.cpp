// ANSI and wide text, through the platform's code-page converter.
#include "AnsiText.h"

#include <climits>

std::wstring WideFromAnsi(const std::string& ansi) {
  if (ansi.empty() || ansi.size() > static_cast<std::size_t>(INT_MAX)) return std::wstring();
  // No code page gives more wide characters than it has bytes, so one call into a buffer of that size
  // converts without asking for the size first.
  const int length = static_cast<int>(ansi.size());
  std::wstring wide(ansi.size(), L'\0');
  const int written = MultiByteToWideChar(CP_ACP, 0, ansi.data(), length, &wide[0], length);
  wide.resize(written > 0 ? static_cast<std::size_t>(written) : 0);
  return wide;
}

std::optional<std::string> AnsiFromWide(const std::wstring& wide) {
  if (wide.empty()) return std::string();
  if (wide.size() > static_cast<std::size_t>(INT_MAX)) return std::nullopt;
  const int length = static_cast<int>(wide.size());
  const int ansiLength = WideCharToMultiByte(CP_ACP, 0, wide.data(), length, nullptr, 0, nullptr, nullptr);
  if (ansiLength <= 0) return std::nullopt;
  std::string ansi(static_cast<std::size_t>(ansiLength), '\0');
  // A character that the code page lacks would be sent as a stand-in, naming some other printer.
  BOOL usedDefault = FALSE;
  const int written = WideCharToMultiByte(CP_ACP, 0, wide.data(), length, &ansi[0], ansiLength, nullptr, &usedDefault);
  if (written != ansiLength || usedDefault) return std::nullopt;
  return ansi;
}

std::wstring CopySpoolerString(LPCSTR address) {
  const int length = lstrlenA(address);
  if (length <= 0) return std::wstring();
  // Blanks to copy over, plus room for the terminator that lstrcpyA writes.
  std::string text(static_cast<std::size_t>(length) + 1, ' ');
  lstrcpyA(&text[0], address);
  text.resize(static_cast<std::size_t>(length));
  return WideFromAnsi(text);
}
