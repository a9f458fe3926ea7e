// Browsing for network printers on the discovery thread, one bounded cupsEnumDests after another.
#include "DestinationDiscovery.h"

#include "Limits.h"
#include "Trace.h"

#include <strings.h>

#include <algorithm>
#include <cstring>
#include <string>

namespace cupslayer {
namespace {

// libcups asks the thread's server for its default printer before it browses, which a stuck server would
// hold up: this thread is pointed at a socket path that cannot exist, so that question fails at once.
constexpr const char* kNoServer = "/dev/null/printqueue-discovery-asks-no-server";

bool SameName(const std::string& a, const std::string& b) { return strcasecmp(a.c_str(), b.c_str()) == 0; }

const std::string& NameOf(const ListedPrinter& printer) {
  static const std::string none;
  return printer.values.name ? *printer.values.name : none;
}

std::string OptionOf(cups_dest_t* destination, const char* name) {
  const char* value = cupsGetOption(name, destination->num_options, destination->options);
  return value != nullptr ? value : "";
}

// DNS names compare without case (mDNS folds ASCII case), with or without the root's dot.
std::string HostName(std::string name) {
  std::transform(name.begin(), name.end(), name.begin(),
                 [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c); });
  if (!name.empty() && name.back() == '.') name.pop_back();
  return name;
}

struct UriParts {
  std::string scheme, host, resource;
  int port = 0;
};

std::optional<UriParts> Separated(const std::string& uri) {
  char scheme[32], user[256], host[1024], resource[1024];
  int port = 0;
  if (httpSeparateURI(HTTP_URI_CODING_ALL, uri.c_str(), scheme, sizeof(scheme), user, sizeof(user), host, sizeof(host),
                      &port, resource, sizeof(resource)) < HTTP_URI_STATUS_OK) {
    return std::nullopt;
  }
  return UriParts{scheme, host, resource, port};
}

// The DNS-SD service a printer URI names ("ipps://Office%20Laser._ipps._tcp.local/cups"), as its instance
// and domain in lower case, _ipp and _ipps alike (libcups takes them for one printer); empty for a host.
std::string ServiceOf(const std::string& uri) {
  const std::optional<UriParts> parts = Separated(uri);
  if (!parts || (parts->scheme != "ipp" && parts->scheme != "ipps" && parts->scheme != "dnssd")) return {};
  const std::string name = HostName(parts->host);
  for (const char* type : {"._ipps._tcp.", "._ipp._tcp."}) {
    const std::size_t at = name.find(type);
    if (at == 0 || at == std::string::npos) continue;
    const std::string domain = name.substr(at + std::strlen(type));
    return domain.empty() ? std::string() : name.substr(0, at) + '\n' + domain;
  }
  return {};
}

// The endpoint an ipp or ipps URI names by host; none for a DNS-SD service, a unix socket or another scheme.
std::optional<PrinterEndpoint> EndpointOf(const std::string& uri) {
  const std::optional<UriParts> parts = Separated(uri);
  if (!parts || (parts->scheme != "ipp" && parts->scheme != "ipps") || parts->host.empty() || parts->host[0] == '/' ||
      !ServiceOf(uri).empty()) {
    return std::nullopt;
  }
  return PrinterEndpoint{parts->host, parts->port, "", parts->resource, parts->scheme == "ipps"};
}

// Whether a queue's device-uri reaches the same resource of the same host as a printer found on the
// network: by name, or by the address libcups connected to.
bool SameEndpoint(const PrinterEndpoint& queue, const PrinterEndpoint& found) {
  if (queue.port != found.port || !SameName(queue.resource, found.resource)) return false;
  return HostName(queue.host) == HostName(found.host) || (!found.address.empty() && queue.host == found.address);
}

// The queue of another CUPS server an endpoint names (/printers/Q or /classes/Q); else, for a printer found
// on the network (devices), the printer's own resource, whose jobs are the device's.
std::optional<OtherServerQueue> QueueAt(const PrinterEndpoint& endpoint, bool devices) {
  std::string queue = endpoint.resource;
  const bool ofServer = queue.rfind("/printers/", 0) == 0 || queue.rfind("/classes/", 0) == 0;
  if (ofServer) queue.erase(0, queue.find('/', 1) + 1);
  const bool named =
      ofServer ? !queue.empty() && queue.find('/') == std::string::npos : devices && !queue.empty() && queue[0] == '/';
  if (!named) return std::nullopt;
  return OtherServerQueue{endpoint.host, endpoint.port, queue, endpoint.encrypted};
}

int KeepResolving(void*, unsigned, cups_dest_t*) { return 1; }

}  // namespace

bool NoCase::operator()(const std::string& a, const std::string& b) const {
  return strcasecmp(a.c_str(), b.c_str()) < 0;
}

