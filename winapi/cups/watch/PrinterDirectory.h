// The server's queues, fetched and parsed by a thread of the layer: a printer listing waits for a fresh
// answer only up to its bound, and a long answer that arrives later is there for the next listing.
#pragma once

#include "CupsConnection.h"
#include "DestinationDiscovery.h"
#include "PrinterQuery.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace cupslayer {

// One answer's queues as the enumerations take them, sorted by kind and read for the other servers they
// stand for once, on the directory's thread: a Refresh of many queues then copies none of them.
struct ListedPrinters {
  std::vector<ListedPrinter> all;                      // in the server's order
  std::vector<spoolerlayer::PrinterValues> ofKind[2];  // by PrinterKind
  OtherServerQueues others;                            // as AddDiscovered finds them with nothing discovered
};

struct PrinterListing {
  enum class State { Answered, Unreachable, NotYet } state = State::NotYet;
  std::shared_ptr<const ListedPrinters> printers;
  // Whether the server is this machine's own (a unix socket or a loopback address): only then are the
  // printers found on the network listed beside its queues, as `lpstat -e` lists them.
  bool serverIsLocal = false;
};

class PrinterDirectory {
 public:
  using Clock = std::chrono::steady_clock;

  static PrinterDirectory& Instance();
  ~PrinterDirectory();

  // A fresh answer of the server's queues, waited for until the deadline; else the server's last complete
  // answer, or NotYet.
  PrinterListing List(const ServerAddress& server, Clock::time_point until);

  // Whether the last answer of this server came from this machine's own (see PrinterListing).
  bool ServerIsLocal(const ServerAddress& server);

 private:
  PrinterDirectory() = default;
  void Run();

  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::atomic<bool> m_stopping{false};
  std::thread m_thread;

  std::optional<ServerAddress> m_wanted;  // the server whose queues are asked for next
  std::size_t m_asked = 0;                // answers asked for
  std::size_t m_answered = 0;             // and answers that came
  Clock::time_point m_askedUntil{};       // how long the listing that asked for the answer under way waits
  ServerAddress m_answeredFor;
  bool m_lastAnswered = false;                 // whether the last request was answered, or failed
  std::optional<ServerAddress> m_completeFor;  // the last complete answer, of which server
  std::shared_ptr<const ListedPrinters> m_complete;
  bool m_completeIsLocal = false;
  Clock::duration m_completeTook{};  // how long it took, fetched and parsed
  bool m_completeListed = false;     // whether a listing has shown it
};

}  // namespace cupslayer
