// One office print server and many viewers (listing_viewer processes) of its queues: no viewer keeps a user
// from printing, a change to one job costs the server one job's request per viewer and never a whole queue,
// and viewers whose subscriptions the server refuses poll cheaply. The first two hold for viewers run as the
// test's user (root, the server's administrator) and as an unprivileged user (pqv-user1), whom the stock
// policy shows less and costs the server more. Against the office server fixture (office-server.sh: stock
// policy, MaxClients 20, MaxSubscriptions 5, a log of every request with the size of its answer).
#include "CommandOutput.h"
#include "HeldJobs.h"
#include "ViewerCrowd.h"

#include <cups/cups.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

// Every viewer must show a new job, however many share the server. Generous: the 3 s a new job may take to
// show is a target of the many-viewers benchmark, not of this test, whose viewers share a loaded machine with
// the other tests; sanitized builds run several times slower.
#ifdef PQV_SANITIZED_BUILD
constexpr auto kShownBound = 20s;
#else
constexpr auto kShownBound = 10s;
#endif
// The first listing of every viewer: generous, these are no targets (a whole answer of 2,000 jobs costs the
// server about a second, and the viewers' first ones come one after another).
constexpr auto kFirstListingBound = 90s;
constexpr auto kSmallQueueListingBound = 30s;

std::string Marker(const std::string& what) { return "pqv-office-" + what + "-" + std::to_string(getpid()); }

std::string ScratchFile(const std::string& name) {
  std::filesystem::create_directories(PQV_CUPS_SCRATCH);
  return std::string(PQV_CUPS_SCRATCH) + "/" + name + "-" + std::to_string(getpid());
}

// One request the server answered, as its debug log tells it.
struct Answered {
  std::string operation;  // "Get-Jobs", "Get-Job-Attributes", ...
  std::string status;     // "successful-ok", "client-error-too-many-subscriptions", ...
  long bytes = -1;        // the size of the answer
};

// The server's log from the moment the reader was made: every request answered since, with its answer's size.
class ServerLog {
 public:
  ServerLog() : m_path(PQV_OFFICE_LOG), m_offset(std::filesystem::file_size(m_path)) {}

  std::vector<Answered> Since() const {
    std::this_thread::sleep_for(300ms);  // the server writes its log as it goes; give the last lines a moment
    std::ifstream log(m_path);
    log.seekg(static_cast<std::streamoff>(m_offset));
    std::vector<Answered> answered;
    std::map<std::string, std::size_t> open;  // client -> its answer waiting for the size
    std::string line;
    while (std::getline(log, line)) {
      const std::size_t client = line.find("[Client ");
      if (client == std::string::npos) continue;
      const std::string who = line.substr(client, line.find(']', client) - client);
      const std::size_t returning = line.find("Returning IPP ", client);
      if (returning != std::string::npos) {
        std::istringstream words(line.substr(returning + 14));
        Answered one;
        std::string word;
        words >> one.status >> word >> one.operation;
        open[who] = answered.size();
        answered.push_back(one);
        continue;
      }
      const std::size_t length = line.find("Content-Length: ", client);
      const auto waiting = open.find(who);
      if (length != std::string::npos && waiting != open.end()) {
        answered[waiting->second].bytes = std::atol(line.c_str() + length + 16);
        open.erase(waiting);
      }
    }
    return answered;
  }

 private:
  std::string m_path;
  std::uintmax_t m_offset;
};

long CountOf(const std::vector<Answered>& answered, const std::string& operation, long atLeast, long below) {
  long count = 0;
  for (const Answered& one : answered) {
    if (one.operation == operation && one.bytes >= atLeast && one.bytes < below) ++count;
  }
  return count;
}

// The bytes of every Get-Jobs answer: a whole queue comes in parts.
long JobsBytes(const std::vector<Answered>& answered) {
  long bytes = 0;
  for (const Answered& one : answered) {
    if (one.operation == "Get-Jobs") bytes += one.bytes;
  }
  return bytes;
}

// An IPP request on a job as the user running the tests (root, or the server's SystemGroup), which the stock
// policy asks to authenticate: libcups does so on the local socket by peer credentials.
bool JobRequest(ipp_op_t operation, const std::string& printer, int id, const std::string& newTitle = "") {
  char uri[1024];
  httpAssembleURIf(HTTP_URI_CODING_ALL, uri, sizeof(uri), "ipp", nullptr, "localhost", 0, "/jobs/%d", id);
  ipp_t* request = ippNewRequest(operation);
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "job-uri", nullptr, uri);
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, cupsUser());
  if (!newTitle.empty()) ippAddString(request, IPP_TAG_JOB, IPP_TAG_NAME, "job-name", nullptr, newTitle.c_str());
  ippDelete(cupsDoRequest(CUPS_HTTP_DEFAULT, request, "/jobs/"));
  (void)printer;
  return cupsLastError() <= IPP_STATUS_OK_CONFLICTING;
}

