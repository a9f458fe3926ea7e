// The connection against scripted servers and a private stock-policy server: what each answer becomes
// (the outcome's kind and the answer callers get), what is sent again and what never is (a busy server
// asked again a bounded number of times; a refusal never retried; a 426 answered by upgrading the way
// libcups does), the same for a file (a PPD) and a document; and that holding connections holds no
// server slot between requests.
#include "CommandOutput.h"
#include "ConnectionPool.h"
#include "CupsConnection.h"
#include "DocumentFetch.h"
#include "LayerCalls.h"
#include "PrivateServer.h"
#include "ScriptedIppServer.h"

#include <cups/cups.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace scriptedipp;
using cupslayer::CupsConnection;
using cupslayer::Deadline;
using cupslayer::IppPtr;
using cupslayer::OutcomeKind;
using cupslayer::ServerAddress;
using std::chrono::milliseconds;

constexpr milliseconds kRequestLimit{10000};

ServerAddress AddressOf(const std::string& socket) { return ServerAddress{socket, ippPort(), "alice"}; }

Answer HttpStatusAnswer(int status, std::vector<std::pair<std::string, std::string>> headers = {}) {
  Answer answer;
  answer.httpStatus = status;
  answer.headers = std::move(headers);
  return answer;
}

// A scripted server that answers the n-th request of the connection's kind (from 1) as the case says, and
// an upgrade request (OPTIONS) with a plain "OK" that offers no TLS, as a server without TLS would.
class CountingServer {
 public:
  using Script = std::function<Answer(const Request&, int n)>;
  explicit CountingServer(Script script)
      : m_script(std::move(script)), m_server([this](const Request& request) {
          if (request.method == "OPTIONS") {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_upgrades.push_back(request.Header("upgrade").value_or(""));
            return HttpStatusAnswer(200);
          }
          return m_script(request, ++m_count);
        }) {}

  std::string Socket() const { return m_server.Socket(); }
  std::size_t Sent(const std::string& method) const {
    const auto requests = m_server.Requests();
    return static_cast<std::size_t>(
        std::count_if(requests.begin(), requests.end(), [&](const RecordedRequest& r) { return r.method == method; }));
  }
  std::vector<RecordedRequest> Requests() const { return m_server.Requests(); }
  // The Upgrade header of every OPTIONS request: the protocols an upgrade asked for.
  std::vector<std::string> Upgrades() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_upgrades;
  }

 private:
  Script m_script;
  std::atomic<int> m_count{0};
  mutable std::mutex m_mutex;
  std::vector<std::string> m_upgrades;
  ScriptedIppServer m_server;
};

IppPtr JobsRequest(const CupsConnection& connection) {
  IppPtr request = connection.NewRequest(IPP_OP_GET_JOBS);
  ippAddString(request.get(), IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr,
               connection.PrinterUri("Scripted")->c_str());
  return request;
}

void ExpectNoPasswordSent(const CountingServer& server) {
  for (const RecordedRequest& request : server.Requests()) {
    EXPECT_FALSE(request.authorization && request.authorization->rfind("Basic", 0) == 0) << *request.authorization;
  }
}

