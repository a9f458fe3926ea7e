// One queue that is being listed, kept current in memory the way a spooler service keeps its queues: a
// thread of its own fetches the queue's whole answer once, subscribes to the server's job events and
// patches the kept jobs one job at a time from them; it fetches the whole queue again only when the events
// cannot be trusted, and now and then when the queue's cheap change signals moved (or, rarely, without).
// The listings share the last complete answer (a snapshot that never changes once published) and never
// wait on the network beyond their bound.
#pragma once

#include "CupsConnection.h"
#include "JobQuery.h"
#include "Outcome.h"
#include "QueueMirror.h"
#include "QueueRequests.h"
#include "WatchDecisions.h"
#include "WatchSpans.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>

namespace cupslayer {

// A listing's answer: the outcome, and when it is Answered the last complete answer (none while the first
// is not in yet). ServerLost while the server is lost or backed off; the refusal's outcome once a refused or
// busy queue's last answer is too old to show; Cancelled when the watch ended (or is ending), so that
// nothing it says is current: ask QueueWatches for a new one.
struct QueueListing {
  Outcome outcome = Outcome::Of(OutcomeKind::Answered);
  std::shared_ptr<const QueuedJobs> jobs;  // never changed once published
  std::size_t recordBytes = 0;             // what its level-1 records take (JobInfo1Size), measured once
};

class QueueWatch {
 public:
  using Clock = std::chrono::steady_clock;

  QueueWatch(ServerAddress server, std::string printerName, WatchSpans spans = WatchSpans{});
  ~QueueWatch();
  QueueWatch(const QueueWatch&) = delete;
  QueueWatch& operator=(const QueueWatch&) = delete;

  // Marks the queue as listed now, so the watch does not end for another forgetAfter. False when the watch
  // already decided to end (it is tearing down): a caller then needs a new watch.
  bool Acquire();

  // Whether the server has the queue, waiting for its first answer until the deadline: Answered, NotFound,
  // ServerLost (lost or backed off), TimedOut (not known yet), or Cancelled as for QueueListing.
  Outcome WaitForExistence(Clock::time_point until);

  // The last complete answer, waiting for the first one until the deadline. Marks the queue as listed.
  QueueListing WaitForJobs(Clock::time_point until);

  // Ends the watch: its thread cancels the subscription and stops. The listings after it get Cancelled.
  void Stop();

  // Waits until the watch has the queue's first answer, or the server was found lost, or the watch ended;
  // true when the answer is in. For tests and benchmarks, which must not race the first answer.
  bool WaitForFirstAnswer(Clock::time_point until);

  // True once the watch decided to end (not listed for a while, no such queue, the program ends): it gives
  // no new answers, even while its thread still cancels its subscription.
  bool Ended() const { return Read(&Published::ending); }
  // True once its thread has finished.
  bool Finished() const { return Read(&Published::finished); }

  // How many whole answers and single jobs the watch has fetched, and whether it follows events; for tests
  // and benchmarks.
  std::size_t FullAnswers() const { return Read(&Published::fullAnswers); }
  std::size_t JobAnswers() const { return Read(&Published::jobAnswers); }
  bool IsSubscribed() const { return Read(&Published::subscribed); }

 private:
  // The watch's thread: it performs each action WatchDecisions names and turns its answer into the
  // next observation.
  void Run();
  Observation Perform(const Action& action);
  void Request(const Action& action, Observation& observed);
  void TakePart(const Action& action, QueuedJobs part, Observation& observed);
  void TakeCountedJobs(const Action& action, const QueuedJobs& jobs, Observation& observed);
  void PatchJobs(const Action& action, Observation& observed);
  void BackOff(Observation& observed);
  void Apply(const Action& action);
  bool RestUntil(Clock::time_point until, bool wakeable);
  bool ShouldEnd();
  Deadline RequestDeadline(std::chrono::milliseconds span) const;
  // Changes what the listings see and wakes their waits.
  template <typename Change>
  void Publish(Change change);
  void PublishExistence(bool exists);
  void PublishJobs(bool whole);
  Clock::time_point WaitLimit(Clock::time_point until);
  bool RetryIfLost(std::unique_lock<std::mutex>& lock, Clock::time_point until);
  bool Reached(std::unique_lock<std::mutex>& lock, Clock::time_point until);

  const ServerAddress m_server;
  const std::string m_printerName;
  const WatchSpans m_spans;

  // What the listings see, guarded by m_mutex.
  struct Published {
    std::optional<bool> exists;
    std::shared_ptr<const QueuedJobs> answer;  // the mirror's snapshot
    std::size_t answerRecordBytes = 0;
    std::optional<Outcome> unanswered;  // the last whole fetch was refused or busy
    Clock::time_point answeredAt{};     // when the kept answer was last confirmed
    bool reachable = true;
    std::size_t attempts = 0;  // finished attempts to reach the server, for waiters to see one happen
    std::size_t waitedForAttempt = static_cast<std::size_t>(-1);
    Clock::time_point lastListed{};
    std::size_t fullAnswers = 0;
    std::size_t jobAnswers = 0;
    bool subscribed = false;
    bool wakeNow = false;
    bool ending = false;  // decided to end: no new answers
    bool finished = false;

    void Attempted(bool reached) {
      reachable = reached;
      ++attempts;
    }
  };
  template <typename Value>
  Value Read(Value Published::*member) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_published.*member;
  }
  mutable std::mutex m_mutex;
  std::condition_variable m_changed;
  std::atomic<bool> m_stopping{false};
  Published m_published;

  // What only the watch's thread touches.
  std::optional<CupsConnection> m_connection;
  QueueMirror m_mirror;
  WatchMemory m_memory;
  std::mt19937_64 m_random{std::random_device{}()};

  std::mutex m_joinMutex;
  std::thread m_thread;
};

}  // namespace cupslayer
