// Remote printers on a small network of real parts (scripts/network-fixture.sh): an IPP Everywhere printer
// and another server's shared queue found by DNS-SD, the viewer's own server, and an office server that
// requires encryption. The listings through the layer are checked against lpstat run in the same network
// namespace as the same user; CTest runs the program as root and again as an unprivileged user.
//
//   network_tests --network=FOLDER [gtest options]     FOLDER: the network's folder (its env file)
//   network_tests --trace-listing=PRINTER               a listing of PRINTER with the layer's trace on (a child)
//   network_tests --list [PRINTER...]                   prints both printer lists and the printers' job lines
//
// The Kerberos office (KerberosOffice.*) holds lp jobs of root, pqv-user1 and pqv-user2 whose pages only
// their owner (or an administrator) may count, by a ticket; each scenario lists it in a fresh process on a
// terminal of its own, as a user at a desktop would start the program.
#include "CommandOutput.h"
#include "CupsLayerTesting.h"
#include "DestinationDiscovery.h"
#include "LayerCalls.h"
#include "PageCountWorker.h"
#include "QueueWatches.h"
#include "RecordingList.h"
#include "SampleDocuments.h"
#include "SpoolerApi.h"
#include "mod_tolvernproj.h"

#include <cups/cups.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// What the fixture wrote into its env file: the servers' sockets and the office server's TCP address.
std::map<std::string, std::string> network;

const std::string kNetworkPrinter = "PQV_Net_Printer";
const std::string kSharedPrefix = "Shared_office_queue";
// A printer the viewer's server has a queue for (Forward_Desk, its device-uri the printer's DNS-SD URI):
// lpstat -e lists both, the layer the queue alone.
const std::string kForwardedPrinter = "PQV_Forwarded_Printer";
const std::string kForwardingQueue = "Forward_Desk";
// A printer the viewer's server has a queue for by the printer's address (ipp://ADDRESS:PORT/ipp/print).
const std::string kAddressPrinter = "PQV_Address_Printer";
const std::string kAddressQueue = "Address_Desk";
// The other server's shared queue, and cups-browsed's queue for it on the viewer's server, named as the
// other server names it.
const std::string kSharedQueue = "PQV_Shared";

std::string Narrow(const std::wstring& text) {
  std::string narrow;
  for (wchar_t c : text) narrow += static_cast<char>(c);  // every name of this network is ASCII
  return narrow;
}

std::vector<std::string> Sorted(std::vector<std::string> names) {
  std::sort(names.begin(), names.end());
  return names;
}

