// The page count's sandbox from the inside: what a program in it may do (its own folder, local sockets) and
// what it may not (the network, other processes, the system, files only root may read, new namespaces, a
// terminal); and how the helper's failures reach the layer, each with its reason and its last words.
#include "CountFolder.h"
#include "CupsLayerTesting.h"
#include "SampleDocuments.h"
#include "SandboxedCount.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace {

using cupslayer::ChildOutcome;
using cupslayer::CountDocumentInSandbox;
using cupslayer::CountFailure;
using cupslayer::CountFolder;
using cupslayer::CountInput;
using cupslayer::DocumentCount;
using cupslayer::OutcomeKind;

// Runs script with the system's shell in a count's sandbox; whether it exited 0.
bool AllowedInSandbox(const std::string& script, std::string* output = nullptr) {
  // A fresh folder for each call, so a file made by one script, such as /job/made, cannot make a
  // later one pass.
  std::optional<CountFolder> folder = CountFolder::Create();
  if (!folder) {
    ADD_FAILURE() << "no count folder";
    return false;
  }
  std::string why;
  const ChildOutcome outcome = cupslayer::RunInCountSandbox(*folder, "/bin/sh", {"-c", script}, {}, nullptr, &why);
  // A script that was killed or never started also returns false, which a case expecting a refusal
  // would take as success. This check makes such an ending fail the test; a plain nonzero exit
  // does not.
  EXPECT_EQ(outcome.ending, ChildOutcome::Ending::kExited) << why << outcome.errorTail;
  if (output != nullptr) *output = outcome.output;
  return outcome.ending == ChildOutcome::Ending::kExited && outcome.exitStatus == 0;
}

// The program goes between single quotes for the shell, so it must not contain a single quote
// itself.
std::string PythonRuns(const std::string& program) { return "/usr/bin/python3 -c '" + program + "'"; }

