// The theme definitions: the 576-byte layout.

#include <gtest/gtest.h>

#include "tests/harness.h"
#include "tests/harness_records.h"

namespace corvak::test {
namespace {

TEST(Theme, RecordsTakeTheNewLayout) {
  Installation bbs;
  bbs.WriteConfig("1.12 A3");
  bbs.Write("data/mbases.dat", {});  // a data directory that holds data
  // The trailing 100 bytes are less than a record and must not reach the new file.
  bbs.Write("data/theme.dat", Concat({OldTheme("Default"), OldTheme("Dark"), Bytes(100, 1)}));
  RunResult run = bbs.Run();
  // Only the output before the scan step is compared, as this installation has no users.dat for
  // that step.
  EXPECT_EQ(run.Output.substr(0, run.Output.find(kScanLabel)),
            Banner() + VersionLines("1.12 A3") + "Updating Theme definitions: 1.10 -> 1.12 : DONE\n");
  EXPECT_EQ(bbs.Read("data/theme.dat"), Concat({NewTheme("Default"), NewTheme("Dark")}));
  EXPECT_FALSE(bbs.Exists("data/theme.new"));
}

TEST(Theme, NewFileThatCannotBeCreatedFailsTheStep) {
  Installation bbs;
  bbs.WriteConfig("1.12 A3");
  bbs.Write("data/mbases.dat", {});  // a data directory that holds data
  bbs.Write("data/theme.dat", OldTheme("x"));
  bbs.MakeDir("data/theme.new");
  RunResult run = bbs.Run();
  EXPECT_EQ(run.Output, Banner() + VersionLines("1.12 A3") +
                            "Updating Theme definitions: 1.10 -> 1.12 : UNABLE TO CREATE THEME.NEW\n" + ClosingLines());
  EXPECT_EQ(run.Status, 2);
  EXPECT_EQ(bbs.Read("data/theme.dat"), OldTheme("x").bytes());
}

}  // namespace
}  // namespace corvak::test
