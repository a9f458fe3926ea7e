// Handing one document to the page-count helper in its sandbox and reading back its count.
#include "SandboxedCount.h"

#include "CupsLayerTesting.h"
#include "HelperExit.h"
#include "LayoutOptions.h"

#include <fcntl.h>
#include <grp.h>
#include <linux/sched.h>
#include <pwd.h>
#include <seccomp.h>
#include <sys/ioctl.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <iterator>
#include <map>
#include <mutex>
#include <sstream>

namespace cupslayer {
namespace {

constexpr const char* kPageCountHelperName = "printqueue-pagecount";

// Where a helper is to be, and the helper when it is there as an executable file.
using Location = std::pair<std::string, std::optional<std::string>>;

// A test's choice of helper. Never destroyed: counts may still look while the program's statics go away.
struct Override {
  std::mutex mutex;
  std::optional<Location> chosen;
};
Override& g_chosenHelper = *new Override;

// The running program's own helper, whatever a test chose; looked up once.
const Location& Found() {
  static const Location& found = *new Location([]() -> Location {
    std::error_code error;
    const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) return {"(the program's own location is unknown)", {}};
    const std::string helper = PageCountHelperFor(program);
    if (!std::filesystem::is_regular_file(helper, error) || access(helper.c_str(), X_OK) != 0) return {helper, {}};
    return {helper, helper};
  }());
  return found;
}

constexpr const char* kBubblewrap = "/usr/bin/bwrap";
// Inside the sandbox: the scratch space (the helper's working folder), the document and the PPD.
constexpr const char *kScratch = "/job", *kDocument = "/input/document", *kPpd = "/input/printer.ppd";
// bubblewrap's status when it could not make the sandbox; 128 and the signal when one killed its command.
constexpr int kSandboxNotMade = 1;
constexpr int kSignalledBase = 128;

std::vector<std::string> CommonArguments() {
  // /job is kScratch; of the devices only those a converter opens, and no terminal.
  std::istringstream common(
      "--unshare-all --unshare-user --disable-userns --die-with-parent --cap-drop ALL --ro-bind /usr /usr "
      "--symlink usr/lib /lib --symlink usr/lib64 /lib64 --symlink usr/bin /bin --symlink usr/sbin /sbin "
      "--proc /proc --clearenv --setenv PATH /usr/bin:/usr/sbin --setenv HOME /job --setenv TMPDIR /job "
      "--setenv LC_ALL C --symlink /proc/self/fd /dev/fd --symlink /proc/self/fd/0 /dev/stdin "
      "--symlink /proc/self/fd/1 /dev/stdout --symlink /proc/self/fd/2 /dev/stderr --dev-bind /dev/null /dev/null "
      "--dev-bind /dev/zero /dev/zero --dev-bind /dev/urandom /dev/urandom");
  std::vector<std::string> arguments{std::istream_iterator<std::string>(common), {}};
  // What the converters read where it exists: the linker's cache, fonts and their cache, Ghostscript's font
  // maps; of the scheduler's folder only the MIME tables cupsfilter reads, never its settings or keys.
  std::vector<std::string> read = {"/etc/ld.so.cache", "/etc/fonts", "/var/cache/fontconfig", "/etc/ghostscript",
                                   "/var/lib/ghostscript"};
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/etc/cups", error)) {
    const std::string kind = entry.path().extension();
    if (kind == ".types" || kind == ".convs") read.push_back(entry.path());
  }
  std::sort(read.begin() + 5, read.end());
  for (const std::string& path : read) arguments.insert(arguments.end(), {"--ro-bind-try", path, path});
  return arguments;
}

