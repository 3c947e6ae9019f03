// One run at a time, the rights of the installation's owner, and staging
// names that are never written through, run for real on temporary
// installations.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "commit/journal.h"
#include "tests/harness.h"
#include "tests/strace.h"

namespace corvak::test {
namespace {

namespace fs = std::filesystem;

const std::string kLockHeld = "Another upgrade is running in this installation; nothing was changed.\n";

// A user and group that no account of this machine has.
constexpr uid_t kOwner = 4242;
constexpr gid_t kOwnerGroup = 4243;

#ifdef CORVAK_SANITIZED_BUILD
constexpr int kRaces = 6;
#else
constexpr int kRaces = 30;
#endif

TEST(Lock, ARunThatFindsTheLockHeldChangesNothing) {
  Installation bbs;
  bbs.Generate("1.12 A37", kThreeBaseOptions);
  // An interrupted step that the run would otherwise finish first.
  bbs.Write("data/users.new", Bytes(1536, 1));
  WriteJournalOf(bbs, {{"data/users.new", "data/users.dat"}}, "1.12 A39");
  auto before = bbs.Snapshot();
  // flock(1) holds the directory's lock while the program runs.
  RunResult run = bbs.Run("flock '" + bbs.root() + "'");
  EXPECT_EQ(run.Output, Banner() + kLockHeld);
  EXPECT_EQ(run.Status, 3);
  EXPECT_EQ(bbs.Snapshot(), before);
  // The refusal comes first on standard error too, as standard output is
  // another file; then its holder.
  const std::string refused = "corvak-upgrade: Another upgrade is running in this installation; nothing was changed.\n";
  EXPECT_TRUE(run.Errors.starts_with(refused + "corvak-upgrade: the lock on " + bbs.root() + " is held by process "))
      << run.Errors;
  EXPECT_NE(run.Errors.find(" (flock) of user root\n"), std::string::npos) << run.Errors;
}

// Anyone who may open the root directory may lock it; root, finding it
// held, is told which process of which user holds it, so that it can be
// found and ended.
TEST(Lock, AHeldLockNamesItsHolder) {
  Installation bbs;
  bbs.Generate("1.10 A11", kTwoBaseOptions);
  ASSERT_EQ(Shell("chmod 755 '" + bbs.root() + "'").Status, 0);
  const std::string holder =
      Shell("cd '" + bbs.root() + "' && { setpriv --reuid=65534 --regid=65534 --clear-groups flock -o . sleep 20 " +
            ">/dev/null 2>&1 & echo $!; }")
          .Output;
  const std::string pid = holder.substr(0, holder.find('\n'));
  ASSERT_FALSE(pid.empty());
  // Until /proc/locks shows the lock taken (thirty seconds at most).
  Shell("for i in $(seq 3000); do grep -q ' " + pid + " ' /proc/locks && break; sleep 0.01; done");
  auto before = bbs.Snapshot();
  RunResult run = bbs.Run();
  Shell("kill " + pid);  // its sleep holds no lock (flock -o) and ends by itself
  EXPECT_EQ(run.Output, Banner() + kLockHeld);
  EXPECT_EQ(run.Status, 3);
  EXPECT_EQ(bbs.Snapshot(), before);
  const std::string user = Shell("id -nu 65534 2>/dev/null || echo 65534").Output;
  EXPECT_NE(run.Errors.find("\ncorvak-upgrade: the lock on " + bbs.root() + " is held by process " + pid +
                            " (flock) of user " + user),
            std::string::npos)
      << run.Errors;
}

TEST(Lock, AFileSystemThatCannotLockDoesNotStopTheRun) {
  for (const char* error : {"ENOLCK", "EOPNOTSUPP"}) {
    SCOPED_TRACE(error);
    Installation bbs;
    bbs.WriteConfig("1.12 A39");
    RunResult run = bbs.Run((kStrace + "-o /dev/null -e inject=flock:error=") + error);
    EXPECT_EQ(run.Output, Banner() + VersionLines("1.12 A39") + "No actions to take, your data files are up to date\n");
    EXPECT_EQ(run.Status, 0);
  }
}

// Two runs started together, a few milliseconds apart: one does the whole
// upgrade, the other finds the lock held or nothing left to do, and the
// files are those of one undisturbed run.
TEST(Lock, TwoRunsAtOnceEndLikeOne) {
  Installation original, reference;
  original.Generate("1.10 A11", kThreeBaseOptions);
  CopyInstallation(original, reference);
  RunResult alone = reference.Run();
  ASSERT_EQ(alone.Status, 0);
  auto expected = reference.Snapshot();
  const std::string up_to_date =
      Banner() + VersionLines("1.12 A39") + "No actions to take, your data files are up to date\n";
  int held = 0;
  for (int trial = 0; trial < kRaces; ++trial) {
    SCOPED_TRACE(trial);
    Installation bbs;
    CopyInstallation(original, bbs);
    std::string out = bbs.root() + ".out", delay = std::to_string((trial % 10) * 0.005);
    std::string run = "'" CORVAK_UPGRADE_PATH "'";
    // The second run's pause is taken outside the installation: a process
    // standing in it that is no shell would refuse the first run.
    Shell("cd '" + bbs.root() + "' && { (" + run + " >" + out + "1; echo $? >" + out + "1.status) & (cd / && sleep " +
          delay + "; cd '" + bbs.root() + "' && " + run + " >" + out + "2; echo $? >" + out + "2.status) & wait; }");
    std::string outputs[2] = {ReadText(out + "1"), ReadText(out + "2")};
    std::string statuses[2] = {ReadText(out + "1.status"), ReadText(out + "2.status")};
    Shell("rm -f '" + out + "'*");
    int upgrader = outputs[0] == alone.Output ? 0 : 1;
    EXPECT_EQ(outputs[upgrader], alone.Output);
    EXPECT_EQ(statuses[upgrader], "0\n");
    const std::string& other = outputs[1 - upgrader];
    if (other == Banner() + kLockHeld) {
      EXPECT_EQ(statuses[1 - upgrader], "3\n");
      ++held;
    } else {
      EXPECT_EQ(other, up_to_date);
      EXPECT_EQ(statuses[1 - upgrader], "0\n");
    }
    EXPECT_TRUE(bbs.Snapshot() == expected);
  }
  std::printf("[ race     ] the lock was found held in %d of %d trials\n", held, kRaces);
}

// Every name a run may stage a file under, for the files of `bbs`.
std::vector<std::string> StagingNames(const Installation& bbs) {
  std::vector<std::string> names = {"corvak.dat.tmp", "corvak.jnl.tmp", "data/newgroups.temp"};
  auto replace_end = [](const std::string& name, size_t cut, const std::string& end) {
    return name.substr(0, name.size() - cut) + end;
  };
  for (const std::string& name : bbs.Files()) {
    if (name.ends_with(".dat") && name != "corvak.dat") names.push_back(replace_end(name, 4, ".new"));
    if (name.ends_with(".jlr")) names.push_back(name + ".new");
    if (name.ends_with(".scn")) names.push_back(replace_end(name, 4, ".newscn"));
    if (name.ends_with(".dir")) names.push_back(replace_end(name, 4, ".dfx.new"));
  }
  return names;
}

struct Stat {
  uid_t Uid;
  gid_t Gid;
  mode_t Mode;
};

Stat StatOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return {st.st_uid, st.st_gid, st.st_mode & 07777};
}

// Run by root, the upgrade of an installation that belongs to another user
// works as that user: every file it writes is that user's, and the links
// planted at every staging name, to a file of root's elsewhere that the
// owner can see, are removed, never written through, and never judged:
// neither the target's owner nor its directory refuses or widens the run.
TEST(Owner, RootWorksAsTheOwnerAndWritesThroughNoPlantedLink) {
  for (bool owned_by_user : {true, false}) {
    SCOPED_TRACE(owned_by_user ? "owned by a user" : "owned by root");
    Installation original, reference, elsewhere;
    original.Generate("1.10 A11", kThreeBaseOptions);
    CopyInstallation(original, reference);
    ASSERT_EQ(reference.Run().Status, 0);
    auto expected = reference.Snapshot();

    elsewhere.Write("root-only", Bytes(100, 0x5A));
    ::chmod(elsewhere.Path("root-only").c_str(), 0644);
    ::chmod(elsewhere.root().c_str(), 0755);
    Installation bbs;
    CopyInstallation(original, bbs);
    for (const std::string& name : StagingNames(bbs)) bbs.Symlink(elsewhere.Path("root-only"), name);
    if (owned_by_user) {
      ASSERT_EQ(
          Shell("chown -R -h " + std::to_string(kOwner) + ":" + std::to_string(kOwnerGroup) + " '" + bbs.root() + "'")
              .Status,
          0);
    }
    // LeakSanitizer cannot inspect a process that has given up root.
    RunResult check = bbs.Run("ASAN_OPTIONS=detect_leaks=0", "--check");
    EXPECT_EQ(check.Status, 0) << check.Output;
    EXPECT_EQ(check.Output.find("outside the installation"), std::string::npos) << check.Output;
    RunResult run = bbs.Run("ASAN_OPTIONS=detect_leaks=0");
    EXPECT_EQ(run.Status, 0) << run.Output;
    EXPECT_TRUE(bbs.Snapshot() == expected);
    EXPECT_EQ(elsewhere.Read("root-only"), Bytes(100, 0x5A));
    Stat victim = StatOf(elsewhere.Path("root-only"));
    EXPECT_EQ(victim.Uid, 0u);
    EXPECT_EQ(victim.Mode, 0644u);
    uid_t uid = owned_by_user ? kOwner : 0;
    gid_t gid = owned_by_user ? kOwnerGroup : 0;
    for (const auto& entry : fs::recursive_directory_iterator(bbs.root())) {
      Stat st = StatOf(entry.path());
      EXPECT_EQ(st.Uid, uid) << entry.path();
      EXPECT_EQ(st.Gid, gid) << entry.path();
      EXPECT_FALSE(entry.is_symlink()) << entry.path() << " is left";
    }
  }
}

// A user of the machine's user database, made for one test and removed
// after it, with a supplementary group of its own.
class DatabaseUser {
 public:
  DatabaseUser() {
    Remove();
    ok_ = Shell(
              "groupadd corvak-test-extra && useradd --no-create-home --groups corvak-test-extra "
              "corvak-test-owner")
              .Status == 0;
  }
  ~DatabaseUser() { Remove(); }
  bool ok() const { return ok_; }