TEST(Connection, EveryAnswerOfTheServerHasItsOutcome) {
  struct Case {
    const char* what;
    CountingServer::Script script;
    OutcomeKind kind;
    int httpStatus;
    std::optional<ipp_status_t> answer;  // the IPP status of the answer the server sent; none without one
    std::size_t posts;                   // how often the request went to the server
  };
  const Case cases[] = {
      {"answered", [](const Request&, int) { return IppStatusAnswer(IPP_STATUS_OK); }, OutcomeKind::Answered, 200,
       IPP_STATUS_OK, 1},
      {"no such queue", [](const Request&, int) { return IppStatusAnswer(IPP_STATUS_ERROR_NOT_FOUND); },
       OutcomeKind::NotFound, 200, IPP_STATUS_ERROR_NOT_FOUND, 1},
      {"a password asked for",
       [](const Request&, int) {
         return HttpStatusAnswer(401, {{"WWW-Authenticate", "Basic realm=\"CUPS\""}});
       },
       OutcomeKind::Refused, 401, std::nullopt, 1},
      {"forbidden", [](const Request&, int) { return HttpStatusAnswer(403); }, OutcomeKind::Refused, 403, std::nullopt,
       1},
      {"encryption required, the upgrade not offered",
       [](const Request&, int) {
         return HttpStatusAnswer(426, {{"Upgrade", "TLS/1.2,TLS/1.1,TLS/1.0"}});
       },
       OutcomeKind::Refused, 426, std::nullopt, 1},
      {"busy twice, then answered",
       [](const Request&, int n) { return n <= 2 ? HttpStatusAnswer(503) : IppStatusAnswer(IPP_STATUS_OK); },
       OutcomeKind::Answered, 200, IPP_STATUS_OK, 3},
      {"busy for good", [](const Request&, int) { return HttpStatusAnswer(503); }, OutcomeKind::Busy, 503, std::nullopt,
       1 + cupslayer::limits::kMostBusyRetries},
      {"server-error-busy once",
       [](const Request&, int n) { return IppStatusAnswer(n == 1 ? IPP_STATUS_ERROR_BUSY : IPP_STATUS_OK); },
       OutcomeKind::Answered, 200, IPP_STATUS_OK, 2},
      {"server-error-busy for good", [](const Request&, int) { return IppStatusAnswer(IPP_STATUS_ERROR_BUSY); },
       OutcomeKind::Busy, 200, IPP_STATUS_ERROR_BUSY, 1 + cupslayer::limits::kMostBusyRetries},
      {"bad request", [](const Request&, int) { return HttpStatusAnswer(400); }, OutcomeKind::Refused, 400,
       std::nullopt, 1},
      {"not IPP",
       [](const Request&, int) {
         Answer html;
         html.data = "<html>maintenance</html>";
         return html;
       },
       OutcomeKind::Refused, 200, std::nullopt, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CountingServer server(c.script);
    std::optional<CupsConnection> connection =
        CupsConnection::Open(AddressOf(server.Socket()), Deadline::After(kRequestLimit));
    ASSERT_TRUE(connection);
    const auto started = Clock::now();
    const cupslayer::Reply reply = connection->Send(JobsRequest(*connection), Deadline::After(kRequestLimit));
    EXPECT_LT(Clock::now() - started, milliseconds(5000));
    EXPECT_EQ(reply.outcome.kind, c.kind) << cupslayer::OutcomeText(reply.outcome);
    EXPECT_EQ(static_cast<int>(reply.outcome.httpStatus), c.httpStatus);
    EXPECT_TRUE(reply.outcome.ServerAnswered());  // the server is there: never a reason to back it off
    ASSERT_EQ(reply.answer != nullptr, c.answer.has_value());
    if (reply.answer) {
      EXPECT_EQ(ippGetStatusCode(reply.answer.get()), *c.answer);
    }
    EXPECT_EQ(server.Sent("POST"), c.posts);
    ExpectNoPasswordSent(server);
  }
}

// A 426 is answered as libcups answers it: connected anew, an upgrade to TLS asked for (OPTIONS * with
// "Connection: Upgrade"), and, when the server offers none, a refusal without a second try.
TEST(Connection, EncryptionRequiredIsAnsweredWithAnUpgradeRequest) {
  CountingServer server([](const Request&, int) { return HttpStatusAnswer(426); });
  std::optional<CupsConnection> connection =
      CupsConnection::Open(AddressOf(server.Socket()), Deadline::After(kRequestLimit));
  ASSERT_TRUE(connection);
  EXPECT_EQ(connection->Send(JobsRequest(*connection), Deadline::After(kRequestLimit)).outcome.kind,
            OutcomeKind::Refused);
  const std::vector<RecordedRequest> requests = server.Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[1].method, "OPTIONS");
  EXPECT_EQ(requests[1].path, "*");
  EXPECT_NE(requests[1].connection, requests[0].connection);  // after the refusal, on a new connection
  ASSERT_EQ(server.Upgrades().size(), 1u);
  EXPECT_EQ(server.Upgrades()[0].rfind("TLS/", 0), 0u) << server.Upgrades()[0];
}

// The encryption libcups selects (CUPS_ENCRYPTION, client.conf's Encryption; here set for the thread) is
// asked for on connecting: a server that offers no TLS gets no request in the clear.
TEST(Connection, EncryptionLibcupsSelectsIsAskedForOnConnecting) {
  CountingServer server([](const Request&, int) { return IppStatusAnswer(IPP_STATUS_OK); });
  const http_encryption_t selected = cupsEncryption();
  cupsSetEncryption(HTTP_ENCRYPTION_REQUIRED);
  const std::optional<CupsConnection> connection =
      CupsConnection::Open(AddressOf(server.Socket()), Deadline::After(kRequestLimit));
  cupsSetEncryption(selected);
  EXPECT_FALSE(connection);
  const std::vector<RecordedRequest> requests = server.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "OPTIONS");
  ASSERT_EQ(server.Upgrades().size(), 1u);
  EXPECT_EQ(server.Upgrades()[0].rfind("TLS/", 0), 0u) << server.Upgrades()[0];
  EXPECT_EQ(server.Sent("POST"), 0u);
}

