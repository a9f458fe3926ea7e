// The fuzz target for the page counters: any bytes at all must give a count or none, never a crash, a
// sanitizer report or a hang.
#include "DocumentPageCount.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const char* bytes = reinterpret_cast<const char*>(data);
  (void)cupslayer::CountDocumentPages(bytes, size);
  (void)cupslayer::CountPdfPages(bytes, size);
  (void)cupslayer::CountPostScriptPages(bytes, size);
  // The DOS EPS header's offsets come from the document: the section must lie inside it.
  const std::string_view section = cupslayer::PostScriptSection(bytes, size);
  if (!section.empty() && (section.data() < bytes || section.data() + section.size() > bytes + size)) __builtin_trap();
  return 0;
}
