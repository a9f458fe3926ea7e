// Lending idle connections to the next request, and closing them when nobody asked for them in time.
#include "ConnectionPool.h"

#include "Limits.h"

#include <algorithm>
#include <cstdlib>
#include <utility>

namespace cupslayer {

ConnectionPool& ConnectionPool::Instance() {
  // Never destroyed: the layer's threads may still hand back connections while the program's statics go.
  // Its closing thread ends at exit, before the libraries that closing calls into (TLS, Kerberos) unload.
  static ConnectionPool& pool = *new ConnectionPool(limits::kKeptAliveSpan);
  [[maybe_unused]] static const int stopsAtExit = std::atexit([] { pool.StopClosing(); });
  return pool;
}

void ConnectionPool::StopClosing() {
  std::thread closer;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_stopping = true;
    closer = std::move(m_closer);
  }
  m_changed.notify_all();
  if (closer.joinable()) closer.join();
}

HttpPtr ConnectionPool::Take(const ServerAddress& server) {
  std::lock_guard<std::mutex> lock(m_mutex);
  auto kept = m_kept.extract(server);
  return kept ? std::move(kept.mapped().http) : nullptr;
}

void ConnectionPool::Give(const ServerAddress& server, HttpPtr http) {
  if (!http) return;
  // A kept connection belongs to no request: any wait while it is closed gives up at once.
  const http_timeout_cb_t giveUp = [](http_t*, void*) { return 0; };
  httpSetTimeout(http.get(), limits::kWakeSeconds, giveUp, nullptr);
  if (server.IsLocalSocket() || m_keptAliveSpan.count() <= 0) return;  // closed here, as http goes
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    // One more to a server already kept is closed as http goes, after the lock.
    if (m_stopping || m_kept.count(server) != 0) return;
    m_kept.emplace(server, Kept{std::move(http), Clock::now() + m_keptAliveSpan});
    if (!m_closer.joinable()) m_closer = std::thread([this] { CloseExpired(); });
  }
  m_changed.notify_all();
}

std::size_t ConnectionPool::Idle() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_kept.size();
}

http_encryption_t ConnectionPool::EncryptionFor(const ServerAddress& server, http_encryption_t selected) const {
  if (selected == HTTP_ENCRYPTION_ALWAYS || selected == HTTP_ENCRYPTION_REQUIRED) return selected;
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_encrypted.count(server) != 0 ? HTTP_ENCRYPTION_REQUIRED : selected;
}

void ConnectionPool::NoteEncryptionRequired(const ServerAddress& server) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_encrypted.insert(server);
}

void ConnectionPool::CloseExpired() {
  std::unique_lock<std::mutex> lock(m_mutex);
  while (!m_stopping) {
    if (m_kept.empty()) {
      m_changed.wait(lock);
      continue;
    }
    const auto first = std::min_element(m_kept.begin(), m_kept.end(),
                                        [](const auto& a, const auto& b) { return a.second.until < b.second.until; });
    if (const Clock::time_point until = first->second.until; Clock::now() < until) {
      m_changed.wait_until(lock, until);  // a copy: the connection may be taken while the pool waits
      continue;
    }
    HttpPtr expired = std::move(first->second.http);
    m_kept.erase(first);
    lock.unlock();
    expired.reset();  // closing may write to the socket: never under the lock
    lock.lock();
  }
  const std::map<ServerAddress, Kept> left = std::exchange(m_kept, {});
  lock.unlock();  // what is left is closed outside the lock
}

}  // namespace cupslayer
