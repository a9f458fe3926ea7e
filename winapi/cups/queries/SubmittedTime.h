// A job's time-at-creation (seconds since 1970, UTC) as the SYSTEMTIME of a job record.
#pragma once

#include "SpoolerApi.h"

#include <ctime>

namespace cupslayer {

// UTC, day of the week filled (0 Sunday), milliseconds 0. A time that cannot be expressed (before 1601 or
// past 30827, or not a time at all) gives an all-zero SYSTEMTIME.
SYSTEMTIME SubmittedFromUnixTime(long long seconds);

}  // namespace cupslayer
