// The way back cannot be turned against the installation: not by a mount
// another user made, a neighbour installation's run, a second name of a
// saved file, or what stands at a staging name.

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "driver/version_chain.h"
#include "support/platform_calls.h"
#include "support/record_file.h"
#include "tests/backup_trees.h"
#include "tests/harness.h"
#include "tests/in_process_run.h"
#include "tests/strace.h"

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

// Moves message base 1 of a generated installation to `directory` under
// the file name `name`.
void MoveFirstBaseTo(const Installation& bbs, const std::string& directory, const std::string& name) {
  constexpr size_t kFileNameAt = 116, kPathAt = 157;  // in the old layout
  Bytes bases = bbs.Read("data/mbases.dat");
  auto put = [&](size_t at, const std::string& text) {
    bases[at] = static_cast<uint8_t>(text.size());
    std::copy(text.begin(), text.end(), bases.begin() + static_cast<long>(at) + 1);
  };
  put(kFileNameAt, name);
  put(kPathAt, directory + "/");
  bbs.Write("data/mbases.dat", bases);
  for (const char* extension : {".jlr", ".scn"})
    std::filesystem::rename(bbs.Path(std::string("msgs/msgbase1") + extension), directory + "/" + name + extension);
}

// The files of `directory` whose names end as a restore's staged copies do.
std::vector<std::string> StagedCopiesIn(const std::string& directory) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(directory))
    if (entry.path().string().ends_with(".corvak-restore")) names.push_back(entry.path().string());
  return names;
}

// Which rename of a restore's main thread gives its journal its name,
// counted from 1: a twin of the installations below, restored under
// strace.
int JournalRenameOfARestore() {
  Installation twin, outside, place;
  twin.Generate("1.10 A11", kTwoBaseOptions);
  MoveFirstBaseTo(twin, outside.root(), "alpha");
  const std::string backup = place.Path("backup"), trace = place.Path("trace");
  if (Upgrade(twin, backup).Status != 0) return 0;
  if (Restore(twin, backup, PinnedStrace(1) + "-o " + Quoted(trace) + " -e trace=renameat").Status != 0) return 0;
  int number = 0;
  for (const TracedCall& call : ReadTrace(trace)) {
    if (call.Name != "renameat") continue;
    ++number;
    if (call.Text.find("\"corvak.jnl.tmp\"") != std::string::npos) return number;
  }
  return 0;
}

// Two installations keep a message base each in one outside directory. A
// restore of the first, stopped before its journal and stopped after it,
// leaves its staged copies there; a run of the second touches none of
// them, and the first's next runs then finish or clear its restore, and
// restore it byte for byte.
TEST(WayBack, ARunOfOneInstallationLeavesAnothersStagedCopiesAlone) {
  ASSERT_EQ(Shell("command -v strace >/dev/null").Status, 0) << "strace is needed (tools/setup.sh installs it)";
  const int journal = JournalRenameOfARestore();
  ASSERT_GT(journal, 0);
  for (const bool after_journal : {false, true}) {
    SCOPED_TRACE(after_journal ? "stopped after its journal" : "stopped before its journal");
    Installation first, second, outside, place;
    first.Generate("1.10 A11", kTwoBaseOptions);
    second.Generate("1.10 A11", kTwoBaseOptions);
    MoveFirstBaseTo(first, outside.root(), "alpha");
    MoveFirstBaseTo(second, outside.root(), "beta");
    const Tree before = TreeOf(first);
    const Bytes lastreads = outside.Read("alpha.jlr"), scans = outside.Read("alpha.scn");
    const std::string backup = place.Path("backup");
    ASSERT_EQ(Upgrade(first, backup).Status, 0);
    const std::string kill = PinnedStrace(1) + "-o /dev/null -e inject=renameat:signal=SIGKILL:when=" +
                             std::to_string(after_journal ? journal + 1 : journal);
    EXPECT_NE(Restore(first, backup, kill).Status, 0) << "not stopped";
    ASSERT_EQ(first.Exists("corvak.jnl"), after_journal);
    const std::vector<std::string> staged = StagedCopiesIn(outside.root());
    ASSERT_EQ(staged.size(), 2u);

    for (const char* check : {"--check", ""}) {
      RunResult neighbour = second.Run("", check);
      EXPECT_EQ(neighbour.Status, 0) << neighbour.Output << neighbour.Errors;
      EXPECT_EQ(neighbour.Errors.find("a stopped restore left"), std::string::npos) << neighbour.Errors;
      EXPECT_EQ(StagedCopiesIn(outside.root()), staged);
    }

    RunResult again = first.Run();
    if (after_journal) {
      EXPECT_EQ(again.Status, 1) << again.Output << again.Errors;
      EXPECT_NE(again.Output.find("Completed an interrupted restore.\n"), std::string::npos) << again.Output;
    } else {
      EXPECT_EQ(again.Status, 0) << again.Output << again.Errors;
      EXPECT_NE(again.Errors.find("files that a stopped restore left"), std::string::npos) << again.Errors;
      RunResult restore = Restore(first, backup);
      EXPECT_EQ(restore.Status, 0) << restore.Output << restore.Errors;
    }
    EXPECT_TRUE(StagedCopiesIn(first.root()).empty());
    EXPECT_TRUE(StagedCopiesIn(outside.root()).empty());
    EXPECT_EQ(TreeOf(first), before);
    EXPECT_EQ(outside.Read("alpha.jlr"), lastreads);
    EXPECT_EQ(outside.Read("alpha.scn"), scans);
  }
}