TEST(CountSandbox, LetsThroughOnlyWhatAConverterNeeds) {
  // The file really exists on the host, so when the sandboxed script does not find it, that shows
  // a separate /tmp and not merely a missing file. The process id keeps simultaneous runs apart.
  const std::string hostFile = "/tmp/pqv-host-only-" + std::to_string(getpid());
  std::ofstream(hostFile) << "host";
  // A file only root may read, where the sandbox sees the system: its own account must not read it.
  const std::string rootOnly = "/usr/local/share/pqv-root-only-" + std::to_string(getpid());
  const bool root = geteuid() == 0;
  if (root) {
    // O_EXCL refuses a file that is already there, so the 0600 mode is sure to be the one set
    // here.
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
  // Each script exits 0 only if the thing was done. The ptrace case hands the call's result to
  // sys.exit, so -1 becomes a nonzero status; the process case exits 0 only when /proc shows more
  // than six numbered entries. A new case must keep to this, since nothing but the exit status is
  // compared.
  std::vector<Case> cases = {
      {"writing its own folder", "touch /job/made && test -f made", true},
      {"a private /tmp", "touch /tmp/made && test -f /tmp/made", true},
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
  // Without root the file was never made, and cat would fail for that reason alone, so the case is
  // added only when it can prove something.
  if (root) cases.push_back({"reading a file only root may read", "cat " + rootOnly, false});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The redirection binds to the last command of the script and leaves its exit status as it
    // was. EXPECT rather than ASSERT lets the remaining cases run and the files below be removed.
    EXPECT_EQ(AllowedInSandbox(c.script + " 2>/dev/null"), c.allowed);
  }
  std::remove(hostFile.c_str());
  if (root) std::remove(rootOnly.c_str());
}

TEST(CountSandbox, AsRootEachCountHasAnAccountOfItsOwn) {
  if (geteuid() != 0) GTEST_SKIP() << "only root's counts run as accounts of their own";
  std::optional<CountFolder> first = CountFolder::Create();
  // Both folders are alive at once, which is what obliges their accounts to differ.
  std::optional<CountFolder> second = CountFolder::Create();
  ASSERT_TRUE(first && second && first->Account() && second->Account());
  EXPECT_NE(first->Account()->uid, second->Account()->uid);
  const ChildOutcome outcome = cupslayer::RunInCountSandbox(*first, "/bin/sh", {"-c", "id -u; id -G"});
  // id -G lists every group of the process, so the exact match also shows that no supplementary
  // group of root's came along: the output is one uid line and one line with a single gid.
  EXPECT_EQ(outcome.output,
            std::to_string(first->Account()->uid) + "\n" + std::to_string(first->Account()->gid) + "\n");
  struct stat base {};
  ASSERT_EQ(stat("/run/printqueue", &base), 0);
  EXPECT_EQ(base.st_uid, 0u);
  // The mask drops the file type but keeps the setuid, setgid and sticky bits, so none of those
  // may be set either.
  EXPECT_EQ(base.st_mode & 07777, 0711u) << "others may pass through to their folder, never list or change it";
}

// A helper of the test's own making (a shell script run in the sandbox as the helper is), for the ways a
// real one ends that no document can bring about on demand.
class FakeHelper {
 public:
  explicit FakeHelper(const std::string& body) {
    // The counter gives each helper made in this process its own path; the process id does the
    // same between processes.
    m_path = "/tmp/pqv-fake-helper-" + std::to_string(getpid()) + "-" + std::to_string(++s_made);
    // The temporary stream closes at the end of this statement. Linux refuses to execute a file
    // still open for writing, so the script must be closed before it is run.
    std::ofstream(m_path) << "#!/bin/sh\n" << body << "\n";
    // A script's interpreter has to read it as well as execute it, and the count may run under
    // another account, hence read and execute for all.
    chmod(m_path.c_str(), 0755);
    cupslayer::testing::UsePageCountHelper(m_path);
  }
  // A copy would remove the script and restore the installed helper while the other object still
  // relied on both.
  FakeHelper(const FakeHelper&) = delete;
  FakeHelper& operator=(const FakeHelper&) = delete;
  ~FakeHelper() {
    // Restored before the script is removed, so the layer is not left pointing at a deleted file.
    cupslayer::testing::UseInstalledPageCountHelper();
    std::remove(m_path.c_str());
  }

 private:
  static inline int s_made = 0;
  std::string m_path;
};

// Always declares the document as PDF, even the "x" given to fake helpers, whose scripts never
// read it.
DocumentCount CountPdf(const std::string& document) {
  std::optional<CountFolder> folder = CountFolder::Create();
  if (!folder) return DocumentCount{};
  CountInput input;
  input.documentPath = folder->WriteFile("document", document).value_or("");
  input.documentFormat = "application/pdf";
  return CountDocumentInSandbox(*folder, input);
}

TEST(CountSandbox, TheHelpersFailuresKeepTheirReasonAndLastWords) {
  struct Case {
    const char* what;
    // With nullopt the installed helper does the count.
    std::optional<std::string> fakeHelper;  // a script instead of the real helper
    std::string document;
    CountFailure failure;
    int exit;    // the helper's exit status in the outcome, -1 when none
    int signal;  // the signal that ended it, 0 when none
    const char* lastWords;
  };
  // Exit statuses 10, 13, 14 and 15 each map to their own failure, and 1 to NoSandbox. Exit 0 is
  // still a failure when the output holds no number, and a helper ended by a signal has no exit
  // status, so -1 is expected beside signal 11.
  const Case cases[] = {
      {"a damaged PDF", std::nullopt, samples::PdfOf(3).substr(0, 300), CountFailure::Uncountable, 10, 0,
       "cannot be told exactly"},
      {"a tool missing", "echo 'printqueue-pagecount: cupsfilter is not installed' >&2; exit 13", "x",
       CountFailure::ToolMissing, 13, 0, "cupsfilter is not installed"},
      {"out of memory", "echo 'printqueue-pagecount: out of memory' >&2; exit 14", "x", CountFailure::OverMemory, 14, 0,
       "out of memory"},
      {"a tool over its limit", "exit 15", "x", CountFailure::OverCpuTime, 15, 0, ""},
      {"a crash", "echo dying >&2; kill -SEGV $$", "x", CountFailure::Crashed, -1, 11, "dying"},
      {"no count printed", "echo many pages", "x", CountFailure::BadOutput, 0, 0, ""},
      {"the sandbox refusing to start", "echo 'bwrap: cannot' >&2; exit 1", "x", CountFailure::NoSandbox, 1, 0,
       "bwrap: cannot"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Destroyed at the end of each turn, which brings the installed helper back before the next
    // case.
    std::optional<FakeHelper> fake;
    if (c.fakeHelper) fake.emplace(*c.fakeHelper);
    const DocumentCount count = CountPdf(c.document);
    EXPECT_EQ(count.failure, c.failure) << cupslayer::CountFailureText(count);
    EXPECT_EQ(count.outcome.kind, OutcomeKind::HelperFailed);
    EXPECT_EQ(count.outcome.helperExit, c.exit);
    EXPECT_EQ(count.outcome.helperSignal, c.signal);
    // Searched rather than compared whole, as the tail may hold more than the expected words.
    EXPECT_NE(count.outcome.helperStderrTail.find(c.lastWords), std::string::npos) << count.outcome.helperStderrTail;
    EXPECT_NE(cupslayer::OutcomeText(count.outcome).find(c.lastWords), std::string::npos);
  }
}

TEST(CountSandbox, NoHelperMeansNoCountAndSaysWhereItWasLookedFor) {
  cupslayer::testing::UsePageCountHelper(std::nullopt);
  const DocumentCount count = CountPdf(samples::PdfOf(1));
  // Put back before the second count below, which needs the real helper.
  cupslayer::testing::UseInstalledPageCountHelper();
  EXPECT_FALSE(count.pages);
  EXPECT_EQ(count.failure, CountFailure::NoHelper);
  EXPECT_EQ(count.outcome.kind, OutcomeKind::HelperFailed);
  EXPECT_NE(cupslayer::CountFailureText(count).find("is not installed (not at "), std::string::npos)
      << cupslayer::CountFailureText(count);

  // The earlier failure must not be remembered: once the helper is back, the next count succeeds.
  const DocumentCount sound = CountPdf(samples::PdfOf(2));
  EXPECT_EQ(sound.pages, 2);
  EXPECT_EQ(sound.outcome.kind, OutcomeKind::Answered);
}

TEST(CountSandbox, AFileOutsideTheFolderIsALocalErrorNotTheHelpers) {
  std::optional<CountFolder> folder = CountFolder::Create();
  ASSERT_TRUE(folder);
  CountInput input;
  // An absolute path that was not made by WriteFile, so it lies outside the count's folder and the
  // failure is reported as local, not as the helper's.
  input.documentPath = "/etc/hostname";
  const DocumentCount count = CountDocumentInSandbox(*folder, input);
  EXPECT_EQ(count.failure, CountFailure::BadInput);
  EXPECT_EQ(count.outcome.kind, OutcomeKind::LocalIoError);
}

}  // namespace