// The helper's system-call filter, built once with libseccomp: everything allowed but these, of which a
// converter needs none to read a document and write a PDF, and each opens a way out of a sandbox or into
// another process (a name the kernel headers do not know is refused anyway by a kernel without it).
constexpr const char* kRefusedCalls =
    "ptrace process_vm_readv process_vm_writev mount umount2 pivot_root chroot unshare setns move_mount "
    "open_tree fsopen fsconfig fsmount fspick mount_setattr bpf perf_event_open keyctl add_key request_key "
    "kexec_load kexec_file_load init_module finit_module delete_module reboot swapon swapoff acct quotactl "
    "userfaultfd open_by_handle_at name_to_handle_at fanotify_init lookup_dcookie iopl ioperm settimeofday "
    "clock_settime adjtimex syslog io_uring_setup io_uring_enter io_uring_register";

struct Compiled {
  Compiled();
  MemoryFile program;  // the BPF program; why says why it could not be built
  std::string why;
};

Compiled::Compiled() {
  scmp_filter_ctx filter = seccomp_init(SCMP_ACT_ALLOW);
  if (filter == nullptr) {
    why = "libseccomp cannot make a filter";
    return;
  }
  const uint32_t refuse = SCMP_ACT_ERRNO(EPERM);
  int failed = 0;
  std::istringstream names(kRefusedCalls);
  for (std::string name; names >> name;) {
    const int call = seccomp_syscall_resolve_name(name.c_str());
    if (call >= 0) failed += seccomp_rule_add(filter, refuse, call, 0) != 0;
  }
  // Only local sockets: no network, whatever namespace the helper ends up in.
  failed +=
      seccomp_rule_add(filter, SCMP_ACT_ERRNO(EAFNOSUPPORT), SCMP_SYS(socket), 1, SCMP_A0(SCMP_CMP_NE, AF_UNIX)) != 0;
  // Threads and processes, never new namespaces; clone3 hides its flags from a filter, and the C library
  // falls back to clone when it is missing.
  for (unsigned long long flag :
       {CLONE_NEWNS, CLONE_NEWCGROUP, CLONE_NEWUTS, CLONE_NEWIPC, CLONE_NEWUSER, CLONE_NEWPID, CLONE_NEWNET})
    failed += seccomp_rule_add(filter, refuse, SCMP_SYS(clone), 1, SCMP_A0(SCMP_CMP_MASKED_EQ, flag, flag)) != 0;
  failed += seccomp_rule_add(filter, SCMP_ACT_ERRNO(ENOSYS), SCMP_SYS(clone3), 0) != 0;
  // Typing into a terminal, or taking over its console.
  for (unsigned long request : {TIOCSTI, TIOCLINUX})
    failed +=
        seccomp_rule_add(filter, refuse, SCMP_SYS(ioctl), 1, SCMP_A1(SCMP_CMP_MASKED_EQ, 0xFFFFFFFFu, request)) != 0;
  if (failed != 0) {
    why = "libseccomp refused " + std::to_string(failed) + " rules of the filter";
  } else if (!program.Valid() || seccomp_export_bpf(filter, program.Get()) != 0 || program.Size() == 0) {
    why = "libseccomp cannot export the filter";
  }
  seccomp_release(filter);
}

// As root each count runs as an account of its own: the next of the range after a random start, unused by
// the system; no count holds one as long as it takes to go round the 65,536.
std::optional<ChildAccount> CountAccount() {
  static std::atomic<unsigned> next = [] {
    unsigned start = 0;
    return getrandom(&start, sizeof(start), 0) == static_cast<ssize_t>(sizeof(start)) ? start : getpid();
  }();
  std::vector<char> buffer(16384);
  for (int attempt = 0; attempt < 64; ++attempt) {
    const unsigned id = counting::kFirstCountAccount + next++ % counting::kCountAccounts;
    passwd user{};
    group grp{};
    passwd* foundUser = nullptr;
    group* foundGroup = nullptr;
    if (getpwuid_r(id, &user, buffer.data(), buffer.size(), &foundUser) == 0 && foundUser == nullptr &&
        getgrgid_r(id, &grp, buffer.data(), buffer.size(), &foundGroup) == 0 && foundGroup == nullptr)
      return ChildAccount{static_cast<uid_t>(id), static_cast<gid_t>(id)};
  }
  return std::nullopt;
}

