// The spans of a watch that follow what the server says and how long it takes.
#include "WatchSpans.h"

#include <algorithm>

namespace cupslayer {

// The cost-based span counts only between the two limits. With a factor of 10 and limits of 1 s
// and 60 s, an answer of 20 ms gives 1 s, one of 3 s gives 30 s. shortestGuard must not exceed
// longestGuard, as std::clamp requires.
std::chrono::steady_clock::duration GuardSpan(const WatchSpans& spans, std::chrono::steady_clock::duration answerTook) {
  return std::clamp<std::chrono::steady_clock::duration>(answerTook * spans.guardCostFactor, spans.shortestGuard,
                                                         spans.longestGuard);
}

std::chrono::steady_clock::duration WholeSpreadSpan(const WatchSpans& spans,
                                                    std::chrono::steady_clock::duration answerTook) {
  // There is no lower limit here, so an instant answer gives no spread at all.
  return std::min<std::chrono::steady_clock::duration>(answerTook * spans.wholeSpreadCostFactor,
                                                       spans.longestWholeSpread);
}

std::chrono::steady_clock::duration Jittered(std::chrono::steady_clock::duration span, double jitter,
                                             double unitRandom) {
  // Maps [0, 1) onto [1 - jitter, 1 + jitter): with jitter 0.2, a span of 10 s becomes 8 s at 0
  // and 10 s at 0.5.
  const double factor = 1.0 + jitter * (2.0 * unitRandom - 1.0);
  return std::chrono::duration_cast<std::chrono::steady_clock::duration>(span * factor);
}

std::chrono::steady_clock::duration EventPollSpan(const WatchSpans& spans, const int* getIntervalSeconds) {
  // The default is returned as it stands, outside the clamp below.
  if (getIntervalSeconds == nullptr || *getIntervalSeconds <= 0) return spans.eventPollDefault;
  return std::clamp<std::chrono::steady_clock::duration>(std::chrono::seconds(*getIntervalSeconds),
                                                         spans.eventPollShortest, spans.eventPollLongest);
}

}  // namespace cupslayer
