// Connecting to the print server and exchanging requests with it, each bounded by a deadline.
#include "CupsConnection.h"

#include <cups/cups.h>

#include <algorithm>

namespace cupslayer {
namespace {

// How often a blocked read wakes up to look at the deadline.
constexpr double kWakeSeconds = 0.05;

// libcups asks for passwords on the terminal by default; the program must never block on a prompt, so
// every request that needs one fails instead. The callback is kept per thread, as libcups keeps it.
const char* DeclinePassword(const char*, http_t*, const char*, const char*, void*) { return nullptr; }

void DeclinePasswordPrompts() {
  thread_local bool installed = false;
  if (installed) return;
  cupsSetPasswordCB2(DeclinePassword, nullptr);
  installed = true;
}

int KeepWaiting(http_t*, void* userData) {
  const auto* deadline = static_cast<const Deadline::Clock::time_point*>(userData);
  return Deadline::Clock::now() < *deadline ? 1 : 0;
}

}  // namespace

int Deadline::MillisecondsLeft() const {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(m_at - Clock::now()).count();
  if (left <= 0) return Clock::now() >= m_at ? 0 : 1;
  return static_cast<int>(std::min<long long>(left, 1000000));
}

std::string CurrentServer() {
  const char* server = cupsServer();
  return server != nullptr ? server : "";
}

std::optional<CupsConnection> CupsConnection::Open(const Deadline& deadline) {
  DeclinePasswordPrompts();
  const int left = deadline.MillisecondsLeft();
  if (left == 0) return std::nullopt;
  HttpPtr http(httpConnect2(cupsServer(), ippPort(), nullptr, AF_UNSPEC, cupsEncryption(), 1, left, nullptr));
  if (!http) return std::nullopt;
  CupsConnection connection(std::move(http));
  connection.Arm(deadline);
  return connection;
}

void CupsConnection::Arm(const Deadline& deadline) {
  *m_deadline = deadline.At();
  httpSetTimeout(m_http.get(), kWakeSeconds, KeepWaiting, m_deadline.get());
}

bool CupsConnection::EnsureConnected(const Deadline& deadline) {
  if (deadline.Passed()) return false;
  Arm(deadline);
  if (!m_broken) return true;
  // A connection left in the middle of an answer cannot carry another request: connect anew, bounded.
  if (httpReconnect2(m_http.get(), deadline.MillisecondsLeft(), nullptr) != 0) return false;
  m_broken = false;
  return true;
}

IppPtr CupsConnection::Send(IppPtr request, const Deadline& deadline) {
  if (!EnsureConnected(deadline)) return nullptr;
  // cupsDoRequest frees the request.
  IppPtr answer(cupsDoRequest(m_http.get(), request.release(), "/"));
  if (!answer || deadline.Passed()) {
    m_broken = true;
    return nullptr;
  }
  return answer;
}

IppPtr CupsConnection::SendForData(IppPtr request, const Deadline& deadline) {
  if (!EnsureConnected(deadline)) return nullptr;
  const http_status_t status = cupsSendRequest(m_http.get(), request.get(), "/", ippLength(request.get()));
  if (status != HTTP_STATUS_CONTINUE && status != HTTP_STATUS_OK) {
    m_broken = true;
    return nullptr;
  }
  IppPtr answer(cupsGetResponse(m_http.get(), "/"));
  if (!answer || deadline.Passed()) {
    m_broken = true;
    return nullptr;
  }
  // Until the data is read to its end the connection is in the middle of an answer.
  m_broken = true;
  return answer;
}

long CupsConnection::ReadBody(char* buffer, std::size_t size, const Deadline& deadline) {
  if (deadline.Passed()) return -1;
  Arm(deadline);
  const ssize_t got = httpRead2(m_http.get(), buffer, size);
  if (got == 0) {
    m_broken = false;
    return 0;
  }
  if (got < 0 || deadline.Passed()) return -1;
  return static_cast<long>(got);
}

void CupsConnection::Reset() { m_broken = true; }

}  // namespace cupslayer
