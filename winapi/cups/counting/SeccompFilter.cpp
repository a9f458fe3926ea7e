// Building the helper's system-call filter with libseccomp.
#include "SeccompFilter.h"

#include "ChildProcess.h"

#include <linux/sched.h>
#include <seccomp.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <exception>

namespace cupslayer {
namespace {

struct Compiled {
  std::string program;  // the BPF program, empty when it could not be built
  std::string why;
};

// Refused outright: none is needed to read a document and write a PDF, and each opens a way out of a
// sandbox or into another process.
const int kRefusedCalls[] = {
    SCMP_SYS(ptrace),
    SCMP_SYS(process_vm_readv),
    SCMP_SYS(process_vm_writev),
    SCMP_SYS(mount),
    SCMP_SYS(umount2),
    SCMP_SYS(pivot_root),
    SCMP_SYS(chroot),
    SCMP_SYS(unshare),
    SCMP_SYS(setns),
    SCMP_SYS(move_mount),
    SCMP_SYS(open_tree),
    SCMP_SYS(fsopen),
    SCMP_SYS(fsconfig),
    SCMP_SYS(fsmount),
    SCMP_SYS(fspick),
    SCMP_SYS(mount_setattr),
    SCMP_SYS(bpf),
    SCMP_SYS(perf_event_open),
    SCMP_SYS(keyctl),
    SCMP_SYS(add_key),
    SCMP_SYS(request_key),
    SCMP_SYS(kexec_load),
    SCMP_SYS(kexec_file_load),
    SCMP_SYS(init_module),
    SCMP_SYS(finit_module),
    SCMP_SYS(delete_module),
    SCMP_SYS(reboot),
    SCMP_SYS(swapon),
    SCMP_SYS(swapoff),
    SCMP_SYS(acct),
    SCMP_SYS(quotactl),
    SCMP_SYS(userfaultfd),
    SCMP_SYS(open_by_handle_at),
    SCMP_SYS(name_to_handle_at),
    SCMP_SYS(fanotify_init),
    SCMP_SYS(lookup_dcookie),
    SCMP_SYS(iopl),
    SCMP_SYS(ioperm),
    SCMP_SYS(settimeofday),
    SCMP_SYS(clock_settime),
    SCMP_SYS(adjtimex),
    SCMP_SYS(syslog),
    SCMP_SYS(io_uring_setup),
    SCMP_SYS(io_uring_enter),
    SCMP_SYS(io_uring_register),
};

const unsigned long long kNamespaceFlags[] = {CLONE_NEWNS,   CLONE_NEWCGROUP, CLONE_NEWUTS, CLONE_NEWIPC,
                                              CLONE_NEWUSER, CLONE_NEWPID,    CLONE_NEWNET};

Compiled Compile() {
  Compiled compiled;
  scmp_filter_ctx filter = seccomp_init(SCMP_ACT_ALLOW);
  if (filter == nullptr) {
    compiled.why = "libseccomp cannot make a filter";
    return compiled;
  }
  const uint32_t refuse = SCMP_ACT_ERRNO(EPERM);
  int failed = 0;
  for (int call : kRefusedCalls) {
    // A call this machine's kernel headers do not know is refused anyway by the kernel that lacks it.
    if (call >= 0 && seccomp_rule_add(filter, refuse, call, 0) != 0) ++failed;
  }
  // Only local sockets: no network, whatever namespace the helper ends up in.
  failed +=
      seccomp_rule_add(filter, SCMP_ACT_ERRNO(EAFNOSUPPORT), SCMP_SYS(socket), 1, SCMP_A0(SCMP_CMP_NE, AF_UNIX)) != 0;
  // Threads and processes, never new namespaces; clone3 hides its flags from a filter, and the C library
  // falls back to clone when it is missing.
  for (unsigned long long flag : kNamespaceFlags) {
    failed += seccomp_rule_add(filter, refuse, SCMP_SYS(clone), 1, SCMP_A0(SCMP_CMP_MASKED_EQ, flag, flag)) != 0;
  }
  failed += seccomp_rule_add(filter, SCMP_ACT_ERRNO(ENOSYS), SCMP_SYS(clone3), 0) != 0;
  // Typing into a terminal, or taking over its console.
  failed +=
      seccomp_rule_add(filter, refuse, SCMP_SYS(ioctl), 1, SCMP_A1(SCMP_CMP_MASKED_EQ, 0xFFFFFFFFu, TIOCSTI)) != 0;
  failed +=
      seccomp_rule_add(filter, refuse, SCMP_SYS(ioctl), 1, SCMP_A1(SCMP_CMP_MASKED_EQ, 0xFFFFFFFFu, TIOCLINUX)) != 0;
  if (failed != 0) {
    compiled.why = "libseccomp refused " + std::to_string(failed) + " rules of the filter";
    seccomp_release(filter);
    return compiled;
  }
  const MemoryFile exported;
  const off_t size =
      exported.Valid() && seccomp_export_bpf(filter, exported.Get()) == 0 ? lseek(exported.Get(), 0, SEEK_END) : 0;
  compiled.program.resize(size > 0 ? static_cast<std::size_t>(size) : 0);
  if (size <= 0 || pread(exported.Get(), compiled.program.data(), compiled.program.size(), 0) != size) {
    compiled.program.clear();
    compiled.why = "libseccomp cannot export the filter";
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
