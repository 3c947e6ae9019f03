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
}

// In the scan step, a base whose FileName holds a NUL byte names no file:
// it has no old scan file, and its new one is a create the directory
// refused, so the base goes without and the step goes on; standard error
// names the file in full, the NUL shown as "?". The name is never cut
// short, and a file at the cut-short name is left alone.
TEST(Names, ABaseWhoseNameHoldsANulGoesWithoutAScanFile) {
  const std::string nul_name("ab\0cd", 5);
  for (bool message_base : {true, false}) {
    SCOPED_TRACE(message_base ? "message base" : "file base");
    Installation scan;
    scan.WriteConfig("1.12 A19");
    scan.Write("data/users.dat", Record(1536).I32(0, 77));
    if (message_base) {
      scan.Write("data/mbases.dat", Concat({MsgBase("data/", nul_name), MsgBase("data/", "ok")}));
      scan.Write("data/fbases.dat", {});
    } else {
      scan.Write("data/mbases.dat", {});
      scan.Write("data/fbases.dat", Concat({FileBase(nul_name), FileBase("ok")}));
    }
    scan.Write("data/ok.scn", {1, 1});
    scan.Write("data/ab.scn", {2, 2});  // what the name would be if cut at the NUL
    RunResult run = scan.Run();
    EXPECT_NE(run.Output.find(kScanLabel + "CANNOT CREATE NEW SCAN FILE\nOK\n"), std::string::npos) << run.Output;
    EXPECT_EQ(run.Status, 0) << run.Output;
    EXPECT_NE(run.Errors.find("corvak-upgrade: warning: " + scan.root() +
                              "/data/ab?cd.newscn: a name cut short by a NUL byte\n"),
              std::string::npos)
        << run.Errors;
    EXPECT_EQ(scan.Read("data/ab.scn"), Bytes({2, 2}));
    EXPECT_NE(scan.Read("data/ok.scn"), Bytes({1, 1}));  // converted
    Bytes config = scan.Read("corvak.dat");
    EXPECT_EQ(std::string(config.begin() + 1, config.begin() + 9), "1.12 A39");
  }
}

}  // namespace
}  // namespace corvak::test
