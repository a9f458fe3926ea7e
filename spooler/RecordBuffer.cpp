// Record buffers and their sizes.
#include "RecordBuffer.h"

#include <cstddef>
#include <new>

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

// The allocator's zeroed memory: a large block comes as fresh pages that are zero already, so the
// buffer of a long queue (a hundred megabytes for a million jobs) is not written once more before the
// spooler writes it.
RecordBuffer::RecordBuffer(std::size_t words)
    : m_words(static_cast<std::uint32_t*>(std::calloc(words > 0 ? words : 1, sizeof(std::uint32_t)))), m_count(words) {
  if (!m_words) throw std::bad_alloc();
  if (observer != nullptr) observer(m_words.get(), words);
}

void RecordBuffer::SetObserver(Observer newObserver) { observer = newObserver; }
