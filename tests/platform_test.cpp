// Names that the system must never see cut short at a NUL byte.

#include <gtest/gtest.h>

#include "tests/harness.h"
#include "tests/harness_records.h"

namespace corvak::test {
namespace {

TEST(Names, ANulByteNeverReachesTheSystemCutShort) {
  Installation bbs;
  bbs.WriteConfig("1.10 A11");
  bbs.Write("data/users.dat", Record(1536).I32(0, 77));
  bbs.Write("data/mbases.dat", Concat({MsgBase("data/", std::string("ab\0cd", 5)), MsgBase("data/", "ok")}));
  bbs.Write("data/ab.jlr", Record(16).I32(4, 1));  // what the name would be if cut at the NUL
  bbs.Write("data/ok.jlr", Record(16).I32(4, 1));
  RunResult run = bbs.Run();
  EXPECT_EQ(run.Output, Banner() + VersionLines("1.10 A11") + kFirstStepLines + kThemeMissing);
  EXPECT_EQ(bbs.Read("data/ab.jlr"), Record(16).I32(4, 1).bytes());
  EXPECT_EQ(bbs.Read("data/ok.jlr"), Record(16).I32(4, 77).bytes());

  // In the scan step the new scan file of that base cannot be created, for
  // no reason of its directory's: the step fails, and the name is never
  // cut short.
  Installation scan;
  scan.WriteConfig("1.12 A19");
  scan.Write("data/users.dat", Record(1536).I32(0, 77));
  scan.Write("data/mbases.dat",
             Concat({MsgBase("data/", std::string("ab\0cd", 5)), MsgBase("data/", "ok"), MsgBase("data/", "ok")}));
  scan.Write("data/fbases.dat", {});
  scan.Write("data/ok.scn", {1, 1});
  auto before = scan.Snapshot();
  run = scan.Run();
  EXPECT_NE(run.Output.find("Updating Msg/File scan settings to 1.12 : CANNOT CREATE NEW SCAN FILE\n" + kScanFailed),
            std::string::npos)
      << run.Output;
  EXPECT_EQ(run.Status, 2);
  EXPECT_EQ(scan.Snapshot(), before);
  EXPECT_FALSE(scan.Exists("data/ab.scn"));
}

}  // namespace
}  // namespace corvak::test