bool Contains(const std::vector<std::string>& names, const std::string& name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

std::optional<std::string> SharedQueueIn(const std::vector<std::string>& names) {
  for (const std::string& name : names) {
    if (name.rfind(kSharedPrefix, 0) == 0) return name;
  }
  return std::nullopt;
}

// The printers the window lists: Local (remote flag 0) or Remote (-1), through the listing module.
std::vector<std::string> LayerPrinters(bool remote) {
  TextList list;
  mod_tolvernproj::GetPrinters(list, remote ? kTruthTrue : kTruthFalse);
  std::vector<std::string> names;
  for (const std::wstring& item : list.items) names.push_back(Narrow(item));
  return names;
}

// pDescription of a printer as EnumPrintersA gives it.
std::optional<std::string> DescriptionOf(const std::string& name, bool remote) {
  const DWORD flags = remote ? PRINTER_ENUM_REMOTE : PRINTER_ENUM_LOCAL;
  char empty[] = "";
  DWORD needed = 0, returned = 0;
  EnumPrintersA(flags, empty, 1, nullptr, 0, &needed, &returned);
  std::vector<BYTE> buffer(needed + 1);
  if (!EnumPrintersA(flags, empty, 1, buffer.data(), needed, &needed, &returned)) return std::nullopt;
  for (DWORD i = 0; i < returned; ++i) {
    PRINTER_INFO_1A record;
    std::copy_n(buffer.data() + i * sizeof(record), sizeof(record), reinterpret_cast<BYTE*>(&record));
    if (record.pName != nullptr && name == record.pName && record.pDescription != nullptr) return record.pDescription;
  }
  return std::nullopt;
}

std::vector<std::string> LpstatNames() { return LinesOf(RunCommand({"lpstat", "-e"}).output); }

// lpstat -e with each printer once: without the printers found on the network that a queue forwards to
// (by their DNS-SD name or their address) and the shared queue cups-browsed made its queue for.
std::vector<std::string> LpstatEachOnce() {
  std::vector<std::string> names = LpstatNames();
  names.erase(std::remove_if(names.begin(), names.end(),
                             [](const std::string& name) {
                               return name == kForwardedPrinter || name == kAddressPrinter ||
                                      name.rfind(kSharedPrefix, 0) == 0;
                             }),
              names.end());
  return names;
}

// lpstat -v: each queue of the server with its device URI.
std::map<std::string, std::string> LpstatDevices() {
  std::map<std::string, std::string> devices;
  const std::string prefix = "device for ";
  for (const std::string& line : LinesOf(RunCommand({"lpstat", "-v"}).output)) {
    const std::size_t colon = line.find(": ");
    if (line.rfind(prefix, 0) == 0 && colon != std::string::npos) {
      devices[line.substr(prefix.size(), colon - prefix.size())] = line.substr(colon + 2);
    }
  }
  return devices;
}

// The queue cups-browsed made on the viewer's server for the shared queue (implicitclass://NAME/).
std::optional<std::string> BrowsedQueue() {
  for (const auto& [name, device] : LpstatDevices()) {
    if (name == kSharedQueue && device.rfind("implicitclass://", 0) == 0) return name;
  }
  return std::nullopt;
}

// lpstat -l -e: "NAME permanent|temporary|network URI DEVICE" for every destination.
std::map<std::string, std::string> LpstatKinds() {
  std::map<std::string, std::string> kinds;
  for (const std::string& line : LinesOf(RunCommand({"lpstat", "-l", "-e"}).output)) {
    std::istringstream fields(line);
    std::string name, kind;
    if (fields >> name >> kind) kinds[name] = kind;
  }
  return kinds;
}

// The not-completed jobs lpstat -o lists for one queue ("PRINTER-ID USER SIZE DATE").
std::set<DWORD> LpstatJobIds(const std::string& printer) {
  std::set<DWORD> ids;
  for (const std::string& line : LinesOf(RunCommand({"lpstat", "-o", printer}).output)) {
    const std::string queueAndId = line.substr(0, line.find(' '));
    const std::size_t dash = queueAndId.rfind('-');
    if (dash != std::string::npos) ids.insert(static_cast<DWORD>(std::stoul(queueAndId.substr(dash + 1))));
  }
  return ids;
}

// Whether the server has a queue of this name (a temporary one included). Asked by listing all queues:
// asking for the one queue by name counts as using it, and the server then keeps a temporary queue on.
bool ServerHasQueue(const std::string& name) {
  for (const std::string& line : LinesOf(RunCommand({"lpstat", "-p"}).output)) {
    if (line.rfind("printer " + name + " ", 0) == 0) return true;
  }
  return false;
}

std::set<DWORD> LayerJobIds(const std::vector<CopiedJob>& jobs) {
  std::set<DWORD> ids;
  for (const CopiedJob& job : jobs) ids.insert(job.jobId);
  return ids;
}

// The jobs through the layer once the queue's first answer is in (the first listing waits only briefly).
std::optional<std::vector<CopiedJob>> SettledJobs(const std::string& printer) {
  ListJobs(printer);
  cupslayer::WaitForQueueAnswer(printer, std::chrono::seconds(20));
  return ListJobs(printer);
}

// Waits until lpstat finds both network printers and the layer's discovery has browsed since; the names
// lpstat gives them. Waiting for the network is no timing claim: it settles within a few seconds.
std::map<std::string, std::string> WaitForNetworkPrinters() {
  const auto until = Clock::now() + std::chrono::seconds(40);
  std::map<std::string, std::string> kinds;
  while (Clock::now() < until) {
    kinds = LpstatKinds();
    std::vector<std::string> names;
    for (const auto& entry : kinds) names.push_back(entry.first);
    if (Contains(names, kNetworkPrinter) && Contains(names, kForwardedPrinter) && SharedQueueIn(names) &&
        BrowsedQueue()) {
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  cupslayer::DestinationDiscovery::Instance().WaitForBrowse(Clock::now() + std::chrono::seconds(20));
  return kinds;
}

// A document of this many pages in a fresh file the submitting user can read; removed with the object.
class PdfFile {
 public:
  explicit PdfFile(int pages) {
    char path[] = "/tmp/pqv-net-document.XXXXXX";
    const int descriptor = mkstemp(path);
    if (descriptor >= 0) {
      const std::string pdf = samples::PdfOf(pages);
      const bool written = write(descriptor, pdf.data(), pdf.size()) == static_cast<ssize_t>(pdf.size());
      close(descriptor);
      if (written) m_path = path;
    }
  }
  ~PdfFile() {
    if (!m_path.empty()) unlink(m_path.c_str());
  }
  const std::string& Path() const { return m_path; }

 private:
  std::string m_path;
};

// Submits a held job with lp, as the user running the test; its id, or 0.
DWORD SubmitHeldJob(const std::string& printer, const std::string& document) {
  const CommandResult result = RunCommand({"lp", "-d", printer, "-H", "hold", "-t", "pqv network test", document});
  const std::string marker = "request id is " + printer + "-";
  const std::size_t at = result.output.find(marker);
  if (at == std::string::npos) return 0;
  return static_cast<DWORD>(std::stoul(result.output.substr(at + marker.size())));
}

// The job's record through the layer once its pages are counted, waiting for the count.
std::optional<CopiedJob> CountedJob(const std::string& printer, DWORD id) {
  const auto until = Clock::now() + std::chrono::seconds(60);
  while (Clock::now() < until) {
    ListJobs(printer);
    cupslayer::WaitForQueueAnswer(printer, std::chrono::seconds(10));
    cupslayer::WaitForPageCounts(std::chrono::seconds(10));
    if (const auto jobs = ListJobs(printer)) {
      for (const CopiedJob& job : *jobs) {
        if (job.jobId == id && job.totalPages != 0) return job;
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  return std::nullopt;
}

TEST(RemotePrinters, NetworkPrintersAreRemoteAndBothListsTogetherAreLpstatE) {
  const std::map<std::string, std::string> kinds = WaitForNetworkPrinters();
  const std::vector<std::string> local = LayerPrinters(false);
  const std::vector<std::string> remote = LayerPrinters(true);

  std::vector<std::string> both = local;
  both.insert(both.end(), remote.begin(), remote.end());
  EXPECT_EQ(Sorted(both), Sorted(LpstatEachOnce())) << "each printer once, Local and Remote together";
  const std::optional<std::string> shared = BrowsedQueue();
  ASSERT_TRUE(shared && Contains(remote, *shared)) << "the other server's shared queue is a remote printer";
  EXPECT_TRUE(Contains(remote, kNetworkPrinter));
  EXPECT_FALSE(Contains(local, kNetworkPrinter));
  EXPECT_FALSE(Contains(local, *shared));
  // lpstat -l -e calls the server's own lasting queues permanent: those, and only those, are Local, but for
  // cups-browsed's, which carries the remote bit (it forwards to another server).
  for (const auto& [name, kind] : kinds) {
    if (name == kForwardedPrinter || name == kAddressPrinter || name.rfind(kSharedPrefix, 0) == 0) {
      continue;  // listed as their queues
    }
    if (name == *shared) continue;
    EXPECT_EQ(Contains(local, name), kind == "permanent") << name << " is " << kind;
    EXPECT_EQ(Contains(remote, name), kind != "permanent") << name << " is " << kind;
  }

  // What DNS-SD tells of them: make and model, and location. While the server has a temporary queue for
  // the printer (a job printed to it in the last minute), the queue's own values stand instead.
  const std::optional<std::string> printer = DescriptionOf(kNetworkPrinter, true);
  ASSERT_TRUE(printer);
  EXPECT_EQ(printer->rfind(kNetworkPrinter + ",", 0), 0u) << *printer;
  if (!ServerHasQueue(kNetworkPrinter)) {
    EXPECT_NE(printer->find("NetJet 1"), std::string::npos) << *printer;
  }
  EXPECT_EQ(printer->substr(printer->rfind(',') + 1), "Room 101") << *printer;
  // cups-browsed's queue for it gives its own values.
  ASSERT_TRUE(DescriptionOf(*shared, true));
}

// A printer found on the network that the server already has a queue for is listed once, under the queue's
// name: cups-browsed's queue for the shared queue (named as the other server names its queue), a queue
// whose device-uri is the printer's DNS-SD URI and one to the printer's address, which lpstat -e lists
// beside the printer.
TEST(RemotePrinters, APrinterWithAQueueOnTheServerIsListedOnceUnderTheQueuesName) {
  WaitForNetworkPrinters();
  const std::optional<std::string> browsed = BrowsedQueue();
  ASSERT_TRUE(browsed) << "cups-browsed made no queue for the shared queue";
  const std::vector<std::string> local = LayerPrinters(false);
  const std::vector<std::string> remote = LayerPrinters(true);
  std::vector<std::string> both = local;
  both.insert(both.end(), remote.begin(), remote.end());

  ASSERT_TRUE(SharedQueueIn(LpstatNames())) << "lpstat -e lists the shared queue by its DNS-SD name as well";
  EXPECT_FALSE(SharedQueueIn(both)) << "the shared queue once, as cups-browsed's queue";
  EXPECT_EQ(std::count(both.begin(), both.end(), *browsed), 1);
  EXPECT_TRUE(Contains(remote, *browsed)) << "cups-browsed's queue forwards to another server";

  ASSERT_TRUE(Contains(LpstatNames(), kAddressPrinter)) << "lpstat -e lists the printer beside its queue";
  EXPECT_TRUE(Contains(local, kAddressQueue));
  EXPECT_FALSE(Contains(both, kAddressPrinter)) << "listed as its queue, which names its address";

  ASSERT_TRUE(Contains(LpstatNames(), kForwardedPrinter)) << "lpstat -e lists the printer beside its queue";
  EXPECT_EQ(LpstatDevices()[kForwardingQueue], "ipps://PQV%20Forwarded%20Printer._ipps._tcp.local/");
  EXPECT_TRUE(Contains(local, kForwardingQueue)) << "a lasting queue of the server";
  EXPECT_FALSE(Contains(both, kForwardedPrinter)) << "listed as its queue";
  EXPECT_EQ(Sorted(both), Sorted(LpstatEachOnce()));
}

TEST(RemotePrinters, NetworkPrintersOpenAndTheirJobsAreTheLocalServersQueue) {
  const std::map<std::string, std::string> kinds = WaitForNetworkPrinters();
  std::vector<std::string> names;
  for (const auto& entry : kinds) names.push_back(entry.first);
  // A network printer without a queue has what lpstat -o has for it: nothing.
  const auto before = SettledJobs(kNetworkPrinter);
  ASSERT_TRUE(before) << "OpenPrinterA or EnumJobsA failed";
  EXPECT_EQ(LayerJobIds(*before), LpstatJobIds(kNetworkPrinter));

  // Printing to the network printer makes the server queue it there (a temporary queue).
  const PdfFile document(3);
  ASSERT_FALSE(document.Path().empty());
  chmod(document.Path().c_str(), 0644);
  const DWORD id = SubmitHeldJob(kNetworkPrinter, document.Path());
  ASSERT_NE(id, 0u) << "lp could not print to " << kNetworkPrinter;

  const std::optional<CopiedJob> job = CountedJob(kNetworkPrinter, id);
  ASSERT_TRUE(job) << "job " << id << " never listed with its pages";
  EXPECT_EQ(job->totalPages, 3u);
  const auto jobs = ListJobs(kNetworkPrinter);
  ASSERT_TRUE(jobs);
  EXPECT_EQ(LayerJobIds(*jobs), LpstatJobIds(kNetworkPrinter));

  // The job line the window shows, and the printer still where it was while its temporary queue exists.
  RecordingList lines;
  mod_tolvernproj::GetJobs(std::wstring(kNetworkPrinter.begin(), kNetworkPrinter.end()), lines);
  const bool shown = std::any_of(lines.jobLines.begin(), lines.jobLines.end(), [&](const JobLine& line) {
    return line.Fields[0] == std::to_wstring(id) && line.Fields[5] == L"3";
  });
  EXPECT_TRUE(shown) << "no line with 3 pages for job " << id;
  EXPECT_TRUE(ServerHasQueue(kNetworkPrinter)) << "the server has a queue for it now";
  const std::vector<std::string> remote = LayerPrinters(true);
  EXPECT_EQ(std::count(remote.begin(), remote.end(), kNetworkPrinter), 1);
  EXPECT_FALSE(Contains(LayerPrinters(false), kNetworkPrinter));
  std::vector<std::string> both = LayerPrinters(false);
  both.insert(both.end(), remote.begin(), remote.end());
  EXPECT_EQ(Sorted(both), Sorted(LpstatEachOnce()));

  // Once its last job is gone the server removes the temporary queue (about a minute later): the printer
  // is listed where it was, from the network, and opens with no jobs.
  RunCommand({"cancel", kNetworkPrinter + "-" + std::to_string(id)});
  const auto until = Clock::now() + std::chrono::seconds(150);
  while (ServerHasQueue(kNetworkPrinter) && Clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::seconds(1));
  }
  if (ServerHasQueue(kNetworkPrinter)) {
    // Another run's job may hold the queue (the as-user run follows root's): nothing more to see then.
    EXPECT_FALSE(LpstatJobIds(kNetworkPrinter).empty()) << "the server kept a temporary queue without jobs";
    return;
  }
  cupslayer::DestinationDiscovery::Instance().WaitForBrowse(Clock::now() + std::chrono::seconds(20));
  const std::vector<std::string> after = LayerPrinters(true);
  EXPECT_EQ(std::count(after.begin(), after.end(), kNetworkPrinter), 1);
  EXPECT_FALSE(Contains(LayerPrinters(false), kNetworkPrinter));
  const auto none = SettledJobs(kNetworkPrinter);
  ASSERT_TRUE(none) << "a network printer without a queue still opens";
  EXPECT_TRUE(none->empty());
  EXPECT_TRUE(LpstatJobIds(kNetworkPrinter).empty());
}

// lpstat -h SERVER -o QUEUE's jobs, as the user running the test: id to user ("" for lpstat's "unknown").
std::map<DWORD, std::string> LpstatJobsOn(const std::string& server, const std::string& printer) {
  std::map<DWORD, std::string> jobs;
  for (const std::string& line : LinesOf(RunCommand({"lpstat", "-h", server, "-o", printer}).output)) {
    std::istringstream fields(line);
    std::string queueAndId, user;
    fields >> queueAndId >> user;
    const std::size_t dash = queueAndId.rfind('-');
    if (dash != std::string::npos) {
      jobs[static_cast<DWORD>(std::stoul(queueAndId.substr(dash + 1)))] = user == "unknown" ? "" : user;
    }
  }
  return jobs;
}

std::set<DWORD> IdsOf(const std::map<DWORD, std::string>& jobs) {
  std::set<DWORD> ids;
  for (const auto& entry : jobs) ids.insert(entry.first);
  return ids;
}

// The shared queue's jobs as lpstat -h SERVER -o QUEUE gives them to this user, asked of its server.
std::map<DWORD, std::string> SharedJobsOnItsServer() {
  return LpstatJobsOn(network["PQV_NET_SHARE_TCP"], kSharedQueue);
}

// Choosing cups-browsed's queue for the other server's shared queue lists that queue's own jobs, asked of
// that server (with their pages where it has them, users as its policy gives them to this user), and the
// jobs of this machine's queue beside them, each job once.
TEST(SharedQueue, ItsOwnJobsAreListedFromItsServerBesideThisMachinesQueue) {
  WaitForNetworkPrinters();
  ASSERT_TRUE(Contains(LayerPrinters(true), kSharedQueue));
  const std::map<DWORD, std::string> there = SharedJobsOnItsServer();
  ASSERT_EQ(there.size(), 5u) << "the fixture's five jobs of the shared queue";
  ASSERT_TRUE(LpstatJobIds(kSharedQueue).empty()) << "this machine's queue holds none yet";

  // The other server's queue is watched from the open on: its first answer comes a little later.
  const auto listedAll = [&](std::size_t count) {
    const auto until = Clock::now() + std::chrono::seconds(30);
    std::optional<std::vector<CopiedJob>> jobs;
    while (Clock::now() < until) {
      jobs = ListJobs(kSharedQueue);
      if (jobs && jobs->size() >= count) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    return jobs;
  };
  const auto jobs = listedAll(there.size());
  ASSERT_TRUE(jobs);
  EXPECT_EQ(LayerJobIds(*jobs), IdsOf(there));
  EXPECT_EQ(jobs->size(), there.size()) << "each job once";

  // The window's lines: the jobs that carry their page total (5 and 6 pages); the lp jobs' documents are
  // refused over TCP without a password, so those get no line, and nothing is asked.
  cupslayer::WaitForPageCounts(std::chrono::seconds(30));
  RecordingList lines;
  mod_tolvernproj::GetJobs(std::wstring(kSharedQueue.begin(), kSharedQueue.end()), lines);
  std::map<DWORD, std::wstring> pages, users;
  for (const JobLine& line : lines.jobLines) {
    pages[static_cast<DWORD>(std::stoul(line.Fields[0]))] = line.Fields[5];
    users[static_cast<DWORD>(std::stoul(line.Fields[0]))] = line.Fields[2];
  }
  std::map<DWORD, std::wstring> expected = {{4, L"5"}, {5, L"6"}};
  EXPECT_EQ(pages, expected);
  for (const auto& [id, user] : users) {
    EXPECT_EQ(Narrow(user), there.at(id)) << "the user of job " << id;
  }

  // A job held on this machine's queue is listed beside them.
  const PdfFile document(2);
  ASSERT_FALSE(document.Path().empty());
  chmod(document.Path().c_str(), 0644);
  const DWORD id = SubmitHeldJob(kSharedQueue, document.Path());
  ASSERT_NE(id, 0u) << "lp could not print to " << kSharedQueue;
  const auto after = listedAll(there.size() + 1);
  RunCommand({"cancel", kSharedQueue + "-" + std::to_string(id)});
  ASSERT_TRUE(after);
  EXPECT_EQ(after->size(), there.size() + 1);
  const bool local = std::any_of(after->begin(), after->end(), [&](const CopiedJob& job) {
    return job.jobId == id && job.document == std::optional<std::string>("pqv network test");
  });
  EXPECT_TRUE(local) << "this machine's job " << id << " beside the other server's";
  for (const CopiedJob& job : *after) EXPECT_EQ(job.printerName, kSharedQueue);
}

// ipptool run against the network printer's own URI as the user running the test, with a test file of
// ipptool's written for the call and these variables (NAME=VALUE); its standard output.
std::string IpptoolOnNetworkPrinter(const std::string& test, const std::vector<std::string>& variables) {
  char path[] = "/tmp/pqv-net-ipptool.XXXXXX";
  const int descriptor = mkstemp(path);
  if (descriptor < 0) return {};
  const bool written = write(descriptor, test.data(), test.size()) == static_cast<ssize_t>(test.size());
  close(descriptor);
  chmod(path, 0644);
  std::vector<std::string> command = {"ipptool", "-c"};
  for (const std::string& variable : variables) command.insert(command.end(), {"-d", variable});
  command.insert(command.end(), {network["PQV_NET_PRINTER_URI"], path});
  const std::string output = written ? RunCommand(command).output : "";
  unlink(path);
  return output;
}

const char* const kIpptoolRequest = R"(
  GROUP operation-attributes-tag
  ATTR charset attributes-charset utf-8
  ATTR naturalLanguage attributes-natural-language en
  ATTR uri printer-uri $uri
  ATTR name requesting-user-name $user
)";

// The network printer's not-completed jobs as ipptool's Get-Jobs gives them: id to "user;title;pages".
std::map<DWORD, std::string> NetworkPrinterJobs() {
  const std::string test =
      std::string("{\n  OPERATION Get-Jobs") + kIpptoolRequest +
      "  ATTR keyword which-jobs not-completed\n"
      "  ATTR keyword requested-attributes job-id,job-originating-user-name,job-name,job-impressions\n"
      "  STATUS successful-ok\n  DISPLAY job-id\n  DISPLAY job-originating-user-name\n"
      "  DISPLAY job-name\n  DISPLAY job-impressions\n}\n";
  std::map<DWORD, std::string> jobs;
  for (const std::string& line : LinesOf(IpptoolOnNetworkPrinter(test, {}))) {
    std::vector<std::string> fields;
    std::istringstream row(line);
    for (std::string field; std::getline(row, field, ',');) fields.push_back(field);
    if (fields.size() == 4 && !fields[0].empty() && std::isdigit(static_cast<unsigned char>(fields[0][0]))) {
      jobs[static_cast<DWORD>(std::stoul(fields[0]))] = fields[1] + ";" + fields[2] + ";" + fields[3];
    }
  }
  return jobs;
}

// A job the network printer holds of its own, as one another computer sent it (Create-Job to the device
// with its page total; its document not sent yet, so the device keeps it pending); cancelled with the
// object. The device takes one job at a time.
class NetworkPrinterJob {
 public:
  NetworkPrinterJob() {
    const std::string test = std::string("{\n  OPERATION Create-Job") + kIpptoolRequest +
                             "  ATTR name job-name \"pqv device job\"\n  GROUP job-attributes-tag\n"
                             "  ATTR integer job-impressions 4\n  STATUS successful-ok\n  DISPLAY job-id\n}\n";
    const std::vector<std::string> lines = LinesOf(IpptoolOnNetworkPrinter(test, {}));
    if (lines.size() == 2 && !lines[1].empty() && std::isdigit(static_cast<unsigned char>(lines[1][0]))) {
      m_id = static_cast<DWORD>(std::stoul(lines[1]));
    }
  }
  ~NetworkPrinterJob() { Cancel(); }
  NetworkPrinterJob(const NetworkPrinterJob&) = delete;
  NetworkPrinterJob& operator=(const NetworkPrinterJob&) = delete;

  DWORD Id() const { return m_id; }
  void Cancel() {
    if (m_id == 0) return;
    const std::string test = std::string("{\n  OPERATION Cancel-Job") + kIpptoolRequest +
                             "  ATTR integer job-id $job\n  STATUS successful-ok\n}\n";
    IpptoolOnNetworkPrinter(test, {"job=" + std::to_string(m_id)});
    m_id = 0;
  }

 private:
  DWORD m_id = 0;
};

// The printer's jobs through the layer once they are these (its watch asks the device's change signals
// every second), or the last listing after 30 s.
std::optional<std::vector<CopiedJob>> ListedOnceTheyAre(const std::string& printer, const std::set<DWORD>& ids) {
  const auto until = Clock::now() + std::chrono::seconds(30);
  std::optional<std::vector<CopiedJob>> jobs = ListJobs(printer);
  while ((!jobs || LayerJobIds(*jobs) != ids) && Clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    jobs = ListJobs(printer);
  }
  return jobs;
}

// Choosing an IPP Everywhere printer found on the network lists the jobs the device itself holds (Get-Jobs
// to its own resource), as ipptool's Get-Jobs to the device shows them to this user, beside this machine's
// jobs for it (none here); a job cancelled at the device leaves the listing.
TEST(NetworkPrinter, ItsOwnJobsAreListedAsTheDeviceGivesThem) {
  WaitForNetworkPrinters();
  ASSERT_TRUE(Contains(LayerPrinters(true), kNetworkPrinter));
  ASSERT_TRUE(NetworkPrinterJobs().empty()) << "the network printer holds no job yet";
  ASSERT_TRUE(LpstatJobIds(kNetworkPrinter).empty()) << "this machine holds no job for it";
  NetworkPrinterJob job;
  ASSERT_NE(job.Id(), 0u) << "ipptool could not make a job on the network printer";
  const std::map<DWORD, std::string> there = NetworkPrinterJobs();
  ASSERT_EQ(IdsOf(there), std::set<DWORD>{job.Id()});

  const auto jobs = ListedOnceTheyAre(kNetworkPrinter, IdsOf(there));
  ASSERT_TRUE(jobs) << "OpenPrinterA or EnumJobsA failed";
  ASSERT_EQ(LayerJobIds(*jobs), IdsOf(there));
  const CopiedJob& listed = jobs->front();
  EXPECT_EQ(listed.userName.value_or("") + ";" + listed.document.value_or("") + ";" + std::to_string(listed.totalPages),
            there.at(job.Id()));
  EXPECT_EQ(listed.printerName, kNetworkPrinter) << "named as the printer was opened";
  // The device's time-at-creation counts from its start: the job was submitted today, not in 1970.
  const std::time_t now = std::time(nullptr);
  EXPECT_EQ(listed.submitted.wYear, std::gmtime(&now)->tm_year + 1900);

  // The window's line, with the page total the device has.
  RecordingList lines;
  mod_tolvernproj::GetJobs(std::wstring(kNetworkPrinter.begin(), kNetworkPrinter.end()), lines);
  ASSERT_EQ(lines.jobLines.size(), 1u);
  EXPECT_EQ(lines.jobLines[0].Fields[0], std::to_wstring(job.Id()));
  EXPECT_EQ(lines.jobLines[0].Fields[5], L"4");

  job.Cancel();
  ASSERT_TRUE(NetworkPrinterJobs().empty());
  const auto after = ListedOnceTheyAre(kNetworkPrinter, {});
  ASSERT_TRUE(after);
  EXPECT_TRUE(after->empty()) << "the job cancelled at the device is still listed";
}

// A network printer of the test's own, advertised while the object lives.
class PassingPrinter {
 public:
  explicit PassingPrinter(const std::string& serviceName) {
    char folder[] = "/tmp/pqv-net-passing.XXXXXX";
    if (mkdtemp(folder) == nullptr) return;
    m_folder = folder;
    const std::string port = std::to_string(9000 + getpid() % 1000);
    m_pid = fork();
    if (m_pid == 0) {
      const int devNull = open("/dev/null", O_RDWR);
      dup2(devNull, STDIN_FILENO);
      dup2(devNull, STDOUT_FILENO);
      dup2(devNull, STDERR_FILENO);
      // Debian keeps it in /usr/sbin, which an unprivileged user's PATH leaves out.
      for (const char* program : {"/usr/sbin/ippeveprinter", "ippeveprinter"}) {
        execlp(program, "ippeveprinter", "-p", port.c_str(), "-d", m_folder.c_str(), "-f", "application/pdf", "-c",
               "/bin/true", serviceName.c_str(), static_cast<char*>(nullptr));
      }
      _exit(127);
    }
  }
  ~PassingPrinter() { Stop(); }
  PassingPrinter(const PassingPrinter&) = delete;
  PassingPrinter& operator=(const PassingPrinter&) = delete;

  bool Started() const { return m_pid > 0; }
  // Leaves the network: avahi withdraws the printer's services when it goes.
  void Stop() {
    if (m_pid > 0) {
      kill(m_pid, SIGTERM);
      waitpid(m_pid, nullptr, 0);
      m_pid = -1;
    }
    if (!m_folder.empty()) {
      RunCommand({"rm", "-rf", m_folder});
      m_folder.clear();
    }
  }

 private:
  pid_t m_pid = -1;
  std::string m_folder;
};

// Waits until lpstat -e lists the printer (or no longer does), then until the layer has browsed since.
bool WaitForLpstat(const std::string& name, bool listed) {
  const auto until = Clock::now() + std::chrono::seconds(30);
  while (Contains(LpstatNames(), name) != listed) {
    if (Clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  return cupslayer::DestinationDiscovery::Instance().WaitForBrowse(Clock::now() + std::chrono::seconds(20));
}

TEST(RemotePrinters, APrinterThatJoinsOrLeavesTheNetworkShowsAtTheNextListing) {
  WaitForNetworkPrinters();
  const std::string name = "PQV_Passing_" + std::to_string(getpid());
  PassingPrinter printer("PQV Passing " + std::to_string(getpid()));
  ASSERT_TRUE(printer.Started());
  ASSERT_TRUE(WaitForLpstat(name, true)) << "lpstat -e never listed " << name;
  EXPECT_TRUE(Contains(LayerPrinters(true), name));
  EXPECT_FALSE(Contains(LayerPrinters(false), name));

  printer.Stop();
  ASSERT_TRUE(WaitForLpstat(name, false)) << "lpstat -e still lists " << name;
  EXPECT_FALSE(Contains(LayerPrinters(true), name));
  std::vector<std::string> both = LayerPrinters(false);
  const std::vector<std::string> remote = LayerPrinters(true);
  both.insert(both.end(), remote.begin(), remote.end());
  EXPECT_EQ(Sorted(both), Sorted(LpstatEachOnce()));
}

// The office server requires encryption on its network address: lpstat upgrades to TLS, and so must every
// request of the layer. Its documents need an authentication the viewer cannot give over TCP without a
// password: the counts are refused, quietly, and the server is never taken for lost.
TEST(OfficeServer, EncryptedServerListsAsLpstatAndRefusesDocumentsWithoutBackOff) {
  const std::string address = network["PQV_NET_OFFICE_TCP"];
  ASSERT_FALSE(address.empty());
  setenv("CUPS_SERVER", address.c_str(), 1);  // for lpstat and lp
  cupsSetServer(address.c_str());             // for the layer on this thread

  // An enumeration waits 100 ms for a fresh answer; the first over TLS may take longer on a loaded machine
  // and is then listed by the next enumeration, as a user's Refresh would list it.
  std::vector<std::string> local = LayerPrinters(false);
  for (int tries = 0; local.empty() && tries < 100; ++tries) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    local = LayerPrinters(false);
  }
  const std::vector<std::string> remote = LayerPrinters(true);
  EXPECT_EQ(Sorted(local), (std::vector<std::string>{"Office_Color", "Office_Laser"}));
  std::vector<std::string> both = local;
  both.insert(both.end(), remote.begin(), remote.end());
  EXPECT_EQ(Sorted(both), Sorted(LpstatEachOnce())) << "a remote server: its queues only, as lpstat -e lists";

  const PdfFile document(2);
  ASSERT_FALSE(document.Path().empty());
  chmod(document.Path().c_str(), 0644);
  const DWORD id = SubmitHeldJob("Office_Laser", document.Path());
  ASSERT_NE(id, 0u) << "lp could not print to the office server";
  const auto jobs = SettledJobs("Office_Laser");
  ASSERT_TRUE(jobs);
  EXPECT_EQ(LayerJobIds(*jobs), LpstatJobIds("Office_Laser"));
  EXPECT_EQ(LayerJobIds(*jobs).count(id), 1u);

  // A listing with the trace on, in a child (the layer reads the switch once a process), no terminal.
  const std::string self = std::string("/proc/") + std::to_string(getpid()) + "/exe";
  const CommandResult traced =
      RunCommand({"sh", "-c", "PRINTQUEUE_DEBUG=1 exec \"$0\" --trace-listing=Office_Laser 2>&1 </dev/null", self});
  const std::string& trace = traced.output;
  EXPECT_EQ(traced.exitCode, 0) << trace;
  EXPECT_NE(trace.find("CUPS-Get-Document printer=Office_Laser job=" + std::to_string(id)), std::string::npos) << trace;
  EXPECT_NE(trace.find("job " + std::to_string(id) + " on Office_Laser: count given up"), std::string::npos) << trace;
  EXPECT_NE(trace.find("refused"), std::string::npos) << trace;
  EXPECT_EQ(trace.find("lost"), std::string::npos) << "a refusal is no lost server:\n" << trace;
  EXPECT_EQ(trace.find("backing off"), std::string::npos) << trace;
  // libcups' own prompt, had it been asked for a password (it would wait on the terminal instead).
  EXPECT_EQ(trace.find("Password for"), std::string::npos) << "no password is ever asked for:\n" << trace;

  // Over TCP nobody may cancel without a password; on the server's own socket the owner (or root) may.
  RunCommand({"env", "CUPS_SERVER=" + network["PQV_NET_OFFICE"], "cancel", "Office_Laser-" + std::to_string(id)});
}

// A run of this program on a pseudo-terminal of its own: standard input, output and error are the
// terminal, and nothing is ever typed there, so a prompt would wait until the run is ended at its limit.
struct TerminalRun {
  bool endedByItself = false;
  int exitCode = -1;
  std::string output;  // what it wrote to the terminal, without carriage returns
};

TerminalRun RunOnTerminal(const std::vector<std::string>& arguments, std::chrono::seconds limit) {
  TerminalRun run;
  std::vector<char*> argv;
  std::string self = "/proc/" + std::to_string(getpid()) + "/exe";
  argv.push_back(self.data());
  std::vector<std::string> copies = arguments;
  for (std::string& argument : copies) argv.push_back(argument.data());
  argv.push_back(nullptr);
  int terminal = -1;
  const pid_t pid = forkpty(&terminal, nullptr, nullptr, nullptr);
  if (pid < 0) return run;
  if (pid == 0) {
    setenv("PRINTQUEUE_DEBUG", "1", 1);
    execv(argv[0], argv.data());
    _exit(127);
  }
  const auto until = Clock::now() + limit;
  char buffer[4096];
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
    if (left <= 0) break;
    pollfd ready{terminal, POLLIN, 0};
    if (poll(&ready, 1, static_cast<int>(left)) <= 0) continue;
    const ssize_t got = read(terminal, buffer, sizeof(buffer));
    if (got <= 0) {  // the child and every process of its own closed the terminal
      run.endedByItself = true;
      break;
    }
    for (ssize_t i = 0; i < got; ++i) {
      if (buffer[i] != '\r') run.output += buffer[i];
    }
  }
  if (!run.endedByItself) kill(pid, SIGKILL);
  int status = 0;
  waitpid(pid, &status, 0);
  close(terminal);
  if (WIFEXITED(status)) run.exitCode = WEXITSTATUS(status);
  return run;
}

// The Kerberos office's jobs as the fixture made them: id, owner and pages.
struct OfficeJob {
  DWORD id;
  std::string owner;
  DWORD pages;
};

std::vector<OfficeJob> KerberosJobs() {
  std::vector<OfficeJob> jobs;
  std::istringstream list(network["PQV_NET_KERBEROS_JOBS"]);
  for (std::string item; std::getline(list, item, ',');) {
    const std::size_t first = item.find(':'), last = item.rfind(':');
    if (first == std::string::npos || first == last) continue;
    jobs.push_back({static_cast<DWORD>(std::stoul(item.substr(0, first))), item.substr(first + 1, last - first - 1),
                    static_cast<DWORD>(std::stoul(item.substr(last + 1)))});
  }
  return jobs;
}

std::string CurrentUser() {
  const passwd* entry = getpwuid(getuid());
  return entry != nullptr ? entry->pw_name : "";
}

// kinit from the user's keytab (the fixture's), with a lifetime when given; true when it took a ticket.
bool TakeTicket(const std::string& lifetime = "") {
  const std::string user = CurrentUser();
  std::vector<std::string> command = {"kinit"};
  if (!lifetime.empty()) command.insert(command.end(), {"-l", lifetime});
  command.insert(command.end(), {"-k", "-t", network["PQV_NET_KEYTABS"] + "/" + user + ".keytab", user});
  return RunCommand(command).exitCode == 0 && RunCommand({"klist", "-s"}).exitCode == 0;
}

void DropTicket() { RunCommand({"kdestroy"}); }

// The job lines a listing printed (--list): job id to its fields (id;printer;user;machine;title;pages;...).
std::map<DWORD, std::vector<std::string>> ListedLines(const std::string& output) {
  std::map<DWORD, std::vector<std::string>> lines;
  bool inJobs = false;
  for (const std::string& line : LinesOf(output)) {
    if (line.rfind("jobs of ", 0) == 0) {
      inJobs = true;
      continue;
    }
    if (!inJobs || line.rfind("  ", 0) != 0) continue;
    std::vector<std::string> fields;
    std::istringstream parts(line.substr(2));
    for (std::string field; std::getline(parts, field, ';');) fields.push_back(field);
    if (fields.size() > 5) lines[static_cast<DWORD>(std::stoul(fields[0]))] = fields;
  }
  return lines;
}

// Job id to the pages its line shows.
std::map<DWORD, DWORD> ListedPages(const std::string& output) {
  std::map<DWORD, DWORD> pages;
  for (const auto& [id, fields] : ListedLines(output)) pages[id] = static_cast<DWORD>(std::stoul(fields[5]));
  return pages;
}

// The trace line of the request for a job's document.
std::string DocumentLine(const std::string& trace, DWORD id) {
  const std::string request = "CUPS-Get-Document printer=Kerberos_Laser job=" + std::to_string(id) + " ";
  for (const std::string& line : LinesOf(trace)) {
    if (line.find(request) != std::string::npos) return line;
  }
  return {};
}

const std::string kKerberosQueue = "Kerberos_Laser";

// Lists the Kerberos office's queue in a fresh process on its own terminal, with the trace on.
TerminalRun ListKerberosOffice(const std::string& server) {
  setenv("CUPS_SERVER", server.c_str(), 1);
  return RunOnTerminal({"--list", kKerberosQueue}, std::chrono::seconds(150));
}

// With a ticket, the user's own lp jobs are counted through it (no password, no prompt) and listed with
// their pages; another user's only where the stock policy lets this user read them (an administrator).
// Without one, the jobs are listed by the server but get no line, and nothing is asked.
TEST(KerberosOffice, OwnJobsAreCountedThroughTheTicketAndWithoutOneNothingIsAsked) {
  const std::string server = network["PQV_NET_KERBEROS_TCP"];
  const std::vector<OfficeJob> jobs = KerberosJobs();
  ASSERT_FALSE(server.empty());
  ASSERT_EQ(jobs.size(), 3u) << network["PQV_NET_KERBEROS_JOBS"];
  const std::string user = CurrentUser();
  std::set<DWORD> all;
  for (const OfficeJob& job : jobs) all.insert(job.id);
  EXPECT_EQ(IdsOf(LpstatJobsOn(server, kKerberosQueue)), all) << "lpstat lists every job, with a ticket or not";

  struct Scenario {
    const char* name;
    bool ticket;
  };
  for (const Scenario& scenario : {Scenario{"with a ticket", true}, Scenario{"without a ticket", false}}) {
    SCOPED_TRACE(scenario.name);
    DropTicket();
    if (scenario.ticket) {
      ASSERT_TRUE(TakeTicket()) << "kinit -k as " << user;
    }
    const std::map<DWORD, std::string> lpstat = LpstatJobsOn(server, kKerberosQueue);
    EXPECT_EQ(IdsOf(lpstat), all);
    const TerminalRun run = ListKerberosOffice(server);
    ASSERT_TRUE(run.endedByItself) << "the listing waited (for input?):\n" << run.output;
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_EQ(run.output.find("Password for"), std::string::npos) << "nothing is asked:\n" << run.output;

    std::map<DWORD, DWORD> expected;
    for (const OfficeJob& job : jobs) {
      if (scenario.ticket && (user == "root" || job.owner == user)) expected[job.id] = job.pages;
    }
    EXPECT_EQ(ListedPages(run.output), expected) << run.output;
    // Users as the server's policy gives them to this user: as lpstat shows them.
    for (const auto& [id, fields] : ListedLines(run.output)) {
      EXPECT_EQ(fields[2], lpstat.count(id) != 0 ? lpstat.at(id) : "?") << "the user of job " << id;
    }
    // A document request on a connection the ticket already authenticated (kept for the request that
    // follows at once) is answered without being asked again: the trace says so where it was asked.
    for (const OfficeJob& job : jobs) {
      const std::string line = DocumentLine(run.output, job.id);
      if (!scenario.ticket) {
        EXPECT_NE(line.find("the server wants Kerberos (Negotiate) and there is no ticket"), std::string::npos)
            << "job " << job.id << ": " << line;
      } else if (expected.count(job.id) != 0) {
        EXPECT_NE(line.find("successful-ok"), std::string::npos) << "job " << job.id << ": " << line;
      } else {
        // Authenticated as this user, who may not read another's document.
        EXPECT_NE(line.find("HTTP 403"), std::string::npos) << "job " << job.id << ": " << line;
      }
    }
    if (scenario.ticket) {
      EXPECT_NE(run.output.find("after authenticating by Kerberos (Negotiate)"), std::string::npos)
          << "the ticket was never used:\n"
          << run.output;
    }
  }
  DropTicket();
}

// Why a ticket did not serve, in the trace: an expired one, and a server name the realm has no principal
// for (the same server by another name). Neither asks anything or counts anything.
TEST(KerberosOffice, TraceSaysWhyTheTicketDidNotServe) {
  const std::vector<OfficeJob> jobs = KerberosJobs();
  ASSERT_FALSE(jobs.empty());
  const std::string user = CurrentUser();
  DWORD own = 0;
  for (const OfficeJob& job : jobs) {
    if (job.owner == user) own = job.id;
  }
  ASSERT_NE(own, 0u) << "no job of " << user << " on the Kerberos office";
  const std::string alias = network["PQV_NET_KERBEROS_ALIAS_TCP"];
  const std::string alias_host = alias.substr(0, alias.find(':'));

  struct Scenario {
    const char* name;
    std::string lifetime;  // of the ticket taken; it is let expire
    std::string server;
    std::string said;
  };
  const Scenario scenarios[] = {
      {"an expired ticket", "2s", network["PQV_NET_KERBEROS_TCP"],
       "the server wants Kerberos (Negotiate) and the ticket has expired"},
      {"no principal for the server's name", "", alias,
       "the server wants Kerberos (Negotiate) and the realm has no principal for the server (host/" + alias_host + ")"},
  };
  for (const Scenario& scenario : scenarios) {
    SCOPED_TRACE(scenario.name);
    DropTicket();
    ASSERT_TRUE(TakeTicket(scenario.lifetime)) << "kinit -k as " << user;
    if (!scenario.lifetime.empty()) {
      while (RunCommand({"klist", "-s"}).exitCode == 0) std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
    const TerminalRun run = ListKerberosOffice(scenario.server);
    ASSERT_TRUE(run.endedByItself) << run.output;
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_EQ(run.output.find("Password for"), std::string::npos) << run.output;
    EXPECT_TRUE(ListedPages(run.output).empty()) << run.output;
    const std::string line = DocumentLine(run.output, own);
    EXPECT_NE(line.find(scenario.said), std::string::npos) << line << "\n" << run.output;
    EXPECT_EQ(line.find("password"), std::string::npos) << line;
  }
  DropTicket();
}

// The child of the office test: lists one queue until its counts are settled, the trace on.
int TraceListing(const std::string& printer) {
  ListJobs(printer);
  if (!cupslayer::WaitForQueueAnswer(printer, std::chrono::seconds(20))) return 1;
  ListJobs(printer);
  if (!cupslayer::WaitForPageCounts(std::chrono::seconds(60))) return 1;
  return ListJobs(printer) ? 0 : 1;
}

// Prints what the window would show: both printer lists once the network is browsed, and the job lines of
// the printers named, for a person comparing with lpstat by hand.
int ListForPerson(const std::vector<std::string>& printers) {
  cupslayer::DestinationDiscovery::Instance().WaitForBrowse(Clock::now() + std::chrono::seconds(20));
  for (const bool remote : {false, true}) {
    std::printf("%s:", remote ? "Remote Printers" : "Local Printers");
    for (const std::string& name : LayerPrinters(remote)) std::printf(" %s", name.c_str());
    std::printf("\n");
  }
  for (const std::string& printer : printers) {
    SettledJobs(printer);
    cupslayer::WaitForPageCounts(std::chrono::seconds(30));
    RecordingList lines;
    mod_tolvernproj::GetJobs(std::wstring(printer.begin(), printer.end()), lines);
    std::printf("jobs of %s:%s\n", printer.c_str(), lines.items.empty() ? " none" : "");
    for (const std::wstring& line : lines.items) std::printf("  %s\n", Narrow(line).c_str());
  }
  return 0;
}

void ReadNetwork(const std::string& folder) {
  std::ifstream env(folder + "/env");
  for (std::string line; std::getline(env, line);) {
    const std::size_t equals = line.find('=');
    const std::size_t name = line.find(' ');
    if (equals == std::string::npos || name == std::string::npos || name > equals) continue;
    network[line.substr(name + 1, equals - name - 1)] = line.substr(equals + 1);
  }
}

}  // namespace

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    if (argument.rfind("--trace-listing=", 0) == 0) return TraceListing(argument.substr(16));
    if (argument == "--list") return ListForPerson(std::vector<std::string>(argv + i + 1, argv + argc));
    if (argument.rfind("--network=", 0) == 0) ReadNetwork(argument.substr(10));
  }
  if (network.empty()) {
    std::fprintf(stderr, "network_tests: no network (give --network=FOLDER of scripts/network-fixture.sh)\n");
    return 2;
  }
  return RUN_ALL_TESTS();
}
