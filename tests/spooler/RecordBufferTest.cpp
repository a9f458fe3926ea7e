// Record buffer sizes at the edges of the 32-bit needed count.
#include "RecordBuffer.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

// 0xFFFFFFFF bytes are 1073741823.75 words, which round up to 0x40000000, and the printer size
// adds one more. Rounding up in 32-bit arithmetic before dividing could wrap to a tiny buffer.
TEST(RecordBufferTest, SizesDoNotWrapAtTheLargestNeeded) {
  EXPECT_EQ(JobBufferWords(0xFFFFFFFF), std::size_t{0x40000000});
  EXPECT_EQ(SecondPrinterBufferWords(0xFFFFFFFF), std::size_t{0x40000001});
  EXPECT_EQ(JobBufferWords(0), 0u);
}

// Sizes count 4-byte words, but a record with pointers can need stricter alignment than one word.
TEST(RecordBufferTest, BuffersAreZeroedAndAlignedForTheirRecords) {
  for (std::size_t words : {1u, 3u, 33u, 770u}) {
    RecordBuffer buffer(words);
    EXPECT_EQ(buffer.ByteCount(), words * 4);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(buffer.Bytes()) % alignof(JOB_INFO_1), 0u);
    for (std::size_t i = 0; i < buffer.ByteCount(); ++i) ASSERT_EQ(buffer.Bytes()[i], 0);
  }
}

}  // namespace
