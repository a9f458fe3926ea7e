// The spans a queue's watch keeps to, the layer's limits (Limits.h) unless a test gives shorter ones
// (WatchTesting.h), and the arithmetic of the spans that follow what the server says and takes.
#pragma once

#include "Limits.h"

#include <algorithm>
#include <chrono>

namespace cupslayer {

using WatchDuration = std::chrono::steady_clock::duration;

struct WatchSpans {
  using Span = std::chrono::milliseconds;

  Span forgetAfter = limits::kWatchForgetAfter;
  Span connectLimit = limits::kWatchConnectLimit;
  Span smallRequestLimit = limits::kWatchSmallRequestLimit;
  Span queueAnswerLimit = limits::kWatchQueueAnswerLimit;
  Span cancelLimit = limits::kWatchCancelLimit;
  Span eventPollDefault = limits::kEventPollDefault;
  Span eventPollShortest = limits::kEventPollShortest;
  Span eventPollLongest = limits::kEventPollLongest;
  Span signalPollEvery = limits::kSignalPollEvery;
  int signalPollCostFactor = limits::kSignalPollCostFactor;
  Span signalPollLongest = limits::kSignalPollLongest;
  int wholeSpreadCostFactor = limits::kWholeSpreadCostFactor;
  Span longestWholeSpread = limits::kLongestWholeSpread;
  Span resubscribeAfterFailure = limits::kResubscribeAfterFailure;
  Span resubscribeAfterRefusal = limits::kResubscribeAfterRefusal;
  Span guardSignalsEvery = limits::kGuardSignalsEvery;
  int guardCostFactor = limits::kGuardCostFactor;
  Span shortestGuard = limits::kShortestGuard;
  Span longestGuard = limits::kLongestGuard;
  double guardJitter = limits::kGuardJitter;
  int mostJobsPatchedAtOnce = limits::kMostJobsPatchedAtOnce;
  int listingPartJobs = limits::kListingPartJobs;
  int partPauseFactor = limits::kPartPauseFactor;
  int mostIdleEventAnswers = limits::kMostIdleEventAnswers;
  Span busyRetryFirst = limits::kBusyRetryFirst;
  Span busyRetryLongest = limits::kBusyRetryLongest;
  Span reconnectEvery = limits::kReconnectEvery;
  Span staleAnswerLimit = limits::kStaleAnswerLimit;
  Span busyServerAnswer = limits::kBusyServerAnswer;
};

// The guard's span between two whole fetches: guardCostFactor times the last whole answer's, within bounds.
inline WatchDuration GuardSpan(const WatchSpans& spans, WatchDuration answerTook) {
  return std::clamp<WatchDuration>(answerTook * spans.guardCostFactor, spans.shortestGuard, spans.longestGuard);
}

// The span a whole fetch without events is spread over: wholeSpreadCostFactor times the last one's, at most.
inline WatchDuration WholeSpreadSpan(const WatchSpans& spans, WatchDuration answerTook) {
  return std::min<WatchDuration>(answerTook * spans.wholeSpreadCostFactor, spans.longestWholeSpread);
}

// The span drawn within ±jitter of its length; unitRandom in [0, 1) picks where.
inline WatchDuration Jittered(WatchDuration span, double jitter, double unitRandom) {
  return std::chrono::duration_cast<WatchDuration>(span * (1.0 + jitter * (2.0 * unitRandom - 1.0)));
}

// How often events are asked for, given the server's notify-get-interval (seconds) where it sent one.
inline WatchDuration EventPollSpan(const WatchSpans& spans, const int* getIntervalSeconds) {
  if (getIntervalSeconds == nullptr || *getIntervalSeconds <= 0) return spans.eventPollDefault;
  return std::clamp<WatchDuration>(std::chrono::seconds(*getIntervalSeconds), spans.eventPollShortest,
                                   spans.eventPollLongest);
}

}  // namespace cupslayer
