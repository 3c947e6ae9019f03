// What an operator meets who runs the upgrade without root: files it may
// only read, files and directories it may not touch at all, a low limit on
// open files. Every run either ends with the files of an undisturbed run,
// or fails the step with nothing of it changed, so a later run after the
// cause is mended ends like an undisturbed one. And the owners, groups,
// modes and extended attributes that replaced files keep.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>

#include <cstring>
#include <filesystem>

#include "tests/harness.h"
#include "tests/strace.h"

namespace corvak::test {
namespace {

namespace fs = std::filesystem;

// Ids that no account of this machine has: the installation's owner and
// group, and a member of that group.
constexpr uint32_t kOwner = 4242;
constexpr uint32_t kGroup = 4300;
constexpr uint32_t kMember = 4343;

using Snapshot = std::vector<std::pair<std::string, Bytes>>;

// The files that root's run of a copy of `original` ends with.
Snapshot Undisturbed(const Installation& original) {
  Installation reference;
  CopyInstallation(original, reference);
  EXPECT_EQ(reference.Run().Status, 0);
  return reference.Snapshot();
}

void InShell(const Installation& bbs, const std::string& command) {
  ASSERT_EQ(Shell("cd '" + bbs.root() + "' && " + command).Status, 0) << command;
}

mode_t ModeOf(const Installation& bbs, const std::string& name) {
  struct stat st {};
  EXPECT_EQ(::stat(bbs.Path(name).c_str(), &st), 0) << name;
  return st.st_mode & 07777;
}

TEST(OperatorRights, FilesItMayOnlyReadAreConvertedAndStayReadOnly) {
  for (const char* version : kStartVersions) {
    SCOPED_TRACE(version);
    Installation original;
    original.Generate(version, kThreeBaseOptions);
    Snapshot expected = Undisturbed(original);
    Installation bbs;
    CopyInstallation(original, bbs);
    bbs.GiveTo(kOwner, kOwner);
    // corvak.dat alone must be writable, though it is replaced by a rename.
    InShell(bbs, "find data msgs -type f -exec chmod 444 {} +");
    RunResult run = bbs.RunAs(kOwner, kOwner);
    EXPECT_EQ(run.Status, 0) << run.Output;
    EXPECT_TRUE(bbs.Snapshot() == expected);
    for (const std::string& name : bbs.Files()) {
      if (name != "corvak.dat") {
        EXPECT_EQ(ModeOf(bbs, name), 0444u) << name;
      }
    }
  }
}

// A file that is there but cannot be read, or a new file that cannot be
// made, fails its step; nothing of the step changes, and once the cause is
// mended the next run ends like an undisturbed one.
TEST(OperatorRights, WhatCannotBeReadOrMadeFailsTheStepAndChangesNothing) {
  struct Case {
    const char* name;
    const char* version;
    const char* change;    // applied to the installation for good
    const char* restrict;  // taken back before the second run
    const char* restore;
    const char* line;  // the line that ends the run's last step
  };
  const Case cases[] = {
      {"unreadable users.dat", "1.10 A11", "true", "chmod 000 data/users.dat", "chmod 644 data/users.dat",
       "Updating Lastread pointers: 1.10 -> 1.12 : UNABLE TO READ USERS.DAT"},
      {"unreadable message bases", "1.10 A11", "true", "chmod 000 data/mbases.dat", "chmod 644 data/mbases.dat",
       "Updating Lastread pointers: 1.10 -> 1.12 : UNABLE TO READ MBASES.DAT"},
      {"unreadable lastread file", "1.10 A11", "true", "chmod 000 msgs/msgbase2.jlr", "chmod 644 msgs/msgbase2.jlr",
       "Updating Lastread pointers: 1.10 -> 1.12 : UNABLE TO READ MSGBASE2.JLR"},
      {"unreadable group file", "1.10 A11", "true", "chmod 000 data/groups_f.dat", "chmod 644 data/groups_f.dat",
       "Updating group data       : 1.10 -> 1.12 : UNABLE TO READ GROUPS_F.DAT"},
      {"data directory not writable", "1.10 A11", "true", "chmod 555 data", "chmod 755 data",
       "Updating group data       : 1.10 -> 1.12 : UNABLE TO CREATE NEWGROUPS.TEMP"},
      {"data directory without group files not writable", "1.10 A11", "rm data/groups_?.dat", "chmod 555 data",
       "chmod 755 data", "Creating filebase list indexes           : UNABLE TO WRITE FILEBASE1.DFX.NEW"},
      {"unreadable listing", "1.10 A11", "true", "chmod 000 data/filebase2.dir", "chmod 644 data/filebase2.dir",
       "Creating filebase list indexes           : UNABLE TO READ FILEBASE2.DIR"},
      {"unreadable theme", "1.12 A3", "true", "chmod 000 data/theme.dat", "chmod 644 data/theme.dat",
       "Updating Theme definitions: 1.10 -> 1.12 : Unable to open theme.dat"},
      {"unreadable scan file", "1.12 A19", "true", "chmod 000 msgs/msgbase3.scn", "chmod 644 msgs/msgbase3.scn",
       "Updating Msg/File scan settings to 1.12 : UNABLE TO READ MSGBASE3.SCN"},
      {"message directory not writable", "1.12 A19", "true", "chmod 555 msgs", "chmod 755 msgs",
       "Updating Msg/File scan settings to 1.12 : CANNOT CREATE NEW SCAN FILE"},
      {"unreadable user records", "1.12 A37", "true", "chmod 000 data/users.dat", "chmod 644 data/users.dat",
       "Updating User records to 1.12 : UNABLE TO OPEN USERS.DAT"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Installation original;
    original.Generate(c.version, kThreeBaseOptions);
    InShell(original, c.change);
    Snapshot expected = Undisturbed(original);
    Installation bbs;
    CopyInstallation(original, bbs);
    bbs.GiveTo(kOwner, kOwner);
    InShell(bbs, c.restrict);
    Snapshot before = bbs.Snapshot();
    RunResult run = bbs.RunAs(kOwner, kOwner);
    EXPECT_EQ(run.Status, 2);
    EXPECT_NE(run.Output.find(std::string(c.line) + "\n"), std::string::npos) << run.Output;
    InShell(bbs, c.restore);
    Snapshot after = bbs.Snapshot();
    if (std::string(c.version) == "1.12 A37") {
      // corvak.dat is converted at once, before the step fails.
      before.erase(before.begin());
      after.erase(after.begin());
    }
    EXPECT_TRUE(after == before) << "the failed step changed files";
    RunResult again = bbs.RunAs(kOwner, kOwner);
    EXPECT_EQ(again.Status, 0) << again.Output;
    EXPECT_TRUE(bbs.Snapshot() == expected);
  }
}

// Out of descriptors is never taken for a file that cannot be opened or
// made: with the limit from 12 to 24 on 40 bases, every run ends like an
// undisturbed one, or fails a step that a run without the limit finishes.
TEST(OperatorRights, ALowOpenFileLimitNeverSkipsAFile) {
  Installation original;
  original.Generate("1.10 A11", "--users 6 --msg-bases 20 --file-bases 20 --lastreads 3 --listing 3 --full-scan-files");
  Snapshot expected = Undisturbed(original);
  std::vector<std::string> limits = {"-S -n 12"};  // a soft limit, which the program raises
  for (int n = 12; n <= 24; ++n) limits.push_back("-n " + std::to_string(n));
  for (const std::string& limit : limits) {
    SCOPED_TRACE(limit);
    Installation bbs;
    CopyInstallation(original, bbs);
    bbs.GiveTo(kOwner, kOwner);
    RunResult run = bbs.RunAs(kOwner, kOwner, "", "ulimit " + limit + " &&");
    if (limit.starts_with("-S")) {
      EXPECT_EQ(run.Status, 0) << run.Output;
    }
    if (run.Status != 0) {
      EXPECT_EQ(run.Status, 2) << run.Output;
      run = bbs.RunAs(kOwner, kOwner);
      EXPECT_EQ(run.Status, 0) << run.Output;
    }
    EXPECT_TRUE(bbs.Snapshot() == expected);
  }
}

// However few descriptors a run has, a step it fails is failed before its
// journal: the held replaced files take only the descriptors the commit can
// spare, and a commit that could not finish refuses to begin. With the
// limit from 7 to 20 on 100 and 100 bases, no run leaves a journal, and a
// run after it with the usual limit ends as an undisturbed one. (prlimit
// sets the limit for the program alone: a shell under a limit this low
// cannot redirect its output.)
TEST(OperatorRights, TooFewDescriptorsFailAStepBeforeItsJournal) {
  Installation original;
  original.Generate("1.10 A11",
                    "--users 6 --msg-bases 100 --file-bases 100 --lastreads 3 --listing 3 --full-scan-files");
  Snapshot expected = Undisturbed(original);
  int failed = 0;
  for (int n = 7; n <= 20; ++n) {
    SCOPED_TRACE(n);
    Installation bbs;
    CopyInstallation(original, bbs);
    RunResult run = bbs.Run("prlimit --nofile=" + std::to_string(n) + ":" + std::to_string(n));
    ASSERT_TRUE(run.Output.starts_with(Banner())) << run.Output << run.Errors;
    if (run.Status != 0) {
      ++failed;
      EXPECT_EQ(run.Status, 2) << run.Output << run.Errors;
      EXPECT_FALSE(bbs.Exists("corvak.jnl")) << run.Output << run.Errors;
      EXPECT_EQ(run.Errors.find("committed but not complete"), std::string::npos) << run.Errors;
      run = bbs.Run();
      EXPECT_EQ(run.Status, 0) << run.Output;
    }
    EXPECT_TRUE(bbs.Snapshot() == expected);
  }
  EXPECT_GT(failed, 0) << "no limit was too low to fail a step";
}

struct Owner {
  uint32_t Uid, Gid;
  mode_t Mode;
};

Owner OwnerOf(const Installation& bbs, const std::string& name) {
  struct stat st {};
  EXPECT_EQ(::lstat(bbs.Path(name).c_str(), &st), 0) << name;
  return {st.st_uid, st.st_gid, st.st_mode & 07777};
}

Bytes Attribute(const Installation& bbs, const std::string& name, const char* attribute) {
  Bytes value(256);
  ssize_t n = ::getxattr(bbs.Path(name).c_str(), attribute, value.data(), value.size());
  value.resize(n < 0 ? 0 : static_cast<size_t>(n));
  return value;
}

// An access ACL: the owner may read and write, user 4242 and the group may
// read, others nothing; the mask lets reading through.
Bytes ReadingAcl() {
  Record acl(4 + 6 * 8);
  acl.U32(0, 2);
  const struct {
    uint16_t Tag, Perm;
    uint32_t Id;
  } entries[] = {{0x01, 6, 0xFFFFFFFF}, {0x02, 4, kOwner},     {0x04, 4, 0xFFFFFFFF},
                 {0x08, 4, kGroup},     {0x10, 4, 0xFFFFFFFF}, {0x20, 0, 0xFFFFFFFF}};
  for (size_t i = 0; i < 6; ++i)
    acl.U16(4 + 8 * i, entries[i].Tag).U16(6 + 8 * i, entries[i].Perm).U32(8 + 8 * i, entries[i].Id);
  return acl;
}

// The files that name every other file, which root keeps its own.
bool NamesTheOthers(const std::string& name) {
  return name == "corvak.dat" || name == "data/mbases.dat" || name == "data/fbases.dat";
}

// Root's run on an installation of root's, with files of another user's in
// it: every replaced file keeps owner, group, mode and extended
// attributes; the new indexes take their listings' owner, group and mode
// less the execute bits.
TEST(ReplacedFiles, KeepOwnerGroupModeAndExtendedAttributes) {
  Installation original;
  original.Generate("1.10 A11", kThreeBaseOptions);
  Snapshot expected = Undisturbed(original);
  Installation bbs;
  CopyInstallation(original, bbs);
  InShell(bbs, "find data msgs -type f ! -name mbases.dat ! -name fbases.dat -exec chown " + std::to_string(kOwner) +
                   ":" + std::to_string(kGroup) +
                   " {} + && find data msgs -type f -exec chmod 640 {} + && "
                   "chmod 600 corvak.dat && chmod 751 data/*.dir");
  const Bytes note = {'k', 'e', 'p', 't'};
  bool user_attributes =
      ::setxattr(bbs.Path("corvak.dat").c_str(), "user.note", note.data(), note.size(), 0) == 0 &&
      ::setxattr(bbs.Path("msgs/msgbase1.jlr").c_str(), "user.note", note.data(), note.size(), 0) == 0;
  Bytes acl = ReadingAcl();
  bool acls = ::setxattr(bbs.Path("data/users.dat").c_str(), "system.posix_acl_access", acl.data(), acl.size(), 0) == 0;
  if (!user_attributes || !acls) std::printf("[ note     ] this file system keeps no user attributes or no ACLs\n");
  Bytes users_acl = Attribute(bbs, "data/users.dat", "system.posix_acl_access");
  mode_t users_mode = ModeOf(bbs, "data/users.dat");

  RunResult run = bbs.Run();
  EXPECT_EQ(run.Status, 0) << run.Output;
  EXPECT_TRUE(bbs.Snapshot() == expected);
  for (const std::string& name : bbs.Files()) {
    Owner owner = OwnerOf(bbs, name);
    EXPECT_EQ(owner.Uid, NamesTheOthers(name) ? 0 : kOwner) << name;
    EXPECT_EQ(owner.Gid, NamesTheOthers(name) ? 0 : kGroup) << name;
    mode_t mode = name == "corvak.dat"       ? 0600
                  : name.ends_with(".dir")   ? 0751
                  : name == "data/users.dat" ? users_mode
                                             : 0640;
    EXPECT_EQ(owner.Mode, mode) << name;
  }
  if (user_attributes) {
    EXPECT_EQ(Attribute(bbs, "corvak.dat", "user.note"), note);
    EXPECT_EQ(Attribute(bbs, "msgs/msgbase1.jlr", "user.note"), note);
  }
  if (acls) {
    EXPECT_EQ(Attribute(bbs, "data/users.dat", "system.posix_acl_access"), users_acl);
  }
}

// A member of the installation's group may write its directories, but a
// run of the member's would give the files the member as their owner, so
// that the BBS could no longer write them: it refuses, naming the first
// file it would take and its owner, and changes nothing, as its dry run
// says too.
TEST(ReplacedFiles, AGroupMemberMayNotTakeTheFilesFromTheirOwner) {
  for (std::string arguments : {"", "--check"}) {
    SCOPED_TRACE(arguments);
    Installation bbs;
    bbs.Generate("1.10 A11", kThreeBaseOptions);
    bbs.GiveTo(kOwner, kGroup);
    InShell(bbs,
            "find . -type d -exec chmod 2775 {} + && find . -type f -exec chmod 664 {} + && "
            "chmod 640 data/users.dat");
    Snapshot before = bbs.Snapshot();
    RunResult run = bbs.RunAs(kMember, kMember, std::to_string(kGroup), "", arguments);
    std::string check_line = arguments.empty() ? "" : "This was a check: nothing was changed.\n";
    // Every file it would take is named, in one run: the line names the
    // first and how many more, standard error each.
    EXPECT_EQ(run.Output, Banner() + VersionLines("1.10 A11") + bbs.root() +
                              "/corvak.dat belongs to user 4242 (4242), as do 17 more files (on standard error): "
                              "run the upgrade as root, or ask root to give them to you; nothing was changed.\n" +
                              ClosingLines() + check_line);
    EXPECT_NE(run.Errors.find("corvak-upgrade: " + bbs.Path("data/users.dat") + ": belongs to user 4242 (4242)\n"),
              std::string::npos)
        << run.Errors;
    EXPECT_EQ(run.Status, 1);
    EXPECT_TRUE(bbs.Snapshot() == before);
    EXPECT_EQ(OwnerOf(bbs, "data/users.dat").Uid, kOwner);
  }
}

// Root, on an installation of another user's, works as that user, who may
// not take a file of root's from it: the refusal gives root the command
// that gives the file to the owner (not "run as root", which root did),
// and that command, pasted into a shell anywhere, lets the next run through.
TEST(ReplacedFiles, RootIsToldHowToGiveTheOwnerAFileOfAnothers) {
  Installation original, reference;
  original.Generate("1.10 A11", kThreeBaseOptions);
  original.GiveTo(kOwner, kGroup);
  CopyInstallation(original, reference);
  ASSERT_EQ(reference.Run().Status, 0);
  Installation bbs;
  CopyInstallation(original, bbs);
  InShell(bbs, "chown 0:0 data/users.dat");
  Snapshot before = bbs.Snapshot();
  for (std::string arguments : {"--check", ""}) {
    SCOPED_TRACE(arguments);
    RunResult run = bbs.Run("", arguments);
    std::string check_line = arguments.empty() ? "" : "This was a check: nothing was changed.\n";
    const std::string command = "chown 4242:4300 " + bbs.Path("data/users.dat");
    EXPECT_EQ(run.Output, Banner() + VersionLines("1.10 A11") + bbs.Path("data/users.dat") +
                              " belongs to user root (0), not to the installation's owner 4242: give it to them (" +
                              command + ") and run the upgrade again; nothing was changed.\n" + ClosingLines() +
                              check_line);
    EXPECT_EQ(run.Status, 1);
    EXPECT_TRUE(bbs.Snapshot() == before);
  }
  ASSERT_EQ(Shell("cd / && chown 4242:4300 '" + bbs.Path("data/users.dat") + "'").Status, 0);
  RunResult again = bbs.Run();
  EXPECT_EQ(again.Status, 0) << again.Output;
  EXPECT_TRUE(bbs.Snapshot() == reference.Snapshot());
}

// Many files of root's in an installation of another user's (lastread
// files a maintenance job left behind) are named in one run, in full by
// the dry run, with one command that gives them all to the owner; pasted,
// it lets the next run through.
TEST(ReplacedFiles, RootIsToldOfEveryFileOfAnothersWithOneCommand) {
  Installation bbs;
  bbs.Generate("1.10 A11", "--users 6 --msg-bases 30 --file-bases 1 --lastreads 3 --listing 3");
  bbs.GiveTo(kOwner, kGroup);
  InShell(bbs, "chown 0:0 msgs/*.jlr");
  const std::string root = std::filesystem::canonical(bbs.root()).string();
  const std::string command = "chown -R 4242:4300 " + root;
  const std::string line = bbs.Path("msgs/msgbase1.jlr") +
                           " belongs to user root (0), not to the installation's owner 4242, as do 29 more files (on "
                           "standard error): give them to them (" +
                           command + ") and run the upgrade again; nothing was changed.\n";
  const Snapshot before = bbs.Snapshot();
  for (std::string arguments : {"--check", ""}) {
    SCOPED_TRACE(arguments);
    RunResult run = bbs.Run("", arguments);
    EXPECT_EQ(run.Status, 1);
    EXPECT_NE(run.Output.find(line), std::string::npos) << run.Output;
    size_t named = 0;
    for (size_t at = run.Errors.find(".jlr: belongs to user root (0)\n"); at != std::string::npos;
         at = run.Errors.find(".jlr: belongs to user root (0)\n", at + 1))
      ++named;
    EXPECT_EQ(named, arguments.empty() ? 20u : 30u) << run.Errors;
    EXPECT_EQ(arguments.empty(), run.Errors.find("corvak-upgrade: and 10 more\n") != std::string::npos) << run.Errors;
    EXPECT_TRUE(bbs.Snapshot() == before);
  }
  ASSERT_EQ(Shell("cd / && " + command).Status, 0);
  RunResult again = bbs.Run();
  EXPECT_EQ(again.Status, 0) << again.Output << again.Errors;
}

// On a file system that keeps no owners, modes or attributes (FAT through
// FUSE answers ENOSYS), they are not kept, and the upgrade goes through.
TEST(ReplacedFiles, AFileSystemWithoutOwnersOrModesIsNoFailure) {
  Installation original;
  original.Generate("1.10 A11", kThreeBaseOptions);
  Snapshot expected = Undisturbed(original);
  Installation bbs;
  CopyInstallation(original, bbs);
  RunResult run = bbs.Run(kStrace +
                          "-f -o /dev/null -e trace=fchown,fchmod,flistxattr,fsetxattr"
                          " -e inject=fchown,fchmod:error=ENOSYS -e inject=flistxattr,fsetxattr:error=EOPNOTSUPP");
  EXPECT_EQ(run.Status, 0) << run.Output;
  EXPECT_TRUE(bbs.Snapshot() == expected);
}

}  // namespace
}  // namespace corvak::test
