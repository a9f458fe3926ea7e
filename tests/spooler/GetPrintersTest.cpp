// Printer listing against the scripted spooler.
#include "BufferLog.h"
#include "RecordingList.h"
#include "ScriptedSpooler.h"
#include "mod_tolvernproj.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using scripted::PrinterEnumFailure;
using scripted::PrinterValues;
using scripted::ScriptedSpooler;

ScriptedSpooler& Spooler() { return ScriptedSpooler::Instance(); }

// Sets all four values of each printer, so a listing that took the description or comment instead
// of the name would fail the comparisons.
std::vector<PrinterValues> NamedPrinters(const std::vector<std::string>& names) {
  std::vector<PrinterValues> printers;
  for (const std::string& name : names) printers.push_back({0x00800000, name + ",Generic,Room 1", name, "comment"});
  return printers;
}

// Names count up from Printer-0 and the other values keep their defaults. WideNames builds the
// same sequence as wide text, so the two must change together.
std::vector<PrinterValues> ManyPrinters(std::size_t count) {
  std::vector<PrinterValues> printers(count);
  for (std::size_t i = 0; i < count; ++i) printers[i].name = "Printer-" + std::to_string(i);
  return printers;
}

std::vector<std::wstring> WideNames(std::size_t count) {
  std::vector<std::wstring> names(count);
  for (std::size_t i = 0; i < count; ++i) names[i] = L"Printer-" + std::to_wstring(i);
  return names;
}

// The scripted spooler is one shared instance, so it is reset before and after each test to keep
// scripted answers and logged calls from leaking into the next. The buffer log and the list are
// members and start fresh for each test.
class GetPrintersTest : public ::testing::Test {
 protected:
  void SetUp() override { Spooler().Reset(); }
  void TearDown() override { Spooler().Reset(); }

  BufferLog buffers;
  RecordingList list;
};

// Scripts a different printer under each flag, so the listed name shows which answer was used as
// well as which flag was passed.
TEST_F(GetPrintersTest, RemoteFlagChoosesTheEnumerationFlags) {
  struct Case {
    TruthValue remote;
    DWORD flags;
    const wchar_t* listed;
  };
  // Remote means exactly -1. The values 1 and -2 are non-zero yet still enumerate local printers,
  // so a plain test for non-zero would break this.
  const Case cases[] = {{-1, PRINTER_ENUM_REMOTE, L"Far"},
                        {0, PRINTER_ENUM_LOCAL, L"Near"},
                        {1, PRINTER_ENUM_LOCAL, L"Near"},
                        {-2, PRINTER_ENUM_LOCAL, L"Near"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.remote);
    // The loop runs inside one test, so SetUp does not run between cases. Without this reset the
    // second case would find two logged calls instead of one.
    Spooler().Reset();
    Spooler().SetPrinters(PRINTER_ENUM_LOCAL, NamedPrinters({"Near"}));
    Spooler().SetPrinters(PRINTER_ENUM_REMOTE, NamedPrinters({"Far"}));
    RecordingList target;
    mod_tolvernproj::GetPrinters(target, c.remote);

    ASSERT_EQ(Spooler().EnumPrintersCalls().size(), 1u);
    const auto& call = Spooler().EnumPrintersCalls()[0];
    EXPECT_EQ(call.flags, c.flags);
    EXPECT_EQ(target.items, std::vector<std::wstring>{c.listed});
  }
}

// Also checks that items already in the list stay in front, and that an umlaut, a semicolon and
// quotation marks in names arrive unchanged.
TEST_F(GetPrintersTest, AnAnswerThatFitsCostsOneCallWithTheFixedBuffer) {
  Spooler().SetPrinters(PRINTER_ENUM_LOCAL, NamedPrinters({"Office", "Büro;2", "Lab \"A\""}));
  list.items = {L"already", L"there"};
  mod_tolvernproj::GetPrinters(list, kTruthFalse);

  ASSERT_EQ(Spooler().EnumPrintersCalls().size(), 1u);
  const auto& call = Spooler().EnumPrintersCalls()[0];
  ASSERT_NE(call.name, nullptr) << "the name is an empty text, never a null address";
  EXPECT_EQ(call.nameText, std::string());
  EXPECT_EQ(call.level, 1u);
  // The size passed to the spooler is smaller than the buffer: 3076 bytes are 769 words of 4
  // bytes, while 770 words are allocated.
  EXPECT_EQ(call.announced, 3076u);
  EXPECT_EQ(buffers.WordsAt(call.buffer), 770u);
  EXPECT_EQ(list.items, (std::vector<std::wstring>{L"already", L"there", L"Office", L"Büro;2", L"Lab \"A\""}));
}

TEST_F(GetPrintersTest, ALargerAnswerCostsExactlyTwoCalls) {
  // 300 records alone exceed the fixed buffer: even at 16 bytes each, with 32-bit pointers, they
  // take 4800 bytes against the 3076 announced, before any name is stored.
  Spooler().SetPrinters(PRINTER_ENUM_REMOTE, ManyPrinters(300));
  mod_tolvernproj::GetPrinters(list, kTruthTrue);

  const auto& calls = Spooler().EnumPrintersCalls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_FALSE(calls[0].result);
  EXPECT_TRUE(calls[1].result);
  EXPECT_EQ(calls[1].flags, PRINTER_ENUM_REMOTE);
  EXPECT_GT(calls[1].announced, 3076u);
  EXPECT_EQ(list.items, WideNames(300));
}

