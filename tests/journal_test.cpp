// The journal's format.

#include <gtest/gtest.h>

#include "commit/journal.h"
#include "tests/harness.h"

namespace corvak::test {
namespace {

TEST(Journal, NamesKeepEveryByteButNul) {
  Journal journal{{{"a\nb\tc", "d e", {3, 0x0123456789ABCDEFULL}}, {std::string("\xff\x01", 2), "", {}}}, "1.12 A19"};
  std::string bytes = EncodeJournal(journal);
  auto decoded = DecodeJournal(bytes);
  ASSERT_TRUE(decoded.has_value());
  EXPECT_EQ(decoded->Renames, journal.Renames);
  EXPECT_EQ(decoded->Stamp, journal.Stamp);
  for (size_t cut = 0; cut < bytes.size(); ++cut) EXPECT_FALSE(DecodeJournal(bytes.substr(0, cut))) << cut;
}

// The bound a later run reads a journal with holds every journal of as
// many renames, however long their names; a longer name is never written.
TEST(Journal, TheBoundHoldsTheLongestNames) {
  const std::string longest(kJournalMostNameBytes, 'n');
  for (size_t renames : {0, 1, 3}) {
    Journal journal{std::vector<JournalRename>(renames, JournalRename{longest, longest, {}}), longest};
    std::string bytes = EncodeJournal(journal);
    ASSERT_FALSE(bytes.empty());
    EXPECT_LE(bytes.size(), JournalMostBytes(renames));
    EXPECT_GT(bytes.size(), JournalMostBytes(renames) - 64);
  }
  EXPECT_TRUE(EncodeJournal({{{longest + "n", "to", {}}}, "1.12 A39"}).empty());
}

}  // namespace
}  // namespace corvak::test
