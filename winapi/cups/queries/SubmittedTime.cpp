// Converting time-at-creation to SYSTEMTIME.
#include "SubmittedTime.h"

#include <limits>

namespace cupslayer {

// Splits the seconds into UTC calendar fields and copies them into a zeroed result, which every
// early return hands back unchanged.
SYSTEMTIME SubmittedFromUnixTime(long long seconds) {
  SYSTEMTIME submitted{};
  // Checked before the cast, which could otherwise change the value where time_t is narrower than
  // long long.
  if (seconds < std::numeric_limits<std::time_t>::min() || seconds > std::numeric_limits<std::time_t>::max()) {
    return submitted;
  }
  const std::time_t time = static_cast<std::time_t>(seconds);
  std::tm utc{};
  if (gmtime_r(&time, &utc) == nullptr) return submitted;
  // tm_year counts from 1900, so 124 means 2024; tm_mon counts from 0, hence the 1 added below.
  const long long year = static_cast<long long>(utc.tm_year) + 1900;
  if (year < 1601 || year > 30827) return submitted;
  submitted.wYear = static_cast<WORD>(year);
  submitted.wMonth = static_cast<WORD>(utc.tm_mon + 1);
  submitted.wDayOfWeek = static_cast<WORD>(utc.tm_wday);
  submitted.wDay = static_cast<WORD>(utc.tm_mday);
  submitted.wHour = static_cast<WORD>(utc.tm_hour);
  submitted.wMinute = static_cast<WORD>(utc.tm_min);
  submitted.wSecond = static_cast<WORD>(utc.tm_sec);
  submitted.wMilliseconds = 0;
  return submitted;
}

}  // namespace cupslayer