// The helper prints the count as a decimal number and a line end, and nothing else.
std::optional<long> ParseCount(const std::string& output) {
  char* end = nullptr;
  const long long value = std::strtoll(output.c_str(), &end, 10);
  if (output.empty() || output[0] < '0' || output[0] > '9' || std::string(end) != "\n") return std::nullopt;
  return value >= 1 && value <= INT32_MAX ? std::optional<long>(value) : std::nullopt;
}

// The last three lines of the helper's standard error (the earlier ones are the tools' chatter; the last say
// which tool failed and why), joined by " / ".
std::string LastLines(std::string text) {
  std::string lines;
  for (int taken = 0; taken < 3; ++taken) {
    text.erase(text.find_last_not_of("\r\n") + 1);
    if (text.empty()) break;
    const std::size_t start = text.find_last_of('\n') + 1;
    lines = text.substr(start) + (lines.empty() ? "" : " / " + lines);
    text.erase(start);
  }
  return lines;
}

std::string Size(long long bytes) {
  return bytes >= (1 << 20) ? std::to_string(bytes >> 20) + " MiB" : std::to_string(bytes >> 10) + " KiB";
}

// Why a sandbox that ended so, with signal the one that ended the helper (0: none), gave no count, in words.
std::string Reason(const ChildOutcome& child, int signal, const CountLimits& limits) {
  using Ending = ChildOutcome::Ending;
  if (child.ending == Ending::kNotStarted) return "the page-count helper could not be started";
  if (child.ending == Ending::kOverWallTime)
    return "its count took longer than the limit of " + std::to_string(limits.wallTime.count()) + " ms";
  if (signal != 0 && signal != SIGXCPU && signal != SIGXFSZ)
    return "the page-count helper died of signal " + std::to_string(signal);
  // A limit that stopped the helper itself is told as the same limit stopping a tool.
  const int status = signal == SIGXCPU   ? helperexit::kToolOverCpu
                     : signal == SIGXFSZ ? helperexit::kToolOverFileSize
                                         : child.exitStatus;
  const std::map<int, std::string> reasons = {
      {helperexit::kCounted, "the page-count helper printed no count"},
      {kSandboxNotMade, "the sandbox for counting (bubblewrap) cannot run here"},
      {helperexit::kRawNotCountable,
       "it goes to the printer as it is (a raw queue or raw data) and is neither PDF nor PostScript"},
      {helperexit::kToolMissing, "a program the count needs (cupsfilter or Ghostscript) is not installed"},
      {helperexit::kOutOfMemory, "its count used more than the limit of " + Size(limits.memoryBytes) + " of memory"},
      {helperexit::kToolOverCpu,
       "its count used more than the limit of " + std::to_string(limits.cpuSeconds) + " s of CPU"},
      {helperexit::kToolOverFileSize, "its count wrote a file as large as the limit of " + Size(limits.fileBytes)},
      {helperexit::kScratchFull, "its count filled its scratch space of " + Size(limits.scratchBytes)},
      {helperexit::kBadCommandLine, "the page-count helper does not understand the viewer (another version?)"},
  };
  const auto reason = reasons.find(child.ending == Ending::kTooMuchOutput ? helperexit::kCounted : status);
  return reason != reasons.end()
             ? reason->second
             : "its pages cannot be told exactly (a damaged file, or one the print filters do not convert)";
}

DocumentCount Failed(OutcomeKind kind, std::string why) { return DocumentCount{std::nullopt, Outcome::Of(kind, why)}; }