// A restore stopped after its journal, whose journal is then damaged (a
// byte flipped) or whose staged copy is gone, is gone back from: the
// backup recorded that very journal, and restoring again gives the first
// files, outside the root too.
TEST(WayBack, ARestoresDamagedJournalIsGoneBackFrom) {
  ASSERT_EQ(Shell("command -v strace >/dev/null").Status, 0) << "strace is needed (tools/setup.sh installs it)";
  const int journal = JournalRenameOfARestore();
  ASSERT_GT(journal, 0);
  for (const bool flipped : {true, false}) {
    SCOPED_TRACE(flipped ? "a byte of the journal flipped" : "a staged copy removed");
    Installation bbs, outside, place;
    bbs.Generate("1.10 A11", kTwoBaseOptions);
    MoveFirstBaseTo(bbs, outside.root(), "alpha");
    const Tree first = TreeOf(bbs);
    const Bytes lastreads = outside.Read("alpha.jlr");
    const std::string backup = place.Path("backup");
    ASSERT_EQ(Upgrade(bbs, backup).Status, 0);
    EXPECT_NE(
        Restore(bbs, backup,
                PinnedStrace(1) + "-o /dev/null -e inject=renameat:signal=SIGKILL:when=" + std::to_string(journal + 1))
            .Status,
        0);
    ASSERT_TRUE(bbs.Exists("corvak.jnl"));
    if (flipped) {
      Bytes bytes = bbs.Read("corvak.jnl");
      bytes[bytes.size() / 2] ^= 0x20;
      bbs.Write("corvak.jnl", bytes);
    } else {
      const std::vector<std::string> staged = StagedCopiesIn(bbs.Path("msgs"));
      ASSERT_FALSE(staged.empty());
      std::filesystem::remove(staged.front());
    }
    RunResult plain = bbs.Run();
    EXPECT_EQ(plain.Status, 2) << plain.Output << plain.Errors;
    RunResult restore = Restore(bbs, backup);
    EXPECT_EQ(restore.Status, 0) << restore.Output << restore.Errors;
    EXPECT_NE(restore.Output.find("The journal corvak.jnl of an interrupted restore is damaged; the backup in " +
                                  backup + " holds every file it puts back, and puts them back again.\n"),
              std::string::npos)
        << restore.Output;
    EXPECT_EQ(TreeOf(bbs), first);
    EXPECT_EQ(outside.Read("alpha.jlr"), lastreads);
    EXPECT_TRUE(StagedCopiesIn(outside.root()).empty());
  }
}

// What stands at a staging name is saved as what it is: a link as the
// link, never followed, and a restore makes it again as it was.
TEST(WayBack, ALinkAtAStagingNameIsSavedAndPutBackAsALink) {
  Installation bbs, place;
  bbs.Generate("1.10 A11", kTwoBaseOptions);
  bbs.WriteText("notes.txt", "the sysop's notes\n");
  const std::vector<std::pair<std::string, std::string>> links = {{"data/users.new", "../notes.txt"},
                                                                  {"msgs/msgbase1.jlr.new", "../notes.txt"}};
  for (const auto& [name, text] : links) std::filesystem::create_symlink(text, bbs.Path(name));
  const Tree first = TreeOf(bbs);
  const std::string backup = place.Path("backup");
  RunResult run = Upgrade(bbs, backup);
  ASSERT_EQ(run.Status, 0) << run.Output << run.Errors;
  EXPECT_EQ(ReadText(bbs.Path("notes.txt")), "the sysop's notes\n");
  RunResult check = bbs.Run("", "--check --restore " + Quoted(backup));
  EXPECT_EQ(check.Status, 0) << check.Output << check.Errors;
  RunResult restore = Restore(bbs, backup);
  EXPECT_EQ(restore.Status, 0) << restore.Output << restore.Errors;
  for (const auto& [name, text] : links) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(std::filesystem::is_symlink(bbs.Path(name)));
    EXPECT_EQ(std::filesystem::read_symlink(bbs.Path(name)).string(), text);
  }
  EXPECT_EQ(TreeOf(bbs), first);
}

