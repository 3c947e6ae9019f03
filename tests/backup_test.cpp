// A way back: an upgrade with --backup ends as one without, and --restore
// then gives back the installation as it was, byte for byte, with owners,
// modes and extended attributes; backups that cannot be trusted change
// nothing; killed at any change, a backed-up upgrade or a restore run again
// ends as it would have.

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/xattr.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "commit/backup_manifest.h"
#include "commit/journal.h"
#include "support/crc64.h"
#include "tests/backup_trees.h"
#include "tests/harness.h"
#include "tests/strace.h"

namespace corvak::test {
namespace {


// A small installation at 1.10 A11 in `original`, and a copy of it
// upgraded without a backup in `upgraded`.
void GenerateAndUpgrade(const Installation& original, const Installation& upgraded) {
  original.Generate("1.10 A11", kTwoBaseOptions);
  CopyInstallation(original, upgraded);
  ASSERT_EQ(upgraded.Run().Status, 0);
}

TEST(Backup, AnUpgradeWithABackupEndsAsOneWithoutAndIsRestoredByteForByte) {
  for (const char* version : kStartVersions) {
    SCOPED_TRACE(version);
    Installation original, plain, backed_up, place;
    GenerateMarked(original, version);
    CopyInstallation(original, plain);
    CopyInstallation(original, backed_up);
    const Tree before = TreeOf(original);
    const std::string times_before = TimesOf(backed_up);
    ASSERT_EQ(plain.Run().Status, 0);
    const std::string backup = place.Path("backup");
    RunResult run = Upgrade(backed_up, backup);
    ASSERT_EQ(run.Status, 0) << run.Output << run.Errors;
    EXPECT_EQ(Untimed(TreeOf(backed_up)), Untimed(TreeOf(plain)));
    EXPECT_NE(run.Errors.find("--restore " + backup), std::string::npos) << run.Errors;
    struct stat st;
    ASSERT_EQ(::stat(backup.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    for (int round = 1; round <= 2; ++round) {
      SCOPED_TRACE("restore " + std::to_string(round));
      RunResult restore = Restore(backed_up, backup);
      EXPECT_EQ(restore.Status, 0) << restore.Output << restore.Errors;
      EXPECT_NE(restore.Output.find("what the BBS changed in them since the upgrade is lost"), std::string::npos);
      EXPECT_TRUE(
          restore.Output.starts_with("\nCorvak BBS Data File Updater v1.12 A39\nPuts this installation's data "
                                     "files back as a backup kept them before the upgrade.\n\n"))
          << restore.Output;
      EXPECT_EQ(TreeOf(backed_up), before);
      EXPECT_EQ(TimesOf(backed_up), times_before);
    }
    // A restored backup is not continued: the files the BBS writes from
    // now on are newer than what it holds.
    RunResult again = Upgrade(backed_up, backup);
    EXPECT_EQ(again.Status, 1) << again.Output << again.Errors;
    EXPECT_NE(again.Output.find(backup + " holds a backup that this run cannot continue (restored); name a new "
                                         "directory.\n"),
              std::string::npos)
        << again.Output;
    EXPECT_EQ(TreeOf(backed_up), before);
  }
}

// A backup is continued only by the run it belongs to: one that is open
// (no run of it has reached 1.12 A39, no restore has put it back), of this
// very root directory, and left at the installation's version. Any other
// is refused before any change, with the command that names a new
// directory; a restore from a backup of an earlier directory at the same
// path changes nothing.
TEST(Backup, IsContinuedOnlyWhileOpenByItsOwnRootAtItsVersion) {
  Installation original, place;
  original.Generate("1.10 A11", kTwoBaseOptions);
  struct Case {
    const char* why;
    std::string (*set_up)(const Installation& original, const Installation& bbs, const std::string& backup);
  };
  const Case cases[] = {
      {"finished",
       [](const Installation& original, const Installation& bbs, const std::string& backup) {
         EXPECT_EQ(Upgrade(bbs, backup).Status, 0);
         // The old files copied back over the upgraded ones, in the same root.
         return Shell("cp -a " + Quoted(original.root()) + "/. " + Quoted(bbs.root())).Output;
       }},
      {"of another directory at this path",
       [](const Installation& original, const Installation& bbs, const std::string& backup) {
         bbs.MakeDir("data/newgroups.temp");  // fails the first step: the backup stays open
         EXPECT_EQ(Upgrade(bbs, backup).Status, 2);
         return Shell("rm -rf " + Quoted(bbs.root()) + " && cp -a " + Quoted(original.root()) + " " +
                      Quoted(bbs.root()))
             .Output;
       }},
      {"taken at version 1.12 A3",
       [](const Installation&, const Installation& bbs, const std::string& backup) {
         bbs.MakeDir("data/newgroups.temp");
         EXPECT_EQ(Upgrade(bbs, backup).Status, 2);
         ::rmdir(bbs.Path("data/newgroups.temp").c_str());
         std::optional<BackupManifest> manifest = DecodeManifest(ReadText(backup + "/manifest"));
         EXPECT_TRUE(manifest.has_value());
         if (!manifest) return std::string("no manifest");
         manifest->Stamps.push_back("1.12 A3");  // as if a run had left the installation there
         std::ofstream(backup + "/manifest", std::ios::binary | std::ios::trunc) << EncodeManifest(*manifest);
         return std::string();
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    Installation bbs;
    CopyInstallation(original, bbs);
    const std::string backup = place.Path(std::string("b").append(std::to_string(&c - cases)));
    ASSERT_EQ(c.set_up(original, bbs, backup), "");
    const Tree before = TreeOf(bbs);
    const std::string manifest = ReadText(backup + "/manifest");
    RunResult run = Upgrade(bbs, backup);
    EXPECT_EQ(run.Status, 1) << run.Output << run.Errors;
    EXPECT_NE(run.Output.find(backup + " holds a backup that this run cannot continue (" + c.why +
                              "); name a new directory.\n"),
              std::string::npos)
        << run.Output;
    // A directory beside it that is not there yet.
    EXPECT_NE(run.Errors.find("corvak-upgrade --backup " + backup + "-2 " + bbs.root() + "\n"), std::string::npos)
        << run.Errors;
    EXPECT_EQ(TreeOf(bbs), before);
    EXPECT_EQ(ReadText(backup + "/manifest"), manifest);
    if (c.why == cases[1].why) {
      RunResult restore = Restore(bbs, backup);
      EXPECT_EQ(restore.Status, 2) << restore.Output << restore.Errors;
      EXPECT_NE(restore.Output.find("is of an earlier directory at " + bbs.root() + ", not of this one"),
                std::string::npos)
          << restore.Output;
      EXPECT_EQ(TreeOf(bbs), before);
    }
  }
}

// A message base whose Path leads through a file names a directory that
// does not exist: the upgrade refuses, with a backup as without one,
// before any change, and makes no backup directory.
TEST(Backup, ABaseWhosePathLeadsThroughAFileIsRefusedAsWithoutABackup) {
  Installation bbs, plain, place;
  bbs.Generate("1.10 A11", kTwoBaseOptions);
  Bytes bases = bbs.Read("data/mbases.dat");
  const std::string path = "data/users.dat/";
  constexpr size_t kRecordSize = 640, kPathAt = 157;  // the second base's Path
  ASSERT_EQ(bases.size(), 2 * kRecordSize);
  bases[kRecordSize + kPathAt] = static_cast<uint8_t>(path.size());
  std::copy(path.begin(), path.end(), bases.begin() + kRecordSize + kPathAt + 1);
  bbs.Write("data/mbases.dat", bases);
  CopyInstallation(bbs, plain);
  const Tree first = TreeOf(bbs);
  RunResult alone = plain.Run();
  EXPECT_EQ(alone.Status, 1) << alone.Output << alone.Errors;
  const std::string backup = place.Path("backup");
  RunResult run = Upgrade(bbs, backup);
  EXPECT_EQ(run.Status, 1) << run.Output << run.Errors;
  EXPECT_NE(run.Output.find("/data/users.dat of 1 message bases and 0 file bases does not exist"), std::string::npos)
      << run.Output;
  EXPECT_EQ(TreeOf(bbs), first);
  EXPECT_FALSE(place.Exists("backup"));
}

// The backup directory and what it holds are judged before the plan's
// files: a finished backup is refused as such even where the plan would be
// refused too (a message base directory that others may write).
TEST(Backup, IsJudgedBeforeThePlansFiles) {
  Installation original, bbs, place;
  original.Generate("1.10 A11", kTwoBaseOptions);
  CopyInstallation(original, bbs);
  const std::string backup = place.Path("backup");
  ASSERT_EQ(Upgrade(bbs, backup).Status, 0);
  ASSERT_EQ(Shell("cp -a " + Quoted(original.root()) + "/. " + Quoted(bbs.root())).Output, "");
  ASSERT_EQ(::chmod(bbs.Path("msgs").c_str(), 0777), 0);
  const Tree before = TreeOf(bbs);
  RunResult run = Upgrade(bbs, backup);
  EXPECT_EQ(run.Status, 1) << run.Output << run.Errors;
  EXPECT_NE(run.Output.find("holds a backup that this run cannot continue (finished)"), std::string::npos)
      << run.Output;
  EXPECT_EQ(run.Output.find("can be written by others"), std::string::npos) << run.Output;
  EXPECT_EQ(TreeOf(bbs), before);
  // Without the backup, the plan's refusal stands.
  RunResult plain = bbs.Run();
  EXPECT_EQ(plain.Status, 1) << plain.Output << plain.Errors;
  EXPECT_NE(plain.Output.find("can be written by others"), std::string::npos) << plain.Output;
}

// The copies are saved on as many threads as the open files' limit
// serves: with a hard limit of 16 on 40 bases, the upgrade with a backup
// ends as one without, and the restore leads back.
TEST(Backup, ALowOpenFileLimitStillSavesEveryFile) {
  Installation original, plain, bbs, place;
  original.Generate("1.10 A11", "--users 6 --msg-bases 20 --file-bases 20 --lastreads 3 --listing 3 --full-scan-files");
  CopyInstallation(original, plain);
  CopyInstallation(original, bbs);
  ASSERT_EQ(plain.Run().Status, 0);
  const std::string backup = place.Path("backup");
  RunResult run = Upgrade(bbs, backup, "ulimit -n 16 &&");
  ASSERT_EQ(run.Status, 0) << run.Output << run.Errors;
  EXPECT_EQ(Untimed(TreeOf(bbs)), Untimed(TreeOf(plain)));
  RunResult restore = Restore(bbs, backup, "ulimit -n 16 &&");
  ASSERT_EQ(restore.Status, 0) << restore.Output << restore.Errors;
  EXPECT_EQ(TreeOf(bbs), TreeOf(original));
}

// The hints on standard error are commands that work wherever they are
// pasted: a failed step's "run the upgrade again" carries the --backup and
// the installation, and run from another directory finishes the upgrade
// with its backup; the restore that the backup's line gives, for a backup
// directory whose name needs quoting, restores from there too.
TEST(Backup, TheCommandsItGivesWorkWhereverTheyArePasted) {
  Installation original, plain, bbs, place;
  GenerateAndUpgrade(original, plain);
  CopyInstallation(original, bbs);
  const std::string backup = place.Path("my $backup");
  auto pasted = [](const std::string& errors, const std::string& before, const std::string& after) {
    size_t end = errors.rfind(after), start = errors.rfind(before, end);
    if (end == std::string::npos || start == std::string::npos) return std::string();
    std::string command = errors.substr(start + before.size(), end - start - before.size());
    EXPECT_TRUE(command.starts_with("corvak-upgrade ")) << command;
    return "cd / && '" CORVAK_UPGRADE_PATH "'" + command.substr(std::string("corvak-upgrade").size()) + " 2>&1";
  };
  ASSERT_EQ(Shell("mkdir " + Quoted(bbs.Path("data/newgroups.temp"))).Status, 0);  // fails the first step
  RunResult failed = Upgrade(bbs, backup);
  ASSERT_EQ(failed.Status, 2) << failed.Output << failed.Errors;
  std::string command = pasted(failed.Errors, "run the upgrade again: ", "\n");
  EXPECT_NE(command.find(" --backup " + Quoted(backup) + " " + bbs.root() + " "), std::string::npos) << command;
  ASSERT_EQ(Shell("rmdir " + Quoted(bbs.Path("data/newgroups.temp"))).Status, 0);
  RunResult upgrade = Shell(command);
  ASSERT_EQ(upgrade.Status, 0) << upgrade.Output;
  EXPECT_EQ(Untimed(TreeOf(bbs)), Untimed(TreeOf(plain)));

  command = pasted(upgrade.Output, "as they were before the upgrade; ", " puts them back.");
  EXPECT_NE(command.find(" --restore " + Quoted(backup) + " " + bbs.root() + " "), std::string::npos) << command;
  RunResult restore = Shell(command);
  ASSERT_EQ(restore.Status, 0) << restore.Output;
  EXPECT_EQ(TreeOf(bbs), TreeOf(original));
}

TEST(Backup, TheCheckSaysWhatWouldBeSavedOrRestoredAndChangesNothing) {
  Installation bbs, place;
  bbs.Generate("1.10 A11", kTwoBaseOptions);
  const std::string backup = place.Path("backup");
  const Tree before = TreeOf(bbs);
  RunResult check = bbs.Run("", "--check --backup " + Quoted(backup));
  EXPECT_EQ(check.Status, 0) << check.Output << check.Errors;
  EXPECT_NE(check.Output.find("The backup in " + backup + " would keep the 15 files the upgrade replaces or removes."),
            std::string::npos)
      << check.Output;
  EXPECT_FALSE(place.Exists("backup"));
  EXPECT_EQ(TreeOf(bbs), before);
  ASSERT_EQ(Upgrade(bbs, backup).Status, 0);
  const Tree upgraded = TreeOf(bbs);
  check = bbs.Run("", "--check --restore " + Quoted(backup));
  EXPECT_EQ(check.Status, 0) << check.Output << check.Errors;
  EXPECT_NE(check.Output.find("The restore would:\n  put back msgs/msgbase1.jlr\n"), std::string::npos) << check.Output;
  EXPECT_NE(check.Output.find("  remove data/filebase1.dfx\n"), std::string::npos) << check.Output;
  const std::string root = std::filesystem::canonical(bbs.root()).string();
  EXPECT_EQ(SpaceMasked(check.Errors), "corvak-upgrade: " + root +
                                           " would be restored to 1.10 A11 from the backup in " + backup +
                                           " as user root: 15 files replaced, 0 created, 2 removed; would read about "
                                           "47 KiB and write about 27 KiB; about N KiB needed of F KiB free on the "
                                           "file system of " +
                                           root +
                                           "/msgs\n"
                                           "corvak-upgrade: the restore would succeed.\n");
  EXPECT_EQ(TreeOf(bbs), upgraded);
}

// A backup that cannot be trusted, or that a later run without it has left
// behind, restores nothing.
TEST(Backup, ADamagedForeignOrOutdatedBackupChangesNothing) {
  Installation original, place;
  original.Generate("1.10 A11", kTwoBaseOptions);
  struct Case {
    const char* name;
    const char* damage;  // a shell command run in the backup directory, with $ROOT the installation
    const char* line;
  };
  const Case cases[] = {
      {"a saved file changed", "printf x >> 00011_data_users.dat", "does not hold what was saved of data/users.dat"},
      {"a saved file gone", "rm 00005_corvak.dat", "does not hold what was saved of corvak.dat"},
      {"the manifest damaged", "printf '\\377' | dd of=manifest bs=1 seek=40 conv=notrunc status=none",
       "is damaged: its manifest cannot be trusted"},
      {"the manifest cut short", "truncate -s 100 manifest", "is damaged: its manifest cannot be trusted"},
      {"no manifest", "rm manifest", "holds no backup"},
      {"another installation's", "", "is of another installation"},
      {"outdated by a plain run", "",
       "is outdated: the installation is at v1.12 A39, but the backup's last run left "
       "v1.10 A11"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Installation bbs;
    CopyInstallation(original, bbs);
    const std::string backup = place.Path(std::string("backup-") + std::to_string(&c - cases));
    ASSERT_EQ(Upgrade(bbs, backup).Status, 0);
    const Installation* restored = &bbs;
    Installation other;
    if (std::string(c.name) == "another installation's") {
      CopyInstallation(original, other);
      ASSERT_EQ(other.Run().Status, 0);
      restored = &other;
    } else if (std::string(c.name) == "outdated by a plain run") {
      ASSERT_EQ(Restore(bbs, backup).Status, 0);
      ASSERT_EQ(bbs.Run().Status, 0);
    } else {
      Shell("cd " + Quoted(backup) + " && " + c.damage);
    }
    const Tree before = TreeOf(*restored);
    RunResult run = Restore(*restored, backup);
    EXPECT_EQ(run.Status, 2) << run.Output;
    EXPECT_NE(run.Output.find(c.line), std::string::npos) << run.Output;
    EXPECT_NE(run.Output.find("nothing was changed."), std::string::npos) << run.Output;
    EXPECT_EQ(TreeOf(*restored), before);
  }
}

// The backup directory is refused, with nothing changed, when another user
// could change what it holds, or when it holds something else.
TEST(Backup, ADirectoryOthersCanWriteOrThatHoldsOtherFilesIsRefused) {
  Installation original, place;
  original.Generate("1.10 A11", kTwoBaseOptions);
  struct Case {
    const char* prepare;  // run in the place's root
    const char* backup;   // the backup directory, in the place
    const char* line;
  };
  const Case cases[] = {
      {"mkdir open && chmod 777 open", "open", "can be written by others"},
      {"mkdir shared && chmod 777 shared", "shared/backup", "can be written by others"},
      {"mkdir theirs && chown 4242 theirs", "theirs", "belongs to user"},
      {"mkdir full && echo x > full/file", "full", "is not empty and holds no backup"},
      {"echo x > plain", "plain", "is not a directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.backup);
    Installation bbs;
    CopyInstallation(original, bbs);
    Shell("cd " + Quoted(place.root()) + " && " + c.prepare);
    const Tree before = TreeOf(bbs);
    RunResult run = Upgrade(bbs, place.Path(c.backup));
    EXPECT_EQ(run.Status, 1) << run.Output;
    EXPECT_NE(run.Output.find(c.line), std::string::npos) << run.Output;
    EXPECT_NE(run.Output.find("nothing was changed."), std::string::npos) << run.Output;
    EXPECT_EQ(TreeOf(bbs), before);
  }
}

// On another file system no link can be made: every file is copied, with
// its mode and attributes, and restored the same.
TEST(Backup, OnAnotherFileSystemEveryFileIsCopied) {
  Installation original, place;
  GenerateMarked(original, "1.10 A11");
  place.MakeDir("mnt");
  if (::mount("tmpfs", place.Path("mnt").c_str(), "tmpfs", 0, "size=16m,mode=0755") != 0) {
    std::printf("[ skipped  ] no tmpfs could be mounted here\n");
    GTEST_SKIP() << "no tmpfs could be mounted";
  }
  Installation plain, bbs;
  CopyInstallation(original, plain);
  CopyInstallation(original, bbs);
  ASSERT_EQ(plain.Run().Status, 0);
  const std::string times = TimesOf(bbs);
  const std::string backup = place.Path("mnt/backup");
  RunResult run = Upgrade(bbs, backup);
  EXPECT_EQ(run.Status, 0) << run.Output << run.Errors;
  EXPECT_EQ(Untimed(TreeOf(bbs)), Untimed(TreeOf(plain)));
  struct stat copy;
  ASSERT_EQ(::stat((backup + "/00011_data_users.dat").c_str(), &copy), 0);
  EXPECT_EQ(copy.st_mode & 07777, 0640u);
  char note[8] = {};
  EXPECT_EQ(::getxattr((backup + "/00011_data_users.dat").c_str(), "user.note", note, sizeof(note)), 4);
  // What the medium shows of a copy is not what the restore gives: the
  // manifest's owner, group, mode and time are.
  ASSERT_EQ(::chmod((backup + "/00011_data_users.dat").c_str(), 0604), 0);
  ASSERT_EQ(::chown((backup + "/00011_data_users.dat").c_str(), 4242, 4242), 0);
  RunResult restore = Restore(bbs, backup);
  EXPECT_EQ(restore.Status, 0) << restore.Output << restore.Errors;
  EXPECT_EQ(TreeOf(bbs), TreeOf(original));
  EXPECT_EQ(TimesOf(bbs), times);
  ::umount(place.Path("mnt").c_str());
}

// A backup on a file system too small for it, and a restore from one that
// has filled up since: wherever the run fails, standard error gives the
// reason of the write that failed, and the installation is as it was.
TEST(Backup, AFullBackupFileSystemIsTheCauseGiven) {
  Installation original, place;
  original.Generate("1.10 A11", "--users 300 --msg-bases 4 --file-bases 4 --lastreads 5 --listing 5");
  place.MakeDir("mnt");
  auto expect_full_disk_named = [](const RunResult& run) {
    const std::vector<std::string> reasons = CauseReasons(run.Errors);
    EXPECT_NE(std::find(reasons.begin(), reasons.end(), "No space left on device"), reasons.end()) << run.Errors;
    for (const std::string& reason : reasons) {
      // A file whose backup failed says so; the backup's own line gives the reason.
      if (reason == "its backup could not be written") continue;
      EXPECT_EQ(reason, "No space left on device") << run.Errors;
    }
  };
  int failed = 0;
  for (const char* size : {"8k", "48k", "96k", "160k"}) {
    SCOPED_TRACE(size);
    if (Shell("mount -t tmpfs -o size=" + std::string(size) + ",mode=0755 tmpfs " + Quoted(place.Path("mnt"))).Status !=
        0) {
      std::printf("[ skipped  ] no tmpfs could be mounted here\n");
      GTEST_SKIP() << "no tmpfs could be mounted";
    }
    Installation bbs;
    CopyInstallation(original, bbs);
    RunResult run = Upgrade(bbs, place.Path("mnt/backup"));
    if (run.Status != 0) {
      ++failed;
      expect_full_disk_named(run);
    }
    Shell("umount " + Quoted(place.Path("mnt")));
  }
  EXPECT_GT(failed, 0) << "no file system was too small for the backup";

  ASSERT_EQ(Shell("mount -t tmpfs -o size=4m,mode=0755 tmpfs " + Quoted(place.Path("mnt"))).Status, 0);
  Installation bbs;
  CopyInstallation(original, bbs);
  ASSERT_EQ(Upgrade(bbs, place.Path("mnt/backup")).Status, 0);
  const Tree upgraded = TreeOf(bbs);
  Shell("dd if=/dev/zero of=" + Quoted(place.Path("mnt/filler")) + " bs=4k 2>/dev/null");
  RunResult restore = Restore(bbs, place.Path("mnt/backup"));
  EXPECT_EQ(restore.Status, 2) << restore.Output << restore.Errors;
  expect_full_disk_named(restore);
  EXPECT_EQ(TreeOf(bbs), upgraded);
  Shell("umount " + Quoted(place.Path("mnt")));
}

// Root on an installation of another user's works as that user: the
// backup directory and its copies are that user's, and so is what the
// restore puts back.
TEST(Backup, RootOnAUsersInstallationSavesAndRestoresAsThatUser) {
  Installation original, place;
  original.Generate("1.10 A11", kTwoBaseOptions);
  original.GiveTo(4242, 4242);
  Installation bbs;
  CopyInstallation(original, bbs);
  place.MakeDir("home");
  place.GiveTo(4242, 4242);
  const std::string backup = place.Path("home/backup");
  RunResult run = Upgrade(bbs, backup);
  ASSERT_EQ(run.Status, 0) << run.Output << run.Errors;
  struct stat st;
  ASSERT_EQ(::stat(backup.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 4242u);
  ASSERT_EQ(::stat((backup + "/manifest").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 4242u);
  RunResult restore = Restore(bbs, backup);
  EXPECT_EQ(restore.Status, 0) << restore.Output << restore.Errors;
  EXPECT_EQ(TreeOf(bbs), TreeOf(original));
}

// A backup directory on a file system that keeps no owners or modes (FAT)
// is refused before any change, for a backup and a restore alike, when the
// installation's files keep theirs, or when the mount is another user's:
// every file there shows the mount's owner and mode, which would hand that
// user the saved files and lose who owned what. An installation that
// itself lives on such a file system keeps its backup on one of its
// owner's.
TEST(Backup, ADirectoryOnAFileSystemWithoutOwnersIsRefused) {
  Installation bbs, place, elsewhere;
  bbs.Generate("1.10 A11", kTwoBaseOptions);
  FatMount fat(place.root(), "uid=4242,gid=4242,umask=077");
  if (!fat.mounted()) {
    std::printf("%s\n", kNoFatMount);
    GTEST_SKIP();
  }
  const Tree before = TreeOf(bbs);
  const std::string backup = place.Path("backup");
  const std::string refusal =
      backup + " is on a file system that keeps no owners or modes; name a directory on one that does.\n";
  for (const char* check : {"--check ", ""}) {
    SCOPED_TRACE(check);
    RunResult run = bbs.Run("", std::string(check) + "--backup " + Quoted(backup));
    EXPECT_EQ(run.Status, 1) << run.Output << run.Errors;
    EXPECT_NE(run.Output.find(refusal), std::string::npos) << run.Output;
    EXPECT_NE(run.Errors.find("Name a backup directory on a file system that keeps owners and modes, and run the "
                              "upgrade again with it.\n"),
              std::string::npos)
        << run.Errors;
    EXPECT_EQ(TreeOf(bbs), before);
    EXPECT_FALSE(std::filesystem::exists(backup));
  }
  // A good backup, copied there, is not restored from there either.
  const std::string good = elsewhere.Path("backup");
  ASSERT_EQ(Upgrade(bbs, good).Status, 0);
  const Tree upgraded = TreeOf(bbs);
  ASSERT_EQ(Shell("cp -r " + Quoted(good) + " " + Quoted(backup)).Status, 0);
  RunResult restore = Restore(bbs, backup);
  EXPECT_EQ(restore.Status, 1) << restore.Output << restore.Errors;
  EXPECT_NE(restore.Output.find(refusal), std::string::npos) << restore.Output;
  EXPECT_EQ(TreeOf(bbs), upgraded);

  // The BBS user's installation on that user's FAT mount, with its backup
  // there too.
  Installation on_fat;
  FatMount its_fat(on_fat.root(), "uid=4242,gid=4242,umask=077");
  ASSERT_TRUE(its_fat.mounted());
  on_fat.Generate("1.10 A11", kTwoBaseOptions);
  const Tree first = TreeOf(on_fat);
  const std::string beside = "--backup " + Quoted(on_fat.Path("backup"));
  RunResult run = on_fat.RunAs(4242, 4242, "", "", beside);
  EXPECT_EQ(run.Status, 0) << run.Output << run.Errors;
  run = on_fat.RunAs(4242, 4242, "", "", "--restore " + Quoted(on_fat.Path("backup")));
  EXPECT_EQ(run.Status, 0) << run.Output << run.Errors;
  ASSERT_EQ(Shell("rm -r " + Quoted(on_fat.Path("backup"))).Status, 0);
  // Not the times: fusefat gives a renamed file the time of the rename,
  // and a restore puts each file in place by a rename.
  EXPECT_EQ(Untimed(TreeOf(on_fat)), Untimed(first));
}

// No path is resolved before it is checked: a link of another user's on
// the way to the backup directory or to the installation is never
// followed (the run refuses, exit 1, naming the link and its owner, and
// nothing is made where it points); root's own links are.
TEST(Backup, ALinkOfAnotherUsersOnThePathIsNeverFollowed) {
  Installation bbs, place, target;
  bbs.Generate("1.10 A11", kTwoBaseOptions);
  const Tree before = TreeOf(bbs);
  ASSERT_EQ(Shell("ln -s " + Quoted(target.root()) + " " + Quoted(place.Path("theirs")) + " && chown -h 4242 " +
                  Quoted(place.Path("theirs")) + " && ln -s " + Quoted(target.root()) + " " +
                  Quoted(place.Path("roots")) + " && ln -s " + Quoted(bbs.root()) + " " +
                  Quoted(place.Path("their_bbs")) + " && chown -h 4242 " + Quoted(place.Path("their_bbs")))
                .Status,
            0);
  const std::string refused = place.Path("theirs") + " is a symbolic link that belongs to user ";
  struct Case {
    const char* what;
    std::string arguments;
    std::string line;  // empty: the run goes through
  };
  const Case cases[] = {
      {"a backup through another user's link", "--backup " + Quoted(place.Path("theirs/bk")) + " " + Quoted(bbs.root()),
       refused},
      {"a restore through another user's link",
       "--restore " + Quoted(place.Path("theirs/bk")) + " " + Quoted(bbs.root()), refused},
      {"the installation through another user's link", Quoted(place.Path("their_bbs")),
       place.Path("their_bbs") + " is a symbolic link that belongs to user "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const char* check : {"--check ", ""}) {
      RunResult run = place.Run("", check + c.arguments);
      EXPECT_EQ(run.Status, 1) << run.Output << run.Errors;
      EXPECT_NE(run.Output.find(c.line), std::string::npos) << run.Output;
      EXPECT_NE(run.Output.find(": name the directory it leads to itself; nothing was changed.\n"), std::string::npos)
          << run.Output;
      EXPECT_EQ(TreeOf(bbs), before);
      EXPECT_TRUE(target.Files().empty());
    }
  }
  // Root's own link is followed, to the backup directory it leads to.
  RunResult run = place.Run("", "--backup " + Quoted(place.Path("roots/bk")) + " " + Quoted(bbs.root()));
  EXPECT_EQ(run.Status, 0) << run.Output << run.Errors;
  EXPECT_TRUE(std::filesystem::exists(target.Path("bk/manifest")));
}

// A backup directory is locked by the run that uses it: an upgrade or a
// restore that finds it held by another run refuses at once (exit 3) and
// changes nothing, so that two runs never write one manifest.
TEST(Backup, TwoRunsNeverUseOneBackupAtOnce) {
  Installation bbs, place;
  bbs.Generate("1.10 A11", kTwoBaseOptions);
  const std::string backup = place.Path("backup");
  ASSERT_EQ(Shell("mkdir -m 700 " + Quoted(backup)).Status, 0);
  const Tree before = TreeOf(bbs);
  const std::string held = "Another run is using the backup " + backup + "; nothing was changed.\n";
  RunResult upgrade = Upgrade(bbs, backup, "flock " + Quoted(backup));
  EXPECT_EQ(upgrade.Status, 3) << upgrade.Output << upgrade.Errors;
  EXPECT_NE(upgrade.Output.find(held), std::string::npos) << upgrade.Output;
  EXPECT_NE(upgrade.Errors.find("corvak-upgrade: the lock on " + backup + " is held by process "), std::string::npos)
      << upgrade.Errors;
  EXPECT_EQ(TreeOf(bbs), before);
  EXPECT_TRUE(Shell("ls -A " + Quoted(backup)).Output.empty());

  ASSERT_EQ(Upgrade(bbs, backup).Status, 0);
  const Tree upgraded = TreeOf(bbs);
  RunResult restore = Restore(bbs, backup, "flock " + Quoted(backup));
  EXPECT_EQ(restore.Status, 3) << restore.Output << restore.Errors;
  EXPECT_NE(restore.Output.find(held), std::string::npos) << restore.Output;
  EXPECT_EQ(TreeOf(bbs), upgraded);
  EXPECT_EQ(Restore(bbs, backup).Status, 0);
  EXPECT_EQ(TreeOf(bbs), before);

  // The lock on the backup is taken before an interrupted step is
  // finished: a run that finds it held changes nothing, its journal
  // included.
  Upgrade(bbs, place.Path("stopped"),
          kStrace + "-f -o /dev/null -P corvak.jnl -e inject=unlinkat:signal=SIGKILL:when=1");
  ASSERT_TRUE(bbs.Exists("corvak.jnl"));
  const Tree stopped = TreeOf(bbs);
  upgrade = Upgrade(bbs, place.Path("stopped"), "flock " + Quoted(place.Path("stopped")));
  EXPECT_EQ(upgrade.Status, 3) << upgrade.Output << upgrade.Errors;
  EXPECT_EQ(TreeOf(bbs), stopped);
}

// A manifest rewritten, checksum and all, to name files that are not this
// installation's (a parent's file, an absolute path outside, another
// installation's, a name through another user's link): the restore puts
// back and removes nothing, a later upgrade does not continue the backup,
// and every file stays as it was.
TEST(Backup, AManifestThatNamesOtherFilesChangesNothing) {
  Installation original, other, place, victims;
  original.Generate("1.10 A11", kTwoBaseOptions);
  other.Generate("1.10 A11", kTwoBaseOptions);
  victims.Write("victim", Bytes(64, 'V'));
  ASSERT_EQ(Shell("mkdir " + Quoted(victims.Path("theirs")) + " && echo x > " + Quoted(victims.Path("theirs/x")) +
                  " && chown -R 4242 " + Quoted(victims.Path("theirs")))
                .Status,
            0);
  const Tree others = TreeOf(other), victims_before = TreeOf(victims);
  const std::string parent = "../" + victims.root().substr(victims.root().rfind('/') + 1) + "/victim";
  struct Case {
    const char* name;
    std::string path;
    bool saved;  // as a saved file's place, else as a created file
    int status;
  };
  const Case cases[] = {
      {"a parent's file, created", parent, false, 2},
      {"an absolute path outside, created", victims.Path("victim"), false, 2},
      {"an absolute path outside, saved", victims.Path("victim"), true, 2},
      {"a parent's file, saved", parent, true, 2},
      {"another installation's file", other.Path("data/users.dat"), false, 2},
      {"through another user's link", "theirs/x", false, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Installation bbs;
    CopyInstallation(original, bbs);
    ASSERT_EQ(Shell("ln -s " + Quoted(victims.Path("theirs")) + " " + Quoted(bbs.Path("theirs")) +
                    " && chown -h 4242 " + Quoted(bbs.Path("theirs")))
                  .Status,
              0);
    const std::string backup = place.Path(std::string("b").append(std::to_string(&c - cases)));
    ASSERT_EQ(Upgrade(bbs, backup).Status, 0);
    std::optional<BackupManifest> manifest = DecodeManifest(ReadText(backup + "/manifest"));
    ASSERT_TRUE(manifest.has_value());
    if (c.saved) {
      manifest->Saved.front().Path = c.path;  // its copy and content unchanged
    } else {
      manifest->Created.push_back(c.path);
    }
    std::ofstream(backup + "/manifest", std::ios::binary | std::ios::trunc) << EncodeManifest(*manifest);
    const Tree upgraded = TreeOf(bbs);
    RunResult restore = Restore(bbs, backup);
    EXPECT_EQ(restore.Status, c.status) << restore.Output << restore.Errors;
    if (c.status == 2) {
      EXPECT_NE(restore.Output.find("The backup " + backup + " names " + c.path +
                                    ", which is no file of this installation; nothing was changed.\n"),
                std::string::npos)
          << restore.Output;
    }
    EXPECT_EQ(TreeOf(bbs), upgraded);
    EXPECT_EQ(TreeOf(other), others);
    EXPECT_EQ(TreeOf(victims), victims_before);
  }

  // Nor is such a backup continued: an upgrade whose first step failed,
  // run again with its backup so rewritten, refuses before any change.
  Installation bbs;
  CopyInstallation(original, bbs);
  const std::string backup = place.Path("continued");
  ASSERT_EQ(Shell("mkdir " + Quoted(bbs.Path("data/newgroups.temp"))).Status, 0);  // fails the first step
  ASSERT_EQ(Upgrade(bbs, backup).Status, 2);
  ASSERT_EQ(Shell("rmdir " + Quoted(bbs.Path("data/newgroups.temp"))).Status, 0);
  std::optional<BackupManifest> manifest = DecodeManifest(ReadText(backup + "/manifest"));
  ASSERT_TRUE(manifest.has_value());
  manifest->Created.push_back(victims.Path("victim"));
  std::ofstream(backup + "/manifest", std::ios::binary | std::ios::trunc) << EncodeManifest(*manifest);
  const Tree before = TreeOf(bbs);
  RunResult again = Upgrade(bbs, backup);
  EXPECT_EQ(again.Status, 1) << again.Output << again.Errors;
  EXPECT_NE(again.Output.find("The backup " + backup + " names " + victims.Path("victim") +
                              ", which is no file of this installation; nothing was changed.\n"),
            std::string::npos)
      << again.Output;
  EXPECT_EQ(TreeOf(bbs), before);
  EXPECT_EQ(TreeOf(victims), victims_before);
}

// A backup directory that the user the run works as can neither make nor
// write is refused before the first step, by the run and its dry run alike
// (exit 1, nothing changed). Root, working as the owner of a user's
// installation, is given the command that makes the directory for that
// user, and once it is run, from anywhere, the upgrade goes through; the
// owner alone is asked for a directory of their own.
TEST(Backup, ADirectoryTheRunsUserCannotMakeIsRefusedWithWhatToDo) {
  Installation original, place;
  original.Generate("1.10 A11", kTwoBaseOptions);
  original.GiveTo(4242, 4242);
  ASSERT_EQ(Shell("chmod 755 " + Quoted(place.root())).Status, 0);  // root's
  const std::string backup = place.Path("bbs-backup");
  for (bool made_by_root : {false, true}) {
    Installation bbs;
    CopyInstallation(original, bbs);
    if (made_by_root) {
      ASSERT_EQ(Shell("mkdir -m 755 " + Quoted(backup)).Status, 0);
    }
    const Tree before = TreeOf(bbs);
    for (std::string arguments : {"--check ", ""}) {
      SCOPED_TRACE(std::string(made_by_root ? "made by root, " : "missing, ") + arguments);
      RunResult run = bbs.Run("", arguments + "--backup " + Quoted(backup));
      EXPECT_EQ(run.Status, 1) << run.Output << run.Errors;
      EXPECT_NE(run.Output.find("The backup directory " + backup + " cannot be " + (made_by_root ? "written" : "made") +
                                " by user 4242, the installation's owner, whom the upgrade works as: make it for "
                                "4242: install -d -m 700 -o 4242 -g 4242 " +
                                backup + "; nothing was changed.\n"),
                std::string::npos)
          << run.Output;
      EXPECT_EQ(TreeOf(bbs), before);
      RunResult owner = bbs.RunAs(4242, 4242, "", "", arguments + "--backup " + Quoted(backup));
      EXPECT_EQ(owner.Status, 1) << owner.Output << owner.Errors;
      EXPECT_NE(
          owner.Output.find("The backup directory " + backup + " cannot be " + (made_by_root ? "written" : "made") +
                            " by you (user 4242): name a directory you can write; nothing was changed.\n"),
          std::string::npos)
          << owner.Output;
    }
    ASSERT_EQ(Shell("cd / && install -d -m 700 -o 4242 -g 4242 " + Quoted(backup)).Status, 0);
    RunResult run = Upgrade(bbs, backup);
    EXPECT_EQ(run.Status, 0) << run.Output << run.Errors;
    ASSERT_EQ(Shell("rm -rf " + Quoted(backup)).Status, 0);
  }
  // A path the console shows with "?" for a byte gets no command: pasted,
  // it would make another directory.
  Installation bbs;
  CopyInstallation(original, bbs);
  const std::string odd = place.Path("bk\x01up");
  RunResult run = bbs.Run("", "--backup " + Quoted(odd));
  EXPECT_EQ(run.Status, 1) << run.Output << run.Errors;
  EXPECT_NE(run.Output.find("make it for 4242, mode 700; nothing was changed.\n"), std::string::npos) << run.Output;
  EXPECT_EQ(run.Output.find("install -d"), std::string::npos) << run.Output;
}

#ifdef CORVAK_SANITIZED_BUILD
constexpr size_t kMostKillPoints = 12;
#else
constexpr size_t kMostKillPoints = 400;
#endif

// The calls of a run of `arguments` that change a file, by name and their
// number among that name's calls. The run is pinned to one processor, where
// the program makes every call that changes a file on its main thread, so
// that strace's count (kept for each thread apart) names the same call in
// the next run.
std::vector<std::pair<std::string, int>> ChangingCallsOf(const Installation& bbs, const std::string& arguments) {
  const std::string trace = bbs.root() + ".trace";
  RunResult run = bbs.Run(
      PinnedStrace(1) + "-f -e trace=openat,renameat,linkat,unlinkat,mkdirat,fsync -o '" + trace + "'", arguments);
  EXPECT_EQ(run.Status, 0) << run.Output;
  std::vector<std::pair<std::string, int>> calls;
  std::map<std::string, int> counts;
  std::set<int> threads;
  for (const TracedCall& call : ReadTrace(trace)) {
    bool creates = call.Text.find("O_CREAT") != std::string::npos;
    if (call.Name == "openat" && !creates) continue;
    threads.insert(call.Thread);
    calls.emplace_back(call.Name, ++counts[call.Name]);
  }
  std::remove(trace.c_str());
  EXPECT_EQ(threads.size(), 1u) << "a run on one processor changed files on several threads";
  if (calls.size() > kMostKillPoints) {
    std::vector<std::pair<std::string, int>> spread;
    for (size_t i = 0; i < kMostKillPoints; ++i) spread.push_back(calls[i * calls.size() / kMostKillPoints]);
    calls = spread;
  }
  return calls;
}

std::string KillAt(const std::pair<std::string, int>& call) {
  return PinnedStrace(1) + "-f -o /dev/null -e inject=" + call.first +
         ":signal=SIGKILL:when=" + std::to_string(call.second);
}

// Killed at any file-changing call of a backed-up upgrade, and run again
// with the same backup, the upgrade ends as an undisturbed one, and the
// restore gives back the first tree; killed at any of a restore, and
// restored again (by any run, once the restore's journal is written), the
// first tree comes back.
TEST(Backup, KilledAtAnyChangeOfABackedUpUpgradeOrARestoreAndRunAgain) {
  ASSERT_EQ(Shell("command -v strace >/dev/null").Status, 0) << "strace is needed (tools/setup.sh installs it)";
  Installation original, plain, probe, place;
  GenerateAndUpgrade(original, plain);
  const Tree before = TreeOf(original), after = TreeOf(plain);
  CopyInstallation(original, probe);
  const auto upgrade_calls = ChangingCallsOf(probe, "--backup " + Quoted(place.Path("probe")));
  const auto restore_calls = ChangingCallsOf(probe, "--restore " + Quoted(place.Path("probe")));
  std::printf("[ sweep    ] killed at %zu calls of a backed-up upgrade and %zu of a restore\n", upgrade_calls.size(),
              restore_calls.size());
  int k = 0;
  for (const auto& call : upgrade_calls) {
    SCOPED_TRACE("upgrade, " + call.first + " #" + std::to_string(call.second));
    Installation bbs;
    CopyInstallation(original, bbs);
    const std::string backup = place.Path("u").append(std::to_string(++k));
    EXPECT_NE(Upgrade(bbs, backup, KillAt(call)).Status, 0) << "not stopped";
    RunResult again = Upgrade(bbs, backup);
    EXPECT_EQ(again.Status, 0) << again.Output << again.Errors;
    EXPECT_EQ(Untimed(TreeOf(bbs)), Untimed(after));
    RunResult restore = Restore(bbs, backup);
    EXPECT_EQ(restore.Status, 0) << restore.Output << restore.Errors;
    EXPECT_EQ(TreeOf(bbs), before) << Shell("diff -r " + Quoted(original.root()) + " " + Quoted(bbs.root())).Output;
    if (testing::Test::HasFailure()) break;
  }
  for (const auto& call : restore_calls) {
    SCOPED_TRACE("restore, " + call.first + " #" + std::to_string(call.second));
    Installation bbs;
    CopyInstallation(original, bbs);
    const std::string backup = place.Path("r").append(std::to_string(++k));
    ASSERT_EQ(Upgrade(bbs, backup).Status, 0);
    EXPECT_NE(Restore(bbs, backup, KillAt(call)).Status, 0) << "not stopped";
    // A restore's journal is finished by any run, without --restore, which
    // upgrades nothing then (exit 1); before its journal, a plain run finds
    // the upgraded installation and removes what the restore staged; after
    // it, the restored one, which it upgrades.
    const bool committed = bbs.Exists("corvak.jnl");
    const bool restored = !committed && TreeOf(bbs) == before;  // stopped after its journal was removed
    if (committed) {
      RunResult check = bbs.Run("", "--check");
      EXPECT_EQ(check.Status, 1) << check.Output << check.Errors;
      EXPECT_NE(check.Output.find("An interrupted restore would be completed.\n"), std::string::npos) << check.Output;
    }
    RunResult again = bbs.Run();
    EXPECT_EQ(again.Status, committed ? 1 : 0) << again.Output << again.Errors;
    if (committed) {
      EXPECT_NE(again.Output.find("Completed an interrupted restore.\n"), std::string::npos) << again.Output;
      EXPECT_NE(again.Errors.find("an interrupted restore was completed and nothing was upgraded; run the upgrade "
                                  "again to upgrade them: corvak-upgrade --backup " +
                                  backup + "-2 " + bbs.root() + "\n"),
                std::string::npos)
          << again.Errors;
    }
    EXPECT_EQ(committed ? TreeOf(bbs) : Untimed(TreeOf(bbs)), committed ? before : Untimed(after));
    if (!committed && !restored) {
      RunResult restore = Restore(bbs, backup);
      EXPECT_EQ(restore.Status, 0) << restore.Output << restore.Errors;
      EXPECT_EQ(TreeOf(bbs), before);
    }
    if (testing::Test::HasFailure()) break;
  }
}

// The upgrade continued with `backup` ends as the undisturbed `upgraded`,
// and the restore from it then gives back `first`.
void ExpectContinuedThenRestored(const Installation& bbs, const std::string& backup, const Installation& upgraded,
                                 const Installation& first) {
  RunResult done = Upgrade(bbs, backup);
  EXPECT_EQ(done.Status, 0) << done.Output << done.Errors;
  EXPECT_EQ(Untimed(TreeOf(bbs)), Untimed(TreeOf(upgraded)));
  RunResult restore = Restore(bbs, backup);
  EXPECT_EQ(restore.Status, 0) << restore.Output << restore.Errors;
  EXPECT_EQ(TreeOf(bbs), TreeOf(first));
}

// A file counts as saved once it has been replaced: a save made by a link
// before a step that then failed (or a run stopped before its journal) is
// still the live file. Such saves go, and the run that continues the
// backup saves the file again, with what the BBS wrote into it since;
// the restore then gives back what the upgrade replaced.
TEST(Backup, ASaveOfAFileNeverReplacedIsNoCopy) {
  Installation original, place;
  original.Generate("1.10 A11", kTwoBaseOptions);
  const std::string bbs_wrote = "written by the BBS after the failed run";
  {
    SCOPED_TRACE("a link left in the manifest");
    Installation bbs, expected;
    CopyInstallation(original, bbs);
    const std::string backup = place.Path("linked");
    bbs.MakeDir("msgs/msgbase1.newscn");  // fails the scan step
    ASSERT_EQ(Upgrade(bbs, backup).Status, 2);
    ::rmdir(bbs.Path("msgs/msgbase1.newscn").c_str());
    // What a failed step's save of msgbase2.scn would have left.
    const std::string copy = "09999_msgs_msgbase2.scn";
    ASSERT_EQ(::link(bbs.Path("msgs/msgbase2.scn").c_str(), (backup + "/" + copy).c_str()), 0);
    std::optional<BackupManifest> manifest = DecodeManifest(ReadText(backup + "/manifest"));
    ASSERT_TRUE(manifest.has_value());
    const std::string bytes = ReadText(bbs.Path("msgs/msgbase2.scn"));
    manifest->Saved.push_back({"msgs/msgbase2.scn", copy, {bytes.size(), StringCrc64(bytes)}, false, {}});
    std::ofstream(backup + "/manifest", std::ios::binary | std::ios::trunc) << EncodeManifest(*manifest);
    // The BBS writes into the live file, and so into the "copy".
    CopyInstallation(original, expected);
    for (const Installation* tree : {&bbs, &expected})
      std::ofstream(tree->Path("msgs/msgbase2.scn"), std::ios::binary | std::ios::app) << bbs_wrote;
    ASSERT_EQ(
        Shell("touch -r " + Quoted(bbs.Path("msgs/msgbase2.scn")) + " " + Quoted(expected.Path("msgs/msgbase2.scn")))
            .Status,
        0);
    Installation expected_upgraded;
    CopyInstallation(expected, expected_upgraded);
    ASSERT_EQ(expected_upgraded.Run().Status, 0);
    ExpectContinuedThenRestored(bbs, backup, expected_upgraded, expected);
  }
  // A step whose journal cannot be written, after its saves were made,
  // leaves no save that is the live file; each of the four steps in turn.
  ASSERT_EQ(Shell("command -v strace >/dev/null").Status, 0) << "strace is needed (tools/setup.sh installs it)";
  Installation plain;
  CopyInstallation(original, plain);
  ASSERT_EQ(plain.Run().Status, 0);
  for (int step = 1; step <= 4; ++step) {
    SCOPED_TRACE("the journal of step " + std::to_string(step));
    Installation bbs;
    CopyInstallation(original, bbs);
    const std::string backup = place.Path("journal" + std::to_string(step));
    RunResult run = Upgrade(
        bbs, backup,
        kStrace + "-f -o /dev/null -P corvak.jnl.tmp -e inject=openat:error=ENOSPC:when=" + std::to_string(step));
    EXPECT_EQ(run.Status, 2) << run.Output << run.Errors;
    std::set<std::pair<dev_t, ino_t>> live;
    for (const std::string& name : bbs.Files()) {
      struct stat st;
      if (::lstat(bbs.Path(name).c_str(), &st) == 0) live.insert({st.st_dev, st.st_ino});
    }
    for (const auto& entry : std::filesystem::directory_iterator(backup)) {
      struct stat st;
      ASSERT_EQ(::lstat(entry.path().c_str(), &st), 0) << entry.path();
      EXPECT_EQ(live.count({st.st_dev, st.st_ino}), 0u) << entry.path() << " is a live file";
    }
    ExpectContinuedThenRestored(bbs, backup, plain, original);
  }
}

// The journal of a backed-up step names its backup: a run without
// --backup that finishes such a step stops there (exit 1), with the
// command that goes on with the same backup, which then leads back to the
// first tree.
TEST(Backup, AStoppedBackedUpStepFinishedWithoutTheBackupStopsThere) {
  ASSERT_EQ(Shell("command -v strace >/dev/null").Status, 0) << "strace is needed (tools/setup.sh installs it)";
  Installation original, plain, bbs, place;
  GenerateAndUpgrade(original, plain);
  CopyInstallation(original, bbs);
  const std::string backup = place.Path("backup");
  // Stopped once the first step's files are in place, before its journal
  // goes.
  RunResult stopped =
      Upgrade(bbs, backup, kStrace + "-f -o /dev/null -P corvak.jnl -e inject=unlinkat:signal=SIGKILL:when=1");
  ASSERT_NE(stopped.Status, 0) << stopped.Output << stopped.Errors;
  ASSERT_TRUE(bbs.Exists("corvak.jnl"));
  for (const char* check : {"--check", ""}) {
    SCOPED_TRACE(check);
    RunResult run = bbs.Run("", check);
    EXPECT_EQ(run.Status, 1) << run.Output << run.Errors;
    EXPECT_EQ(run.Output.find("Updating"), std::string::npos) << run.Output;
    EXPECT_NE(run.Errors.find("keeps its backup in " + backup +
                              ", so go on with it: run the upgrade again: "
                              "corvak-upgrade --backup " +
                              backup + " " + bbs.root() + "\n"),
              std::string::npos)
        << run.Errors;
  }
  EXPECT_FALSE(bbs.Exists("corvak.jnl"));
  ExpectContinuedThenRestored(bbs, backup, plain, original);
}

// A restore goes back from an interrupted upgrade whose journal is found
// damaged when the backup was taken with that very journal: the backup
// then holds every file the step may have changed. A journal that is not
// the one the backup recorded is refused, and nothing is changed.
TEST(Backup, ARestoreGoesBackFromTheDamagedJournalItWasTakenWith) {
  ASSERT_EQ(Shell("command -v strace >/dev/null").Status, 0) << "strace is needed (tools/setup.sh installs it)";
  Installation original, plain, place;
  GenerateAndUpgrade(original, plain);
  for (const bool same_journal : {true, false}) {
    SCOPED_TRACE(same_journal ? "the journal the backup was taken with" : "another journal");
    Installation bbs;
    CopyInstallation(original, bbs);
    const std::string backup = place.Path(same_journal ? "same" : "other");
    // Stopped once the first step's files are in place, before its
    // journal goes; with corvak.dat as before its stamp was written, as a
    // run stopped a moment earlier leaves it. Then one of the files is
    // changed, so that the journal no longer holds.
    Upgrade(bbs, backup, kStrace + "-f -o /dev/null -P corvak.jnl -e inject=unlinkat:signal=SIGKILL:when=1");
    ASSERT_TRUE(bbs.Exists("corvak.jnl"));
    bbs.Write("corvak.dat", original.Read("corvak.dat"));
    std::ofstream(bbs.Path("msgs/msgbase1.jlr"), std::ios::binary | std::ios::app) << "damage";
    if (!same_journal) std::ofstream(bbs.Path("corvak.jnl"), std::ios::binary | std::ios::app) << "x";
    const Tree damaged = TreeOf(bbs);
    RunResult plain_run = bbs.Run();
    EXPECT_EQ(plain_run.Status, 2) << plain_run.Output << plain_run.Errors;
    EXPECT_NE(plain_run.Output.find("The journal corvak.jnl of an interrupted upgrade is damaged; nothing was changed. "
                                    "Restore the installation from its backup.\n"),
              std::string::npos)
        << plain_run.Output;
    EXPECT_EQ(TreeOf(bbs), damaged);
    RunResult restore = Restore(bbs, backup);
    if (same_journal) {
      EXPECT_EQ(restore.Status, 0) << restore.Output << restore.Errors;
      EXPECT_NE(restore.Output.find("The journal corvak.jnl of an interrupted upgrade is damaged; the backup in " +
                                    backup + " was taken with it"),
                std::string::npos)
          << restore.Output;
      EXPECT_EQ(TreeOf(bbs), TreeOf(original));
    } else {
      EXPECT_EQ(restore.Status, 2) << restore.Output << restore.Errors;
      EXPECT_NE(restore.Output.find("was not taken with it; nothing was changed.\n"), std::string::npos)
          << restore.Output;
      EXPECT_EQ(TreeOf(bbs), damaged);
    }
  }
}

// A restore's journal is checked against the names its backup may hold,
// as the backup's manifest is: one rewritten, checksum and all, to remove
// a file outside the installation is never obeyed.
TEST(Backup, ARestoresJournalNamesOnlyWhatItsBackupMayHold) {
  ASSERT_EQ(Shell("command -v strace >/dev/null").Status, 0) << "strace is needed (tools/setup.sh installs it)";
  Installation bbs, place, victims;
  bbs.Generate("1.10 A11", kTwoBaseOptions);
  victims.Write("victim", Bytes(64, 'V'));
  const std::string backup = place.Path("backup");
  ASSERT_EQ(Upgrade(bbs, backup).Status, 0);
  Restore(bbs, backup, kStrace + "-f -o /dev/null -P corvak.jnl -e inject=unlinkat:signal=SIGKILL:when=1");
  ASSERT_TRUE(bbs.Exists("corvak.jnl"));
  std::optional<Journal> journal = DecodeJournal(ReadText(bbs.Path("corvak.jnl")));
  ASSERT_TRUE(journal.has_value());
  ASSERT_TRUE(journal->Restore);
  const std::string victim = ReadText(victims.Path("victim"));
  journal->Removals.push_back({victims.Path("victim"), {victim.size(), StringCrc64(victim)}});
  std::ofstream(bbs.Path("corvak.jnl"), std::ios::binary | std::ios::trunc) << EncodeJournal(*journal);
  const Tree before = TreeOf(bbs);
  RunResult run = bbs.Run();
  EXPECT_EQ(run.Status, 2) << run.Output << run.Errors;
  EXPECT_NE(run.Output.find("The journal corvak.jnl of an interrupted upgrade is damaged; nothing was changed."),
            std::string::npos)
      << run.Output;
  EXPECT_EQ(TreeOf(bbs), before);
  EXPECT_TRUE(victims.Exists("victim"));
}

// A backed-up upgrade whose step fails keeps its backup; the run that
// completes it later with the same backup restores to the state before
// the first.
TEST(Backup, ABackupContinuedAcrossAFailedStepRestoresToTheFirstState) {
  Installation original, plain, bbs, place;
  GenerateAndUpgrade(original, plain);
  CopyInstallation(original, bbs);
  const std::string backup = place.Path("backup");
  // The scan step fails on a directory where a staged scan file belongs.
  bbs.MakeDir("msgs/msgbase1.newscn");
  RunResult failed = Upgrade(bbs, backup);
  EXPECT_EQ(failed.Status, 2) << failed.Output;
  EXPECT_NE(failed.Errors.find("--backup " + backup), std::string::npos) << failed.Errors;
  ::rmdir(bbs.Path("msgs/msgbase1.newscn").c_str());
  ExpectContinuedThenRestored(bbs, backup, plain, original);
}

}  // namespace
}  // namespace corvak::test
