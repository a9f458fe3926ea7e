// The job line's text and its time field.
#include "JobLine.h"
#include "Records.h"
#include "ScriptedValues.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

// Padding sets a minimum width and never cuts: year 5 becomes 0005, while 12345 and month 100 keep
// all their digits. Values are not range-checked, so minute 60 and second 61 are printed as given.
// The day comes before the month.
TEST(JobLineTest, SubmittedTimeIsPaddedToTwoAndFourDigits) {
  struct Case {
    WORD year, month, day, hour, minute, second;
    const wchar_t* text;
  };
  const Case cases[] = {
      {2024, 3, 5, 9, 4, 7, L"09:04:07  05/03/2024"},
      {1999, 12, 31, 23, 59, 59, L"23:59:59  31/12/1999"},
      {5, 1, 1, 0, 0, 0, L"00:00:00  01/01/0005"},
      {12345, 100, 7, 123, 60, 61, L"123:60:61  07/100/12345"},
  };
  for (const Case& c : cases) {
    SYSTEMTIME t = testsupport::At(c.year, c.month, c.day, c.hour, c.minute, c.second);
    // The text has no place for these two fields, so they are set to non-zero values that would
    // show if they leaked in.
    t.wDayOfWeek = 6;
    t.wMilliseconds = 500;
    EXPECT_EQ(FormatSubmitted(t), c.text);
  }
}

// The printer name comes from the second argument, not from the entry, whose own name is set to a
// text that must not appear. The hour, minute and second are left unset and must read as zero.
TEST(JobLineTest, TheLineJoinsItsSevenFieldsInOrder) {
  JobEntry entry;
  entry.JobId = 12;
  entry.PrinterName = L"ignored";
  entry.UserName = L"clerk7";
  entry.MachineName = L"PC7";
  entry.Document = L"report";
  entry.TotalPages = 3;
  entry.Submitted.wYear = 2024;
  entry.Submitted.wMonth = 3;
  entry.Submitted.wDay = 5;
  const JobLine line = MakeJobLine(entry, L"Office");
  EXPECT_EQ(line.Text(), L"12;Office;clerk7;PC7;report;3;00:00:00  05/03/2024");
  EXPECT_EQ(line.Fields[kPrinterNameField], L"Office");
}

// The id and the page count in their shortest decimal text, a minus sign only in front of a negative one.
TEST(JobLineTest, IdAndPagesAreSignedDecimals) {
  struct Case {
    std::int32_t value;
    const wchar_t* text;
  };
  // 1000 would reveal a digit separator. INT32_MIN has no positive counterpart in 32 bits, so code
  // that negates the value first would overflow.
  const Case cases[] = {
      {0, L"0"}, {7, L"7"}, {1000, L"1000"}, {-1, L"-1"}, {INT32_MAX, L"2147483647"}, {INT32_MIN, L"-2147483648"},
  };
  for (const Case& c : cases) {
    JobEntry entry;
    entry.JobId = c.value;
    entry.TotalPages = c.value;
    const JobLine line = MakeJobLine(entry, L"P");
    EXPECT_EQ(line.Fields[kJobIdField], c.text);
    EXPECT_EQ(line.Fields[kTotalPagesField], c.text);
  }
}

}  // namespace