#if defined(__SANITIZE_THREAD__)
// libdbus, under the avahi client cupsEnumDests browses with, takes two of its own locks in either order on
// one thread; ThreadSanitizer reports that as a possible deadlock inside libdbus, not in the layer.
extern "C" const char* __tsan_default_suppressions() { return "deadlock:libdbus-1.so\n"; }
#endif

OtherServerQueues AddDiscovered(std::vector<ListedPrinter>& queues, const std::vector<DiscoveredPrinter>& discovered) {
  OtherServerQueues others;
  const std::size_t queueCount = queues.size();
  std::vector<std::optional<PrinterEndpoint>> endpoints;
  for (const ListedPrinter& queue : queues) {
    endpoints.push_back(EndpointOf(queue.deviceUri));
    const auto other = endpoints.back() ? QueueAt(*endpoints.back(), false) : std::nullopt;
    if (other) others[NameOf(queue)] = *other;
  }
  for (const DiscoveredPrinter& found : discovered) {
    const std::string service = ServiceOf(found.printer.deviceUri);
    const std::optional<OtherServerQueue> other = found.endpoint ? QueueAt(*found.endpoint, true) : std::nullopt;
    const auto standsFor = [&](std::size_t i) {
      const ListedPrinter& queue = queues[i];
      if (SameName(NameOf(queue), NameOf(found.printer))) return true;
      if (!service.empty() && ServiceOf(queue.deviceUri) == service) return true;
      if (found.endpoint && endpoints[i] && SameEndpoint(*endpoints[i], *found.endpoint)) return true;
      // cups-browsed's queue named after the other server's queue (its LocalQueueNamingRemoteCUPS RemoteName).
      return other && queue.deviceUri.rfind("implicitclass://", 0) == 0 && SameName(NameOf(queue), other->queue);
    };
    std::size_t i = 0;
    while (i < queueCount && !standsFor(i)) ++i;
    if (other) others.emplace(i < queueCount ? NameOf(queues[i]) : NameOf(found.printer), *other);
    if (i == queueCount) queues.push_back(found.printer);
  }
  return others;
}

DestinationDiscovery& DestinationDiscovery::Instance() {
  static DestinationDiscovery discovery;
  return discovery;
}

DestinationDiscovery::~DestinationDiscovery() {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_cancel.store(1);
  }
  m_changed.notify_all();
  if (m_thread.joinable()) m_thread.join();
}

void DestinationDiscovery::StartLocked() {
  // An enumeration after a quiet spell wakes the thread from its long pause, for the next one to be fresh.
  const Clock::time_point now = Clock::now();
  if (now - m_lastAsked >= limits::kDiscoveryBusyFor) m_changed.notify_all();
  m_lastAsked = now;
  if (!m_thread.joinable()) m_thread = std::thread([this] { Run(); });
}

std::vector<DiscoveredPrinter> DestinationDiscovery::Known() {
  std::lock_guard<std::mutex> lock(m_mutex);
  StartLocked();
  std::vector<DiscoveredPrinter> known;
  for (const auto& [name, printer] : m_known) {
    const auto endpoint = m_endpoints.find(printer.deviceUri);
    known.push_back({printer, endpoint != m_endpoints.end() ? std::make_optional(endpoint->second) : std::nullopt});
  }
  return known;
}

bool DestinationDiscovery::WaitForBrowse(Clock::time_point until) {
  std::unique_lock<std::mutex> lock(m_mutex);
  m_lastAsked = Clock::time_point{};  // wakes a thread that rests long
  StartLocked();
  // The browse under way may have begun before the call: wait for the one after it.
  const std::size_t wanted = m_browses + 2;
  return m_changed.wait_until(lock, until, [&] { return m_browses >= wanted || m_cancel.load() != 0; }) &&
         m_cancel.load() == 0;
}

void DestinationDiscovery::Run() {
  cupsSetServer(kNoServer);
  for (;;) {
    Browse();
    Resolve();
    std::unique_lock<std::mutex> lock(m_mutex);
    if (m_cancel.load() != 0) return;
    const bool busy = Clock::now() - m_lastAsked < limits::kDiscoveryBusyFor;
    const Clock::time_point wokenAt = m_lastAsked;
    const Clock::duration pause = busy ? Clock::duration(limits::kDiscoveryPause) : limits::kDiscoveryIdlePause;
    m_changed.wait_for(lock, pause, [&] { return m_cancel.load() != 0 || (!busy && m_lastAsked != wokenAt); });
    if (m_cancel.load() != 0) return;
  }
}

