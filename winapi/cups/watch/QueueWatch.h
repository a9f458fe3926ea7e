// One queue that is being listed, kept current in memory the way a spooler service keeps its queues: a
// thread of its own fetches the queue's whole answer once, subscribes to its job events and fetches the
// queue again only when an event says it changed (and now and then, for an event the server never sent).
// The listings copy the last complete answer out and never wait on the network beyond their bound.
#pragma once

#include "CupsConnection.h"
#include "JobQuery.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace cupslayer {

enum class QueueExistence { Exists, Missing, Unreachable, NotYet };

struct QueueListing {
  enum class State { Answered, Unreachable, NotYet } state = State::NotYet;
  QueuedJobs jobs;  // the last complete answer, when Answered
};

class QueueWatch {
 public:
  using Clock = std::chrono::steady_clock;

  // How long a queue that nobody lists is kept, with its subscription.
  static constexpr std::chrono::seconds kForgetAfter{10};
  // The whole queue is fetched again now and then even without an event: the server sends none for some
  // changes (a retitled job). How often follows what one answer costs the server, so that the check takes
  // at most a 250th of its time, and an idle viewer with the polls for events stays under a hundredth: a
  // small queue every second and a half, a long one on a strict server every few minutes.
  static constexpr int kGuardCostFactor = 250;
  static constexpr std::chrono::milliseconds kShortestGuard{1500};
  static constexpr std::chrono::minutes kLongestGuard{10};
  // How often a queue without a subscription is fetched whole, and how often events are asked for: a
  // change shows within a second or two, as the window rebuilds its list every second anyway.
  static constexpr std::chrono::milliseconds kPollWithoutEvents{1000};
  static constexpr std::chrono::milliseconds kEventPoll{500};

  QueueWatch(ServerAddress server, std::string printerName);
  ~QueueWatch();
  QueueWatch(const QueueWatch&) = delete;
  QueueWatch& operator=(const QueueWatch&) = delete;

  // Whether the server has the queue, waiting for its first answer until the deadline.
  QueueExistence WaitForExistence(Clock::time_point until);

  // The last complete answer, waiting for the first one until the deadline. Marks the queue as listed.
  QueueListing WaitForJobs(Clock::time_point until);

  // Ends the watch: its thread cancels the subscription and stops. The listings after it get nothing new.
  void Stop();

  // Waits until the watch has the queue's first answer, or the server was found lost, or the watch ended;
  // true when the answer is in. For tests and benchmarks, which must not race the first answer.
  bool WaitForFirstAnswer(Clock::time_point until);

  // True once the watch ended: the queue was not listed for a while, or the server has no such queue.
  bool Ended() const;

  // How many full answers the watch has fetched, and whether it follows events; for tests and benchmarks.
  std::size_t FullAnswers() const;
  bool IsSubscribed() const;

 private:
  void Run();
  bool Step(std::optional<CupsConnection>& connection);
  void LostServer(std::optional<CupsConnection>& connection);
  void Publish(QueuedJobs jobs);
  void SetSubscription(int id);
  void Rest(Clock::duration span, bool wakeable);
  bool IdleTooLong() const;
  Clock::time_point WaitLimit(Clock::time_point until);
  bool RetryIfLost(std::unique_lock<std::mutex>& lock, Clock::time_point until);
  Deadline RequestDeadline(std::chrono::milliseconds span) const;

  const ServerAddress m_server;
  const std::string m_printerName;

  mutable std::mutex m_mutex;
  std::condition_variable m_changed;
  std::atomic<bool> m_stopping{false};
  bool m_ended = false;
  bool m_wakeNow = false;
  bool m_reachable = true;
  std::size_t m_attempts = 0;  // finished attempts to reach the server, for waiters to see one happen
  std::size_t m_waitedForAttempt = static_cast<std::size_t>(-1);
  std::optional<bool> m_exists;
  std::optional<QueuedJobs> m_answer;
  Clock::time_point m_lastListed;
  std::size_t m_fullAnswers = 0;
  bool m_subscribed = false;

  // Only the watch's thread touches these.
  int m_subscription = 0;
  int m_nextSequence = 1;
  bool m_subscriptionsRefused = false;
  bool m_needFull = true;
  Clock::time_point m_lastFull{};
  Clock::time_point m_leaseUntil{};
  std::chrono::seconds m_lease{0};
  Clock::duration m_guardEvery = kShortestGuard;

  std::mutex m_joinMutex;
  std::thread m_thread;
};

}  // namespace cupslayer
