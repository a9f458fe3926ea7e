// Records every record buffer the listing module makes, so tests can tell a buffer's real size.
#pragma once

#include <cstddef>

class BufferLog {
 public:
  // Forgets the buffers made before and logs those made from now on, until destroyed.
  BufferLog();
  ~BufferLog();
  BufferLog(const BufferLog&) = delete;
  BufferLog& operator=(const BufferLog&) = delete;

  // Words of the buffer made at address; 0 when no buffer was made there.
  std::size_t WordsAt(const void* address) const;
};
