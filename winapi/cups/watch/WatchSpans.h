// The spans a queue's watch keeps to: how often it asks, how long it waits, when it gives up. Every watch
// takes the layer's limits (Limits.h); tests give shorter ones through WatchTesting.h, so that what takes
// minutes in an office takes milliseconds in a test.
#pragma once

#include "Limits.h"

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

// The span between two whole fetches of the guard: kGuardCostFactor times what the last whole answer took,
// within the shortest and longest guard.
WatchDuration GuardSpan(const WatchSpans& spans, WatchDuration answerTook);

// The span a whole fetch without events waits a random part of, after the change signals moved otherwise
// than by added jobs: wholeSpreadCostFactor times what the last whole answer took, at most the longest.
WatchDuration WholeSpreadSpan(const WatchSpans& spans, WatchDuration answerTook);

// The span drawn within ±jitter of its length; unitRandom in [0, 1) picks where.
WatchDuration Jittered(WatchDuration span, double jitter, double unitRandom);

// How often events are asked for, given the server's notify-get-interval (seconds) where it sent one.
WatchDuration EventPollSpan(const WatchSpans& spans, const int* getIntervalSeconds);

}  // namespace cupslayer
