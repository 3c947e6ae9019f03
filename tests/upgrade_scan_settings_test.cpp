// The scan settings of every message and file base, keyed by UserId.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <ctime>

#include "tests/harness.h"
#include "tests/harness_records.h"

namespace corvak::test {
namespace {

// DosDateTime of a UTC time, as the program packs the clock with TZ=UTC.
uint32_t DosNow() {
  time_t t = ::time(nullptr);
  struct tm tm;
  ::gmtime_r(&t, &tm);
  return (static_cast<uint32_t>(tm.tm_year + 1900 - 1980) << 25) | (static_cast<uint32_t>(tm.tm_mon + 1) << 21) |
         (static_cast<uint32_t>(tm.tm_mday) << 16) | (static_cast<uint32_t>(tm.tm_hour) << 11) |
         (static_cast<uint32_t>(tm.tm_min) << 5) | (static_cast<uint32_t>(tm.tm_sec) / 2);
}

TEST(ScanSettings, RecordsAreKeyedByUserId) {
  Installation bbs;
  bbs.WriteConfig("1.12 A19");
  bbs.MakeDir("msgs");
  bbs.Write("data/users.dat", Concat({Users({11, 22, 33}), Bytes(7, 0)}));
  bbs.Write("data/mbases.dat", Concat({MsgBase("msgs/", "a", 0, 2), MsgBase("msgs/", "b", 2, 1)}));
  bbs.Write("msgs/a.scn", {1, 0, 0, 1});
  bbs.Write("msgs/b.scn", {0, 0, 1, 0, 0, 0, 1, 1, 1});  // one record more than users, and a partial one
  bbs.Write("data/fbases.dat", Concat({FileBase("f", 2), FileBase("g", 0)}));
  bbs.Write("data/f.scn", Record(5).U8(0, 2).U32(1, 0x4CCF6DAF));
  uint32_t before = DosNow();
  RunResult run = bbs.Run("TZ=UTC");
  uint32_t after = DosNow();
  EXPECT_EQ(run.Output.substr(0, run.Output.find("Updating Base")),
            Banner() + VersionLines("1.12 A19") + kScanLabel + "OK\n");
  EXPECT_EQ(bbs.Read("msgs/a.scn"), Concat({Record(6).I32(0, 11).U8(4, 1).U8(5, 2), Record(6).I32(0, 22).U8(5, 2),
                                            Record(6).I32(0, 33).U8(5, 2)}));
  EXPECT_EQ(bbs.Read("msgs/b.scn"),
            Concat({Record(6).I32(0, 11).U8(4, 2), Record(6).I32(0, 22).U8(4, 2), Record(6).I32(0, 33).U8(4, 2)}));
  Bytes f = bbs.Read("data/f.scn");
  ASSERT_EQ(f.size(), 27u);
  EXPECT_EQ(Bytes(f.begin(), f.begin() + 9), Record(9).I32(0, 11).U8(4, 2).U32(5, 0x4CCF6DAF).bytes());
  for (int user = 1; user < 3; ++user) {
    EXPECT_EQ(GetU32(f, 9 * user), user == 1 ? 22u : 33u);
    EXPECT_EQ(f[9 * user + 4], 1);  // a default of 2 becomes 1
    uint32_t date = GetU32(f, 9 * user + 5);
    EXPECT_GE(date, before);
    EXPECT_LE(date, after);
  }
  Bytes g = bbs.Read("data/g.scn");  // no old file: every user gets the defaults
  ASSERT_EQ(g.size(), 27u);
  EXPECT_EQ(g[4], 0);
  EXPECT_EQ(GetU32(g, 18), 33u);
  EXPECT_FALSE(bbs.Exists("data/g.newscn"));
}

// A new scan file that the base's directory refuses by its rights is
// skipped when the base had no scan file to lose. (A base directory that
// does not exist refuses the whole run: see MissingData.)
TEST(ScanSettings, NewFileThatCannotBeCreatedSkipsOnlyABaseWithoutScanFile) {
  Installation bbs;
  bbs.WriteConfig("1.12 A19");
  bbs.Write("data/users.dat", Users({5}));
  bbs.Write("data/mbases.dat",
            Concat({MsgBase("data/", "a"), MsgBase("ro/", "b"), MsgBase("data/", "c"), MsgBase("ro/", "d")}));
  for (const char* name : {"data/a.scn", "data/c.scn"}) bbs.Write(name, {1, 1});
  bbs.MakeDir("ro");
  bbs.Write("data/fbases.dat", {});
  bbs.GiveTo(4242, 4242);
  ASSERT_EQ(::chmod(bbs.Path("ro").c_str(), 0555), 0);
  RunResult run = bbs.RunAs(4242, 4242);
  EXPECT_EQ(run.Output.substr(0, run.Output.find("Updating Base")),
            Banner() + VersionLines("1.12 A19") + kScanLabel +
                "CANNOT CREATE NEW SCAN FILE\nCANNOT CREATE NEW SCAN FILE\nOK\n");
  EXPECT_EQ(run.Status, 0);
  EXPECT_FALSE(bbs.Exists("ro/b.scn"));
  EXPECT_EQ(bbs.Read("data/c.scn"), Record(6).I32(0, 5).U8(4, 1).U8(5, 1).bytes());
}

// Any other reason (here a directory at the new file's name) fails the
// step, whether the base had a scan file or not: none is lost, and every
// base gets its scan file once the cause is mended.
TEST(ScanSettings, NewFileThatCannotBeCreatedForAnotherReasonFailsTheStep) {
  for (bool has_old : {true, false}) {
    SCOPED_TRACE(has_old ? "with an old scan file" : "without one");
    Installation kept;
    kept.WriteConfig("1.12 A19");
    kept.Write("data/users.dat", Users({5}));
    kept.Write("data/mbases.dat", Concat({MsgBase("data/", "a"), MsgBase("data/", "b"), MsgBase("data/", "c")}));
    for (const char* name : {"data/a.scn", "data/c.scn"}) kept.Write(name, {1, 1});
    if (has_old) kept.Write("data/b.scn", {1, 1});
    kept.MakeDir("data/b.newscn");
    kept.Write("data/fbases.dat", {});
    auto before = kept.Snapshot();
    RunResult run = kept.Run();
    EXPECT_EQ(run.Output, Banner() + VersionLines("1.12 A19") + kScanLabel + "CANNOT CREATE NEW SCAN FILE\n" +
                              kScanFailed + ClosingLines());
    EXPECT_EQ(run.Status, 2);
    EXPECT_EQ(kept.Snapshot(), before);
  }
}

TEST(ScanSettings, MissingInputFailsTheStep) {
  for (const char* missing : {"data/users.dat", "data/mbases.dat", "data/fbases.dat"}) {
    SCOPED_TRACE(missing);
    Installation bbs;
    bbs.WriteConfig("1.12 A19");
    bbs.Write("data/users.dat", Users({5}));
    bbs.Write("data/mbases.dat", MsgBase("data/", "a"));
    bbs.Write("data/fbases.dat", {});
    bbs.Write("data/a.scn", {1, 1});
    std::remove(bbs.Path(missing).c_str());
    auto before = bbs.Snapshot();
    RunResult run = bbs.Run();
    EXPECT_EQ(run.Output, Banner() + VersionLines("1.12 A19") + kScanLabel + kScanFailed + ClosingLines());
    EXPECT_EQ(run.Status, 2);
    EXPECT_EQ(bbs.Snapshot(), before);
  }
}

TEST(ScanSettings, DirectoryInPlaceOfAScanFileFailsTheCommit) {
  Installation bbs;
  bbs.WriteConfig("1.12 A19");
  bbs.Write("data/users.dat", Users({5}));
  bbs.Write("data/mbases.dat", Concat({MsgBase("data/", "a"), MsgBase("data/", "b")}));
  bbs.Write("data/a.scn", {1, 1});
  bbs.MakeDir("data/b.scn");
  bbs.Write("data/fbases.dat", {});
  RunResult run = bbs.Run();
  EXPECT_EQ(run.Output,
            Banner() + VersionLines("1.12 A19") + kScanLabel + "OK\nUNABLE TO WRITE B.SCN\n" + ClosingLines());
  EXPECT_EQ(run.Status, 2);
  EXPECT_EQ(bbs.Read("data/a.scn"), Bytes({1, 1}));
  EXPECT_EQ(bbs.Files(), std::vector<std::string>(
                             {"corvak.dat", "data/a.scn", "data/fbases.dat", "data/mbases.dat", "data/users.dat"}));
}

}  // namespace
}  // namespace corvak::test
