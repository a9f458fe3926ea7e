// Records every record buffer the listing module makes, so tests can tell a buffer's real size.
#pragma once

#include "RecordBuffer.h"

#include <cstddef>
#include <map>

class BufferLog {
 public:
  BufferLog() {
    Sizes().clear();
    RecordBuffer::SetObserver(&Record);
  }
  ~BufferLog() { RecordBuffer::SetObserver(nullptr); }
  BufferLog(const BufferLog&) = delete;
  BufferLog& operator=(const BufferLog&) = delete;

  // Words of the buffer made at address; 0 when no buffer was made there.
  std::size_t WordsAt(const void* address) const {
    auto found = Sizes().find(address);
    return found == Sizes().end() ? 0 : found->second;
  }

 private:
  static std::map<const void*, std::size_t>& Sizes() {
    static std::map<const void*, std::size_t> sizes;
    return sizes;
  }
  static void Record(const void* address, std::size_t words) { Sizes()[address] = words; }
};