// What the sandbox's end says: bubblewrap passes on the helper's status, or 128 and the signal that ended
// it, or 1 when the sandbox itself could not be made.
DocumentCount FromChild(const ChildOutcome& child, const CountLimits& limits) {
  using Ending = ChildOutcome::Ending;
  if (child.ending == Ending::kStopped) return Failed(OutcomeKind::Cancelled, "the program is ending");
  const bool exited = child.ending == Ending::kExited;
  const int status = child.exitStatus;
  const int signal = child.ending == Ending::kSignalled                                    ? child.signal
                     : exited && status > kSignalledBase && status < kSignalledBase + NSIG ? status - kSignalledBase
                                                                                           : 0;
  const std::optional<long> pages = exited && status == helperexit::kCounted ? ParseCount(child.output) : std::nullopt;
  if (pages) return DocumentCount{pages, Outcome::Of(OutcomeKind::Answered)};
  DocumentCount count = Failed(OutcomeKind::HelperFailed, Reason(child, signal, limits));
  count.outcome.helperStderrTail = LastLines(child.errorTail);
  count.outcome.helperSignal = signal;
  if (exited && signal == 0) count.outcome.helperExit = status;
  return count;
}

long long ScratchBytesOf(const CountLimits& limits, const MemoryFile* document) {
  if (limits.scratchBytes > 0) return limits.scratchBytes;
  const long long documentBytes = document != nullptr ? document->Size() : 0;
  return limits::kCountScratchBytes + limits::kCountScratchPerDocumentByte * documentBytes;
}

}  // namespace

// The programs run from their descriptors, so they need not lie inside the sandbox (a build tree), and no path
// of them can be swapped.
ChildOutcome RunInCountSandbox(const std::string& program, const std::vector<std::string>& arguments,
                               const CountLimits& limits, const MemoryFile* document, std::string* why,
                               const MemoryFile* ppd, const std::atomic<bool>* stop) try {
  const auto fail = [why](std::string reason) {
    if (why != nullptr) *why = std::move(reason);
    return ChildOutcome{};
  };
  ChildCommand command;
  if (geteuid() == 0 && !(command.account = CountAccount())) return fail("no unused account for the count");
  if (access(kBubblewrap, X_OK) != 0) return fail(std::string("bubblewrap (") + kBubblewrap + ") is not installed");
  // Never destroyed, as the arguments below.
  static const Compiled& compiled = *new Compiled;
  if (!compiled.why.empty()) return fail(compiled.why);
  // Opened anew, so that each count reads the filter from its own offset.
  const Descriptor filter(
      open(("/proc/self/fd/" + std::to_string(compiled.program.Get())).c_str(), O_RDONLY | O_CLOEXEC));
  const std::optional<std::string>& launcher = Found().second;
  const Descriptor launcherFile(launcher ? open(launcher->c_str(), O_PATH | O_CLOEXEC) : -1);
  // Another program than the helper itself (a test's) is run by it once the limit is set.
  const bool another = launcherFile.Valid() && program != *launcher;
  const Descriptor programFile(another ? open(program.c_str(), O_PATH | O_CLOEXEC) : -1);
  if (!launcherFile.Valid() || (another && !programFile.Valid()))
    return fail("cannot open " + (launcherFile.Valid() ? program : launcher.value_or(kPageCountHelperName)));
  // Each descriptor handed over by its number in the child; bubblewrap reads a file from where its offset
  // stands, so from its start.
  bool unreadable = !filter.Valid();
  const auto pass = [&](int fd, bool file) {
    unreadable |= file && lseek(fd, 0, SEEK_SET) != 0;
    command.passedDescriptors.push_back(fd);
    return std::to_string(kFirstPassedDescriptor + static_cast<int>(command.passedDescriptors.size()) - 1);
  };
  // Never destroyed: counts may still start while the program's statics go away.
  static const std::vector<std::string>& common = *new std::vector<std::string>(CommonArguments());
  std::vector<std::string>& sandbox = command.arguments = common;
  // One tmpfs for everything the count writes, /tmp included, so that its size bounds them all.
  sandbox.insert(sandbox.end(), {"--size", std::to_string(ScratchBytesOf(limits, document)), "--tmpfs", kScratch,
                                 "--symlink", kScratch, "/tmp", "--chdir", kScratch});
  if (document != nullptr) sandbox.insert(sandbox.end(), {"--ro-bind-data", pass(document->Get(), true), kDocument});
  if (ppd != nullptr) sandbox.insert(sandbox.end(), {"--ro-bind-data", pass(ppd->Get(), true), kPpd});
  // Then bubblewrap's own tmpfs under / (half the memory) is made read-only: the scratch space is the only
  // place written.
  sandbox.insert(sandbox.end(), {"--remount-ro", "/", "--seccomp", pass(filter.Get(), true), "--",
                                 "/proc/self/fd/" + pass(launcherFile.Get(), false),
                                 kLimitProcessesArgument + std::to_string(limits.processes)});
  if (another) sandbox.push_back(kRunArgument + ("/proc/self/fd/" + pass(programFile.Get(), false)));
  sandbox.insert(sandbox.end(), arguments.begin(), arguments.end());
  if (unreadable) return fail("the count's file cannot be read");
  command.program = kBubblewrap;
  command.environment = {"PATH=/usr/bin:/bin", "LC_ALL=C"};
  return RunConfinedChild(command, limits, stop);
} catch (const std::exception&) {
  if (why != nullptr) *why = "out of memory";
  return ChildOutcome{};
}

