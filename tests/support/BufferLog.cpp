// Logging the listing module's record buffers.
#include "BufferLog.h"

#include "RecordBuffer.h"

#include <map>

namespace {

// The observer is a plain function without an object, so the sizes live in one map shared by the
// whole process.
std::map<const void*, std::size_t>& Sizes() {
  static std::map<const void*, std::size_t> sizes;
  return sizes;
}

// A buffer made at a reused address replaces the earlier entry.
void Record(const void* address, std::size_t words) { Sizes()[address] = words; }

}  // namespace

BufferLog::BufferLog() {
  Sizes().clear();
  RecordBuffer::SetObserver(&Record);
}

// Removes the observer for everyone, so two logs must not overlap.
BufferLog::~BufferLog() { RecordBuffer::SetObserver(nullptr); }

std::size_t BufferLog::WordsAt(const void* address) const {
  auto found = Sizes().find(address);
  return found == Sizes().end() ? 0 : found->second;
}
