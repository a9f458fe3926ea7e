// One queue that is being listed, kept current in memory by a thread of its own (see the README's "Queues
// kept current"); the listings share its last complete answer and never wait beyond their bound.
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

// A listing's answer: Answered with the last complete answer (none while the first is not in yet);
// ServerLost while the server is lost or backed off; the refusal once a refused or busy queue's last answer
// is too old to show; Cancelled when the watch is ending: ask QueueWatches for a new one.
struct QueueListing {
  Outcome outcome = Outcome::Of(OutcomeKind::Answered);
  std::shared_ptr<const QueuedJobs> jobs{};  // never changed once published
  std::size_t recordBytes = 0;               // what its level-1 records take (JobInfo1Size), measured once
};

class QueueWatch {
 public:
  using Clock = std::chrono::steady_clock;

  QueueWatch(ServerAddress server, std::string printerName, WatchSpans spans = WatchSpans{});
  ~QueueWatch() { Stop(); }
  QueueWatch(const QueueWatch&) = delete;
  QueueWatch& operator=(const QueueWatch&) = delete;

  // Marks the queue as listed now; false when the watch already decided to end (a caller needs a new one).
  bool Acquire();

  // Whether the server has the queue, waiting for its first answer until the deadline: Answered, NotFound,
  // ServerLost (lost or backed off), TimedOut (not known yet), or Cancelled as for QueueListing.
  Outcome WaitForExistence(Clock::time_point until);

  // The last complete answer, waiting for the first one until the deadline. Marks the queue as listed.
  QueueListing WaitForJobs(Clock::time_point until);

  // Ends the watch: its thread cancels the subscription and stops. The listings after it get Cancelled.
  void Stop();

  // Waits for the queue's first answer (or a lost server, or the end); true when it is in. For tests.
  bool WaitForFirstAnswer(Clock::time_point until);

  // True once the watch decided to end: it gives no new answers while its thread cancels its subscription.
  bool Ended() const { return Read(&Published::ending); }
  bool Finished() const { return Read(&Published::finished); }

  // The whole answers and single jobs fetched, and whether it follows events; for tests and benchmarks.
  std::size_t FullAnswers() const { return Read(&Published::fullAnswers); }
  std::size_t JobAnswers() const { return Read(&Published::jobAnswers); }
  bool IsSubscribed() const { return Read(&Published::subscribed); }

 private:
  // The watch's thread: it performs each action WatchDecisions names and observes what it brought.
  void Run();
  Observation Perform(const Action& action);
  void Request(const Action& action, const Deadline& small, Observation& observed);
  void TakePart(const Action& action, QueuedJobs part, Observation& observed);
  void TakeCountedJobs(const Action& action, const QueuedJobs& jobs, Observation& observed);
  void PatchJobs(const Action& action, Observation& observed);
  void BackOff(Observation& observed);
  bool ShouldEnd();
  Deadline RequestDeadline(std::chrono::milliseconds span) const { return Deadline(Clock::now() + span, &m_stopping); }
  // Changes what the listings see and wakes their waits.
  template <typename Change>
  void Publish(Change change);
  enum class Jobs { Unchanged, Patched, Whole };
  void PublishAnswer(bool exists, Jobs jobs);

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
  bool Reached(std::unique_lock<std::mutex>& lock, Clock::time_point until, bool (*wanted)(const Published&));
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
