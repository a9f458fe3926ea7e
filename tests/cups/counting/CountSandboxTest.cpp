// The page count's sandbox from the inside: what a program in it may do (its own scratch space, local
// sockets) and what it may not (the network, other processes, the system, files only root may read, new
// namespaces, a terminal, the document); what a helper taken over by a document can spend (processes,
// scratch space, processor time, file size) and how each limit is told; and how the helper's failures reach
// the layer, each with its reason and its last words.
#include "CupsLayerTesting.h"
#include "Limits.h"
#include "SampleDocuments.h"
#include "SandboxedCount.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace {

using cupslayer::ChildOutcome;
using cupslayer::CountDocumentInSandbox;
using cupslayer::CountInput;
using cupslayer::DocumentCount;
using cupslayer::MemoryFile;
using cupslayer::OutcomeKind;

// Runs script with the system's shell in a count's sandbox, with a document; whether it exited 0.
bool AllowedInSandbox(const std::string& script) {
  const MemoryFile document("the document");
  std::string why;
  const ChildOutcome outcome = cupslayer::RunInCountSandbox("/bin/sh", {"-c", script}, {}, &document, &why);
  EXPECT_EQ(outcome.ending, ChildOutcome::Ending::kExited) << why << outcome.errorTail;
  return outcome.ending == ChildOutcome::Ending::kExited && outcome.exitStatus == 0;
}

std::string PythonRuns(const std::string& program) { return "/usr/bin/python3 -c '" + program + "'"; }

TEST(CountSandbox, LetsThroughOnlyWhatAConverterNeeds) {
  const std::string hostFile = "/tmp/pqv-host-only-" + std::to_string(getpid());
  std::ofstream(hostFile) << "host";
  // A file only root may read, where the sandbox sees the system: its own account must not read it.
  const std::string rootOnly = "/usr/local/share/pqv-root-only-" + std::to_string(getpid());
  const bool root = geteuid() == 0;
  if (root) {
    const int fd = open(rootOnly.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, "secret", 6), 6);
    close(fd);
  }
  struct Case {
    const char* what;
    std::string script;
    bool allowed;
  };
  std::vector<Case> cases = {
      {"writing its own scratch space", "touch /job/made && test -f made", true},
      {"a private /tmp", "touch /tmp/made && test -f /tmp/made", true},
      {"reading the document", "test \"$(cat /input/document)\" = 'the document'", true},
      {"changing the document", "echo changed > /input/document", false},
      {"writing its root", "mkdir /made", false},
      {"writing /dev", "touch /dev/shm/made", false},
      {"a writable file system besides its scratch space, devices and terminals",
       "awk '$4 ~ /^rw/ && $2 != \"/job\" && $3 != \"proc\" && $3 != \"devtmpfs\" && $3 != \"devpts\" "
       "{ found = 1 } END { exit !found }' /proc/self/mounts",
       false},
      {"a local socket", PythonRuns("import socket; socket.socket(socket.AF_UNIX)"), true},
      {"an internet socket", PythonRuns("import socket; socket.socket(socket.AF_INET)"), false},
      {"an IPv6 socket", PythonRuns("import socket; socket.socket(socket.AF_INET6)"), false},
      {"a netlink socket", PythonRuns("import socket; socket.socket(socket.AF_NETLINK, socket.SOCK_RAW)"), false},
      {"tracing another process", PythonRuns("import ctypes,sys; sys.exit(ctypes.CDLL(None).ptrace(16, 1, 0, 0))"),
       false},
      {"a user namespace of its own", "unshare -U true", false},
      {"mounting", "mount -t tmpfs none /tmp", false},
      {"writing the system", "touch /usr/pqv-sandbox-was-here", false},
      {"reading /etc/shadow", "cat /etc/shadow", false},
      {"reading root's home", "ls /root", false},
      {"the host's /tmp", "test -e " + hostFile, false},
      {"seeing processes outside", "test $(ls -d /proc/[0-9]* | wc -l) -gt 6", false},
      {"a terminal", "exec 3</dev/tty", false},
      {"running as root", "test $(id -u) -eq 0", false},
  };
  if (root) cases.push_back({"reading a file only root may read", "cat " + rootOnly, false});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(AllowedInSandbox(c.script + " 2>/dev/null"), c.allowed);
  }
  std::remove(hostFile.c_str());
  if (root) std::remove(rootOnly.c_str());
}

TEST(CountSandbox, AsRootEachCountHasAnAccountOfItsOwn) {
  if (geteuid() != 0) GTEST_SKIP() << "only root's counts run as accounts of their own";
  std::set<std::string> accounts;
  for (int count = 0; count < 3; ++count) {
    const ChildOutcome outcome = cupslayer::RunInCountSandbox("/bin/sh", {"-c", "id -u; id -G"});
    ASSERT_TRUE(outcome.Succeeded()) << outcome.errorTail;
    const std::string uid = outcome.output.substr(0, outcome.output.find('\n'));
    EXPECT_EQ(outcome.output, uid + "\n" + uid + "\n") << "its own group, and no other";
    EXPECT_GE(std::stoul(uid), cupslayer::counting::kFirstCountAccount);
    accounts.insert(uid);
  }
  EXPECT_EQ(accounts.size(), 3u) << "a new account for each count";
}

// A helper of the test's own making (a shell script run in the sandbox as the helper is), for the ways a
// real one ends that no document can bring about on demand.
class FakeHelper {
 public:
  explicit FakeHelper(const std::string& body) {
    m_path = "/tmp/pqv-fake-helper-" + std::to_string(getpid()) + "-" + std::to_string(++s_made);
    std::ofstream(m_path) << "#!/bin/sh\n" << body << "\n";
    chmod(m_path.c_str(), 0755);
    cupslayer::testing::UsePageCountHelper(m_path);
  }
  FakeHelper(const FakeHelper&) = delete;
  FakeHelper& operator=(const FakeHelper&) = delete;
  ~FakeHelper() {
    cupslayer::testing::UseInstalledPageCountHelper();
    std::remove(m_path.c_str());
  }

