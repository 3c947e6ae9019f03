// Root never acts on names that another user controls: run by root on an
// installation whose root directory is root's, the upgrade refuses before
// its first change when a file or directory that decides where it writes
// belongs to another user or may be written by others, and so does its
// dry run. Run for real on temporary installations.

#include <gtest/gtest.h>
#include <sys/xattr.h>

#include <cstdio>

#include "commit/journal.h"
#include "tests/harness.h"
#include "tests/harness_records.h"

namespace corvak::test {
namespace {

// A user and group that no account of this machine has.
constexpr uint32_t kUser = 4242;

void InShell(const Installation& bbs, const std::string& command) {
  ASSERT_EQ(Shell("cd '" + bbs.root() + "' && " + command).Status, 0) << command;
}

std::string BelongsToTheUser(const std::string& path) {
  return path +
         " belongs to user 4242 (4242), but the installation's root directory belongs to root: give the "
         "installation one owner (chown -R), or make " +
         path + " root's; nothing was changed.";
}

std::string WritableByOthers(const std::string& path) {
  return path +
         " can be written by others than root: make it root's alone, or give the whole installation to the "
         "BBS user and run the upgrade again; nothing was changed.";
}

// An access ACL that lets user 4242 write, through a mask that lets it.
// False on a file system that keeps no ACLs.
bool LetTheUserWrite(const Installation& bbs, const std::string& name) {
  Record acl(4 + 5 * 8);
  acl.U32(0, 2);
  const struct {
    uint16_t Tag, Perm;
    uint32_t Id;
  } entries[] = {
      {0x01, 7, 0xFFFFFFFF}, {0x02, 7, kUser}, {0x04, 5, 0xFFFFFFFF}, {0x10, 7, 0xFFFFFFFF}, {0x20, 5, 0xFFFFFFFF}};
  for (size_t i = 0; i < 5; ++i)
    acl.U16(4 + 8 * i, entries[i].Tag).U16(6 + 8 * i, entries[i].Perm).U32(8 + 8 * i, entries[i].Id);
  const Bytes& bytes = acl;
  return ::setxattr(bbs.Path(name).c_str(), "system.posix_acl_access", bytes.data(), bytes.size(), 0) == 0;
}

struct Case {
  const char* name;
  const char* change;  // made by root in the installation
  const char* path;    // the path the refusal names, below the root ("" for the root)
  bool belongs;        // the user's, or else writable by others
};

TEST(RootRefusals, NamesAnotherUserControlsAreRefusedBeforeAnyChange) {
  const Case cases[] = {
      {"the data directory is the user's", "chown 4242 data", "data", true},
      {"a base's directory is the user's", "chown 4242 msgs", "msgs", true},
      {"the message base list is the user's", "chown 4242 data/mbases.dat", "data/mbases.dat", true},
      {"the file base list is the user's", "chown 4242 data/fbases.dat", "data/fbases.dat", true},
      {"corvak.dat is the user's", "chown 4242 corvak.dat", "corvak.dat", true},
      {"corvak.dat may be written by the user's group", "chgrp 4242 corvak.dat && chmod 664 corvak.dat", "corvak.dat",
       false},
      {"the base list may be written by all", "chmod 666 data/mbases.dat", "data/mbases.dat", false},
      {"a sticky root directory that all may write", "chmod 1777 .", "", false},
      {"a base's directory reached through a link has a parent of the user's",
       "mkdir -p u/m && mv msgs/* u/m/ && rmdir msgs && ln -s u/m msgs && chown 4242 u", "u", true},
  };
  Installation original;
  original.Generate("1.10 A11", kThreeBaseOptions);
  for (const Case& c : cases) {
    for (std::string arguments : {"", "--check"}) {
      SCOPED_TRACE(std::string(c.name) + " " + arguments);
      Installation bbs;
      CopyInstallation(original, bbs);
      InShell(bbs, c.change);
      auto before = bbs.Snapshot();
      RunResult run = bbs.Run("", arguments);
      std::string path = *c.path ? bbs.root() + "/" + c.path : bbs.root();
      std::string check_line = arguments.empty() ? "" : "This was a check: nothing was changed.\n";
      EXPECT_EQ(run.Output, Banner() + VersionLines("1.10 A11") +
                                (c.belongs ? BelongsToTheUser(path) : WritableByOthers(path)) + "\n" + ClosingLines() +
                                check_line);
      EXPECT_EQ(run.Status, 1);
      EXPECT_TRUE(bbs.Snapshot() == before);
    }
  }
}

// An ACL entry that lets another user write counts as the mode bits do; a
// directory that root's group may write does not.
TEST(RootRefusals, AclEntriesCountAndRootsGroupMayWrite) {
  Installation bbs;
  bbs.Generate("1.10 A11", kThreeBaseOptions);
  if (!LetTheUserWrite(bbs, "data")) {
    std::printf("[ note     ] this file system keeps no ACLs; skipped\n");
    GTEST_SKIP();
  }
  auto before = bbs.Snapshot();
  RunResult run = bbs.Run();
  EXPECT_EQ(run.Output,
            Banner() + VersionLines("1.10 A11") + WritableByOthers(bbs.root() + "/data") + "\n" + ClosingLines());
  EXPECT_EQ(run.Status, 1);
  EXPECT_TRUE(bbs.Snapshot() == before);

  ASSERT_EQ(::removexattr(bbs.Path("data").c_str(), "system.posix_acl_access"), 0);
  InShell(bbs, "chgrp 0 data msgs && chmod 775 data msgs");
  run = bbs.Run();
  EXPECT_EQ(run.Status, 0) << run.Output;
}

// The files an interrupted step's journal puts in place pass the same
// rules before the step is finished; and a refusal after a finished step
// says that it was finished.
TEST(RootRefusals, AnInterruptedStepIsFinishedOnlyWhereTheRunMayWrite) {
  Installation bbs;
  bbs.Generate("1.12 A3", kThreeBaseOptions);
  bbs.Write("data/theme.new", Repeat(NewTheme("converted"), 2));
  WriteJournalOf(bbs, {{"data/theme.new", "data/theme.dat"}}, "1.12 A19");

  InShell(bbs, "chown 4242 data");
  auto before = bbs.Snapshot();
  RunResult run = bbs.Run();
  EXPECT_EQ(run.Output,
            Banner() + VersionLines("1.12 A3") + BelongsToTheUser(bbs.root() + "/data") + "\n" + ClosingLines());
  EXPECT_EQ(run.Status, 1);
  EXPECT_TRUE(bbs.Snapshot() == before);

  InShell(bbs, "chown 0 data && chown 4242 msgs");
  run = bbs.Run();
  std::string refusal = BelongsToTheUser(bbs.root() + "/msgs");
  refusal.replace(refusal.rfind("nothing was changed."), std::string::npos,
                  "The interrupted step to v1.12 A19 was completed; nothing else was changed.");
  EXPECT_EQ(run.Output, Banner() + "Completed an interrupted upgrade step to v1.12 A19\n" + VersionLines("1.12 A19") +
                            refusal + "\n" + ClosingLines());
  EXPECT_EQ(run.Status, 1);
  EXPECT_EQ(bbs.Read("data/theme.dat"), Repeat(NewTheme("converted"), 2));
  EXPECT_FALSE(bbs.Exists("corvak.jnl"));
}

// On a file system that keeps no owners every file shows the mount's
// owner and mode, so owners are not compared there: root refuses such a
// file system that all may write, and says how to mount it; the BBS
// user's own run goes through.
TEST(RootRefusals, AFileSystemWithoutOwnersIsJudgedByItsModes) {
  Installation reference;
  reference.Generate("1.12 A19", kThreeBaseOptions);
  ASSERT_EQ(reference.Run().Status, 0);
  Installation bbs;
  FatMount fat(bbs.root(), "umask=000");
  if (!fat.mounted()) {
    std::printf("%s\n", kNoFatMount);
    GTEST_SKIP();
  }
  bbs.Generate("1.12 A19", kThreeBaseOptions);
  auto before = bbs.Snapshot();
  RunResult run = bbs.Run();
  EXPECT_EQ(run.Output, Banner() + VersionLines("1.12 A19") + bbs.root() +
                            "/corvak.dat can be written by others than root: make it root's alone, or give the whole "
                            "installation to the BBS user and run the upgrade again; this file system keeps no owners: "
                            "mount it with the BBS user's uid= and a strict umask, or run the upgrade as that user; "
                            "nothing was changed.\n" +
                            ClosingLines());
  EXPECT_EQ(run.Status, 1);
  EXPECT_TRUE(bbs.Snapshot() == before);

  run = bbs.RunAs(kUser, kUser);
  EXPECT_EQ(run.Status, 0) << run.Output;
  EXPECT_TRUE(bbs.Snapshot() == reference.Snapshot());
}

}  // namespace
}  // namespace corvak::test
