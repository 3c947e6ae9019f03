// The user records: the 1.12 layout of the same size.

#include <gtest/gtest.h>

#include "tests/harness.h"
#include "tests/harness_records.h"

namespace corvak::test {
namespace {

// Two records and a partial one: the whole records take the new layout,
// field by field; the partial one is dropped.
TEST(UpgradeUsers, RecordsTakeTheNewLayout) {
  Installation bbs;
  WriteStepFiles(bbs);
  ASSERT_EQ(bbs.Run().Status, 0);
  Record zero_user(1536);
  zero_user.I32(1235, kDosZeroUnixTime).I32(1239, kDosZeroUnixTime);
  EXPECT_EQ(bbs.Read("data/users.dat"), Concat({NewUser(), zero_user}));
}

}  // namespace
}  // namespace corvak::test
