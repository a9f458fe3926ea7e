// The block of 32-bit words handed to the spooler for its records, and the sizes chosen for it.
#pragma once

#include "PlatformApi.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

// The first printer buffer: 770 words, of which the spooler is told 3076 bytes, four bytes less than it
// holds, so that a short listing costs one spooler call.
constexpr std::size_t kFirstPrinterBufferWords = 770;
constexpr DWORD kFirstPrinterBufferAnnounced = 3076;

// Words of the second printer buffer, made from the bytes the first attempt said it needed: the upper
// word index is needed / 4 rounded to the nearest whole number, a half going to the even neighbour, and
// the buffer has one word more than that index.
std::size_t SecondPrinterBufferWords(DWORD needed);

// Words of a job buffer: (needed + 3) / 4, so it holds at least needed bytes.
std::size_t JobBufferWords(DWORD needed);

class RecordBuffer {
 public:
  // Zeroed words; throws std::bad_alloc when the memory cannot be had.
  explicit RecordBuffer(std::size_t words);

  std::size_t ByteCount() const { return m_count * sizeof(std::uint32_t); }
  LPBYTE Bytes() { return reinterpret_cast<LPBYTE>(m_words.get()); }
  const BYTE* Bytes() const { return reinterpret_cast<const BYTE*>(m_words.get()); }

  // How many whole records of this type the buffer can hold.
  template <typename Record>
  std::size_t RecordCapacity() const {
    return ByteCount() / sizeof(Record);
  }

  // Record i of an array of records laid out from the start of the buffer; i < RecordCapacity.
  template <typename Record>
  Record RecordAt(std::size_t i) const {
    Record record;
    std::memcpy(&record, Bytes() + i * sizeof(Record), sizeof(Record));
    return record;
  }

  // Lets tests see each buffer made, with its address and its size in words.
  using Observer = void (*)(const void* address, std::size_t words);
  static void SetObserver(Observer observer);

 private:
  struct Release {
    void operator()(std::uint32_t* words) const { std::free(words); }
  };
  std::unique_ptr<std::uint32_t[], Release> m_words;
  std::size_t m_count;
};