void DestinationDiscovery::Browse() {
  const auto started = Clock::now();
  // Only what DNS-SD finds: the server's own queues come from the printer directory.
  const int browsed = cupsEnumDests(CUPS_DEST_FLAGS_NONE, static_cast<int>(limits::kDiscoveryBrowseLimit.count()),
                                    reinterpret_cast<int*>(&m_cancel), CUPS_PRINTER_DISCOVERED, CUPS_PRINTER_DISCOVERED,
                                    &DestinationDiscovery::OnDestination, this);
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started);
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_cancel.load() != 0) return;
    if ((browsed != 0) != m_available) {
      m_available = browsed != 0;
      Trace(m_available ? "printers on the network: DNS-SD browsing works again"
                        : "printers on the network: none, DNS-SD browsing is not available (no avahi-daemon)");
    }
    if (!m_available) m_thisBrowse.clear();
    // The printers found show in the list during the browse already: the trace compares whole browses.
    std::string names;
    for (const auto& found : m_thisBrowse) names += (names.empty() ? "" : ", ") + NameOf(found.second);
    if (TraceOn() && names != m_lastNames) {
      m_lastNames = names;
      Trace("printers on the network: ", m_thisBrowse.size(), " found in ", took, m_lastNames.empty() ? "" : " (",
            m_lastNames, m_lastNames.empty() ? "" : ")");
    }
    m_known = std::move(m_thisBrowse);
    m_thisBrowse.clear();
    ++m_browses;
  }
  m_changed.notify_all();
}

// Connects to each printer found since the last browse, as a print dialog does (cupsConnectDest resolves the
// service: host, port and, for another server's shared queue, its queue), and notes where it went.
void DestinationDiscovery::Resolve() {
  for (;;) {
    std::unique_lock<std::mutex> lock(m_mutex);
    if (m_cancel.load() != 0 || m_unresolved.empty()) return;
    const auto [uri, destination] = *m_unresolved.begin();
    m_unresolved.erase(m_unresolved.begin());
    lock.unlock();
    char resource[1024] = "", host[1024] = "", address[256] = "";
    http_t* http = cupsConnectDest(
        destination.get(), CUPS_DEST_FLAGS_DEVICE, static_cast<int>(limits::kDiscoveryBrowseLimit.count()),
        reinterpret_cast<int*>(&m_cancel), resource, sizeof(resource), KeepResolving, nullptr);
    if (http == nullptr) {
      Trace("printers on the network: ", destination->name, " did not answer at ", uri, ": ", cupsLastErrorString());
      continue;  // tried again when a later browse finds it
    }
    httpGetHostname(http, host, sizeof(host));
    PrinterEndpoint endpoint{host, httpAddrPort(httpGetAddress(http)),
                             httpAddrString(httpGetAddress(http), address, sizeof(address)) ? address : "", resource,
                             httpIsEncrypted(http) != 0};
    httpClose(http);
    Trace("printers on the network: ", destination->name, " is ", endpoint.host, ":", endpoint.port, endpoint.resource,
          " (", endpoint.address, ")");
    lock.lock();
    m_endpoints[uri] = std::move(endpoint);
  }
}

int DestinationDiscovery::OnDestination(void* discovery, unsigned flags, cups_dest_t* destination) {
  auto* self = static_cast<DestinationDiscovery*>(discovery);
  // An instance (lpoptions' NAME/INSTANCE) is a set of saved options, not another printer.
  if (destination != nullptr && destination->name != nullptr && destination->instance == nullptr) {
    std::lock_guard<std::mutex> lock(self->m_mutex);
    if ((flags & CUPS_DEST_FLAGS_REMOVED) != 0) {
      self->m_known.erase(destination->name);
      self->m_thisBrowse.erase(destination->name);
    } else if ((flags & (CUPS_DEST_FLAGS_ERROR | CUPS_DEST_FLAGS_RESOLVING)) == 0) {
      spoolerlayer::PrinterValues values;
      values.flags = PRINTER_ENUM_ICON8;
      values.name = destination->name;
      values.comment = OptionOf(destination, "printer-info");
      values.description = PrinterDescription(destination->name, OptionOf(destination, "printer-make-and-model"),
                                              OptionOf(destination, "printer-location"));
      const ListedPrinter printer{PrinterKind::Remote, std::move(values), OptionOf(destination, "device-uri")};
      cups_dest_t* copy = nullptr;
      if (!printer.deviceUri.empty() && self->m_endpoints.count(printer.deviceUri) == 0 &&
          self->m_unresolved.count(printer.deviceUri) == 0 && cupsCopyDest(destination, 0, &copy) == 1) {
        self->m_unresolved.emplace(printer.deviceUri,
                                   std::shared_ptr<cups_dest_t>(copy, [](cups_dest_t* d) { cupsFreeDests(1, d); }));
      }
      // A new printer shows at once; the end of the browse settles what is gone.
      self->m_known[destination->name] = printer;
      self->m_thisBrowse[destination->name] = printer;
    }
  }
  return self->m_cancel.load() == 0 ? 1 : 0;
}

}  // namespace cupslayer
