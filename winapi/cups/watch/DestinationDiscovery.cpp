// Browsing for network printers on the discovery thread, one bounded cupsEnumDests after another.
#include "DestinationDiscovery.h"

#include "Limits.h"
#include "Trace.h"

#include <arpa/inet.h>
#include <strings.h>

#include <algorithm>
#include <string>

namespace cupslayer {
namespace {

// libcups asks the calling thread's server for its default printer before it browses; the browse needs no
// server, and a stuck one would hold it as long as a request may wait. This thread is pointed at a socket
// path that cannot exist (its parent is not a folder), so that question fails at once.
constexpr const char* kNoServer = "/dev/null/printqueue-discovery-asks-no-server";

bool SameName(const std::string& a, const std::string& b) { return strcasecmp(a.c_str(), b.c_str()) == 0; }

const std::string& NameOf(const ListedPrinter& printer) {
  static const std::string none;
  return printer.values.name ? *printer.values.name : none;
}

bool ByName(const ListedPrinter& a, const ListedPrinter& b) {
  return strcasecmp(NameOf(a).c_str(), NameOf(b).c_str()) < 0;
}

// Puts the printer in its place by name, replacing one of the same name.
void Place(std::vector<ListedPrinter>& printers, ListedPrinter printer) {
  for (ListedPrinter& listed : printers) {
    if (SameName(NameOf(listed), NameOf(printer))) {
      listed = std::move(printer);
      return;
    }
  }
  printers.insert(std::upper_bound(printers.begin(), printers.end(), printer, ByName), std::move(printer));
}

void Remove(std::vector<ListedPrinter>& printers, const std::string& name) {
  printers.erase(std::remove_if(printers.begin(), printers.end(),
                                [&](const ListedPrinter& listed) { return SameName(NameOf(listed), name); }),
                 printers.end());
}

std::string NamesOf(const std::vector<ListedPrinter>& printers) {
  std::string names;
  for (const ListedPrinter& printer : printers) {
    if (!names.empty()) names += ", ";
    names += TraceEscaped(NameOf(printer));
  }
  return names;
}

bool SameNames(const std::vector<ListedPrinter>& a, const std::vector<ListedPrinter>& b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(),
                    [](const ListedPrinter& x, const ListedPrinter& y) { return NameOf(x) == NameOf(y); });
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

bool IsAddress(const std::string& host) {
  unsigned char address[16];
  return inet_pton(AF_INET, host.c_str(), address) == 1 || inet_pton(AF_INET6, host.c_str(), address) == 1;
}

// Whether both reach the same resource of the same host: by name, or a queue's address the one libcups
// connected to for the printer found on the network.
bool SameEndpoint(const PrinterEndpoint& queue, const PrinterEndpoint& found) {
  if (queue.port != found.port || strcasecmp(queue.resource.c_str(), found.resource.c_str()) != 0) return false;
  return HostName(queue.host) == HostName(found.host) || (!found.address.empty() && queue.address == found.address);
}

// The queue of another CUPS server an endpoint names (/printers/Q or /classes/Q).
std::optional<OtherServerQueue> QueueAt(const PrinterEndpoint& endpoint) {
  for (const std::string folder : {"/printers/", "/classes/"}) {
    if (endpoint.resource.rfind(folder, 0) != 0) continue;
    const std::string queue = endpoint.resource.substr(folder.size());
    if (queue.empty() || queue.find('/') != std::string::npos) return std::nullopt;
    return OtherServerQueue{endpoint.host, endpoint.port, queue, endpoint.encrypted};
  }
  return std::nullopt;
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

spoolerlayer::PrinterValues DiscoveredValues(cups_dest_t* destination) {
  spoolerlayer::PrinterValues values;
  values.flags = PRINTER_ENUM_ICON8;
  values.name = destination->name;
  values.comment = OptionOf(destination, "printer-info");
  values.description = PrinterDescription(destination->name, OptionOf(destination, "printer-make-and-model"),
                                          OptionOf(destination, "printer-location"));
  return values;
}

std::string ServiceOf(const std::string& uri) {
  char scheme[32], user[256], host[1024], resource[1024];
  int port = 0;
  if (httpSeparateURI(HTTP_URI_CODING_ALL, uri.c_str(), scheme, sizeof(scheme), user, sizeof(user), host, sizeof(host),
                      &port, resource, sizeof(resource)) < HTTP_URI_STATUS_OK) {
    return {};
  }
  const std::string kind = scheme;
  if (kind != "ipp" && kind != "ipps" && kind != "dnssd") return {};
  const std::string name = HostName(host);
  for (const char* type : {"._ipps._tcp.", "._ipp._tcp."}) {
    const std::size_t at = name.find(type);
    if (at == 0 || at == std::string::npos) continue;
    const std::string domain = name.substr(at + std::char_traits<char>::length(type));
    if (domain.empty()) return {};
    return name.substr(0, at) + '\n' + domain;
  }
  return {};
}

std::optional<PrinterEndpoint> EndpointOf(const std::string& uri) {
  char scheme[32], user[256], host[1024], resource[1024];
  int port = 0;
  if (httpSeparateURI(HTTP_URI_CODING_ALL, uri.c_str(), scheme, sizeof(scheme), user, sizeof(user), host, sizeof(host),
                      &port, resource, sizeof(resource)) < HTTP_URI_STATUS_OK) {
    return std::nullopt;
  }
  const std::string kind = scheme;
  if ((kind != "ipp" && kind != "ipps") || host[0] == '\0' || host[0] == '/' || !ServiceOf(uri).empty()) {
    return std::nullopt;
  }
  return PrinterEndpoint{host, port, IsAddress(host) ? host : "", resource, kind == "ipps"};
}

OtherServerQueues AddDiscovered(std::vector<ListedPrinter>& queues, const std::vector<DiscoveredPrinter>& discovered) {
  OtherServerQueues others;
  const std::size_t queueCount = queues.size();
  std::vector<std::optional<PrinterEndpoint>> endpoints;
  for (const ListedPrinter& queue : queues) {
    endpoints.push_back(EndpointOf(queue.deviceUri));
    if (endpoints.back()) {
      if (std::optional<OtherServerQueue> other = QueueAt(*endpoints.back())) others[NameOf(queue)] = *other;
    }
  }
  for (const DiscoveredPrinter& found : discovered) {
    const std::string service = ServiceOf(found.printer.deviceUri);
    const std::optional<OtherServerQueue> other = found.endpoint ? QueueAt(*found.endpoint) : std::nullopt;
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
  for (const ListedPrinter& printer : m_known) {
    const auto endpoint = m_endpoints.find(printer.deviceUri);
    known.push_back({printer, endpoint != m_endpoints.end() ? std::make_optional(endpoint->second) : std::nullopt});
  }
  return known;
}

bool DestinationDiscovery::Knows(const std::string& name) {
  std::lock_guard<std::mutex> lock(m_mutex);
  StartLocked();
  return std::any_of(m_known.begin(), m_known.end(),
                     [&](const ListedPrinter& printer) { return SameName(NameOf(printer), name); });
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
    m_changed.wait_for(lock,
                       busy ? std::chrono::duration_cast<Clock::duration>(limits::kDiscoveryPause)
                            : std::chrono::duration_cast<Clock::duration>(limits::kDiscoveryIdlePause),
                       [&] { return m_cancel.load() != 0 || (!busy && m_lastAsked != wokenAt); });
    if (m_cancel.load() != 0) return;
  }
}

void DestinationDiscovery::Browse() {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_thisBrowse.clear();
  }
  const auto started = Clock::now();
  // Only what DNS-SD finds: the server's own queues come from the printer directory.
  const int browsed = cupsEnumDests(CUPS_DEST_FLAGS_NONE, static_cast<int>(limits::kDiscoveryBrowseLimit.count()),
                                    reinterpret_cast<int*>(&m_cancel), CUPS_PRINTER_DISCOVERED, CUPS_PRINTER_DISCOVERED,
                                    &DestinationDiscovery::OnDestination, this);
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started);
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_cancel.load() != 0) return;
    const bool available = browsed != 0;
    if (available != m_available) {
      Trace(available ? "printers on the network: DNS-SD browsing works again"
                      : "printers on the network: none, DNS-SD browsing is not available (no avahi-daemon)");
      m_available = available;
    }
    std::vector<ListedPrinter> found = available ? std::move(m_thisBrowse) : std::vector<ListedPrinter>{};
    // The printers found show in the list during the browse already: the trace compares whole browses.
    if (!SameNames(found, m_lastBrowse) && TraceOn()) {
      Trace("printers on the network: ", found.size(), " found in ", took, found.empty() ? "" : " (", NamesOf(found),
            found.empty() ? "" : ")");
    }
    m_lastBrowse = found;
    m_known = std::move(found);
    m_thisBrowse.clear();
    ++m_browses;
  }
  m_changed.notify_all();
}

