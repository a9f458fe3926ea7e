// Code-page conversion between the layer's ANSI code page (UTF-8) and the program's wide text, over iconv.
//
// Bytes that are not valid UTF-8 become the wide characters U+DC80..U+DCFF and turn back into the same
// bytes on the way out, so every name the spooler hands over survives the round trip unchanged.
#include "SpoolerApi.h"

#include <iconv.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <string>
#include <type_traits>

namespace {

constexpr wchar_t kEscapeBase = 0xDC00;

class IconvConverter {
 public:
  IconvConverter(const char* to, const char* from) : m_descriptor(iconv_open(to, from)) {}
  ~IconvConverter() {
    if (Usable()) iconv_close(m_descriptor);
  }
  IconvConverter(const IconvConverter&) = delete;
  IconvConverter& operator=(const IconvConverter&) = delete;

  bool Usable() const { return m_descriptor != reinterpret_cast<iconv_t>(-1); }
  iconv_t Get() const { return m_descriptor; }

 private:
  iconv_t m_descriptor;
};

IconvConverter& ToWide() {
  thread_local IconvConverter converter("WCHAR_T", "UTF-8");
  return converter;
}

IconvConverter& FromWide() {
  thread_local IconvConverter converter("UTF-8", "WCHAR_T");
  return converter;
}

bool SupportedCodePage(UINT codePage) { return codePage == CP_ACP || codePage == CP_UTF8; }

bool IsEscapedByte(wchar_t c) { return c >= kEscapeBase + 0x80 && c <= kEscapeBase + 0xFF; }

// Whether every unit is ASCII, which UTF-8 and wide text spell alike: such a text, as nearly every name
// is, is copied unit by unit. iconv, set up afresh for each of a long queue's names, took most of a listing.
template <typename Char>
bool AllAscii(const Char* input, std::size_t length) {
  for (std::size_t i = 0; i < length; ++i) {
    if (static_cast<std::make_unsigned_t<Char>>(input[i]) >= 0x80) return false;
  }
  return true;
}

// Decodes UTF-8 into wide text; an undecodable byte becomes an escape character and decoding goes on.
bool DecodeUtf8(const char* input, std::size_t length, std::wstring& output) {
  IconvConverter& converter = ToWide();
  if (!converter.Usable()) return false;
  iconv(converter.Get(), nullptr, nullptr, nullptr, nullptr);

  output.clear();
  output.reserve(length);
  char* in = const_cast<char*>(input);
  std::size_t inLeft = length;
  wchar_t chunk[256];
  while (inLeft > 0) {
    char* out = reinterpret_cast<char*>(chunk);
    std::size_t outLeft = sizeof(chunk);
    const std::size_t result = iconv(converter.Get(), &in, &inLeft, &out, &outLeft);
    output.append(chunk, (sizeof(chunk) - outLeft) / sizeof(wchar_t));
    if (result != static_cast<std::size_t>(-1)) continue;
    if (errno == E2BIG) continue;
    if (errno != EILSEQ && errno != EINVAL) return false;
    output.push_back(static_cast<wchar_t>(kEscapeBase + static_cast<unsigned char>(*in)));
    ++in;
    --inLeft;
    iconv(converter.Get(), nullptr, nullptr, nullptr, nullptr);
  }
  return true;
}

bool EncodeRun(const wchar_t* input, std::size_t length, std::string& output) {
  if (AllAscii(input, length)) {
    for (std::size_t i = 0; i < length; ++i) output.push_back(static_cast<char>(input[i]));
    return true;
  }
  IconvConverter& converter = FromWide();
  if (!converter.Usable()) return false;
  iconv(converter.Get(), nullptr, nullptr, nullptr, nullptr);
  char* in = reinterpret_cast<char*>(const_cast<wchar_t*>(input));
  std::size_t inLeft = length * sizeof(wchar_t);
  char chunk[1024];
  while (inLeft > 0) {
    char* out = chunk;
    std::size_t outLeft = sizeof(chunk);
    const std::size_t result = iconv(converter.Get(), &in, &inLeft, &out, &outLeft);
    output.append(chunk, sizeof(chunk) - outLeft);
    if (result == static_cast<std::size_t>(-1) && errno != E2BIG) return false;
  }
  return true;
}

// Encodes wide text as UTF-8, turning escape characters back into the bytes they stand for.
bool EncodeUtf8(const wchar_t* input, std::size_t length, std::string& output) {
  output.clear();
  output.reserve(length);
  std::size_t runStart = 0;
  for (std::size_t i = 0; i <= length; ++i) {
    if (i < length && !IsEscapedByte(input[i])) continue;
    if (!EncodeRun(input + runStart, i - runStart, output)) return false;
    if (i < length) output.push_back(static_cast<char>(input[i] - kEscapeBase));
    runStart = i + 1;
  }
  return true;
}

template <typename Char>
std::size_t MeasureInput(const Char* input, int count) {
  if (count >= 0) return static_cast<std::size_t>(count);
  std::size_t length = 0;
  while (input[length] != Char()) ++length;
  return length + 1;  // the terminator is converted too
}

// Copies a converted text out as the Windows routines do: a destination size of 0 asks for the size only.
template <typename From, typename To>
int DeliverResult(const From* converted, std::size_t size, To* destination, int destinationSize) {
  if (size > static_cast<std::size_t>(INT_MAX)) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  const int required = static_cast<int>(size);
  if (destinationSize == 0) return required;
  if (destination == nullptr || destinationSize < required) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  std::copy(converted, converted + size, destination);
  return required;
}

}  // namespace

extern "C" int MultiByteToWideChar(UINT CodePage, DWORD /*dwFlags*/, LPCCH lpMultiByteStr, int cbMultiByte,
                                   LPWSTR lpWideCharStr, int cchWideChar) {
  if (!SupportedCodePage(CodePage) || lpMultiByteStr == nullptr || cbMultiByte == 0 || cchWideChar < 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  const std::size_t length = MeasureInput(lpMultiByteStr, cbMultiByte);
  // ASCII, as nearly every name is, is widened straight into the destination: no text in between.
  if (AllAscii(lpMultiByteStr, length)) return DeliverResult(lpMultiByteStr, length, lpWideCharStr, cchWideChar);
  std::wstring converted;
  if (!DecodeUtf8(lpMultiByteStr, length, converted)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  return DeliverResult(converted.data(), converted.size(), lpWideCharStr, cchWideChar);
}

extern "C" int WideCharToMultiByte(UINT CodePage, DWORD /*dwFlags*/, LPCWCH lpWideCharStr, int cchWideChar,
                                   LPSTR lpMultiByteStr, int cbMultiByte, LPCCH /*lpDefaultChar*/,
                                   LPBOOL lpUsedDefaultChar) {
  if (!SupportedCodePage(CodePage) || lpWideCharStr == nullptr || cchWideChar == 0 || cbMultiByte < 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // UTF-8 can write every character, so no default character is ever used.
  if (lpUsedDefaultChar != nullptr) *lpUsedDefaultChar = FALSE;
  std::string converted;
  if (!EncodeUtf8(lpWideCharStr, MeasureInput(lpWideCharStr, cchWideChar), converted)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  return DeliverResult(converted.data(), converted.size(), lpMultiByteStr, cbMultiByte);
}
