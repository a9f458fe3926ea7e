// The system-call filter the sandboxed helper runs under: what a document converter never needs is refused
// (sockets other than local ones, tracing other processes, mounting, namespaces, kernel keys and modules,
// typing into a terminal), everything else allowed. Compiled once with libseccomp, handed to bubblewrap.
#pragma once

#include <string>

namespace cupslayer {

// The compiled filter as bubblewrap's --seccomp reads it (compiled once); null with the reason in why.
const std::string* SeccompFilterProgram(std::string& why);

}  // namespace cupslayer