// A job with its page total (so no viewer counts it), held or not, of owner ("" for the test's user); its id,
// or 0.
int AddJob(const std::string& printer, const std::string& title, bool held, const std::string& owner = "") {
  testsupport::HeldJob job;
  job.printerUri = testsupport::LocalPrinterUri(printer);
  job.user = owner;
  job.title = title;
  job.held = held;
  return testsupport::SubmitJob(CUPS_HTTP_DEFAULT, job);
}

// Seconds from since to each viewer's time, for the failure messages; "never" where it did not happen.
std::string Delays(const std::vector<long long>& times, long long since) {
  std::ostringstream text;
  for (long long at : times) {
    if (at < 0) {
      text << " never";
    } else {
      text << " " << static_cast<double>(at - since) / 1000.0;
    }
  }
  return text.str();
}

int LateOrNever(const std::vector<long long>& times, long long since, std::chrono::milliseconds bound) {
  int late = 0;
  for (long long at : times) late += at < 0 || at - since > bound.count() ? 1 : 0;
  return late;
}

// The socket as another user reaches it: the path given may run through a build tree only root can search.
std::string SocketPath() { return std::filesystem::weakly_canonical(std::getenv("CUPS_SERVER")).string(); }

// A user who is not among the server's administrators, when the tests run as root and the fixtures made one.
std::string OrdinaryUser() { return geteuid() == 0 && getpwnam("pqv-user1") != nullptr ? "pqv-user1" : ""; }

// The command prefix that runs a program as user, with only what a session of its own would give it.
std::vector<std::string> AsUser(const std::string& user) {
  std::vector<std::string> prefix = {"/usr/bin/setpriv",   "--reuid=" + user,
                                     "--regid=" + user,    "--init-groups",
                                     "/usr/bin/env",       "-i",
                                     "PATH=/usr/bin:/bin", "HOME=/nonexistent",
                                     "LC_ALL=C",           "CUPS_SERVER=" + SocketPath()};
  for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS", "PRINTQUEUE_DEBUG"}) {
    if (const char* value = std::getenv(name)) prefix.push_back(std::string(name) + "=" + value);
  }
  return prefix;
}

// The viewers of one queue, run as the test's user or (by name) as an unprivileged one; what they write to
// standard error is kept in a scratch file when the test fails.
class ManyViewers : public ::testing::Test {
 protected:
  std::unique_ptr<ViewerCrowd> StartViewers(const std::string& printer, const std::string& marker, int count,
                                            const std::string& user = "") {
    std::vector<std::string> command;
    std::string program = PQV_LISTING_VIEWER;
    if (!user.empty()) {
      command = AsUser(user);
      program = UserCopy();
    }
    command.insert(command.end(), {program, printer, marker, "300"});
    return std::make_unique<ViewerCrowd>(command, count, m_errors);
  }
  void TearDown() override {
    if (!HasFailure()) std::filesystem::remove(m_errors);
    if (!m_copy.empty()) std::filesystem::remove_all(m_copy);
  }

 private:
  // The viewer where another user reaches it (the build tree may lie under a folder only root can search),
  // with the page counter beside it, where the layer looks first.
  std::string UserCopy() {
    if (m_copy.empty()) {
      char folder[] = "/tmp/pqv-viewers.XXXXXX";
      if (mkdtemp(folder) == nullptr) return PQV_LISTING_VIEWER;
      m_copy = folder;
      const auto shared = std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                          std::filesystem::perms::group_exec | std::filesystem::perms::others_read |
                          std::filesystem::perms::others_exec;
      std::filesystem::permissions(m_copy, shared);
      for (const std::string program : {PQV_LISTING_VIEWER, PQV_PAGECOUNT_HELPER}) {
        const std::string copy = m_copy + "/" + std::filesystem::path(program).filename().string();
        std::filesystem::copy_file(program, copy);
        std::filesystem::permissions(copy, shared);
      }
    }
    return m_copy + "/" + std::filesystem::path(PQV_LISTING_VIEWER).filename().string();
  }

  std::string m_errors = ScratchFile("viewers.err");
  std::string m_copy;
};

