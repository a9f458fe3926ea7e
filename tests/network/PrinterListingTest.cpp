// The printer listings without a network: which queues are Local and which Remote, how the printers found
// on the network join the server's remote queues, and how a slow server's answer serves the next listing.
// A scripted IPP server stands in for the print server.
#include "DestinationDiscovery.h"
#include "PrivateServer.h"
#include "ScriptedIppServer.h"
#include "TextList.h"
#include "mod_tolvernproj.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace scriptedipp;
using cupslayer::DiscoveredPrinter;
using cupslayer::ListedPrinter;
using cupslayer::PrinterEndpoint;
using cupslayer::PrinterKind;

std::vector<ListedPrinter> Printers(const std::vector<std::string>& names) {
  std::vector<ListedPrinter> printers;
  for (const std::string& name : names) {
    ListedPrinter printer;
    printer.kind = PrinterKind::Remote;
    printer.values.name = name;
    printers.push_back(printer);
  }
  return printers;
}

std::vector<DiscoveredPrinter> Found(const std::vector<ListedPrinter>& printers) {
  std::vector<DiscoveredPrinter> found;
  for (const ListedPrinter& printer : printers) found.push_back({printer, std::nullopt});
  return found;
}

std::vector<std::string> NamesOf(const std::vector<ListedPrinter>& printers) {
  std::vector<std::string> names;
  for (const ListedPrinter& printer : printers) names.push_back(printer.values.name.value_or(""));
  return names;
}

