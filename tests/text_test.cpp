// Text helpers: the number parser, upper-casing and stripping.

#include <gtest/gtest.h>

#include "support/text.h"

namespace corvak::test {
namespace {

TEST(Text, StrToNum) {
  struct Case {
    const char* text;
    int64_t value;
  };
  const Case cases[] = {
      {"  42 ", 42},
      {"07", 7},
      {"-7", -7},
      {"$1F", 31},
      {"0x1f", 31},
      {"%101", 5},
      {"&17", 15},
      {"", 0},
      {"  ", 0},
      {"-", 0},
      {"4 2", 0},
      {"12a", 0},
      {"9223372036854775808", 0},
      {"-9223372036854775808", INT64_MIN},
      {"9223372036854775807", INT64_MAX},
      {"$FFFFFFFFFFFFFFFF", -1},
      {"$1FFFFFFFFFFFFFFFF", 0},
      {"\t5", 5},
  };
  for (const Case& c : cases) EXPECT_EQ(StrToNum(c.text), c.value) << '"' << c.text << '"';
}

TEST(Text, UpperCaseAndStrip) {
  EXPECT_EQ(UpperCase("readme.txt"), "README.TXT");
  EXPECT_EQ(UpperCase("09-_{}\x80\xe4\xff"), "09-_{}\x80\xe4\xff");
  EXPECT_EQ(StripBlanks("    ", ' '), "");
  EXPECT_EQ(StripBlanks("\t a ", ' '), "\t a");
  EXPECT_EQ(StripLeft("xxaxx", 'x'), "axx");
  EXPECT_EQ(StripRight("xxaxx", 'x'), "xxa");
}

}  // namespace
}  // namespace corvak::test