TEST(Connection, FilesAndDocumentsHaveTheSameOutcomes) {
  using Headers = std::vector<std::pair<std::string, std::string>>;
  struct Case {
    const char* what;
    int httpStatus;
    Headers headers;
    OutcomeKind kind;
  };
  const Case cases[] = {
      {"a password asked for", 401, {{"WWW-Authenticate", "Basic realm=\"CUPS\""}}, OutcomeKind::Refused},
      {"forbidden", 403, {}, OutcomeKind::Refused},
      {"encryption required", 426, {}, OutcomeKind::Refused},
      {"busy for good", 503, {}, OutcomeKind::Busy},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CountingServer server([&](const Request&, int) { return HttpStatusAnswer(c.httpStatus, c.headers); });
    std::optional<CupsConnection> connection =
        CupsConnection::Open(AddressOf(server.Socket()), Deadline::After(kRequestLimit));
    ASSERT_TRUE(connection);
    std::string data;
    EXPECT_EQ(connection->Get("/printers/Scripted.ppd", data, 1 << 20, Deadline::After(kRequestLimit)).kind, c.kind);
    EXPECT_TRUE(data.empty());

    std::string received;
    const cupslayer::FetchedDocument fetched = cupslayer::FetchDocument(
        *connection, "Scripted", 7, 1,
        [&](const char* bytes, std::size_t size) { return (received.append(bytes, size), true); },
        Deadline::After(kRequestLimit));
    EXPECT_EQ(fetched.outcome.kind, c.kind) << cupslayer::OutcomeText(fetched.outcome);
    EXPECT_EQ(static_cast<int>(fetched.outcome.httpStatus), c.httpStatus);
    EXPECT_TRUE(received.empty()) << "a failed fetch hands nothing on";
    // A refusal is asked once; only a busy server is asked again, and a bounded number of times.
    const std::size_t each = c.kind == OutcomeKind::Busy ? 1 + cupslayer::limits::kMostBusyRetries : 1;
    EXPECT_EQ(server.Sent("GET"), each);
    EXPECT_EQ(server.Sent("POST"), each);
    ExpectNoPasswordSent(server);
  }
}

TEST(Connection, AnsweredFileAndDocumentArriveWhole) {
  const std::string document = "%!PS-Adobe-3.0\n%%Pages: 1\nshowpage\n%%EOF\n";
  ScriptedIppServer server([&](const Request& request) {
    if (request.method == "GET") {
      Answer ppd;
      ppd.data = "*PPD-Adobe: \"4.3\"\n";
      return ppd;
    }
    return DocumentAnswer("application/postscript", document);
  });
  std::optional<CupsConnection> connection =
      CupsConnection::Open(AddressOf(server.Socket()), Deadline::After(kRequestLimit));
  ASSERT_TRUE(connection);
  std::string data;
  EXPECT_TRUE(connection->Get("/printers/Scripted.ppd", data, 1 << 20, Deadline::After(kRequestLimit)).Ok());
  EXPECT_EQ(data, "*PPD-Adobe: \"4.3\"\n");
  std::string received;
  const cupslayer::FetchedDocument fetched = cupslayer::FetchDocument(
      *connection, "Scripted", 7, 1,
      [&](const char* bytes, std::size_t size) { return (received.append(bytes, size), true); },
      Deadline::After(kRequestLimit));
  ASSERT_EQ(fetched.outcome.kind, OutcomeKind::Answered);
  EXPECT_EQ(fetched.format, "application/postscript");
  EXPECT_EQ(received, document);
}

// The connections a server has accepted on this socket and not yet closed, as the kernel lists them: the
// server's own end of each carries the socket's path, the listener is marked as accepting (0x10000).
std::size_t OpenConnectionsTo(const std::string& socket) {
  std::ifstream table("/proc/net/unix");
  std::string line;
  std::getline(table, line);
  std::size_t open = 0;
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, references, protocol, flags, type, state, inode, path;
    if (!(fields >> slot >> references >> protocol >> flags >> type >> state >> inode >> path)) continue;
    if (path == socket && flags != "00010000") ++open;
  }
  return open;
}

