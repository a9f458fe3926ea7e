// Record buffers and their sizes.
#include "RecordBuffer.h"

#include <cstddef>

// The spooler writes its records, pointers included, straight into the words; the allocator aligns every
// block for any fundamental type, which covers the records.
static_assert(alignof(std::max_align_t) >= alignof(PRINTER_INFO_1), "printer records must fit the alignment");
static_assert(alignof(std::max_align_t) >= alignof(JOB_INFO_1), "job records must fit the alignment");

namespace {
RecordBuffer::Observer observer = nullptr;
}

std::size_t SecondPrinterBufferWords(DWORD needed) {
  std::size_t upperIndex = needed / 4;
  const DWORD remainder = needed % 4;
  if (remainder > 2 || (remainder == 2 && upperIndex % 2 == 1)) ++upperIndex;
  return upperIndex + 1;
}

std::size_t JobBufferWords(DWORD needed) { return (static_cast<std::size_t>(needed) + 3) / 4; }

RecordBuffer::RecordBuffer(std::size_t words) : m_words(words, 0) {
  if (observer != nullptr) observer(m_words.data(), words);
}

void RecordBuffer::SetObserver(Observer newObserver) { observer = newObserver; }