 private:
  static inline int s_made = 0;
  std::string m_path;
};

DocumentCount CountPdf(const std::string& document, const cupslayer::CountLimits& limits = {}) {
  const MemoryFile file(document);
  CountInput input;
  input.document = &file;
  input.documentFormat = "application/pdf";
  return CountDocumentInSandbox(input, nullptr, limits);
}

// A helper taken over by its document spends no more than its limits let it, whatever it tries, and the
// trace names the limit that stopped it.
TEST(CountSandbox, AHostileHelperIsBoundedAndItsLimitIsNamed) {
  using cupslayer::CountLimits;
  namespace limits = cupslayer::limits;
  CountLimits shortCpu;
  shortCpu.cpuSeconds = 1;
  CountLimits smallFiles;
  smallFiles.fileBytes = 4 << 20;
  struct Case {
    const char* what;
    std::string document;
    CountLimits limits;
    long mostPages;  // the most it may report having done (its "count"), 0 when it must give none
    const char* reason;
  };
  const long scratchMib = (limits::kCountScratchBytes >> 20) + 1;  // with four times its short document
  const Case cases[] = {
      {"starting 500 processes", "fork 500", {}, limits::kCountProcesses, ""},
      {"filling its scratch space and /tmp", "fill " + std::to_string(4 * scratchMib), {}, scratchMib, ""},
      {"spinning on the processor", "spin", shortCpu, 0, "limit of 1 s of CPU"},
      {"writing a file without end", "big", smallFiles, 0, "limit of 4 MiB"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    cupslayer::testing::UsePageCountHelper(PQV_HOSTILE_COUNT_HELPER);
    const DocumentCount count = CountPdf(c.document, c.limits);
    cupslayer::testing::UseInstalledPageCountHelper();
    const std::string text = cupslayer::OutcomeText(count.outcome);
    if (c.mostPages > 0) {
      ASSERT_TRUE(count.pages) << text;
      EXPECT_LE(*count.pages, c.mostPages);
    } else {
      EXPECT_FALSE(count.pages);
      EXPECT_NE(text.find(c.reason), std::string::npos) << text;
    }
  }
}

TEST(CountSandbox, TheHelpersFailuresKeepTheirReasonAndLastWords) {
  struct Case {
    const char* what;
    std::optional<std::string> fakeHelper;  // a script instead of the real helper
    std::string document;
    const char* reason;
    int exit;    // the helper's exit status in the outcome, -1 when none
    int signal;  // the signal that ended it, 0 when none
    const char* lastWords;
  };
  const Case cases[] = {
      {"a damaged PDF", std::nullopt, samples::PdfOf(3).substr(0, 300), "cannot be told exactly", 10, 0,
       "cannot be told exactly"},
      {"a tool missing", "echo 'printqueue-pagecount: cupsfilter is not installed' >&2; exit 13", "x",
       "is not installed", 13, 0, "cupsfilter is not installed"},
      {"out of memory", "echo 'printqueue-pagecount: out of memory' >&2; exit 14", "x", "MiB of memory", 14, 0,
       "out of memory"},
      {"a tool over the processor limit", "exit 15", "x", "s of CPU", 15, 0, ""},
      {"a tool over the file-size limit", "exit 16", "x", "limit of 512 MiB", 16, 0, ""},
      {"the scratch space full", "exit 17", "x", "scratch space of 64 MiB", 17, 0, ""},
      {"a crash", "echo dying >&2; kill -SEGV $$", "x", "died of signal 11", -1, 11, "dying"},
      {"no count printed", "echo many pages", "x", "printed no count", 0, 0, ""},
      {"the sandbox refusing to start", "echo 'bwrap: cannot' >&2; exit 1", "x", "cannot run here", 1, 0,
       "bwrap: cannot"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::optional<FakeHelper> fake;
    if (c.fakeHelper) fake.emplace(*c.fakeHelper);
    const DocumentCount count = CountPdf(c.document);
    const std::string text = cupslayer::OutcomeText(count.outcome);
    EXPECT_EQ(count.outcome.kind, OutcomeKind::HelperFailed);
    EXPECT_NE(count.outcome.message.find(c.reason), std::string::npos) << text;
    EXPECT_EQ(count.outcome.helperExit, c.exit);
    EXPECT_EQ(count.outcome.helperSignal, c.signal);
    EXPECT_NE(count.outcome.helperStderrTail.find(c.lastWords), std::string::npos) << count.outcome.helperStderrTail;
    EXPECT_NE(text.find(c.lastWords), std::string::npos);
  }
}

TEST(CountSandbox, NoHelperMeansNoCountAndSaysWhereItWasLookedFor) {
  cupslayer::testing::UsePageCountHelper(std::nullopt);
  const DocumentCount count = CountPdf(samples::PdfOf(1));
  cupslayer::testing::UseInstalledPageCountHelper();
  EXPECT_FALSE(count.pages);
  EXPECT_EQ(count.outcome.kind, OutcomeKind::HelperFailed);
  EXPECT_NE(count.outcome.message.find("is not installed (not at "), std::string::npos) << count.outcome.message;

  const DocumentCount sound = CountPdf(samples::PdfOf(2));
  EXPECT_EQ(sound.pages, 2);
  EXPECT_EQ(sound.outcome.kind, OutcomeKind::Answered);
}

}  // namespace
