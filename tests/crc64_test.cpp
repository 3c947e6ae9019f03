// The CRC-64 of the file list indexes.

#include <gtest/gtest.h>

#include <string>

#include "support/crc64.h"
#include "support/text.h"

namespace corvak::test {
namespace {

TEST(Crc64, CheckValues) {
  EXPECT_EQ(StringCrc64(""), 0xFFFFFFFFFFFFFFFFULL);
  EXPECT_EQ(StringCrc64("abc"), 0xF10896EFC03E0514ULL);
  EXPECT_EQ(StringCrc64("123456789"), 0xCAA717168609F281ULL);
  EXPECT_EQ(StringCrc64(UpperCase("readme.txt")), 0xD210AB7C6A2B922EULL);
  EXPECT_EQ(Crc64Update(1234, "x", 0), 1234u);
  EXPECT_EQ(Crc64Update(1234, nullptr, 5), 0xFFFFFFFFFFFFFFFFULL);
}

TEST(Crc64, SplitRangesAndTheUnrolledLoopAgreeWithBytewise) {
  std::string data;
  for (int i = 0; i < 3000; ++i) data.push_back(static_cast<char>(i * 31 + 7 + i / 256));
  // Every length to 40 (the eight- and sixteen-byte folds of short texts),
  // then to 300 in steps across the 64-byte blocks of the faster sums, and
  // then longer runs.
  for (size_t length = 0; length <= data.size(); length += length < 40 ? 1 : length < 300 ? 13 : 331) {
    uint64_t bytewise = ~uint64_t{0};
    for (size_t i = 0; i < length; ++i) bytewise = Crc64Update(bytewise, data.data() + i, 1);
    uint64_t whole = Crc64Update(~uint64_t{0}, data.data(), static_cast<uint32_t>(length));
    uint64_t split = Crc64Update(Crc64Update(~uint64_t{0}, data.data(), static_cast<uint32_t>(length / 3)),
                                 data.data() + length / 3, static_cast<uint32_t>(length - length / 3));
    EXPECT_EQ(whole, bytewise);
    EXPECT_EQ(split, bytewise);
  }
}

}  // namespace
}  // namespace corvak::test