// Mounts a file system in memory at the backup directory's path at the
// fifth save into it, as someone may while the run goes on.
class MountsOverTheBackup final : public PlatformWrapper {
 public:
  explicit MountsOverTheBackup(std::string directory)
      : PlatformWrapper(PosixPlatform()), directory_(std::move(directory)) {}
  ~MountsOverTheBackup() override {
    if (mounted_) Shell("umount " + Quoted(directory_));
  }
  platform::CallResult HardLink(const std::string& existing, const std::string& link) override {
    if (link.starts_with(directory_ + "/") && ++saves_ == 5)
      mounted_ = Shell("mount -t tmpfs none " + Quoted(directory_)).Status == 0;
    return PlatformWrapper::HardLink(existing, link);
  }
  bool Mounted() const { return mounted_; }
  void Unmount() {
    if (mounted_) mounted_ = Shell("umount " + Quoted(directory_)).Status != 0;
  }

 private:
  std::string directory_;
  int saves_ = 0;
  bool mounted_ = false;
};

// Holds the open files' limit at `most` for the length of a scope.
class OpenFileLimit {
 public:
  explicit OpenFileLimit(rlim_t most) {
    ::getrlimit(RLIMIT_NOFILE, &saved_);
    const struct rlimit low = {most, most};
    ::setrlimit(RLIMIT_NOFILE, &low);
  }
  ~OpenFileLimit() { ::setrlimit(RLIMIT_NOFILE, &saved_); }
  OpenFileLimit(const OpenFileLimit&) = delete;
  OpenFileLimit& operator=(const OpenFileLimit&) = delete;

 private:
  struct rlimit saved_ {};
};

// Once locked, the backup directory is used through the descriptor the
// lock holds: a mount at its path during the run, with so few open files
// that the walk keeps no directory it need not, changes nothing the run
// does. Every copy and the manifest are in the directory that was
// locked, and the restore from there gives the first files.
TEST(WayBack, AMountAtTheBackupsPathMidRunChangesNothing) {
  Installation bbs(MemoryBackedDirectory()), place(MemoryBackedDirectory());
  bbs.Generate("1.10 A11", "--users 6 --msg-bases 12 --file-bases 12 --lastreads 3 --listing 3 --full-scan-files");
  const Tree first = TreeOf(bbs);
  const std::string backup = place.Path("backup");
  MountsOverTheBackup mounts(backup);
  RunResult run;
  {
    OpenFileLimit few(32);
    run = RunInProcess(mounts, UpgradeChain(), bbs, false, backup);
  }
  DiscardIoResult();
  ASSERT_TRUE(mounts.Mounted()) << "no mount was made: " << run.Output << run.Errors;
  EXPECT_EQ(run.Status, 0) << run.Output << run.Errors;
  EXPECT_TRUE(std::filesystem::is_empty(backup)) << "the mount got part of the backup";
  mounts.Unmount();
  ASSERT_FALSE(mounts.Mounted());
  RunResult restore = Restore(bbs, backup);
  EXPECT_EQ(restore.Status, 0) << restore.Output << restore.Errors;
  EXPECT_EQ(TreeOf(bbs), first);
}

// A user who may write the base list of root's installation points a
// base at a directory of root's alone that holds a file named as a
// restore's staged copy: no run removes it, and the refusal that follows
// is true when it says nothing was changed.
TEST(WayBack, NoRunRemovesWhatNoRestoreOfItsOwnStaged) {
  Installation bbs, hers;
  bbs.Generate("1.10 A11", kTwoBaseOptions);
  ASSERT_EQ(::chmod(hers.root().c_str(), 0700), 0);
  hers.Write("precious.corvak-restore", Bytes(16, 'p'));
  MoveFirstBaseTo(bbs, hers.root(), "precious");
  ASSERT_EQ(::chown(bbs.Path("data/mbases.dat").c_str(), 4242, 4242), 0);
  for (const char* check : {"--check", ""}) {
    SCOPED_TRACE(check);
    RunResult run = bbs.Run("", check);
    EXPECT_EQ(run.Status, 1) << run.Output << run.Errors;
    EXPECT_EQ(run.Errors.find("a stopped restore left"), std::string::npos) << run.Errors;
    EXPECT_TRUE(hers.Exists("precious.corvak-restore"));
  }
}

