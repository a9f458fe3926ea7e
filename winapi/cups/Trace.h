// The layer's trace, for "why is my job not listed": with PRINTQUEUE_DEBUG=1 the requests, waits, back-off
// and counts given up go to standard error, one line each. Off, it costs one cached check per place.
#pragma once

#include <cups/ipp.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <type_traits>

namespace cupslayer {

struct Outcome;

namespace tracedetail {
void WriteLine(const std::string& line);
}  // namespace tracedetail

// PRINTQUEUE_DEBUG=1 when the layer first looked, for the rest of the process.
inline bool TraceOn() {
  static const char* const value = std::getenv("PRINTQUEUE_DEBUG");
  static const bool on = value != nullptr && std::strcmp(value, "1") == 0;
  return on;
}

// Control characters (C0, DEL, C1), bytes that are not UTF-8 and the backslash as escapes (\n, \r, \t,
// \\, \xNN, \u0085), so that a name from the server can neither break a line nor move the cursor.
std::string TraceEscaped(std::string_view text);

// The parts of a line: text, numbers, spans of time (in milliseconds), IPP statuses and outcomes.
inline void AppendTracePart(std::string& line, std::string_view text) { line.append(text); }
inline void AppendTracePart(std::string& line, const char* text) { line.append(text != nullptr ? text : "(null)"); }
template <typename Number,
          std::enable_if_t<std::is_integral_v<Number> && !std::is_same_v<Number, bool> && !std::is_same_v<Number, char>,
                           int> = 0>
void AppendTracePart(std::string& line, Number number) {
  line.append(std::to_string(number));
}
inline void AppendTracePart(std::string& line, ipp_status_t status) { line.append(ippErrorString(status)); }
void AppendTracePart(std::string& line, const Outcome& outcome);
template <typename Rep, typename Period>
void AppendTracePart(std::string& line, std::chrono::duration<Rep, Period> span) {
  line.append(std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(span).count())).append(" ms");
}

// "printqueue: " and the parts, escaped, as one write to standard error, so threads' lines never run into
// each other; put together only when the trace is on. Never give it a password or any credential.
template <typename... Parts>
void Trace(const Parts&... parts) {
  if (!TraceOn()) return;
  std::string line;
  (AppendTracePart(line, parts), ...);
  tracedetail::WriteLine(line);
}

}  // namespace cupslayer
