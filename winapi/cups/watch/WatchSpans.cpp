// The spans of a watch that follow what the server says and how long it takes.
#include "WatchSpans.h"

#include <algorithm>

namespace cupslayer {

WatchDuration GuardSpan(const WatchSpans& spans, WatchDuration answerTook) {
  return std::clamp<WatchDuration>(answerTook * spans.guardCostFactor, spans.shortestGuard, spans.longestGuard);
}

WatchDuration WholeSpreadSpan(const WatchSpans& spans, WatchDuration answerTook) {
  return std::min<WatchDuration>(answerTook * spans.wholeSpreadCostFactor, spans.longestWholeSpread);
}

WatchDuration Jittered(WatchDuration span, double jitter, double unitRandom) {
  return std::chrono::duration_cast<WatchDuration>(span * (1.0 + jitter * (2.0 * unitRandom - 1.0)));
}

WatchDuration EventPollSpan(const WatchSpans& spans, const int* getIntervalSeconds) {
  if (getIntervalSeconds == nullptr || *getIntervalSeconds <= 0) return spans.eventPollDefault;
  return std::clamp<WatchDuration>(std::chrono::seconds(*getIntervalSeconds), spans.eventPollShortest,
                                   spans.eventPollLongest);
}

}  // namespace cupslayer
