// The program's own records of printers and jobs, copied out of the spooler's answers, and the defaults
// record handed to the spooler when a printer is opened.
#pragma once

#include "PlatformApi.h"

#include <cstdint>
#include <string>

// One printer, as the level-1 printer record gives it, with its texts copied out of the spooler's buffer.
struct PrinterEntry {
  std::int32_t Flags = 0;
  std::wstring Description;
  std::wstring Name;
  std::wstring Comment;
};

// One job, member for member as the level-1 job record, with its texts copied out of the spooler's buffer.
struct JobEntry {
  std::int32_t JobId = 0;
  std::wstring PrinterName;
  std::wstring MachineName;
  std::wstring UserName;
  std::wstring Document;
  std::wstring Datatype;
  std::wstring StatusText;
  std::int32_t Status = 0;
  std::int32_t Priority = 0;
  std::int32_t Position = 0;
  std::int32_t TotalPages = 0;
  std::int32_t PagesPrinted = 0;
  SYSTEMTIME Submitted{};
};

// A device mode whose device and form names are fixed texts of 32 characters.
struct DeviceModeRecord {
  char dmDeviceName[32] = {};
  std::uint16_t dmSpecVersion = 0;
  std::uint16_t dmDriverVersion = 0;
  std::uint16_t dmSize = 0;
  std::uint16_t dmDriverExtra = 0;
  std::uint32_t dmFields = 0;
  std::int16_t dmOrientation = 0;
  std::int16_t dmPaperSize = 0;
  std::int16_t dmPaperLength = 0;
  std::int16_t dmPaperWidth = 0;
  std::int16_t dmScale = 0;
  std::int16_t dmCopies = 0;
  std::int16_t dmDefaultSource = 0;
  std::int16_t dmPrintQuality = 0;
  std::int16_t dmColor = 0;
  std::int16_t dmDuplex = 0;
  std::int16_t dmYResolution = 0;
  std::int16_t dmTTOption = 0;
  std::int16_t dmCollate = 0;
  char dmFormName[32] = {};
  std::uint16_t dmLogPixels = 0;
  std::uint32_t dmBitsPerPel = 0;
  std::uint32_t dmPelsWidth = 0;
  std::uint32_t dmPelsHeight = 0;
  std::uint32_t dmDisplayFlags = 0;
  std::uint32_t dmDisplayFrequency = 0;
};

// The defaults for opening a printer. The listing never fills them in, so the spooler is asked for the
// printer's own data type and device mode and for no particular access.
struct PrinterDefaults {
  std::wstring DataType;
  DeviceModeRecord DevMode;
  std::uint32_t DesiredAccess = 0;
};
