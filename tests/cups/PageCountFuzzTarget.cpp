// The fuzz target for the page counters: any bytes at all must give a count or none, never a crash, a
// sanitizer report or a hang.
#include "DocumentPageCount.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const char* bytes = reinterpret_cast<const char*>(data);
  (void)cupslayer::CountDocumentPages(bytes, size);
  (void)cupslayer::CountPdfPages(bytes, size);
  (void)cupslayer::CountPostScriptPages(bytes, size);
  return 0;
}
