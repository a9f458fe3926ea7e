// The system-call filter the sandboxed helper runs under: what a document converter never needs is refused
// (sockets other than local ones, tracing other processes, mounting, namespaces, kernel keys and modules,
// typing into a terminal), everything else allowed. Compiled once with libseccomp, handed to bubblewrap.
#pragma once

#include <string>

namespace cupslayer {

// A descriptor (close-on-exec, read from its start) holding the compiled filter as bubblewrap's --seccomp
// reads it: a new one for each sandbox, since bubblewrap reads it to its end. -1 with the reason in why.
int NewSeccompFilterDescriptor(std::string& why);

}  // namespace cupslayer