// The real user each running viewer runs as, from /proc; -1 for one that ended.
std::vector<long> ViewerUids(const ViewerCrowd& crowd) {
  std::vector<long> uids;
  for (pid_t pid : crowd.Pids()) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    long uid = -1;
    for (std::string line; std::getline(status, line);) {
      if (line.rfind("Uid:", 0) == 0) uid = std::atol(line.c_str() + 4);
    }
    uids.push_back(uid);
  }
  return uids;
}

// The same checks for viewers of the test's user and of an unprivileged one.
class ManyViewersAs : public ManyViewers, public ::testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    if (GetParam() && OrdinaryUser().empty()) GTEST_SKIP() << "only root runs viewers as pqv-user1";
  }
  // The viewers' user: "" for the test's own.
  std::string ViewerUser() const { return GetParam() ? OrdinaryUser() : ""; }
  // Every viewer runs as that user (a viewer run as root instead would see, and cost, what root does).
  void ExpectViewersRunAsTheirUser(const ViewerCrowd& viewers) const {
    const passwd* entry = GetParam() ? getpwnam(ViewerUser().c_str()) : nullptr;
    const long uid = entry != nullptr ? static_cast<long>(entry->pw_uid) : static_cast<long>(geteuid());
    EXPECT_EQ(ViewerUids(viewers), std::vector<long>(static_cast<std::size_t>(viewers.Size()), uid));
  }
};

}  // namespace

// More viewers than the server has client slots: a user's lp still gets its answer, and every viewer lists
// the new job within the bound.
TEST_P(ManyViewersAs, UserPrintsWhileViewersOutnumberClientSlots) {
  const std::string printer = "office-100";
  const std::string marker = Marker("lp");
  auto viewers = StartViewers(printer, marker, 30, ViewerUser());
  ASSERT_EQ(viewers->Started(), 30);
  const long long started = ViewerCrowd::NowMs();
  EXPECT_TRUE(viewers->WaitForLines(100, kSmallQueueListingBound))
      << "viewers listing all 100 jobs, seconds after their start:" << Delays(viewers->FirstHadLines(100), started);
  ExpectViewersRunAsTheirUser(*viewers);

  // PostScript with its page count in its comments: the viewers count it at once (a raw queue takes text as it
  // is, which no viewer can count).
  const std::string document = ScratchFile("letter.ps");
  std::ofstream(document) << "%!PS-Adobe-3.0\n%%Pages: 1\n%%EndComments\n%%Page: 1 1\nshowpage\n%%EOF\n";
  std::filesystem::permissions(document, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
                                             std::filesystem::perms::group_read | std::filesystem::perms::others_read);
  std::vector<std::string> lp = {"timeout", "10", "env", "CUPS_SERVER=" + SocketPath()};
  const std::string user = OrdinaryUser();  // viewers of pqv-user1 see the title: the job is their user's own
  if (!user.empty()) lp.insert(lp.end(), {"setpriv", "--reuid=" + user, "--regid=" + user, "--init-groups"});
  lp.insert(lp.end(), {"lp", "-d", printer, "-H", "hold", "-t", marker + "-letter", document});
  const CommandResult printed = RunCommand(lp);
  const long long answered = ViewerCrowd::NowMs();
  ASSERT_EQ(printed.exitCode, 0) << "lp by " << (user.empty() ? "the test's user" : user)
                                 << " got no answer within 10 s (124) or was refused: " << printed.output;
  const bool shown = viewers->WaitForShown(marker + "-letter", kShownBound + 2s);
  const std::vector<long long> shownAt = viewers->ShownAt(marker + "-letter");
  viewers->Stop();
  const std::size_t dash = printed.output.rfind('-', printed.output.find(" ("));
  if (dash != std::string::npos) JobRequest(IPP_OP_CANCEL_JOB, printer, std::atoi(printed.output.c_str() + dash + 1));
  std::filesystem::remove(document);
  EXPECT_TRUE(shown);
  EXPECT_EQ(LateOrNever(shownAt, answered, kShownBound), 0)
      << "seconds from lp's answer to each viewer listing the job:" << Delays(shownAt, answered);
}