// The second buffer has needed / 4 words, rounded to nearest with halves going to the even number,
// plus one. The spooler is still told the needed byte count itself, not the rounded size.
TEST_F(GetPrintersTest, SecondBufferIsSizedFromNeededRoundingHalfToEven) {
  struct Case {
    DWORD needed;
    std::size_t words;
  };
  // 3078 / 4 is 769.5, which goes up to the even 770 and gives 771 words. 3082 / 4 is 770.5, which
  // goes down to 770 and also gives 771. 3086 / 4 is 771.5, which goes up to 772 and gives 773.
  // The extra word makes 0 give 1.
  const Case cases[] = {{3077, 770}, {3078, 771}, {3079, 771}, {3080, 771}, {3082, 771}, {3086, 773}, {0, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.needed);
    Spooler().Reset();
    Spooler().FailNextEnumPrinters(PrinterEnumFailure{c.needed});
    RecordingList target;
    mod_tolvernproj::GetPrinters(target, kTruthFalse);

    const auto& calls = Spooler().EnumPrintersCalls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[1].announced, c.needed);
    EXPECT_EQ(buffers.WordsAt(calls[1].buffer), c.words);
    // The retry must use a buffer at another address. The log is keyed by address, so a shared one
    // would leave just the later size.
    EXPECT_NE(calls[1].buffer, calls[0].buffer);
  }
}

// With needed never written, the retry must act as if it were 0: no stale or random size is
// announced, and the buffer is just the one extra word.
TEST_F(GetPrintersTest, AFirstFailureThatLeavesNeededUnsetRetriesWithOneWordAndSizeZero) {
  Spooler().FailNextEnumPrinters(PrinterEnumFailure{std::nullopt});
  mod_tolvernproj::GetPrinters(list, kTruthFalse);

  const auto& calls = Spooler().EnumPrintersCalls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[1].announced, 0u);
  EXPECT_EQ(buffers.WordsAt(calls[1].buffer), 1u);
}

TEST_F(GetPrintersTest, BothAttemptsFailingLeavesTheListAsItWas) {
  Spooler().SetPrinters(PRINTER_ENUM_LOCAL, NamedPrinters({"Office"}));
  // The two failures are used up in order, one per call. The second asks for more than the first,
  // which would tempt a loop into growing the buffer again.
  Spooler().FailNextEnumPrinters(PrinterEnumFailure{4000});
  Spooler().FailNextEnumPrinters(PrinterEnumFailure{9000});
  list.items = {L"kept"};
  mod_tolvernproj::GetPrinters(list, kTruthFalse);

  EXPECT_EQ(Spooler().EnumPrintersCalls().size(), 2u) << "no third attempt, whatever needed says";
  EXPECT_EQ(list.items, std::vector<std::wstring>{L"kept"});
}

// Nothing is scripted after the reset, so the first call succeeds with zero records and no retry
// follows.
TEST_F(GetPrintersTest, NoPrintersAppendsNothing) {
  mod_tolvernproj::GetPrinters(list, kTruthFalse);
  EXPECT_EQ(Spooler().EnumPrintersCalls().size(), 1u);
  EXPECT_TRUE(list.items.empty());
}

// A record without a name still takes its place in the list, so four printers give four items. The
// second printer has a description and a comment, and neither may stand in for its missing name.
TEST_F(GetPrintersTest, NullAndEmptyTextsGiveEmptyItemsAndTheListingGoesOn) {
  std::vector<PrinterValues> printers(4);
  printers[0] = {0, std::nullopt, std::string("First"), std::nullopt};
  printers[1] = {0, std::string("desc"), std::nullopt, std::string("comment")};
  printers[2] = {0, std::nullopt, std::string(""), std::nullopt};
  printers[3] = {0, std::string("d"), std::string("Last"), std::string("c")};
  Spooler().SetPrinters(PRINTER_ENUM_LOCAL, printers);
  mod_tolvernproj::GetPrinters(list, kTruthFalse);

  EXPECT_EQ(list.items, (std::vector<std::wstring>{L"First", L"", L"", L"Last"}));
}

TEST_F(GetPrintersTest, ACountBeyondTheBufferIsReadOnlyAsFarAsTheBufferGoes) {
  // Records without texts fill the fixed buffer exactly; the spooler then claims more than it wrote.
  const std::size_t fitting = 3076 / sizeof(PRINTER_INFO_1);
  Spooler().SetPrinters(PRINTER_ENUM_LOCAL, std::vector<PrinterValues>(fitting));
  Spooler().OverstateNextCount(100);
  mod_tolvernproj::GetPrinters(list, kTruthFalse);
  // Each record that fits gives one empty item, and the claimed extra records give none.
  EXPECT_EQ(list.items, std::vector<std::wstring>(fitting));
}

TEST_F(GetPrintersTest, CallsAppendWithoutClearing) {
  Spooler().SetPrinters(PRINTER_ENUM_LOCAL, NamedPrinters({"A", "B"}));
  mod_tolvernproj::GetPrinters(list, kTruthFalse);
  mod_tolvernproj::GetPrinters(list, kTruthFalse);
  EXPECT_EQ(list.items, (std::vector<std::wstring>{L"A", L"B", L"A", L"B"}));
}

// Compares the whole list for each count, so a dropped, repeated or reordered name fails, not just
// a wrong total. The counts cover two neighbouring values and one far above them.
TEST_F(GetPrintersTest, EveryNameIsListedPastThe16BitRecordLimit) {
  for (std::size_t count : {8192u, 8193u, 20000u}) {
    SCOPED_TRACE(count);
    Spooler().Reset();
    Spooler().SetPrinters(PRINTER_ENUM_LOCAL, ManyPrinters(count));
    RecordingList target;
    mod_tolvernproj::GetPrinters(target, kTruthFalse);
    EXPECT_EQ(target.items, WideNames(count));
  }
}

}  // namespace
