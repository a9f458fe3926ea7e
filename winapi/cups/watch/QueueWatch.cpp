// The thread that keeps one queue's answer current, and the listings' waits for it.
#include "QueueWatch.h"

#include "PrinterQuery.h"
#include "QueueSubscription.h"
#include "ServerBackoff.h"
#include "Trace.h"

#include <algorithm>

namespace cupslayer {
namespace {

using namespace std::chrono_literals;

// The watch's own requests are not bound by the window: a long queue on a strict server takes seconds.
constexpr std::chrono::milliseconds kConnectLimit = 5s;
constexpr std::chrono::milliseconds kShortRequestLimit = 15s;
constexpr std::chrono::milliseconds kQueueAnswerLimit = 120s;
// Cancelling the subscription as the watch ends must not hold up the program's exit.
constexpr std::chrono::milliseconds kCancelLimit = 500ms;

}  // namespace

QueueWatch::QueueWatch(ServerAddress server, std::string printerName)
    : m_server(std::move(server)), m_printerName(std::move(printerName)), m_lastListed(Clock::now()) {
  m_thread = std::thread([this] { Run(); });
}

QueueWatch::~QueueWatch() { Stop(); }

void QueueWatch::Stop() {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_stopping = true;
  }
  m_changed.notify_all();
  std::lock_guard<std::mutex> joining(m_joinMutex);
  if (m_thread.joinable()) m_thread.join();
}

// Only the first listing waits for an answer that is not in yet; the listings after it, while the same
// attempt is still under way, list what there is at once, so a slow server never freezes the window twice.
QueueWatch::Clock::time_point QueueWatch::WaitLimit(Clock::time_point until) {
  if (m_waitedForAttempt == m_attempts) return Clock::now();
  m_waitedForAttempt = m_attempts;
  return until;
}

// During the back-off after the server was lost (by this watch or any other request) a listing gives up at
// once, whatever was kept; after it, the watch tries again now and the listing waits for that attempt.
bool QueueWatch::RetryIfLost(std::unique_lock<std::mutex>& lock, Clock::time_point until) {
  if (ServerBackoff::Instance().Waiting(m_server.host)) {
    m_wakeNow = true;  // look at the server now rather than at the next event poll
    m_changed.notify_all();
    return false;
  }
  if (m_reachable) return true;
  const std::size_t attempts = m_attempts;
  m_wakeNow = true;
  m_changed.notify_all();
  m_changed.wait_until(lock, WaitLimit(until), [&] { return m_ended || m_attempts != attempts; });
  return m_reachable;
}

QueueExistence QueueWatch::WaitForExistence(Clock::time_point until) {
  std::unique_lock<std::mutex> lock(m_mutex);
  m_lastListed = Clock::now();
  if (!RetryIfLost(lock, until)) return QueueExistence::Unreachable;
  if (!m_exists) {
    m_changed.wait_until(lock, WaitLimit(until), [&] { return m_ended || m_exists.has_value() || !m_reachable; });
  }
  if (m_exists) return *m_exists ? QueueExistence::Exists : QueueExistence::Missing;
  return m_reachable ? QueueExistence::NotYet : QueueExistence::Unreachable;
}

QueueListing QueueWatch::WaitForJobs(Clock::time_point until) {
  std::unique_lock<std::mutex> lock(m_mutex);
  m_lastListed = Clock::now();
  QueueListing listing;
  if (!RetryIfLost(lock, until)) {
    listing.state = QueueListing::State::Unreachable;
    return listing;
  }
  if (!m_answer) {
    m_changed.wait_until(lock, WaitLimit(until), [&] { return m_ended || m_answer || !m_reachable; });
  }
  if (m_answer && m_reachable) {
    listing.state = QueueListing::State::Answered;
    listing.jobs = *m_answer;
  } else if (!m_reachable) {
    listing.state = QueueListing::State::Unreachable;
  }
  return listing;
}

bool QueueWatch::WaitForFirstAnswer(Clock::time_point until) {
  std::unique_lock<std::mutex> lock(m_mutex);
  m_lastListed = Clock::now();
  return m_changed.wait_until(lock, until, [&] { return m_ended || m_answer || !m_reachable; }) && m_answer &&
         m_reachable;
}

bool QueueWatch::Ended() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_ended;
}

std::size_t QueueWatch::FullAnswers() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_fullAnswers;
}

bool QueueWatch::IsSubscribed() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_subscribed;
}

bool QueueWatch::IdleTooLong() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return Clock::now() - m_lastListed > kForgetAfter;
}

Deadline QueueWatch::RequestDeadline(std::chrono::milliseconds span) const {
  return Deadline(Clock::now() + span, &m_stopping);
}

void QueueWatch::Rest(Clock::duration span, bool wakeable) {
  std::unique_lock<std::mutex> lock(m_mutex);
  m_changed.wait_for(lock, span, [&] { return m_stopping || (wakeable && m_wakeNow); });
  m_wakeNow = false;
}

void QueueWatch::SetSubscription(int id) {
  m_subscription = id;
  std::lock_guard<std::mutex> lock(m_mutex);
  m_subscribed = id != 0;
}

void QueueWatch::Publish(QueuedJobs jobs) {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_answer = std::move(jobs);
    m_reachable = true;
    ++m_attempts;
    ++m_fullAnswers;
  }
  m_changed.notify_all();
  ServerBackoff::Instance().Answered(m_server.host);
}

