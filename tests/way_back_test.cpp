// The way back cannot be turned against the installation: not by a mount
// another user made, a neighbour installation's run, a second name of a
// saved file, or what stands at a staging name.

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "tests/backup_trees.h"
#include "tests/harness.h"

namespace corvak::test {
namespace {

// fusermount mounts only for a user the system knows by name.
constexpr uint32_t kNobody = 65534;

// A mount that a user made is that user's, whatever owners and modes its
// files show: root keeps no backup there and restores none from there,
// also where the mount shows every file as root's, mode 0700, and says it
// is a file system that keeps owners.
TEST(WayBack, AMountAnotherUserMadeIsThatUsers) {
  Installation bbs, place, elsewhere;
  bbs.Generate("1.10 A11", kTwoBaseOptions);
  FatMount theirs(place.root(), "uid=0,gid=0,umask=077,subtype=zfs", kNobody);
  if (!theirs.mounted()) {
    std::printf("%s\n", kNoUsersFatMount);
    GTEST_SKIP();
  }
  const Tree before = TreeOf(bbs);
  const std::string backup = place.Path("backup");
  const std::string refusal =
      " belongs to user nobody (65534): a backup directory and its parents must be yours or root's; nothing was "
      "changed.\n";
  for (const char* check : {"--check ", ""}) {
    SCOPED_TRACE(check);
    RunResult run = bbs.Run("", std::string(check) + "--backup " + Quoted(backup));
    EXPECT_EQ(run.Status, 1) << run.Output << run.Errors;
    EXPECT_NE(run.Output.find(place.root() + refusal), std::string::npos) << run.Output;
    EXPECT_EQ(TreeOf(bbs), before);
    EXPECT_FALSE(std::filesystem::exists(backup));
  }
  // A good backup of root's, copied into the mount where its owner may
  // change it at will, is not restored from there.
  const std::string good = elsewhere.Path("backup");
  ASSERT_EQ(Upgrade(bbs, good).Status, 0);
  const Tree upgraded = TreeOf(bbs);
  ASSERT_EQ(Shell("cp -r " + Quoted(good) + " " + Quoted(backup)).Status, 0);
  for (const char* check : {"--check ", ""}) {
    SCOPED_TRACE(check);
    RunResult restore = bbs.Run("", std::string(check) + "--restore " + Quoted(backup));
    EXPECT_EQ(restore.Status, 1) << restore.Output << restore.Errors;
    EXPECT_NE(restore.Output.find(backup + refusal), std::string::npos) << restore.Output;
    EXPECT_EQ(TreeOf(bbs), upgraded);
  }
}

}  // namespace
}  // namespace corvak::test
