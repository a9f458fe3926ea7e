// Printers found on the network by DNS-SD (IPP Everywhere printers, other servers' shared queues), as
// libcups' cupsEnumDests finds them for every print dialog and `lpstat -e`: a thread of the layer browses
// again and again from the first printer enumeration on, so an enumeration answers at once with what is
// known, and a printer that appears or leaves the network shows a few seconds later.
#pragma once

#include "PrinterQuery.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace cupslayer {

// Where a printer's jobs are kept, as libcups reaches it (cupsConnectDest for a printer found on the network,
// else the queue's device-uri): host and port, the address libcups connected to, and the resource
// ("/printers/Q" for a queue of another CUPS server, "/ipp/print" for a printer's own).
struct PrinterEndpoint {
  std::string host;
  int port = 0;
  std::string address;
  std::string resource;
  bool encrypted = false;  // ipps, or a server that asked for TLS
};

struct DiscoveredPrinter {
  ListedPrinter printer;
  std::optional<PrinterEndpoint> endpoint;  // once the discovery has resolved the printer's service
};

// What a listed printer's listing shows beside this server's jobs: the jobs of another CUPS server's queue
// (queue: its name there) or of a printer found on the network itself (queue: its resource, "/ipp/print").
struct OtherServerQueue {
  std::string host;
  int port = 0;
  std::string queue;
  bool encrypted = false;
};
// By the printer's name in the listing, without case as CUPS compares names.
struct NoCase {
  bool operator()(const std::string& a, const std::string& b) const;
};
using OtherServerQueues = std::map<std::string, OtherServerQueue, NoCase>;

class DestinationDiscovery {
 public:
  using Clock = std::chrono::steady_clock;

  static DestinationDiscovery& Instance();
  ~DestinationDiscovery();

  // The printers found so far, by name (case-insensitively, as CUPS orders names), each with its level-1
  // values and, once resolved, its endpoint. Starts the browsing on the first call and keeps it frequent
  // while enumerations come.
  std::vector<DiscoveredPrinter> Known();

  // Waits until one whole browse has ended since the call, or the deadline; for tests, which must not race
  // the network.
  bool WaitForBrowse(Clock::time_point until);

 private:
  DestinationDiscovery() = default;
  void StartLocked();
  void Run();
  void Browse();
  void Resolve();
  static int OnDestination(void* discovery, unsigned flags, cups_dest_t* destination);

  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::thread m_thread;
  // libcups reads the cancel flag as a plain int while a browse runs; every write goes through the atomic.
  std::atomic<int> m_cancel{0};
  static_assert(sizeof(std::atomic<int>) == sizeof(int), "libcups' cancel flag is an int");

  std::map<std::string, ListedPrinter, NoCase> m_known;       // what the enumerations get
  std::map<std::string, ListedPrinter, NoCase> m_thisBrowse;  // what the browse under way found so far
  std::string m_lastNames;                                    // what the last whole browse found, for the trace
  // Endpoints by the service's URI; resolving one connects to it (cupsConnectDest), so each is resolved
  // once, after the browse that found it, from a copy of its destination.
  std::map<std::string, PrinterEndpoint> m_endpoints;
  std::map<std::string, std::shared_ptr<cups_dest_t>> m_unresolved;
  std::size_t m_browses = 0;  // whole browses ended
  bool m_available = true;    // whether the last browse could ask avahi at all
  Clock::time_point m_lastAsked{};
};

// The Remote Printers of a listing: the server's remote queues as they are, then every printer found on
// the network that no queue of the server stands for, so each printer is listed once, under the queue's
// name where there is one. A queue stands for a printer found on the network when it has its name (without
// case, as CUPS compares names: the temporary queue, cups-browsed's queue named after it), when its
// device-uri names the printer's DNS-SD service or its endpoint (host or address, port, resource), or when
// it is cups-browsed's (implicitclass) named as the other server names its queue. queues holds every queue
// of the server, Local and Remote (a forwarding queue without the remote bit is Local). Returns where the
// jobs are asked for of each listed printer that stands for another CUPS server's queue or a network device.
OtherServerQueues AddDiscovered(std::vector<ListedPrinter>& queues, const std::vector<DiscoveredPrinter>& discovered);

}  // namespace cupslayer
