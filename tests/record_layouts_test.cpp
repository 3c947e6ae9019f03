// The record families of the step to 1.12 A39 that take a new layout field
// by field: users (the same size), file bases (to 640 bytes), message
// bases (to 768), and events (412 bytes to 640, numbered from 1).

#include <gtest/gtest.h>

#include <string>

#include "tests/harness.h"
#include "tests/harness_records.h"

namespace corvak::test {
namespace {

// Each file holds two records and a partial one: the whole records take
// the new layout, field by field; the partial one is dropped.
TEST(RecordLayouts, EachFamilyTakesItsNewLayout) {
  Installation bbs;
  WriteStepFiles(bbs);
  ASSERT_EQ(bbs.Run().Status, 0);
  Record zero_user(1536), zero_file_base(640), zero_msg_base(768);
  // A cleared date field becomes DOS date 0.
  zero_user.I32(1235, kDosZeroUnixTime).I32(1239, kDosZeroUnixTime);
  zero_file_base.I32(510, kDosZeroUnixTime);
  zero_msg_base.I32(581, kDosZeroUnixTime);
  struct Case {
    const char* file;
    Bytes expected;
  };
  const Case cases[] = {
      {"data/users.dat", Concat({NewUser(), zero_user})},
      {"data/fbases.dat", Concat({NewFileBase(), zero_file_base})},
      {"data/mbases.dat", Concat({NewMsgBase(), zero_msg_base})},
      {"data/event.dat", Concat({NewEvent(1, "ABC"), NewEvent(2, "")})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    EXPECT_EQ(bbs.Read(c.file), c.expected);
  }
}

}  // namespace
}  // namespace corvak::test
