// The fixed-size field types of the record layouts.

#include <gtest/gtest.h>

#include <cstring>

#include "support/field_types.h"

namespace corvak::test {
namespace {

TEST(ShortStr, AssignmentKeepsBytesPastTheLengthAndBoundsDamage) {
  ShortStr<8> field;
  std::memset(&field, 'z', sizeof(field));
  field.Assign("1.12 A3");
  EXPECT_EQ(field.Len, 7);
  EXPECT_EQ(field.Chars[7], 'z');
  field.Assign("123456789");
  EXPECT_EQ(field.View(), "12345678");

  ShortStr<4> damaged;
  std::memcpy(&damaged,
              "\xC8"
              "abcd",
              5);  // length byte 200 in a field of 4
  ShortStr<30> wide{};
  wide.Assign(damaged);
  EXPECT_EQ(wide.Len, 4);
  EXPECT_EQ(wide.View(), "abcd");
  EXPECT_FALSE(damaged.Equals("abcd"));
}

}  // namespace
}  // namespace corvak::test
