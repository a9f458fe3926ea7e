// Building the job line.
#include "JobLine.h"

#include "Records.h"

#include <cstdint>

namespace {

// Appends the number in decimal with at least minimumDigits digits, zeros in front. Written here rather
// than by std::to_wstring, whose wide formatting took a third of a long queue's listing.
void AppendZeroPadded(std::wstring& text, unsigned long long value, std::size_t minimumDigits) {
  wchar_t digits[24];
  std::size_t count = 0;
  do {
    digits[count++] = static_cast<wchar_t>(L'0' + value % 10);
    value /= 10;
  } while (value != 0);
  if (count < minimumDigits) text.append(minimumDigits - count, L'0');
  while (count > 0) text += digits[--count];
}

// The shortest decimal text of a signed value, a minus sign in front of a negative one.
std::wstring Decimal(std::int32_t value) {
  std::wstring text;
  const long long wide = value;
  if (wide < 0) text += L'-';
  AppendZeroPadded(text, static_cast<unsigned long long>(wide < 0 ? -wide : wide), 1);
  return text;
}

}  // namespace

std::wstring JobLine::Text() const {
  std::size_t length = Fields.size() - 1;
  for (const std::wstring& field : Fields) length += field.size();
  std::wstring text;
  text.reserve(length);
  for (std::size_t i = 0; i < Fields.size(); ++i) {
    if (i > 0) text += kJobLineSeparator;
    text += Fields[i];
  }
  return text;
}

std::wstring FormatSubmitted(const SYSTEMTIME& submitted) {
  std::wstring text;
  text.reserve(20);
  AppendZeroPadded(text, submitted.wHour, 2);
  text += L':';
  AppendZeroPadded(text, submitted.wMinute, 2);
  text += L':';
  AppendZeroPadded(text, submitted.wSecond, 2);
  text += L"  ";
  AppendZeroPadded(text, submitted.wDay, 2);
  text += L'/';
  AppendZeroPadded(text, submitted.wMonth, 2);
  text += L'/';
  AppendZeroPadded(text, submitted.wYear, 4);
  return text;
}

JobLine MakeJobLine(const JobEntry& entry, const std::wstring& printerName) {
  JobLine line;
  line.Fields[kJobIdField] = Decimal(entry.JobId);
  line.Fields[kPrinterNameField] = printerName;
  line.Fields[kUserNameField] = entry.UserName;
  line.Fields[kMachineNameField] = entry.MachineName;
  line.Fields[kDocumentField] = entry.Document;
  line.Fields[kTotalPagesField] = Decimal(entry.TotalPages);
  line.Fields[kSubmittedField] = FormatSubmitted(entry.Submitted);
  return line;
}
