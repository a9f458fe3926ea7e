// The process's idle connections to print servers, lent to the next request to the same server and user
// for a short span only, so that an idle viewer holds none of the server's client slots.
#pragma once

#include "CupsConnection.h"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <map>
#include <mutex>
#include <set>
#include <thread>

namespace cupslayer {

class ConnectionPool {
 public:
  using Clock = std::chrono::steady_clock;

  static ConnectionPool& Instance();  // with the layer's kept-alive span, for the life of the process

  explicit ConnectionPool(std::chrono::milliseconds keptAliveSpan) : m_keptAliveSpan(keptAliveSpan) {}
  ~ConnectionPool() { StopClosing(); }  // stops the pool's thread and closes what it holds
  ConnectionPool(const ConnectionPool&) = delete;
  ConnectionPool& operator=(const ConnectionPool&) = delete;

  HttpPtr Take(const ServerAddress& server);  // an idle connection to the server, or null
  // Takes back a connection that carried an answer to its end: kept for the span when it goes over TCP and
  // no other to the server is kept, else closed at once.
  void Give(const ServerAddress& server, HttpPtr http);
  std::size_t Idle() const;  // how many connections the pool holds now

  // The encryption a new connection to the server starts with: libcups' choice, or required once the
  // server asked this process for it (426).
  http_encryption_t EncryptionFor(const ServerAddress& server, http_encryption_t selected) const;
  void NoteEncryptionRequired(const ServerAddress& server);

 private:
  struct Kept {
    HttpPtr http;
    Clock::time_point until;
  };

  void CloseExpired();
  void StopClosing();  // connections given back after it are closed at once

  const std::chrono::milliseconds m_keptAliveSpan;
  mutable std::mutex m_mutex;  // guards what follows
  std::condition_variable m_changed;
  std::map<ServerAddress, Kept> m_kept;  // one a server is enough for the process
  std::set<ServerAddress> m_encrypted;
  bool m_stopping = false;
  std::thread m_closer;  // started with the first connection kept
};

}  // namespace cupslayer
