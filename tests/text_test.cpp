// Text helpers: the number parser, upper-casing and stripping, and quoting
// for the shell.

#include <gtest/gtest.h>

#include "support/text.h"
#include "tests/harness.h"

namespace corvak::test {
namespace {

// The sign counts in the range check: 9223372036854775808 is one too large and gives 0, but with a
// minus it is exactly INT64_MIN. A result of 0 therefore does not tell a zero from text that is no
// number.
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

// Only the character passed in is stripped: the leading tab stops the stripping of ' ' and keeps
// the blank behind it.
TEST(Text, UpperCaseAndStrip) {
  EXPECT_EQ(UpperCase("readme.txt"), "README.TXT");
  EXPECT_EQ(UpperCase("09-_{}\x80\xe4\xff"), "09-_{}\x80\xe4\xff");
  EXPECT_EQ(StripBlanks("    ", ' '), "");
  EXPECT_EQ(StripBlanks("\t a ", ' '), "\t a");
  EXPECT_EQ(StripLeft("xxaxx", 'x'), "axx");
  EXPECT_EQ(StripRight("xxaxx", 'x'), "xxa");
}

// Control characters of the data files never reach a terminal: the C0
// controls and DEL, the bytes 0x80 to 0x9F that belong to no well-formed
// UTF-8 sequence (0x9B is CSI on an 8-bit terminal), and the code points
// U+0080 to U+009F; everything else is shown as it is.
TEST(Text, PrintableShowsEveryControlCharacterAsAQuestionMark) {
  struct Case {
    const char* text;
    const char* shown;
  };
  const Case cases[] = {
      {"users.dat", "users.dat"},
      {"a\x1b[2Jb\x7f", "a?[2Jb?"},
      {"\x9b"
       "2J",
       "?2J"},
      {"\x80\x9f", "??"},
      {"\xc2\x9b"
       "2J",
       "?2J"},            // U+009B, well formed
      {"\xc2\x85", "?"},  // U+0085
      {"caf\xc3\xa9 \xe2\x82\xac", "caf\xc3\xa9 \xe2\x82\xac"},
      {"\xc2\xa0", "\xc2\xa0"},          // U+00A0
      {"\xe4\xf6\xfc", "\xe4\xf6\xfc"},  // a DOS or Latin-1 name
      {"\xc0\x9b", "\xc0?"},             // an overlong form is no sequence
      {"\xed\xa0\x80", "\xed\xa0?"},     // nor is a surrogate
      {"\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80"},
      {"\xe2\x82", "\xe2?"},  // cut short
  };
  for (const Case& c : cases) EXPECT_EQ(Printable(c.text), c.shown) << c.text;
}

// A quoted word is read back by the shell as the text it quotes.
TEST(Text, ShellQuotedIsOneWordOfTheSameText) {
  // Text with nothing special for the shell comes back without quotes.
  EXPECT_EQ(ShellQuoted("/srv/bbs/data/users.dat"), "/srv/bbs/data/users.dat");
  EXPECT_EQ(ShellQuoted("bbs:bbs"), "bbs:bbs");
  for (const char* text : {"/srv/my bbs", "it's", "''", "$HOME", "a;rm -rf b", "`x`", "\\", "*", "", "a\"b"}) {
    std::string quoted = ShellQuoted(text);
    // printf repeats its format for each word, so "/srv/my bbs" left unquoted would print
    // "/srv/my|bbs|". Errors of the shell join the output through 2>&1 and fail the comparison
    // too.
    EXPECT_EQ(Shell("printf '%s|' " + quoted + " 2>&1").Output, std::string(text) + "|") << quoted;
  }
}

}  // namespace
}  // namespace corvak::test