std::string PageCountHelperFor(const std::string& executable) {
  const std::filesystem::path folder = std::filesystem::path(executable).parent_path();
  if (folder.filename() != "bin") return folder / kPageCountHelperName;
  return folder.parent_path() / "libexec/printqueue" / kPageCountHelperName;
}

std::optional<std::string> PageCountHelperPath(std::string* lookedAt) {
  std::lock_guard<std::mutex> lock(g_chosenHelper.mutex);
  const Location& location = g_chosenHelper.chosen ? *g_chosenHelper.chosen : Found();
  if (lookedAt != nullptr) *lookedAt = location.first;
  return location.second;
}

namespace testing {

void UsePageCountHelper(std::optional<std::string> path) {
  std::lock_guard<std::mutex> lock(g_chosenHelper.mutex);
  g_chosenHelper.chosen = Location{path.value_or("(none, for a test)"), path};
}

void UseInstalledPageCountHelper() {
  std::lock_guard<std::mutex> lock(g_chosenHelper.mutex);
  g_chosenHelper.chosen.reset();
}

}  // namespace testing

DocumentCount CountDocumentInSandbox(const CountInput& input, const std::atomic<bool>* stop, CountLimits limits) try {
  std::string lookedAt;
  const std::optional<std::string> helper = PageCountHelperPath(&lookedAt);
  if (!helper) {
    return Failed(OutcomeKind::HelperFailed, std::string("the page-count helper ") + kPageCountHelperName +
                                                 " is not installed (not at " + lookedAt + ")");
  }
  if (input.document == nullptr || !input.document->Valid() || (input.ppd != nullptr && !input.ppd->Valid())) {
    return Failed(OutcomeKind::LocalIoError, "the document could not be kept for its count");
  }
  limits.scratchBytes = ScratchBytesOf(limits, input.document);
  std::vector<std::string> arguments = {"--format=" + input.documentFormat};
  if (input.ppd != nullptr) arguments.push_back(std::string("--ppd=") + kPpd);
  for (const JobOption& option : LayoutOptions(input.options))
    arguments.push_back("--option=" + option.first + "=" + option.second);
  arguments.insert(arguments.end(), {"--", kDocument});
  std::string why;
  const ChildOutcome child = RunInCountSandbox(*helper, arguments, limits, input.document, &why, input.ppd, stop);
  if (!why.empty()) return Failed(OutcomeKind::HelperFailed, "the sandbox for counting cannot run here (" + why + ")");
  return FromChild(child, limits);
} catch (const std::exception&) {
  return Failed(OutcomeKind::HelperFailed, "out of memory before the count");
}

}  // namespace cupslayer
