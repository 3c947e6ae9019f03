// The journal's format.

#include <gtest/gtest.h>

#include "commit/journal.h"
#include "tests/harness.h"

namespace corvak::test {
namespace {

TEST(Journal, NamesKeepEveryByteButNul) {
  Journal journal{{{"a\nb\tc", "d e"}, {std::string("\xff\x01", 2), ""}}, "1.12 A19"};
  std::string bytes = EncodeJournal(journal);
  auto decoded = DecodeJournal(bytes);
  ASSERT_TRUE(decoded.has_value());
  EXPECT_EQ(decoded->Renames, journal.Renames);
  EXPECT_EQ(decoded->Stamp, journal.Stamp);
  for (size_t cut = 0; cut < bytes.size(); ++cut) EXPECT_FALSE(DecodeJournal(bytes.substr(0, cut))) << cut;
}

}  // namespace
}  // namespace corvak::test
