// The helper's system-call filter, built with libseccomp.
#include "SeccompFilter.h"

#include "ChildProcess.h"

#include <linux/sched.h>
#include <seccomp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <exception>
#include <sstream>

namespace cupslayer {
namespace {

// Refused outright: none is needed to read a document and write a PDF, and each opens a way out of a sandbox
// or into another process. A name the kernel headers do not know is refused anyway by a kernel without it.
constexpr const char* kRefusedCalls =
    "ptrace process_vm_readv process_vm_writev mount umount2 pivot_root chroot unshare setns move_mount "
    "open_tree fsopen fsconfig fsmount fspick mount_setattr bpf perf_event_open keyctl add_key request_key "
    "kexec_load kexec_file_load init_module finit_module delete_module reboot swapon swapoff acct quotactl "
    "userfaultfd open_by_handle_at name_to_handle_at fanotify_init lookup_dcookie iopl ioperm settimeofday "
    "clock_settime adjtimex syslog io_uring_setup io_uring_enter io_uring_register";

struct Compiled {
  std::string program;  // the BPF program, empty when it could not be built
  std::string why;
};

Compiled Compile() {
  scmp_filter_ctx filter = seccomp_init(SCMP_ACT_ALLOW);
  if (filter == nullptr) return {"", "libseccomp cannot make a filter"};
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
  Compiled compiled;
  const MemoryFile exported;
  const off_t size = failed == 0 && exported.Valid() && seccomp_export_bpf(filter, exported.Get()) == 0
                         ? lseek(exported.Get(), 0, SEEK_END)
                         : 0;
  compiled.program.resize(size > 0 ? static_cast<std::size_t>(size) : 0);
  if (size <= 0 || pread(exported.Get(), compiled.program.data(), compiled.program.size(), 0) != size) {
    compiled.program.clear();
    compiled.why = failed != 0 ? "libseccomp refused " + std::to_string(failed) + " rules of the filter"
                               : "libseccomp cannot export the filter";
  }
  seccomp_release(filter);
  return compiled;
}

}  // namespace

const std::string* SeccompFilterProgram(std::string& why) {
  try {
    // Never destroyed: counts may still start while the program's statics go away.
    static const Compiled& compiled = *new Compiled(Compile());
    if (!compiled.program.empty()) return &compiled.program;
    why = compiled.why;
  } catch (const std::exception&) {
    why = "out of memory";
  }
  return nullptr;
}

}  // namespace cupslayer
