// corvak.dat: the configuration record's 1.12 changes, converted at once.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "tests/harness.h"

namespace corvak::test {
namespace {

TEST(RecordStep, ConfigurationRecordChangesItsRangesOnly) {
  Installation bbs;
  bbs.WriteConfig("1.12 A37");
  bbs.Write("data/mbases.dat", {});  // a data directory that holds data
  Record config(5290, 0);            // eight bytes too many: the file comes out 5282 long
  for (size_t i = 0; i < 5290; ++i) config.U8(i, static_cast<uint8_t>(i * 13 + 5));
  config.Str(0, "1.12 A37").Str(98, "data/").U8(503, 90).Str(4558, "old");
  bbs.Write("corvak.dat", config);
  ASSERT_EQ(bbs.Run().Status, 0);

  Record expected(5282);
  expected.Raw(0, Bytes(config.bytes().begin(), config.bytes().begin() + 5282));
  expected.Str(0, "1.12 A39").U32(13, 0);
  for (auto [at, width] :
       {std::pair{1137, 21}, {2586, 210}, {4391, 22}, {4414, 22}, {4471, 33}, {4639, 7}, {4735, 31}, {4883, 399}})
    expected.Raw(at, Bytes(width, 0));
  expected.U8(4525, 0).U8(4727, 1).U8(4728, 0);
  // TextA's length byte says 90: the copy takes its first 80 characters.
  expected.U8(4558, 80).Raw(4559, Bytes(config.bytes().begin() + 504, config.bytes().begin() + 584));
  EXPECT_EQ(bbs.Read("corvak.dat"), expected.bytes());
}

TEST(RecordStep, ShortConfigurationRecordIsPaddedWithZeros) {
  Installation bbs;
  Record config(400, 0x5A);
  config.Str(0, "1.12 A37").Str(98, "data/");
  bbs.Write("corvak.dat", config);
  bbs.Write("data/mbases.dat", {});  // a data directory that holds data
  ASSERT_EQ(bbs.Run().Status, 0);
  Bytes after = bbs.Read("corvak.dat");
  ASSERT_EQ(after.size(), 5282u);
  Record expected_start(400, 0x5A);
  expected_start.Str(0, "1.12 A39").Str(98, "data/").U32(13, 0);
  EXPECT_EQ(Bytes(after.begin(), after.begin() + 400), expected_start.bytes());
  EXPECT_EQ(after[4727], 1);
  after[4727] = 0;
  EXPECT_EQ(Bytes(after.begin() + 400, after.end()), Bytes(5282 - 400, 0));
}

TEST(Permissions, RewrittenFilesKeepTheirMode) {
  Installation bbs;
  bbs.WriteConfig("1.12 A37");
  bbs.Write("data/mbases.dat", {});  // a data directory that holds data
  ::chmod(bbs.Path("corvak.dat").c_str(), 0600);
  ASSERT_EQ(bbs.Run().Status, 0);
  struct stat st;
  ASSERT_EQ(::stat(bbs.Path("corvak.dat").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

}  // namespace
}  // namespace corvak::test