void QueueWatch::LostServer(std::optional<CupsConnection>& connection) {
  connection.reset();
  if (m_stopping) return;
  // Events may have gone by unseen: once the server is back, the queue is fetched whole.
  m_needFull = true;
  ServerBackoff& backoff = ServerBackoff::Instance();
  backoff.Failed(m_server.host);
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_reachable = false;
    ++m_attempts;
  }
  m_changed.notify_all();
  Rest(backoff.WaitLeft(m_server.host), false);  // the back-off holds for this watch too
}

void QueueWatch::Run() {
  std::optional<CupsConnection> connection;
  while (!m_stopping && !IdleTooLong()) {
    if (!Step(connection)) break;
  }
  if (!m_stopping && IdleTooLong())
    Trace("queue ", m_printerName, ": not listed for ", kForgetAfter, ", no longer watched");
  if (m_subscription != 0) {
    const Deadline deadline = Deadline::After(kCancelLimit);
    if (!connection) connection = CupsConnection::Open(m_server, deadline);
    if (connection) CancelSubscription(*connection, m_subscription, deadline);
  }
  connection.reset();  // libcups' connection belongs to this thread
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_ended = true;
    m_subscribed = false;
  }
  m_changed.notify_all();
}

// One round of the watch: connect, look the queue up, subscribe, fetch what is due, ask for events, rest.
// False when the watch should end because the server has no such queue.
bool QueueWatch::Step(std::optional<CupsConnection>& connection) {
  if (!connection) {
    connection = CupsConnection::Open(m_server, RequestDeadline(kConnectLimit));
    if (!connection) {
      LostServer(connection);
      return true;
    }
  }
  if (!m_exists.has_value()) {
    const PrinterLookup lookup = LookUpPrinter(*connection, m_printerName, RequestDeadline(kShortRequestLimit));
    if (lookup == PrinterLookup::NoAnswer) {
      LostServer(connection);
      return true;
    }
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_exists = lookup == PrinterLookup::Known;
      m_reachable = true;
      ++m_attempts;
    }
    m_changed.notify_all();
    if (lookup == PrinterLookup::Unknown) {
      Trace("queue ", m_printerName, ": the server has no such queue");
      return false;
    }
  }

  // Subscribing before the full answer: a change made between the two is then an event, never lost.
  if (m_subscription == 0 && !m_subscriptionsRefused) {
    const Subscribed subscribed = SubscribeToJobEvents(*connection, RequestDeadline(kShortRequestLimit));
    switch (subscribed.result) {
      case SubscriptionResult::NoAnswer:
        LostServer(connection);
        return true;
      case SubscriptionResult::Gone:
      case SubscriptionResult::Refused:
        m_subscriptionsRefused = true;
        Trace("queue ", m_printerName, ": the server refuses subscriptions, so the whole queue is fetched every ",
              kPollWithoutEvents);
        break;
      case SubscriptionResult::Done:
        SetSubscription(subscribed.id);
        m_nextSequence = 1;
        m_lease = subscribed.lease;
        m_leaseUntil = Clock::now() + m_lease;
        m_needFull = true;
        break;
    }
  }

  const Clock::time_point now = Clock::now();
  const bool due =
      m_needFull || now - m_lastFull >= m_guardEvery || (m_subscription == 0 && now - m_lastFull >= kPollWithoutEvents);
  if (due) {
    std::optional<QueuedJobs> jobs = QueryJobs(*connection, m_printerName, RequestDeadline(kQueueAnswerLimit));
    if (!jobs && connection->ServerAnswered()) {
      // An answer libcups cannot read, or a refusal: the server is there, so no back-off; the last good
      // answer stays, and the queue is asked for again a little later.
      m_lastFull = Clock::now();
      Rest(kPollWithoutEvents, true);
      return true;
    }
    if (!jobs) {
      LostServer(connection);
      return true;
    }
    m_needFull = false;
    const Clock::time_point fetched = Clock::now();
    m_guardEvery = std::clamp<Clock::duration>((fetched - now) * kGuardCostFactor, kShortestGuard, kLongestGuard);
    m_lastFull = fetched;
    Publish(std::move(*jobs));
  }

  if (m_subscription != 0) {
    if (m_leaseUntil - Clock::now() < m_lease / 2) {
      switch (RenewSubscription(*connection, m_subscription, RequestDeadline(kShortRequestLimit))) {
        case SubscriptionResult::NoAnswer:
          LostServer(connection);
          return true;
        case SubscriptionResult::Done:
          m_leaseUntil = Clock::now() + m_lease;
          break;
        case SubscriptionResult::Gone:
        case SubscriptionResult::Refused:
          SetSubscription(0);  // subscribe afresh, and fetch the whole queue after it
          return true;
      }
    }
    const Notifications notifications = FetchNotifications(*connection, m_printerName, m_subscription, m_nextSequence,
                                                           RequestDeadline(kShortRequestLimit));
    switch (notifications.result) {
      case SubscriptionResult::NoAnswer:
        LostServer(connection);
        return true;
      case SubscriptionResult::Gone:
        SetSubscription(0);  // the server restarted afresh or dropped it: start over
        return true;
      case SubscriptionResult::Refused:
        SetSubscription(0);
        m_subscriptionsRefused = true;
        Trace("queue ", m_printerName, ": the server refuses its events, so the whole queue is fetched every ",
              kPollWithoutEvents);
        return true;
      case SubscriptionResult::Done:
        m_nextSequence = notifications.nextSequence;
        if (notifications.events > 0) {
          m_needFull = true;
          return true;
        }
        break;
    }
    Rest(kEventPoll, true);
    return true;
  }
  Rest(m_lastFull + kPollWithoutEvents - Clock::now(), true);
  return true;
}

}  // namespace cupslayer