// Waits for the server to have closed its end of the connections the client closed.
std::size_t SettledConnectionsTo(const std::string& socket) {
  const auto until = Clock::now() + std::chrono::seconds(2);
  std::size_t open = OpenConnectionsTo(socket);
  while (open > 0 && Clock::now() < until) {
    std::this_thread::sleep_for(milliseconds(10));
    open = OpenConnectionsTo(socket);
  }
  return open;
}

TEST(Connection, HoldingAConnectionHoldsNoSocketBetweenRequests) {
  ScriptedIppServer server([](const Request&) { return IppStatusAnswer(IPP_STATUS_OK); });
  std::optional<CupsConnection> connection =
      CupsConnection::Open(AddressOf(server.Socket()), Deadline::After(kRequestLimit));
  ASSERT_TRUE(connection);
  for (int request = 0; request < 3; ++request) {
    ASSERT_TRUE(connection->Send(JobsRequest(*connection), Deadline::After(kRequestLimit)).Ok());
    EXPECT_EQ(connection->Http(), nullptr);
    EXPECT_EQ(SettledConnectionsTo(server.Socket()), 0u) << "after request " << request + 1;
  }
  EXPECT_EQ(server.Requests().size(), 3u);
}

// The process's pool keeps a TCP connection that carried an answer for its span, lends it to the next
// request for the same server and user, keeps one a server, and closes what nobody asked for in time.
TEST(Connection, PoolKeepsATcpConnectionBrieflyAndOneAServer) {
  const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof(address);
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  ASSERT_EQ(listen(listener, 8), 0);
  ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
  const ServerAddress server{"127.0.0.1", ntohs(address.sin_port), "alice"};
  const auto connect = [&] {
    return cupslayer::HttpPtr(
        httpConnect2(server.host.c_str(), server.port, nullptr, AF_INET, HTTP_ENCRYPTION_NEVER, 1, 5000, nullptr));
  };

  constexpr milliseconds kSpan{300};
  cupslayer::ConnectionPool pool(kSpan);
  cupslayer::HttpPtr first = connect();
  cupslayer::HttpPtr second = connect();
  ASSERT_TRUE(first && second);
  http_t* const lent = first.get();
  pool.Give(server, std::move(first));
  pool.Give(server, std::move(second));  // one kept a server: the second is closed at once
  EXPECT_EQ(pool.Idle(), 1u);
  EXPECT_EQ(pool.Take(ServerAddress{server.host, server.port, "bob"}), nullptr);  // another user's
  cupslayer::HttpPtr again = pool.Take(server);
  EXPECT_EQ(again.get(), lent);
  EXPECT_EQ(pool.Take(server), nullptr);
  pool.Give(server, std::move(again));
  EXPECT_EQ(pool.Idle(), 1u);
  const auto until = Clock::now() + kSpan * 10;
  while (pool.Idle() > 0 && Clock::now() < until) std::this_thread::sleep_for(milliseconds(10));
  EXPECT_EQ(pool.Idle(), 0u) << "a kept connection outlived its span";

  // A connection to a local socket is never kept.
  ScriptedIppServer local([](const Request&) { return IppStatusAnswer(IPP_STATUS_OK); });
  const ServerAddress localServer = AddressOf(local.Socket());
  pool.Give(localServer, cupslayer::HttpPtr(httpConnect2(localServer.host.c_str(), localServer.port, nullptr, AF_UNSPEC,
                                                         HTTP_ENCRYPTION_NEVER, 1, 5000, nullptr)));
  EXPECT_EQ(pool.Idle(), 0u);
  close(listener);
}