// A change to one job of a 2,000-job queue reaches each viewer by the server's event, and costs the server
// at most one request for that job per viewer, never a whole Get-Jobs. A retitle has no event at the server;
// it must cost nothing until the occasional check.
TEST_P(ManyViewersAs, AChangeToOneJobCostsOneJobsRequestPerViewer) {
  const std::string printer = "office-2000";  // stopped: a job submitted without a hold stays pending
  const std::string marker = Marker("events");
  constexpr int kViewers = 3;  // within the server's 5 subscriptions
  ServerLog firstListing;
  auto viewers = StartViewers(printer, marker, kViewers, ViewerUser());
  ASSERT_TRUE(viewers->WaitForLines(2000, kFirstListingBound));
  ExpectViewersRunAsTheirUser(*viewers);
  std::this_thread::sleep_for(2s);
  const long whole = JobsBytes(firstListing.Since()) / kViewers;
  ASSERT_GT(whole, 100000) << "the viewers' first listing fetched no whole queue";

  struct Change {
    const char* name;
    std::function<bool(int& id)> make;
  };
  const std::string title = marker + "-job";
  const std::vector<Change> changes = {
      // the viewers' own user's job, so that an unprivileged viewer sees its title
      {"added", [&](int& id) { return (id = AddJob(printer, title, false, ViewerUser())) != 0; }},
      {"held", [&](int& id) { return JobRequest(IPP_OP_HOLD_JOB, printer, id); }},
      {"retitled", [&](int& id) { return JobRequest(IPP_OP_SET_JOB_ATTRIBUTES, printer, id, title + "-renamed"); }},
      {"cancelled", [&](int& id) { return JobRequest(IPP_OP_CANCEL_JOB, printer, id); }},
  };
  int id = 0;
  for (const Change& change : changes) {
    SCOPED_TRACE(change.name);
    ServerLog log;
    const long long at = ViewerCrowd::NowMs();
    ASSERT_TRUE(change.make(id)) << cupsLastErrorString();
    if (std::string(change.name) == "added") {
      EXPECT_TRUE(viewers->WaitForShown(title, kShownBound + 2s))
          << "seconds to each viewer listing the job:" << Delays(viewers->ShownAt(title), at);
    }
    if (std::string(change.name) == "cancelled") {
      EXPECT_TRUE(viewers->WaitForCurrentLines(2000, kShownBound + 2s)) << "a viewer still lists the cancelled job";
    }
    std::this_thread::sleep_for(3s);  // what the viewers ask after the change
    const std::vector<Answered> answered = log.Since();
    const long jobsBytes = JobsBytes(answered);
    const long oneJob = CountOf(answered, "Get-Job-Attributes", 0, 1L << 40) + CountOf(answered, "Get-Jobs", 0, 16384);
    std::printf("job %s: %ld bytes of Get-Jobs (the whole queue %ld), %ld requests for one job, %d viewers\n",
                change.name, jobsBytes, whole, oneJob, kViewers);
    EXPECT_LT(jobsBytes, whole / 2) << "the 2,000-job queue fetched whole after one job " << change.name;
    EXPECT_LE(oneJob, kViewers) << "requests for one job after it was " << change.name << ", " << kViewers
                                << " viewers";
  }
}

// More viewers than the server grants subscriptions: the refused ones poll what changes cheaply, so over a
// span far shorter than the occasional whole check no viewer fetches the 2,000-job queue more than once.
TEST_F(ManyViewers, RefusedSubscriptionsPollCheaply) {
  const std::string printer = "office-2000";
  constexpr int kViewers = 10;  // the server grants 5 subscriptions
  ServerLog fromStart;
  auto viewers = StartViewers(printer, Marker("refused"), kViewers);
  ASSERT_TRUE(viewers->WaitForLines(2000, kFirstListingBound));
  const std::vector<Answered> first = fromStart.Since();
  const long whole = JobsBytes(first) / kViewers;
  ASSERT_GT(whole, 100000);
  long refused = 0;
  for (const Answered& one : first) refused += one.status == "client-error-too-many-subscriptions" ? 1 : 0;
  EXPECT_GT(refused, 0) << "the server refused no subscription: the test shows nothing";

  ServerLog span;
  std::this_thread::sleep_for(20s);
  const long wholeFetches = JobsBytes(span.Since()) / whole;
  viewers->Stop();
  std::printf("%ld whole Get-Jobs in 20 s by %d viewers, %ld subscriptions refused\n", wholeFetches, kViewers, refused);
  EXPECT_LE(wholeFetches, kViewers) << "whole Get-Jobs of the 2,000-job queue in 20 s by " << kViewers << " viewers, "
                                    << refused << " of them refused a subscription";
}

INSTANTIATE_TEST_SUITE_P(Viewers, ManyViewersAs, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& param) {
                           return param.param ? "AsAnUnprivilegedUser" : "AsTheTestsUser";
                         });
