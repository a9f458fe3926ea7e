// Spooler strings: copying them out and the code-page round trip of printer names.
#include "AnsiText.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Pins the text conversions between spooler bytes and wide strings from both sides: copying out,
// converting there and back, and the underlying Windows-style routine called directly. Text is
// treated as UTF-8, and malformed bytes must still survive a round trip, because a printer name
// has to reach the spooler exactly as it came.
TEST(AnsiTextTest, SpoolerStringsAreCopiedAndANullAddressGivesEmptyText) {
  EXPECT_EQ(CopySpoolerString(nullptr), L"");
  EXPECT_EQ(CopySpoolerString(""), L"");
  std::string buffer = "Office Laser";
  const std::wstring copy = CopySpoolerString(buffer.c_str());
  // Overwriting at the same length keeps the storage in place, so a result still pointing into it
  // would read as X's.
  buffer.assign(buffer.size(), 'X');
  EXPECT_EQ(copy, L"Office Laser") << "the copy does not refer to the spooler's buffer";
}

TEST(AnsiTextTest, NamesSurviveTheRoundTripThroughTheCodePage) {
  struct Case {
    std::string ansi;
    std::wstring wide;
  };
  const Case cases[] = {
      {"Office", L"Office"},
      {"B\xC3\xBCro;2 \"A\"", L"B\u00FCro;2 \"A\""},
      {"\xE5\x8D\xB0\xE5\x88\xB7\xE6\xA9\x9F", L"\u5370\u5237\u6A5F"},
      {"\xF0\x9F\x96\xA8", L"\U0001F5A8"},
      {std::string(127, 'n'), std::wstring(127, L'n')},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(WideFromAnsi(c.ansi), c.wide);
    EXPECT_EQ(AnsiFromWide(c.wide), c.ansi);
  }
}

TEST(AnsiTextTest, BytesThatAreNotUtf8StillComeBackUnchanged) {
  // Stray, truncated and surrogate-encoding sequences: each must give some wide text that maps
  // back to the same bytes.
  for (const std::string ansi : {"\xFF", "Caf\xE9", "a\xC3", "\xC3(x", "\xED\xA0\x80", "ok\xF0\x9F\x96"}) {
    const std::wstring wide = WideFromAnsi(ansi);
    EXPECT_FALSE(wide.empty());
    EXPECT_EQ(AnsiFromWide(wide), ansi);
  }
  EXPECT_EQ(WideFromAnsi("Caf\xE9").substr(0, 3), L"Caf");
}

TEST(AnsiTextTest, CodePageRoutinesMeasureAndRefuseAsDocumented) {
  EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, "abc", -1, nullptr, 0), 4) << "the terminator counts";
  wchar_t small[2];
  // Cleared first, so the error read below comes from this call.
  SetLastError(0);
  EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, "abc", 3, small, 2), 0);
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(MultiByteToWideChar(1252, 0, "abc", 3, nullptr, 0), 0) << "only the layer's own code page";
  const std::wstring unpaired(1, static_cast<wchar_t>(0xD800));
  EXPECT_EQ(AnsiFromWide(unpaired), std::nullopt);
}

}  // namespace