// Connects to each printer found since the last browse, as a print dialog does (cupsConnectDest resolves the
// service: host, port and, for another server's shared queue, its queue), and notes where it went.
void DestinationDiscovery::Resolve() {
  for (;;) {
    std::shared_ptr<cups_dest_t> destination;
    std::string uri;
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      if (m_cancel.load() != 0 || m_unresolved.empty()) return;
      uri = m_unresolved.begin()->first;
      destination = m_unresolved.begin()->second;
      m_unresolved.erase(m_unresolved.begin());
    }
    char resource[1024] = "";
    http_t* http = cupsConnectDest(
        destination.get(), CUPS_DEST_FLAGS_DEVICE, static_cast<int>(limits::kDiscoveryBrowseLimit.count()),
        reinterpret_cast<int*>(&m_cancel), resource, sizeof(resource), KeepResolving, nullptr);
    if (http == nullptr) {
      Trace("printers on the network: ", TraceEscaped(destination->name), " did not answer at ", TraceEscaped(uri),
            ": ", cupsLastErrorString());
      continue;  // tried again when a later browse finds it
    }
    char host[1024] = "", address[256] = "";
    httpGetHostname(http, host, sizeof(host));
    PrinterEndpoint endpoint{host, httpAddrPort(httpGetAddress(http)),
                             httpAddrString(httpGetAddress(http), address, sizeof(address)) ? address : "", resource,
                             httpIsEncrypted(http) != 0};
    httpClose(http);
    if (TraceOn()) {
      Trace("printers on the network: ", TraceEscaped(destination->name), " is ", TraceEscaped(endpoint.host), ":",
            endpoint.port, TraceEscaped(endpoint.resource), " (", endpoint.address, ")");
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    m_endpoints[uri] = std::move(endpoint);
  }
}