// A file with a second name is saved by a copy, never by one more name:
// what is written through the other name after the backup changes neither
// the copy nor what a restore puts back.
TEST(WayBack, AFileWithASecondNameIsSavedByACopy) {
  Installation bbs, place, elsewhere;
  bbs.Generate("1.10 A11", kTwoBaseOptions);
  const Tree before = TreeOf(bbs);
  const std::string second = elsewhere.Path("users.dat");
  ASSERT_EQ(::link(bbs.Path("data/users.dat").c_str(), second.c_str()), 0);
  const std::string backup = place.Path("backup");
  RunResult run = Upgrade(bbs, backup);
  ASSERT_EQ(run.Status, 0) << run.Output << run.Errors;
  struct stat kept, other;
  ASSERT_EQ(::stat(second.c_str(), &other), 0);
  for (const auto& entry : std::filesystem::directory_iterator(backup)) {
    ASSERT_EQ(::stat(entry.path().c_str(), &kept), 0);
    EXPECT_FALSE(kept.st_dev == other.st_dev && kept.st_ino == other.st_ino) << entry.path() << " is the second name";
  }
  Bytes changed = elsewhere.Read("users.dat");
  std::fill(changed.begin(), changed.end(), 'X');
  elsewhere.Write("users.dat", changed);
  RunResult restore = Restore(bbs, backup);
  EXPECT_EQ(restore.Status, 0) << restore.Output << restore.Errors;
  Tree now = TreeOf(bbs);
  EXPECT_EQ(now.Files, before.Files);
}

// A backed-up run stopped part way leaves its backup open, and says so
// beside corvak.dat: a run without that backup, with another, or a dry
// run, refuses before any change and gives the command that continues it
// and the one that goes on without it; continued, the backup leads back to
// the first files; given up, it is called outdated, not foreign.
TEST(WayBack, AnOpenBackupIsNeverLeftBehind) {
  ASSERT_EQ(Shell("command -v strace >/dev/null").Status, 0) << "strace is needed (tools/setup.sh installs it)";
  for (const bool given_up : {false, true}) {
    SCOPED_TRACE(given_up ? "given up" : "continued");
    Installation bbs, place;
    bbs.Generate("1.10 A11", kTwoBaseOptions);
    const Tree first = TreeOf(bbs);
    const std::string backup = place.Path("backup"), other = place.Path("other");
    // Stopped at the journal of its third step, the one to 1.12 A37.
    Upgrade(bbs, backup, kStrace + "-f -o /dev/null -P corvak.jnl -e inject=renameat:signal=SIGKILL:when=3");
    const Bytes config = bbs.Read("corvak.dat");
    ASSERT_EQ(std::string(config.begin() + 1, config.begin() + 9), "1.12 A19");
    // The journal the stopped step never committed to goes with the
    // recovery, before any refusal.
    std::filesystem::remove(bbs.Path("corvak.jnl.tmp"));
    const Tree stopped = TreeOf(bbs);
    const std::string line = bbs.root() + " has an open backup in " + backup +
                             ": continue it with: corvak-upgrade --backup " + backup + " " + bbs.root() +
                             "; or, to go on without a way back, remove its record with: rm " + bbs.root() +
                             "/corvak.open-backup; nothing was changed.\n";
    for (const std::string& arguments : {std::string(), std::string("--check"), "--backup " + Quoted(other),
                                         "--check --backup " + Quoted(other), "--restore " + Quoted(other)}) {
      SCOPED_TRACE(arguments);
      RunResult run = bbs.Run("", arguments);
      EXPECT_EQ(run.Status, 1) << run.Output << run.Errors;
      EXPECT_NE(run.Output.find(line), std::string::npos) << run.Output;
      EXPECT_EQ(TreeOf(bbs), stopped);
      EXPECT_FALSE(place.Exists("other"));
    }
    if (!given_up) {
      RunResult run = Upgrade(bbs, backup);
      EXPECT_EQ(run.Status, 0) << run.Output << run.Errors;
      EXPECT_FALSE(bbs.Exists("corvak.open-backup"));
      RunResult restore = Restore(bbs, backup);
      EXPECT_EQ(restore.Status, 0) << restore.Output << restore.Errors;
      EXPECT_EQ(TreeOf(bbs), first);
      continue;
    }
    ASSERT_EQ(Shell("cd / && rm " + bbs.root() + "/corvak.open-backup").Status, 0);
    RunResult run = bbs.Run();
    EXPECT_EQ(run.Status, 0) << run.Output << run.Errors;
    const Tree upgraded = TreeOf(bbs);
    RunResult restore = Restore(bbs, backup);
    EXPECT_EQ(restore.Status, 2) << restore.Output << restore.Errors;
    EXPECT_NE(restore.Output.find("The backup in " + backup +
                                  " is outdated: the installation is at v1.12 A39, but the backup's last run left "
                                  "v1.12 A19; nothing was changed.\n"),
              std::string::npos)
        << restore.Output;
    EXPECT_EQ(TreeOf(bbs), upgraded);
  }
}