 private:
  static void Remove() { Shell("userdel corvak-test-owner 2>/dev/null; groupdel corvak-test-extra 2>/dev/null"); }
  bool ok_ = false;
};

// The owner's supplementary groups come from the user database: a data
// directory that only the owner's extra group may write is written.
TEST(Owner, TheOwnersSupplementaryGroupsComeFromTheUserDatabase) {
  DatabaseUser user;
  ASSERT_TRUE(user.ok()) << "useradd and groupadd are needed";
  Installation original, reference;
  original.Generate("1.10 A11", kThreeBaseOptions);
  CopyInstallation(original, reference);
  ASSERT_EQ(reference.Run().Status, 0);
  Installation bbs;
  CopyInstallation(original, bbs);
  ASSERT_EQ(Shell("cd '" + bbs.root() +
                  "' && chown -R corvak-test-owner: . && "
                  "chown root:corvak-test-extra data && chgrp corvak-test-extra data/* && chmod 770 data && "
                  "chmod 660 data/*")
                .Status,
            0);
  RunResult run = bbs.Run("ASAN_OPTIONS=detect_leaks=0");
  EXPECT_EQ(run.Status, 0) << run.Output;
  EXPECT_TRUE(bbs.Snapshot() == reference.Snapshot());
}

TEST(Owner, ASwitchThatFailsStopsTheRunBeforeAnythingIsRead) {
  Installation bbs;
  bbs.Generate("1.12 A37", kThreeBaseOptions);
  bbs.GiveTo(kOwner, kOwnerGroup);
  auto before = bbs.Snapshot();
  std::string trace = bbs.root() + ".trace";
  RunResult run = bbs.Run(kStrace + "-o '" + trace + "' -e trace=openat,setresuid -e inject=setresuid:error=EPERM");
  EXPECT_EQ(run.Output, Banner() +
                            "Cannot work as the installation's owner (user 4242), setting the user: "
                            "Operation not permitted; nothing was changed.\n");
  EXPECT_EQ(run.Status, 1);
  EXPECT_EQ(bbs.Snapshot(), before);
  std::string opened = ReadText(trace);
  std::remove(trace.c_str());
  EXPECT_EQ(opened.find("corvak.dat"), std::string::npos) << opened;
}

// An owner without an entry in the user database works with the root
// directory's group; when that group is root's, the run refuses before it
// reads anything, so it never gains group root: a file of root's group
// that the owner alone may not read stays unread, by the run and the dry
// run alike.
TEST(Owner, AnOwnerWithoutAnEntryWhoseGroupIsRootsIsRefused) {
  for (std::string arguments : {"", "--check"}) {
    SCOPED_TRACE(arguments);
    Installation bbs;
    bbs.Generate("1.12 A37", kThreeBaseOptions);
    ASSERT_EQ(Shell("chown -R 54321 '" + bbs.root() + "' && chown 0:0 '" + bbs.Path("data/users.dat") +
                    "' && chmod 660 '" + bbs.Path("data/users.dat") + "'")
                  .Status,
              0);
    auto before = bbs.Snapshot();
    std::string trace = bbs.root() + ".trace";
    RunResult run = bbs.Run(kStrace + "-f -o '" + trace + "' -e trace=openat,setgroups", arguments);
    std::string check_line = arguments.empty() ? "" : "This was a check: nothing was changed.\n";
    EXPECT_EQ(run.Output, Banner() +
                              "The installation's owner (user 54321) has no entry in the user database and its "
                              "group is root's: give the installation a group of its own; nothing was changed.\n" +
                              check_line);
    EXPECT_EQ(run.Status, 1);
    EXPECT_EQ(bbs.Snapshot(), before);
    std::string calls = ReadText(trace);
    std::remove(trace.c_str());
    EXPECT_EQ(calls.find("corvak.dat"), std::string::npos) << calls;
    EXPECT_EQ(calls.find("setgroups"), std::string::npos) << calls;
  }
}

}  // namespace
}  // namespace corvak::test
