// Browsing for network printers on the discovery thread, one bounded cupsEnumDests after another.
#include "DestinationDiscovery.h"

#include "Limits.h"
#include "Trace.h"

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

}  // namespace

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
  // DNS names compare without case (mDNS folds ASCII case).
  std::string name = host;
  std::transform(name.begin(), name.end(), name.begin(),
                 [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c); });
  if (!name.empty() && name.back() == '.') name.pop_back();
  for (const char* type : {"._ipps._tcp.", "._ipp._tcp."}) {
    const std::size_t at = name.find(type);
    if (at == 0 || at == std::string::npos) continue;
    const std::string domain = name.substr(at + std::char_traits<char>::length(type));
    if (domain.empty()) return {};
    return name.substr(0, at) + '\n' + domain;
  }
  return {};
}

void AddDiscovered(std::vector<ListedPrinter>& queues, const std::vector<ListedPrinter>& discovered) {
  const std::size_t queueCount = queues.size();
  std::vector<std::string> services;
  for (const ListedPrinter& queue : queues) {
    std::string service = ServiceOf(queue.deviceUri);
    if (!service.empty()) services.push_back(std::move(service));
  }
  for (const ListedPrinter& printer : discovered) {
    const bool sameName =
        std::any_of(queues.begin(), queues.begin() + static_cast<std::ptrdiff_t>(queueCount),
                    [&](const ListedPrinter& queue) { return SameName(NameOf(queue), NameOf(printer)); });
    if (sameName) continue;
    const std::string service = ServiceOf(printer.deviceUri);
    if (!service.empty() && std::find(services.begin(), services.end(), service) != services.end()) continue;
    queues.push_back(printer);
  }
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

std::vector<ListedPrinter> DestinationDiscovery::Known() {
  std::lock_guard<std::mutex> lock(m_mutex);
  StartLocked();
  return m_known;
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

void DestinationDiscovery::Found(ListedPrinter printer) {
  std::lock_guard<std::mutex> lock(m_mutex);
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
          ListedPrinter{PrinterKind::Remote, DiscoveredValues(destination), OptionOf(destination, "device-uri")});
    }
  }
  return self->m_cancel.load() == 0 ? 1 : 0;
}

}  // namespace cupslayer
