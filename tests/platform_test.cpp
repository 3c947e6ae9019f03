// What the platform layer tells of names and mounts: a name the system must
// never see cut short at a NUL byte, a mount a user made.

#include <gtest/gtest.h>

#include "tests/harness.h"
#include "support/platform.h"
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

namespace corvak::test {
namespace {

// The mount table names the user who made a FUSE mount; only that user's
// name counts, and only for the mount of the device asked about.
TEST(Mounts, AUsersMountIsKnownByItsMountTable) {
  const std::string table =
      "22 1 252:1 / / rw,relatime shared:1 - ext4 /dev/vda1 rw,discard\n"
      "50 32 0:44 / /tmp/theirs rw,nosuid,nodev,relatime shared:7 master:2 - fuse.zfs zfs "
      "rw,user_id=65534,group_id=100,allow_other\n"
      "51 32 0:45 / /srv/fat rw,relatime - fuse.fusefat /img rw,user_id=0,group_id=0,allow_other\n"
      "52 32 0:46 / /mnt/x rw - fuse.sshfs host: rw,xuser_id=7,user_id=12x\n";
  struct Case {
    uint32_t major, minor;
    const char* type;
    bool user;
    uint32_t uid, gid;
  };
  const Case cases[] = {
      {252, 1, "ext4", false, 0, 0},     {0, 44, "fuse.zfs", true, 65534, 100}, {0, 45, "fuse.fusefat", true, 0, 0},
      {0, 46, "fuse.sshfs", false, 0, 0}, {0, 4, "", false, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.major) + ":" + std::to_string(c.minor));
    const platform::MountEntry mount = platform::FindMount(table, c.major, c.minor);
    EXPECT_EQ(mount.Type, c.type);
    EXPECT_EQ(mount.UserMount, c.user);
    EXPECT_EQ(mount.Uid, c.uid);
    EXPECT_EQ(mount.Gid, c.gid);
  }
}

}  // namespace
}  // namespace corvak::test
