// The lastread files: user record numbers become UserIds.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "tests/harness.h"
#include "tests/harness_records.h"

namespace corvak::test {
namespace {

// Runs the program from 1.10 A11 and checks the user reference in the lastread file of each
// message base. The old reference is a record number in data/users.dat, counted from 1; the new
// one is that record's UserId, or -1 if there is no such record.
TEST(LastReads, RecordNumbersBecomeUserIds) {
  Installation bbs;
  bbs.WriteConfig("1.10 A11");
  bbs.MakeDir("msgs");
  // The 50 trailing bytes are not a fourth user, so reference 4 below becomes -1.
  bbs.Write("data/users.dat", Concat({Users({101, 202, 303}), Bytes(50, 1)}));
  // A second conversion of "one" would look up UserId 101 as a record number and turn it into -1.
  bbs.Write("data/mbases.dat", Concat({MsgBase("msgs/", "one"), MsgBase("msgs/", "gone"), MsgBase("msgs/", "empty"),
                                       MsgBase("msgs/", "one"), MsgBase("msgs/", "two")}));
  bbs.Write("msgs/one.jlr", Concat({LastRead(1, 0xA1), LastRead(3, 0xA2), LastRead(0, 0xA3), LastRead(-5, 0xA4),
                                    LastRead(4, 0xA5), Bytes(8, 0xA6)}));
  bbs.Write("msgs/empty.jlr", {});
  bbs.Write("msgs/two.jlr", LastRead(2, 0xB1));
  ::chmod(bbs.Path("msgs/one.jlr").c_str(), 0640);
  RunResult run = bbs.Run();
  EXPECT_EQ(run.Output, Banner() + VersionLines("1.10 A11") + kFirstStepLines + kThemeMissing);
  // The base named twice is converted once.
  EXPECT_EQ(bbs.Read("msgs/one.jlr"), Concat({LastRead(101, 0xA1), LastRead(303, 0xA2), LastRead(-1, 0xA3),
                                              LastRead(-1, 0xA4), LastRead(-1, 0xA5), Bytes(8, 0xA6)}));
  EXPECT_EQ(bbs.Read("msgs/empty.jlr"), Bytes());
  EXPECT_EQ(bbs.Read("msgs/two.jlr"), LastRead(202, 0xB1).bytes());
  struct stat st;
  ASSERT_EQ(::stat(bbs.Path("msgs/one.jlr").c_str(), &st), 0);
  // The converted file keeps the old file's permission bits.
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  EXPECT_FALSE(bbs.Exists("msgs/gone.jlr"));
  EXPECT_EQ(bbs.Files(), std::vector<std::string>({"corvak.dat", "data/mbases.dat", "data/users.dat", "msgs/empty.jlr",
                                                   "msgs/one.jlr", "msgs/two.jlr"}));
}

TEST(LastReads, WithoutUsersEveryReferenceIsMinusOne) {
  Installation bbs;
  bbs.WriteConfig("1.10 A11");
  // No users.dat is written, so even references 1 and 2 match nothing.
  bbs.Write("data/mbases.dat", MsgBase("data/", "main"));
  bbs.Write("data/main.jlr", Concat({LastRead(1, 1), LastRead(2, 2)}));
  bbs.Run();
  EXPECT_EQ(bbs.Read("data/main.jlr"), Concat({LastRead(-1, 1), LastRead(-1, 2)}));
}

}  // namespace
}  // namespace corvak::test
