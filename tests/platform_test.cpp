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
  EXPECT_EQ(run.Output, Banner() + VersionLines("1.10 A11") +
kFirstStepLines + kThemeMissing);
  EXPECT_EQ(bbs.Read("data/ab.jlr"), Record(16).I32(4, 1).bytes());
  EXPECT_EQ(bbs.Read("data/ok.jlr"), Record(16).I32(4, 77).bytes());

  // In the scan step the new scan file of that base cannot be created.
  Installation scan;
  scan.WriteConfig("1.12 A19");
  scan.Write("data/users.dat", Record(1536).I32(0, 77));
  scan.Write("data/mbases.dat", Concat({MsgBase("data/", std::string("ab\0cd", 5)), MsgBase("data/", "ok"),
                                        MsgBase("data/", "ok")}));
  scan.Write("data/fbases.dat", {});
  scan.Write("data/ok.scn", {1, 1});
  run = scan.Run();
  EXPECT_NE(run.Output.find("Updating Msg/File scan settings to 1.12 : CANNOT CREATE NEW SCAN FILE\nOK\n"),
            std::string::npos);
  // Named by two bases, the file is converted once.
  EXPECT_EQ(scan.Read("data/ok.scn"), Record(6).I32(0, 77).U8(4, 1).U8(5, 1).bytes());
}

}  // namespace
}  // namespace corvak::test
