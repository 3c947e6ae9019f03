// The file list indexes: CRC-64 keys of the listed names.

#include <gtest/gtest.h>

#include "tests/harness.h"
#include "tests/harness_records.h"

namespace corvak::test {
namespace {

TEST(FileIndexes, KeysAreCrcsOfUpperCasedNames) {
  Installation bbs;
  bbs.WriteConfig("1.10 A11");
  bbs.Write("data/fbases.dat", Concat({FileBase("uploads"), FileBase("nolist"), FileBase("empty"), Bytes(100, 0)}));
  bbs.Write("data/uploads.dir",
            Concat({Listed("readme.txt"), Listed("README.TXT"), Listed(""), Listed("\xe4"), Bytes(60, 0x77)}));
  bbs.Write("data/nolist.dfx", {1, 2, 3});
  bbs.Write("data/empty.dir", {});
  bbs.Run();
  const Bytes readme = {0x2E, 0x92, 0x2B, 0x6A, 0x7C, 0xAB, 0x10, 0xD2};
  Bytes other(8);
  uint64_t crc = 0x59B77D284F0BF580ULL;  // CRC-64 of the single byte 0xE4, from all ones
  for (int i = 0; i < 8; ++i) other[i] = static_cast<uint8_t>(crc >> (8 * i));
  Bytes index = bbs.Read("data/uploads.dfx");
  ASSERT_EQ(index.size(), 32u);  // the partial listing record makes no key
  EXPECT_EQ(Bytes(index.begin(), index.begin() + 16), Concat({readme, readme}));
  EXPECT_EQ(Bytes(index.begin() + 16, index.begin() + 24), Bytes(8, 0xFF));
  EXPECT_EQ(bbs.Read("data/nolist.dfx"), Bytes({1, 2, 3}));  // no listing: the old index stays
  EXPECT_TRUE(bbs.Exists("data/empty.dfx"));
  EXPECT_EQ(bbs.Read("data/empty.dfx"), Bytes());
}

}  // namespace
}  // namespace corvak::test
