// The line of one job, as the job list shows it and the details box reads it back: seven fields joined
// by ";", in the order of JobLineField.
#pragma once

#include "PlatformApi.h"

#include <array>
#include <string>

struct JobEntry;

enum JobLineField : std::size_t {
  kJobIdField = 0,
  kPrinterNameField = 1,
  kUserNameField = 2,
  kMachineNameField = 3,
  kDocumentField = 4,
  kTotalPagesField = 5,
  kSubmittedField = 6,
  kJobLineFieldCount = 7
};

constexpr wchar_t kJobLineSeparator = L';';

struct JobLine {
  std::array<std::wstring, kJobLineFieldCount> Fields;

  // The fields joined by ";", without quoting: a ";" inside a name stays in the text.
  std::wstring Text() const;
};

// The line of a job listed for printerName, which stands in the line instead of the job's own printer.
JobLine MakeJobLine(const JobEntry& entry, const std::wstring& printerName);

// "hh:mm:ss  dd/mm/yyyy", exactly as the spooler reports the time, with no conversion.
std::wstring FormatSubmitted(const SYSTEMTIME& submitted);
