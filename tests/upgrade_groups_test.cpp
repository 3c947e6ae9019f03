// The group files: numbered 67-byte records.

#include <gtest/gtest.h>

#include "tests/harness.h"
#include "tests/harness_records.h"

namespace corvak::test {
namespace {

// Runs the program on temporary installations stamped 1.10 A11 and checks how its first step
// converts data/groups_g.dat and data/groups_f.dat. Each test writes the stamp and old files,
// runs, then compares the console lines with what is left on disk. No theme file is written, so a
// run that gets through the first step ends with kThemeMissing.
TEST(Groups, RecordsAreNumberedInEachFile) {
  Installation bbs;
  bbs.WriteConfig("1.10 A11");
  bbs.Write("data/mbases.dat", {});  // a data directory that holds data
  Record damaged = OldGroup(std::string(30, 'x'), "b", 7);
  damaged.U8(0, 35);  // a length byte past the capacity of 30
  bbs.Write("data/groups_g.dat", Concat({OldGroup("Sysops", "All", 1), damaged, Bytes(4, 1)}));
  bbs.Write("data/groups_f.dat", Concat({OldGroup("Files", "", 9)}));
  RunResult run = bbs.Run();
  EXPECT_EQ(run.Output, Banner() + VersionLines("1.10 A11") + kFirstStepLines + kThemeMissing);
  Bytes g = bbs.Read("data/groups_g.dat");
  // Two new records of 67 bytes; the four trailing bytes are no whole record and are dropped.
  EXPECT_EQ(g.size(), 134u);
  // The claimed length of 35 is cut to the capacity of 30. Numbers start again at 1 in
  // groups_f.dat.
  EXPECT_EQ(g, Concat({NewGroup(1, "Sysops", "All", 1), NewGroup(2, std::string(30, 'x'), "b", 7)}));
  EXPECT_EQ(bbs.Read("data/groups_f.dat"), NewGroup(1, "Files", "", 9).bytes());
  EXPECT_FALSE(bbs.Exists("data/newgroups.temp"));
}

TEST(Groups, MissingFileIsSkippedAndEmptyStaysEmpty) {
  Installation bbs;
  bbs.WriteConfig("1.10 A11");
  bbs.Write("data/mbases.dat", {});  // a data directory that holds data
  bbs.Write("data/groups_f.dat", {});
  RunResult run = bbs.Run();
  EXPECT_EQ(run.Output, Banner() + VersionLines("1.10 A11") + kFirstStepLines + kThemeMissing);
  EXPECT_FALSE(bbs.Exists("data/groups_g.dat"));
  EXPECT_TRUE(bbs.Exists("data/groups_f.dat"));
  EXPECT_EQ(bbs.Read("data/groups_f.dat"), Bytes());
  EXPECT_EQ(bbs.Files(), std::vector<std::string>({"corvak.dat", "data/groups_f.dat", "data/mbases.dat"}));
}

TEST(Groups, TemporaryFileThatCannotBeCreatedFailsTheStep) {
  Installation bbs;
  bbs.WriteConfig("1.10 A11");
  bbs.Write("data/mbases.dat", {});  // a data directory that holds data
  bbs.Write("data/groups_g.dat", Bytes(63, 1));
  // A directory of that name keeps the program from creating the file.
  bbs.MakeDir("data/newgroups.temp");
  auto before = bbs.Snapshot();
  RunResult run = bbs.Run();
  EXPECT_EQ(run.Output, Banner() + VersionLines("1.10 A11") + "Updating Lastread pointers: 1.10 -> 1.12 : DONE\n" +
                            "Updating group data       : 1.10 -> 1.12 : UNABLE TO CREATE NEWGROUPS.TEMP\n" +
                            ClosingLines());
  EXPECT_EQ(run.Status, 2);
  // The stamp is unchanged too, so the next run starts at the same step.
  EXPECT_EQ(bbs.Snapshot(), before);
}

}  // namespace
}  // namespace corvak::test