// Viewers as an office runs them, on a private stock-policy server: threads each holding a connection and
// asking for a queue every half second, as a queue's watch does, and the layer's own watches of four
// queues. Sampled all along, the server's open client connections never reach a quarter of the viewers
// (each holding its connection open would hold one each, all the time).
TEST(Connection, ManyViewersHoldAtMostAQuarterOfTheirConnectionsAtTheServer) {
  PrivateServer server;
  const std::vector<std::string> queues = {"Idle_A", "Idle_B", "Idle_C", "Idle_D"};
  for (const std::string& queue : queues) ASSERT_TRUE(server.AddPrinter(queue));
  for (const std::string& queue : queues) ASSERT_TRUE(ListJobs(queue)) << queue;

  constexpr int kViewers = 24;
  std::atomic<bool> stopping{false};
  std::atomic<int> answered{0};
  std::vector<std::thread> viewers;
  for (int viewer = 0; viewer < kViewers; ++viewer) {
    viewers.emplace_back([&, viewer] {
      std::optional<CupsConnection> connection =
          CupsConnection::Open(AddressOf(server.Socket()), Deadline::After(kRequestLimit));
      if (!connection) return;
      std::this_thread::sleep_for(milliseconds(20 * viewer));  // viewers started one after another
      while (!stopping) {
        IppPtr request = connection->NewRequest(IPP_OP_GET_JOBS);
        ippAddString(request.get(), IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr,
                     connection->PrinterUri(queues[viewer % queues.size()])->c_str());
        if (connection->Send(std::move(request), Deadline::After(kRequestLimit)).answer) ++answered;
        std::this_thread::sleep_for(milliseconds(500));
      }
    });
  }
  // Sampled once every viewer has had its first answer: connecting all at once is no idle viewer.
  const auto started = Clock::now() + std::chrono::seconds(20);
  while (answered < kViewers && Clock::now() < started) std::this_thread::sleep_for(milliseconds(10));
  std::size_t most = 0, samples = 0, total = 0;
  const auto until = Clock::now() + std::chrono::seconds(3);
  while (Clock::now() < until) {
    const std::size_t now = OpenConnectionsTo(server.Socket());
    most = std::max(most, now);
    total += now;
    ++samples;
    for (const std::string& queue : queues) ListJobs(queue);  // the layer's watches stay on
    std::this_thread::sleep_for(milliseconds(5));
  }
  stopping = true;
  for (std::thread& viewer : viewers) viewer.join();
  EXPECT_GE(answered.load(), kViewers * 6);
  std::printf("%d viewers and 4 watched queues: at most %zu connections open at the server, %.2f on average\n",
              kViewers, most, samples > 0 ? static_cast<double>(total) / static_cast<double>(samples) : 0.0);
  EXPECT_LE(most, static_cast<std::size_t>(kViewers / 4));
  EXPECT_EQ(SettledConnectionsTo(server.Socket()), 0u);
}

// More viewers than the stock server has client slots (MaxClients 100): a user's job is still taken at
// once, and every viewer keeps getting its answers.
TEST(Connection, AUserPrintsWhileMoreViewersThanTheServerHasSlotsWatchIt) {
  PrivateServer server;
  ASSERT_TRUE(server.AddPrinter("Busy_Office"));

  constexpr int kViewers = 120;
  std::atomic<bool> stopping{false};
  std::vector<std::atomic<int>> answers(kViewers);
  std::vector<std::thread> viewers;
  for (int viewer = 0; viewer < kViewers; ++viewer) {
    viewers.emplace_back([&, viewer] {
      std::this_thread::sleep_for(milliseconds(5 * viewer));  // viewers started one after another
      std::optional<CupsConnection> connection =
          CupsConnection::Open(AddressOf(server.Socket()), Deadline::After(kRequestLimit));
      while (connection && !stopping) {
        IppPtr request = connection->NewRequest(IPP_OP_GET_JOBS);
        ippAddString(request.get(), IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr,
                     connection->PrinterUri("Busy_Office")->c_str());
        if (connection->Send(std::move(request), Deadline::After(kRequestLimit)).answer) ++answers[viewer];
        std::this_thread::sleep_for(milliseconds(500));
      }
    });
  }
  std::this_thread::sleep_for(std::chrono::seconds(2));
  const std::string document = ScratchDirectory("connection") + "/office-letter.txt";
  std::ofstream(document) << "a letter\n";
  const auto submitted = Clock::now();
  const CommandResult lp = RunCommand({"timeout", "5", "lp", "-d", "Busy_Office", "-H", "hold", document});
  const auto took = Clock::now() - submitted;
  std::this_thread::sleep_for(std::chrono::seconds(1));
  stopping = true;
  for (std::thread& viewer : viewers) viewer.join();
  EXPECT_EQ(lp.exitCode, 0) << lp.output;
  EXPECT_NE(lp.output.find("request id is Busy_Office-"), std::string::npos) << lp.output;
  EXPECT_LT(std::chrono::duration_cast<milliseconds>(took).count(), 2000) << "lp waited for a client slot";
  for (int viewer = 0; viewer < kViewers; ++viewer) EXPECT_GE(answers[viewer].load(), 3) << "viewer " << viewer;
}

}  // namespace
