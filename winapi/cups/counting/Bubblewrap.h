// The sandbox a page count runs in (bubblewrap): its own user, process, IPC, network, UTS and mount
// namespaces; the system read-only (/usr and the few configuration files the converters read), a private
// /proc, /dev and /tmp, and only the count's folder writable; no new namespaces inside; the system-call
// filter; and the whole tree killed when the program that started it dies.
#pragma once

#include <string>
#include <vector>

namespace cupslayer {

// Where bubblewrap is (Debian's package bubblewrap); a count is never run without it.
constexpr const char* kBubblewrapProgram = "/usr/bin/bwrap";
// Where the count's folder appears inside the sandbox; the helper works in it.
constexpr const char* kSandboxFolder = "/job";

// bubblewrap's arguments for one count, up to the command itself: the count's folder is the child's
// descriptor folderDescriptor, the compiled system-call filter filterDescriptor. The environment inside is
// only PATH, HOME and TMPDIR (the folder) and LC_ALL=C.
std::vector<std::string> SandboxArguments(int folderDescriptor, int filterDescriptor);

}  // namespace cupslayer