void DestinationDiscovery::Found(ListedPrinter printer, cups_dest_t* destination) {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (!printer.deviceUri.empty() && m_endpoints.count(printer.deviceUri) == 0 &&
      m_unresolved.count(printer.deviceUri) == 0) {
    cups_dest_t* copy = nullptr;
    if (cupsCopyDest(destination, 0, &copy) == 1) {
      m_unresolved.emplace(printer.deviceUri,
                           std::shared_ptr<cups_dest_t>(copy, [](cups_dest_t* d) { cupsFreeDests(1, d); }));
    }
  }
  // A new printer shows at once; the end of the browse settles what is gone.
  Place(m_known, printer);
  Place(m_thisBrowse, std::move(printer));
}

void DestinationDiscovery::Lost(const std::string& name) {
  std::lock_guard<std::mutex> lock(m_mutex);
  Remove(m_known, name);
  Remove(m_thisBrowse, name);
}

int DestinationDiscovery::OnDestination(void* discovery, unsigned flags, cups_dest_t* destination) {
  auto* self = static_cast<DestinationDiscovery*>(discovery);
  if (destination == nullptr || destination->name == nullptr) return 1;
  // An instance (lpoptions' NAME/INSTANCE) is a set of saved options, not another printer.
  if (destination->instance == nullptr) {
    if ((flags & CUPS_DEST_FLAGS_REMOVED) != 0) {
      self->Lost(destination->name);
    } else if ((flags & (CUPS_DEST_FLAGS_ERROR | CUPS_DEST_FLAGS_RESOLVING)) == 0) {
      self->Found(
          ListedPrinter{PrinterKind::Remote, DiscoveredValues(destination), OptionOf(destination, "device-uri")},
          destination);
    }
  }
  return self->m_cancel.load() == 0 ? 1 : 0;
}

}  // namespace cupslayer
