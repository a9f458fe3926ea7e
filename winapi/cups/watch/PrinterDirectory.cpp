// Fetching the server's queues on the directory's thread, one request at a time.
#include "PrinterDirectory.h"

#include "Limits.h"
#include "ServerBackoff.h"

#include <algorithm>

namespace cupslayer {

using limits::kPrintersAnswerLimit;

namespace {

// Whether the server is this machine's own, as libcups decides it for `lpstat -e`: a unix socket, or a
// host whose address is a loopback one (asked of the address, however the connection is kept).
bool IsThisMachine(const ServerAddress& server) {
  if (server.IsLocalSocket()) return true;
  const std::string port = std::to_string(server.port);
  http_addrlist_t* addresses = httpAddrGetList(server.host.c_str(), AF_UNSPEC, port.c_str());
  const bool local = addresses != nullptr && httpAddrLocalhost(&addresses->addr) != 0;
  httpAddrFreeList(addresses);
  return local;
}

}  // namespace

PrinterDirectory& PrinterDirectory::Instance() {
  static PrinterDirectory directory;
  return directory;
}

PrinterDirectory::~PrinterDirectory() {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_stopping = true;
  }
  m_changed.notify_all();
  if (m_thread.joinable()) m_thread.join();
}

PrinterListing PrinterDirectory::List(const ServerAddress& server, Clock::time_point until) {
  std::unique_lock<std::mutex> lock(m_mutex);
  if (!m_thread.joinable()) m_thread = std::thread([this] { Run(); });
  // One request at a time: a listing made while the last one is still being answered waits for that one.
  const bool inFlight = m_answered < m_asked && m_wanted == server;
  // An answer that came after its listing stopped waiting is the next listing's, not asked for again: a
  // second fetch of thousands of queues would hold up the requests of the queue the user clicks next.
  const bool kept = m_completeFor == server;
  if (!inFlight && !(kept && !m_completeListed)) {
    m_wanted = server;
    ++m_asked;
    // A server whose last answer took longer than this listing may wait is not waited for.
    const bool slow = kept && Clock::now() + m_completeTook > until;
    m_askedUntil = slow ? Clock::now() : until;
    m_changed.notify_all();
  }
  const std::size_t asked = m_asked;
  // Every listing waits for the answer under way until the deadline of the listing that asked for it:
  // listings made together get the same answer, and one made again at once does not wait a second time.
  m_changed.wait_until(lock, std::min(until, m_askedUntil), [&] { return m_answered >= asked || m_stopping; });
  PrinterListing listing;
  const bool answeredNow = m_answered >= asked && m_answeredFor == server;
  if (answeredNow && !m_lastAnswered) {
    listing.state = PrinterListing::State::Unreachable;
  } else if (m_completeFor == server) {
    // The fresh answer, or while it is still under way the last complete one.
    listing.state = PrinterListing::State::Answered;
    listing.printers = m_complete;
    listing.serverIsLocal = m_completeIsLocal;
    m_completeListed = true;
  }
  return listing;
}

bool PrinterDirectory::ServerIsLocal(const ServerAddress& server) {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_completeFor == server && m_completeIsLocal;
}

void PrinterDirectory::Run() {
  std::optional<CupsConnection> connection;
  ServerAddress connectedTo;
  std::optional<ServerAddress> localityOf;  // the server serverIsLocal was found for
  bool serverIsLocal = false;
  for (;;) {
    ServerAddress server;
    std::size_t asked;
    {
      std::unique_lock<std::mutex> lock(m_mutex);
      m_changed.wait(lock, [this] { return m_stopping || m_answered < m_asked; });
      if (m_stopping) break;
      server = *m_wanted;
      asked = m_asked;
    }
    const Clock::time_point start = Clock::now();
    const Deadline deadline(start + kPrintersAnswerLimit, &m_stopping);
    if (connection && connectedTo != server) connection.reset();
    if (!connection) {
      connection = CupsConnection::Open(server, deadline.Within(limits::kPrintersConnectLimit));
      connectedTo = server;
    }
    if (!localityOf || *localityOf != server) {
      serverIsLocal = IsThisMachine(server);
      localityOf = server;
    }
    std::vector<ListedPrinter> printers;
    const Outcome outcome =
        connection ? QueryPrinters(*connection, deadline, printers) : Outcome::Of(OutcomeKind::ServerLost);
    std::shared_ptr<ListedPrinters> sorted;
    if (outcome.Ok()) {
      ServerBackoff::Instance().Answered(server);
      sorted = std::make_shared<ListedPrinters>();
      sorted->others = AddDiscovered(printers, {});
      for (const ListedPrinter& printer : printers) {
        sorted->ofKind[static_cast<int>(printer.kind)].push_back(printer.values);
      }
      sorted->all = std::move(printers);
    } else {
      connection.reset();
      // An answer libcups cannot read, or a refusal, is a failed listing but not a lost server.
      if (!m_stopping && !outcome.ServerAnswered()) ServerBackoff::Instance().Failed(server);
    }
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_answered = asked;
      m_answeredFor = server;
      m_lastAnswered = outcome.Ok();
      if (outcome.Ok()) {
        m_completeFor = server;
        m_complete = std::move(sorted);
        m_completeIsLocal = serverIsLocal;
        m_completeTook = Clock::now() - start;
        m_completeListed = false;
      }
    }
    m_changed.notify_all();
  }
  connection.reset();
}

}  // namespace cupslayer
