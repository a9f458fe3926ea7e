// The page-count helper's exit statuses: what the viewer is told of a count that gave no number. Distinct
// from bubblewrap's own 1 (the sandbox could not be made) and from 128 + a signal (a process killed in it).
#pragma once

namespace cupslayer {

// The helper's first arguments in the sandbox: the count's process limit, then its own arguments, or another
// program to run instead (a test's):
//   printqueue-pagecount --limit-processes=N [--run=PROGRAM] ARGUMENTS...
constexpr const char* kLimitProcessesArgument = "--limit-processes=";
constexpr const char* kRunArgument = "--run=";

}  // namespace cupslayer

namespace cupslayer::helperexit {

constexpr int kCounted = 0;            // the count is on standard output
constexpr int kUncountable = 10;       // the pages cannot be told exactly: a damaged file, one the filters refuse
constexpr int kBadCommandLine = 11;    // the viewer and the helper disagree (a different version)
constexpr int kRawNotCountable = 12;   // raw data that is neither PDF nor PostScript
constexpr int kToolMissing = 13;       // cupsfilter or Ghostscript is not installed
constexpr int kOutOfMemory = 14;       // the memory limit was reached
constexpr int kToolOverCpu = 15;       // a tool (cupsfilter, a filter, Ghostscript) reached the processor-time limit
constexpr int kToolOverFileSize = 16;  // a tool wrote a file up to the file-size limit
constexpr int kScratchFull = 17;       // the count's scratch space (its tmpfs) is full

}  // namespace cupslayer::helperexit