TEST(PrinterListing, NetworkPrintersFollowTheRemoteQueuesEachOnce) {
  struct Case {
    const char* what;
    std::vector<std::string> queues, discovered, listed;
  };
  const Case cases[] = {
      {"only found on the network", {}, {"Net_A", "Net_B"}, {"Net_A", "Net_B"}},
      {"a queue the server made for one of them (its temporary queue)",
       {"Net_A"},
       {"Net_A", "Net_B"},
       {"Net_A", "Net_B"}},
      {"names compared as CUPS does, without case",
       {"Front_Desk", "net_b"},
       {"Net_A", "NET_B"},
       {"Front_Desk", "net_b", "Net_A"}},
      {"nothing found on the network", {"Forwarding"}, {}, {"Forwarding"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<ListedPrinter> printers = Printers(c.queues);
    cupslayer::AddDiscovered(printers, Found(Printers(c.discovered)));
    EXPECT_EQ(NamesOf(printers), c.listed);
  }
}

ListedPrinter PrinterTo(const std::string& name, const std::string& deviceUri) {
  ListedPrinter printer;
  printer.kind = PrinterKind::Remote;
  printer.values.name = name;
  printer.deviceUri = deviceUri;
  return printer;
}

// A queue whose device-uri names a printer's DNS-SD service stands for it; any other URI, and a service of
// another instance or domain, does not.
TEST(PrinterListing, AQueueToAPrintersServiceStandsForIt) {
  // What cupsEnumDests gives a printer found on the network: its service's URI.
  const std::vector<ListedPrinter> found = {
      PrinterTo("Laser_office", "ipps://Laser%20%40%20office._ipps._tcp.local/cups"),
      PrinterTo("Net_Printer", "ipps://Net%20Printer._ipps._tcp.local/"),
  };
  struct Case {
    const char* what;
    std::string queueUri;
    std::vector<std::string> listed;
  };
  const Case cases[] = {
      {"the same service", "ipps://Laser%20%40%20office._ipps._tcp.local/cups", {"Forward"}},
      {"its _ipp service, as the dnssd backend names it",
       "dnssd://Laser%20%40%20office._ipp._tcp.local./cups?uuid=1",
       {"Forward"}},
      {"names without case", "ipp://laser%20%40%20OFFICE._IPP._tcp.Local/printers/x", {"Forward"}},
      {"another instance", "ipps://Laser%20%40%20office%202._ipps._tcp.local/cups", {"Forward", "Laser_office"}},
      {"another domain", "ipps://Laser%20%40%20office._ipps._tcp.example.com/cups", {"Forward", "Laser_office"}},
      {"a host, not a service", "ipp://office.local:631/printers/Laser", {"Forward", "Laser_office"}},
      {"cups-browsed's queue names only itself", "implicitclass://Laser_office_2/", {"Forward", "Laser_office"}},
      {"no device-uri (withheld)", "", {"Forward", "Laser_office"}},
      {"a file", "file:///dev/null", {"Forward", "Laser_office"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<ListedPrinter> printers = {PrinterTo("Forward", c.queueUri)};
    cupslayer::AddDiscovered(printers, Found({found[0]}));
    EXPECT_EQ(NamesOf(printers), c.listed);
  }
  // One queue stands for its own printer only.
  std::vector<ListedPrinter> printers = {PrinterTo("Forward", "ipps://Net%20Printer._ipps._tcp.local/")};
  cupslayer::AddDiscovered(printers, Found(found));
  EXPECT_EQ(NamesOf(printers), (std::vector<std::string>{"Forward", "Laser_office"}));
}

// Once the discovery has connected to a printer found on the network it knows where its jobs go: a queue to
// the same place (by the host's name or its address) stands for it, and so does cups-browsed's queue named
// as the other server names its queue. Every listed printer that stands for another CUPS server's queue
// names that queue, for its jobs to be listed beside this server's; one that stands for a network printer
// itself names the printer's own resource, whose jobs are the device's.
TEST(PrinterListing, APrinterFoundOnTheNetworkIsKnownByWhereItsJobsGo) {
  const std::vector<DiscoveredPrinter> found = {
      {PrinterTo("Laser_office", "ipps://Laser%20%40%20office._ipps._tcp.local/cups"),
       PrinterEndpoint{"office.local", 631, "10.0.0.5", "/printers/Laser", true}},
      {PrinterTo("Net_Printer", "ipps://Net%20Printer._ipps._tcp.local/"),
       PrinterEndpoint{"netprinter.local", 8631, "10.0.0.9", "/ipp/print", true}},
  };
  const std::string kDevice = "netprinter.local:8631//ipp/print";  // the printer's own jobs
  struct Case {
    const char* what;
    ListedPrinter queue;
    std::vector<std::string> listed;
    std::map<std::string, std::string> others;  // listed name to "host:port/queue"
  };
  const Case cases[] = {
      {"a forwarding queue to the printer's address",
       PrinterTo("Net_Desk", "ipp://10.0.0.9:8631/ipp/print"),
       {"Net_Desk", "Laser_office"},
       {{"Laser_office", "office.local:631/Laser"}, {"Net_Desk", kDevice}}},
      {"a forwarding queue to the host by name, without case",
       PrinterTo("Laser_Desk", "ipp://OFFICE.local.:631/printers/laser"),
       {"Laser_Desk", "Net_Printer"},
       {{"Laser_Desk", "OFFICE.local.:631/laser"}, {"Net_Printer", kDevice}}},
      {"another port of the same host",
       PrinterTo("Net_Desk", "ipp://10.0.0.9:631/ipp/print"),
       {"Net_Desk", "Laser_office", "Net_Printer"},
       {{"Laser_office", "office.local:631/Laser"}, {"Net_Printer", kDevice}}},
      {"another resource",
       PrinterTo("Net_Desk", "ipp://netprinter.local:8631/ipp/other"),
       {"Net_Desk", "Laser_office", "Net_Printer"},
       {{"Laser_office", "office.local:631/Laser"}, {"Net_Printer", kDevice}}},
      {"cups-browsed's queue named as the other server names its queue",
       PrinterTo("Laser", "implicitclass://Laser/"),
       {"Laser", "Net_Printer"},
       {{"Laser", "office.local:631/Laser"}, {"Net_Printer", kDevice}}},
      {"cups-browsed's queue named after the printer",
       PrinterTo("Laser_office", "implicitclass://Laser_office/"),
       {"Laser_office", "Net_Printer"},
       {{"Laser_office", "office.local:631/Laser"}, {"Net_Printer", kDevice}}},
      {"another kind of queue of that name is not cups-browsed's",
       PrinterTo("Laser", "file:///dev/null"),
       {"Laser", "Laser_office", "Net_Printer"},
       {{"Laser_office", "office.local:631/Laser"}, {"Net_Printer", kDevice}}},
      {"a queue forwarding to another server's class, whose jobs its listing shows",
       PrinterTo("Team", "ipp://print.example:631/classes/Team"),
       {"Team", "Laser_office", "Net_Printer"},
       {{"Team", "print.example:631/Team"}, {"Laser_office", "office.local:631/Laser"}, {"Net_Printer", kDevice}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<ListedPrinter> printers = {c.queue};
    const cupslayer::OtherServerQueues others = cupslayer::AddDiscovered(printers, found);
    EXPECT_EQ(NamesOf(printers), c.listed);
    std::map<std::string, std::string> named;
    for (const auto& [name, queue] : others) {
      named[name] = queue.host + ":" + std::to_string(queue.port) + "/" + queue.queue;
    }
    EXPECT_EQ(named, c.others);
  }
}

// CUPS-Get-Printers with these queues: name, printer-type and printer-is-temporary.
struct ScriptedPrinter {
  std::string name;
  int type = CUPS_PRINTER_LOCAL;
  bool temporary = false;
};

Answer PrintersOf(const std::vector<ScriptedPrinter>& printers) {
  Answer answer = IppStatusAnswer(IPP_STATUS_OK);
  for (const ScriptedPrinter& printer : printers) {
    ippAddSeparator(answer.ipp.get());
    ippAddString(answer.ipp.get(), IPP_TAG_PRINTER, IPP_TAG_NAME, "printer-name", nullptr, printer.name.c_str());
    ippAddInteger(answer.ipp.get(), IPP_TAG_PRINTER, IPP_TAG_ENUM, "printer-type", printer.type);
    ippAddBoolean(answer.ipp.get(), IPP_TAG_PRINTER, "printer-is-temporary", printer.temporary ? 1 : 0);
  }
  return answer;
}

std::vector<std::wstring> Listed(bool remote) {
  TextList list;
  mod_tolvernproj::GetPrinters(list, remote ? kTruthTrue : kTruthFalse);
  return list.items;
}

// The first names of a list: a machine running avahi may add its own network's printers after them.
std::vector<std::wstring> First(std::vector<std::wstring> names, std::size_t count) {
  names.resize(std::min(names.size(), count));
  return names;
}

TEST(PrinterListing, TemporaryAndForwardingQueuesAreRemoteTheLastingOnesLocal) {
  const std::vector<ScriptedPrinter> printers = {
      {"Front_Desk", CUPS_PRINTER_LOCAL, false}, {"Forwarding", CUPS_PRINTER_LOCAL | CUPS_PRINTER_REMOTE, false},
      {"Net_Printer", CUPS_PRINTER_LOCAL, true}, {"Discovered", CUPS_PRINTER_LOCAL | CUPS_PRINTER_DISCOVERED, false},
      {"Archive", CUPS_PRINTER_LOCAL, false},
  };
  ScriptedIppServer server([&](const Request& request) {
    if (request.operation == IPP_OP_CUPS_GET_PRINTERS) return PrintersOf(printers);
    return NotFoundAnswer(request);
  });
  ServerSelection selection(server.Socket());

  EXPECT_EQ(Listed(false), (std::vector<std::wstring>{L"Front_Desk", L"Archive"}));
  EXPECT_EQ(First(Listed(true), 3), (std::vector<std::wstring>{L"Forwarding", L"Net_Printer", L"Discovered"}));
}

TEST(PrinterListing, ASlowAnswerServesTheNextListingAndTheLastOneAnswersMeanwhile) {
  // The first answer comes at once; every later one long after a listing's bound, with one printer more.
  std::atomic<int> answered{0};
  ScriptedIppServer server([&](const Request& request) {
    if (request.operation != IPP_OP_CUPS_GET_PRINTERS) return NotFoundAnswer(request);
    const int number = answered.fetch_add(1);
    std::vector<ScriptedPrinter> printers = {{"Front_Desk"}};
    if (number > 0) printers.push_back({"Added_Later"});
    Answer answer = PrintersOf(printers);
    if (number > 0) answer.pauseBeforeHeaders = std::chrono::milliseconds(800);
    return answer;
  });
  ServerSelection selection(server.Socket());

  EXPECT_EQ(Listed(false), std::vector<std::wstring>{L"Front_Desk"});
  // The server is slow now: the listing answers from the last answer instead of waiting for the new one.
  EXPECT_EQ(Listed(false), std::vector<std::wstring>{L"Front_Desk"});
  // Once the late answer is in, the next listing has it.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  std::vector<std::wstring> listed;
  while (std::chrono::steady_clock::now() < until) {
    listed = Listed(false);
    if (listed.size() == 2) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  }
  EXPECT_EQ(listed, (std::vector<std::wstring>{L"Front_Desk", L"Added_Later"}));
}

}  // namespace