// The command at the end of the last line of `errors`, to run from "/"
// with the program built here; empty when the line gives none.
std::string PastedFromRoot(const std::string& errors) {
  const size_t end = errors.rfind('\n', errors.size() - 1);
  const size_t line = errors.rfind('\n', end - 1) + 1;
  const size_t at = errors.find(": corvak-upgrade ", line);
  if (at == std::string::npos || at > end) return {};
  const std::string command = errors.substr(at + 2, end - at - 2);
  return "cd / && '" CORVAK_UPGRADE_PATH "'" + command.substr(std::string("corvak-upgrade").size()) + " 2>&1";
}

// Every refusal of a backup directory that cannot serve ends with a
// command that works when pasted: it names a directory beside it that is
// not there yet, and a dry run's command is a dry run again.
TEST(WayBack, ARefusedBackupDirectoryEndsWithACommandThatWorks) {
  struct Case {
    const char* what;
    const char* options;                           // before --backup
    std::function<void(const std::string&)> make;  // the directory refused
    int pasted_status;
  };
  const Case cases[] = {
      {"a directory of other files", "",
       [](const std::string& d) { Shell("mkdir " + Quoted(d) + " && touch " + Quoted(d) + "/x"); }, 0},
      {"a directory of other files, in a dry run", "--check ",
       [](const std::string& d) { Shell("mkdir " + Quoted(d) + " && touch " + Quoted(d) + "/x"); }, 0},
      {"a damaged backup", "",
       [](const std::string& d) { Shell("mkdir " + Quoted(d) + " && echo damaged > " + Quoted(d) + "/manifest"); }, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Installation bbs, place;
    bbs.Generate("1.10 A11", kTwoBaseOptions);
    const std::string backup = place.Path("bk");
    c.make(backup);
    ASSERT_EQ(Shell("mkdir " + Quoted(backup + "-2")).Status, 0);  // taken already: the next is named
    const Tree before = TreeOf(bbs);
    RunResult run = bbs.Run("", std::string(c.options) + "--backup " + Quoted(backup));
    EXPECT_EQ(run.Status, 1) << run.Output << run.Errors;
    EXPECT_EQ(TreeOf(bbs), before);
    const std::string command = PastedFromRoot(run.Errors);
    EXPECT_NE(command.find(std::string(" ") + c.options + "--backup " + backup + "-3 " + bbs.root() + " "),
              std::string::npos)
        << run.Errors;
    RunResult pasted = Shell(command);
    EXPECT_EQ(pasted.Status, c.pasted_status) << command << "\n" << pasted.Output;
    EXPECT_EQ(TreeOf(bbs) == before, !std::string(c.options).empty()) << "only a dry run changes nothing";
  }
}

// A restore from a directory that is not there says so; one from a backup
// that cannot serve says that the backup and the installation are left as
// they are, and what can still be done.
TEST(WayBack, ARestoreThatCannotServeSaysWhatIsLeftAndWhatCanBeDone) {
  Installation bbs, place;
  bbs.Generate("1.10 A11", kTwoBaseOptions);
  const std::string backup = place.Path("bk");
  ASSERT_EQ(Upgrade(bbs, backup).Status, 0);
  const Tree upgraded = TreeOf(bbs);
  RunResult missing = Restore(bbs, place.Path("bkk"));
  EXPECT_EQ(missing.Status, 2) << missing.Output << missing.Errors;
  // A restore upgrades to no version: its header gives the one the data are at.
  EXPECT_NE(missing.Output.find("Current data file version.....: v1.12 A39\n\nThe backup directory"), std::string::npos)
      << missing.Output;
  EXPECT_NE(
      missing.Output.find("The backup directory " + place.Path("bkk") + " does not exist; nothing was changed.\n"),
      std::string::npos)
      << missing.Output;
  ASSERT_EQ(Shell("echo damaged > " + Quoted(backup) + "/manifest").Status, 0);
  RunResult damaged = Restore(bbs, backup);
  EXPECT_EQ(damaged.Status, 2) << damaged.Output << damaged.Errors;
  EXPECT_NE(damaged.Errors.find("corvak-upgrade: nothing was changed, and the backup in " + backup +
                                " is left as it is. The installation may still be upgraded, or restored from another "
                                "backup.\n"),
            std::string::npos)
      << damaged.Errors;
  EXPECT_EQ(TreeOf(bbs), upgraded);
}

// An ext2 file system with 128-byte inodes, which keep no birth times,
// mounted through a loop device at `at` for the length of its scope.
class BirthlessMount {
 public:
  explicit BirthlessMount(const std::string& at) : at_(at), image_(at + ".img") {
    mounted_ = Shell("truncate -s 32M '" + image_ + "' && mkfs.ext2 -q -I 128 '" + image_ +
                     "' 2>/dev/null && mount -o loop '" + image_ + "' '" + at_ + "'")
                   .Status == 0;
  }
  ~BirthlessMount() {
    if (mounted_) Shell("umount '" + at_ + "'");
    std::filesystem::remove(image_);
  }
  BirthlessMount(const BirthlessMount&) = delete;
  BirthlessMount& operator=(const BirthlessMount&) = delete;
  bool mounted() const { return mounted_; }

 private:
  std::string at_, image_;
  bool mounted_ = false;
};

// Where no birth time tells a directory from a later one with its inode,
// what corvak.dat held as the backup's last run left it does: another
// installation copied into the root's path, which got the inode again, is
// neither restored over nor backed up into that backup.
TEST(WayBack, WithoutBirthTimesADirectoryMadeAnewIsNotTheOneBackedUp) {
  Installation disk, place, other;
  BirthlessMount birthless(disk.root());
  if (!birthless.mounted()) {
    std::printf("[ note     ] an ext2 file system cannot be mounted through a loop device here; skipped\n");
    GTEST_SKIP();
  }
  const std::string root = disk.Path("bbs");
  struct stat first, again;
  {
    Installation bbs(disk.root());
    ASSERT_EQ(::rename(bbs.root().c_str(), root.c_str()), 0);
  }
  ASSERT_EQ(::stat(root.c_str(), &first), 0);
  Shell("cd / && '" CORVAK_SAMPLE_PATH "' " + Quoted(root) +
        " --version '1.10 A11' --users 6 --msg-bases 2 "
        "--file-bases 2 --lastreads 5 --listing 5 >/dev/null");
  const std::string backup = place.Path("backup");
  RunResult run = Shell("cd / && '" CORVAK_UPGRADE_PATH "' --backup " + Quoted(backup) + " " + Quoted(root) + " 2>&1");
  ASSERT_EQ(run.Status, 0) << run.Output;
  other.Generate("1.10 A11", std::string(kTwoBaseOptions) + " --seed 7");
  ASSERT_EQ(other.Run().Status, 0);
  ASSERT_EQ(Shell("rm -rf " + Quoted(root) + " && mkdir " + Quoted(root) + " && cp -a " + Quoted(other.root()) + "/. " +
                  Quoted(root))
                .Status,
            0);
  ASSERT_EQ(::stat(root.c_str(), &again), 0);
  if (again.st_ino != first.st_ino) {
    std::printf("[ note     ] the file system gave the new directory another inode; skipped\n");
    GTEST_SKIP();
  }
  const std::string listing = Shell("cd " + Quoted(root) + " && find . -type f | sort | xargs md5sum").Output;
  RunResult restore =
      Shell("cd / && '" CORVAK_UPGRADE_PATH "' --restore " + Quoted(backup) + " " + Quoted(root) + " 2>&1");
  EXPECT_EQ(restore.Status, 2) << restore.Output;
  EXPECT_NE(restore.Output.find("The backup in " + backup + " is of an earlier directory at " + root +
                                ", not of this one; nothing was changed.\n"),
            std::string::npos)
      << restore.Output;
  EXPECT_EQ(Shell("cd " + Quoted(root) + " && find . -type f | sort | xargs md5sum").Output, listing);
}

}  // namespace
}  // namespace corvak::test
