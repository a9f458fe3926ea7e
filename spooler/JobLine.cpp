// Building the job line.
#include "JobLine.h"

#include "Records.h"

namespace {

// The number in decimal with at least minimumDigits digits, zeros in front.
std::wstring ZeroPadded(unsigned value, std::size_t minimumDigits) {
  std::wstring digits = std::to_wstring(value);
  if (digits.size() < minimumDigits) digits.insert(0, minimumDigits - digits.size(), L'0');
  return digits;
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
  text += ZeroPadded(submitted.wHour, 2);
  text += L':';
  text += ZeroPadded(submitted.wMinute, 2);
  text += L':';
  text += ZeroPadded(submitted.wSecond, 2);
  text += L"  ";
  text += ZeroPadded(submitted.wDay, 2);
  text += L'/';
  text += ZeroPadded(submitted.wMonth, 2);
  text += L'/';
  text += ZeroPadded(submitted.wYear, 4);
  return text;
}

JobLine MakeJobLine(const JobEntry& entry, const std::wstring& printerName) {
  JobLine line;
  line.Fields[kJobIdField] = std::to_wstring(entry.JobId);
  line.Fields[kPrinterNameField] = printerName;
  line.Fields[kUserNameField] = entry.UserName;
  line.Fields[kMachineNameField] = entry.MachineName;
  line.Fields[kDocumentField] = entry.Document;
  line.Fields[kTotalPagesField] = std::to_wstring(entry.TotalPages);
  line.Fields[kSubmittedField] = FormatSubmitted(entry.Submitted);
  return line;
}
