// The file base records: 495 bytes to 640.

#include <gtest/gtest.h>

#include "tests/harness.h"
#include "tests/harness_records.h"

namespace corvak::test {
namespace {

// Two records and a partial one: the whole records take the new layout,
// field by field; the partial one is dropped.
TEST(UpgradeFileBases, RecordsTakeTheNewLayout) {
  Installation bbs;
  WriteStepFiles(bbs);
  ASSERT_EQ(bbs.Run().Status, 0);
  Record zero_file_base(640);
  zero_file_base.I32(510, kDosZeroUnixTime);
  EXPECT_EQ(bbs.Read("data/fbases.dat"), Concat({NewFileBase(), zero_file_base}));
}

}  // namespace
}  // namespace corvak::test
