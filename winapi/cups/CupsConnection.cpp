// Connecting to the print server and exchanging requests with it, each bounded by a deadline.
#include "CupsConnection.h"

#include <cups/cups.h>

#include <poll.h>

#include <algorithm>
#include <cerrno>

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

// libcups' own cupsSendRequest waits up to a second for a "100 Continue" that a hung server never sends,
// beyond any timeout set on the connection; so the request is posted here without asking for one.
bool CupsConnection::Post(ipp_t* request, const Deadline& deadline) {
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (attempt > 0 || m_broken) {
      if (deadline.Passed() || httpReconnect2(m_http.get(), deadline.MillisecondsLeft(), nullptr) != 0) return false;
      m_broken = false;
      Arm(deadline);
    }
    httpClearFields(m_http.get());
    httpSetField(m_http.get(), HTTP_FIELD_CONTENT_TYPE, "application/ipp");
    httpSetLength(m_http.get(), ippLength(request));
    if (httpPost(m_http.get(), "/") != 0) {
      m_broken = true;  // a connection the server closed while it was idle: connect anew once
      continue;
    }
    ippSetState(request, IPP_STATE_IDLE);
    ipp_state_t state;
    while ((state = ippWrite(m_http.get(), request)) != IPP_STATE_DATA) {
      if (state == IPP_STATE_ERROR) break;
    }
    if (state == IPP_STATE_DATA && httpFlushWrite(m_http.get()) >= 0) return true;
    m_broken = true;
  }
  return false;
}

bool CupsConnection::AnswerArrives(const Deadline& deadline) {
  if (httpGetReady(m_http.get()) > 0) return true;
  pollfd waiting{httpGetFd(m_http.get()), POLLIN, 0};
  int left;
  while ((left = deadline.MillisecondsLeft()) > 0) {
    const int ready = poll(&waiting, 1, left);
    if (ready > 0) return true;
    if (ready < 0 && errno != EINTR) return false;
  }
  return false;
}

IppPtr CupsConnection::ReadAnswer(const Deadline& deadline) {
  if (!AnswerArrives(deadline)) return nullptr;
  http_status_t status;
  do {
    status = httpUpdate(m_http.get());
  } while (status == HTTP_STATUS_CONTINUE && !deadline.Passed());
  if (status != HTTP_STATUS_OK || deadline.Passed()) return nullptr;
  IppPtr answer(ippNew());
  ipp_state_t state;
  while ((state = ippRead(m_http.get(), answer.get())) != IPP_STATE_DATA) {
    if (state == IPP_STATE_ERROR || deadline.Passed()) return nullptr;
  }
  return answer;
}

IppPtr CupsConnection::Send(IppPtr request, const Deadline& deadline) {
  IppPtr answer = SendForData(std::move(request), deadline);
  if (!answer) return nullptr;
  // An IPP answer without a document ends with its IPP part; read what may be left so the connection can
  // carry the next request.
  char rest[1024];
  while (ReadBody(rest, sizeof(rest), deadline) > 0) {
  }
  return answer;
}

IppPtr CupsConnection::SendForData(IppPtr request, const Deadline& deadline) {
  if (deadline.Passed()) return nullptr;
  Arm(deadline);
  if (!Post(request.get(), deadline)) {
    m_broken = true;
    return nullptr;
  }
  IppPtr answer = ReadAnswer(deadline);
  // Until any data after the answer is read to its end the connection is in the middle of an answer.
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
