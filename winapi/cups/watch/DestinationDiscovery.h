// Printers found on the network by DNS-SD, as cupsEnumDests finds them for `lpstat -e`: a thread of the
// layer browses again and again from the first enumeration on, so an enumeration answers at once.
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

// Where a printer's jobs are kept (cupsConnectDest for a printer found on the network, else the queue's
// device-uri); the resource is "/printers/Q" for another CUPS server's queue, "/ipp/print" for a device's.
struct PrinterEndpoint {
  std::string host;
  int port = 0;
  std::string address;  // the one libcups connected to
  std::string resource;
  bool encrypted = false;  // ipps, or a server that asked for TLS
};

struct DiscoveredPrinter {
  ListedPrinter printer;
  std::optional<PrinterEndpoint> endpoint;  // once the discovery has resolved the printer's service
};

// Whose jobs a listed printer shows beside this server's: another CUPS server's queue (its name there) or
// a network device's (its resource).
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

  // The printers found so far, by name without case, each with its endpoint once resolved. Starts the
  // browsing on the first call and keeps it frequent while enumerations come.
  std::vector<DiscoveredPrinter> Known();

  // Waits until one whole browse has ended since the call, or the deadline; for tests.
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
  // Endpoints by the service's URI; resolving one connects to it, so each is resolved once, after the
  // browse that found it, from a copy of its destination.
  std::map<std::string, PrinterEndpoint> m_endpoints;
  std::map<std::string, std::shared_ptr<cups_dest_t>> m_unresolved;
  std::size_t m_browses = 0;  // whole browses ended
  bool m_available = true;    // whether the last browse could ask avahi at all
  Clock::time_point m_lastAsked{};
};

// Adds to queues (every queue of the server, Local and Remote) each printer found on the network that no
// queue stands for (see the README's Printers); returns, by listed name, where the jobs of each printer
// that stands for another CUPS server's queue or a network device are asked for.
OtherServerQueues AddDiscovered(std::vector<ListedPrinter>& queues, const std::vector<DiscoveredPrinter>& discovered);

}  // namespace cupslayer
