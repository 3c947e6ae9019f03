// The event records: 412 bytes to 640, numbered from 1.

#include <gtest/gtest.h>

#include "tests/harness.h"
#include "tests/harness_records.h"

namespace corvak::test {
namespace {

// Two records and a partial one: the whole records take the new layout,
// field by field; the partial one is dropped.
TEST(UpgradeEvents, RecordsTakeTheNewLayout) {
  Installation bbs;
  WriteStepFiles(bbs);
  ASSERT_EQ(bbs.Run().Status, 0);
  EXPECT_EQ(bbs.Read("data/event.dat"), Concat({NewEvent(1, "ABC"), NewEvent(2, "")}));
}

}  // namespace
}  // namespace corvak::test
