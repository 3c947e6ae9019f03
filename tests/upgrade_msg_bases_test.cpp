// The message base records: 640 bytes to 768.

#include <gtest/gtest.h>

#include "tests/harness.h"
#include "tests/harness_records.h"

namespace corvak::test {
namespace {

// Two records and a partial one: the whole records take the new layout,
// field by field; the partial one is dropped.
TEST(UpgradeMsgBases, RecordsTakeTheNewLayout) {
  Installation bbs;
  WriteStepFiles(bbs);
  ASSERT_EQ(bbs.Run().Status, 0);
  Record zero_msg_base(768);
  zero_msg_base.I32(581, kDosZeroUnixTime);
  EXPECT_EQ(bbs.Read("data/mbases.dat"), Concat({NewMsgBase(), zero_msg_base}));
}

}  // namespace
}  // namespace corvak::test
