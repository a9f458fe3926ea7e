// The layer's trace, for the question "why is my job not listed": with PRINTQUEUE_DEBUG=1 in the environment
// every request to the print server, its status and time, the waits that ran out, the server's back-off,
// refused documents and every page count given up (the reason a job gets no line) are written to standard
// error, one line each. Off by default; off, it costs one cached check per place.
#pragma once

#include <cups/ipp.h>

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <type_traits>

namespace cupslayer {

struct Outcome;

namespace tracedetail {
bool ReadSwitch();
void WriteLine(const std::string& line);
}  // namespace tracedetail

// Whether the trace is on: PRINTQUEUE_DEBUG=1 when the layer first looked, for the rest of the process.
inline bool TraceOn() {
  static const bool on = tracedetail::ReadSwitch();
  return on;
}

// The text as the trace shows it: control characters (C0, DEL, C1), bytes that are not UTF-8 and the
// backslash are written as escapes (\n, \r, \t, \\, \xNN, \u0085), so that a name from the server can
// neither break a line nor move the terminal's cursor. Every other character is kept.
std::string TraceEscaped(std::string_view text);

// The parts of a trace line: text, numbers, spans of time (in milliseconds), IPP statuses (by name) and
// outcomes.
inline void AppendTracePart(std::string& line, std::string_view text) { line.append(text); }
inline void AppendTracePart(std::string& line, const char* text) { line.append(text != nullptr ? text : "(null)"); }
inline void AppendTracePart(std::string& line, const std::string& text) { line.append(text); }
template <typename Number,
          std::enable_if_t<std::is_integral_v<Number> && !std::is_same_v<Number, bool> && !std::is_same_v<Number, char>,
                           int> = 0>
void AppendTracePart(std::string& line, Number number) {
  line.append(std::to_string(number));
}
inline void AppendTracePart(std::string& line, ipp_status_t status) { line.append(ippErrorString(status)); }
// An outcome as OutcomeText words it: its kind, statuses and what the server or the helper said.
void AppendTracePart(std::string& line, const Outcome& outcome);
template <typename Rep, typename Period>
void AppendTracePart(std::string& line, std::chrono::duration<Rep, Period> span) {
  line.append(std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(span).count())).append(" ms");
}

// Writes "printqueue: " and the parts as one line, escaped as TraceEscaped does, in one write to standard
// error, so the lines of the layer's threads never run into each other. Nothing when the trace is off; the
// parts are only put together when it is on. Never give it a password, an Authorization header or a
// certificate.
template <typename... Parts>
void Trace(const Parts&... parts) {
  if (!TraceOn()) return;
  std::string line;
  (AppendTracePart(line, parts), ...);
  tracedetail::WriteLine(line);
}

}  // namespace cupslayer
