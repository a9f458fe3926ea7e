// The page-count helper's exit statuses: what the viewer is told of a count that gave no number. Distinct
// from bubblewrap's own 1 (the sandbox could not be made) and from 128 + a signal (a process killed in it).
#pragma once

namespace cupslayer::helperexit {

constexpr int kCounted = 0;           // the count is on standard output
constexpr int kUncountable = 10;      // the pages cannot be told exactly: a damaged file, one the filters refuse
constexpr int kBadCommandLine = 11;   // the viewer and the helper disagree (a different version)
constexpr int kRawNotCountable = 12;  // raw data that is neither PDF nor PostScript
constexpr int kToolMissing = 13;      // cupsfilter or Ghostscript is not installed
constexpr int kOutOfMemory = 14;      // the memory limit was reached
constexpr int kToolOverLimit = 15;    // cupsfilter or Ghostscript was stopped by a limit (processor time, file size)

}  // namespace cupslayer::helperexit
