// The command line: the options that change nothing, the installation as
// an argument, and the dry run, whose exit status is the upgrade's.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "tests/harness.h"
#include "tests/strace.h"

namespace corvak::test {
namespace {

const char* kOptions = "--users 5 --msg-bases 2 --file-bases 2 --lastreads 4 --listing 4 --full-scan-files";

// Every entry below the root, of any kind, with its type, mode, size and
// bytes: what a run that changes nothing leaves exactly as it was.
std::string Listing(const Installation& bbs) {
  return Shell("cd '" + bbs.root() +
               "' && find . -printf '%p %y %m %s\\n' | sort && find . -type f | sort | "
               "xargs -r -d '\\n' md5sum")
      .Output;
}

// Runs the program here with `arguments`; standard error joins the output.
RunResult RunWith(const Installation& bbs, const std::string& arguments, const std::string& wrapper = "") {
  return Shell("cd '" + bbs.root() + "' && " + wrapper + " '" CORVAK_UPGRADE_PATH "' " + arguments + " 2>&1");
}

// The system calls of a run that may touch files, as strace shows them,
// one whole call a line.
std::string TraceOf(const Installation& bbs, const std::string& arguments) {
  std::string trace = bbs.root() + ".trace";
  RunWith(bbs, arguments,
          kStrace + "-f -o '" + trace +
              "' -e trace=openat,open,creat,flock,rename,renameat,renameat2,unlink,unlinkat,mkdir,rmdir,"
              "fchown,fchmod,chmod,chown,fsetxattr,setxattr,truncate,ftruncate,write,pwrite64,fsync,syncfs,pipe2");
  std::string text;
  for (const TracedCall& call : ReadTrace(trace)) text += std::to_string(call.Thread) + " " + call.Text + "\n";
  std::remove(trace.c_str());
  return text;
}

// Calls that change a file: a write other than to the console, an open
// that creates or truncates (but of the null device), and every other call
// of the list above but the lock, which ends with the process. corvak.dat
// is opened for writing, as the upgrade must be able to, but not written.
std::vector<std::string> ChangingCalls(const std::string& trace) {
  std::vector<std::string> changing;
  std::set<int> pipes;
  size_t start = 0;
  while (start < trace.size()) {
    size_t end = trace.find('\n', start);
    if (end == std::string::npos) end = trace.size();
    std::string line = trace.substr(start, end - start);
    start = end + 1;
    size_t call_start = line.find_first_not_of("0123456789 ");  // after the process id
    std::string call = call_start == std::string::npos ? "" : line.substr(call_start);
    bool open = call.starts_with("openat(") || call.starts_with("open(");
    // A descriptor that an open returns is a file's, no longer a pipe's.
    size_t result = call.rfind(" = ");
    if (open && result != std::string::npos) pipes.erase(std::atoi(call.c_str() + result + 3));
    // The sanitizer runtime tests whether memory can be read by writing
    // it to a pipe of its own.
    int in = 0, out = 0;
    if (std::sscanf(call.c_str(), "pipe2([%d, %d]", &in, &out) == 2) {
      pipes.insert(out);
      continue;
    }
    int written = -1;
    if (std::sscanf(call.c_str(), "write(%d,", &written) == 1 && pipes.count(written) != 0) continue;
    bool writes = call.find("O_CREAT") != std::string::npos || call.find("O_TRUNC") != std::string::npos;
    if (open && (!writes || call.find("\"/dev/null\"") != std::string::npos)) continue;
    if ((call.starts_with("write(1,") || call.starts_with("write(2,"))) continue;
    if (call.starts_with("+++") || call.starts_with("---") || call.starts_with("flock(") || call.empty()) continue;
    changing.push_back(line);
  }
  return changing;
}

TEST(CommandLine, HelpAndVersionTouchNothing) {
  Installation bbs;
  bbs.Generate("1.10 A11", kOptions);
  std::string before = Listing(bbs);
  RunResult help = RunWith(bbs, "--help");
  EXPECT_EQ(help.Status, 0);
  EXPECT_TRUE(help.Output.starts_with(
      "Usage: corvak-upgrade [--check] [--backup BACKUP | --restore BACKUP] [--report FILE] [DIR]\n"))
      << help.Output;
  // Every exit status, each with what to do next.
  EXPECT_NE(help.Output.find("Exit status, and what to do:\n"), std::string::npos) << help.Output;
  for (const char* status : {"\n  0   ", "\n  1   ", "\n  2   ", "\n  3   ", "\n  64  "})
    EXPECT_NE(help.Output.find(status), std::string::npos) << status;
  EXPECT_EQ(RunWith(bbs, "-h").Output, help.Output);
  RunResult version = RunWith(bbs, "--version");
  EXPECT_EQ(version.Output, "corvak-upgrade 1.12 A39\n");
  EXPECT_EQ(version.Status, 0);
  for (const char* arguments : {"--help", "--version"}) {
    SCOPED_TRACE(arguments);
    std::string trace = TraceOf(bbs, arguments);
    EXPECT_EQ(trace.find("flock("), std::string::npos);
    // Only the system's libraries are opened, by their absolute names.
    EXPECT_EQ(trace.find("AT_FDCWD, \"" + bbs.root()), std::string::npos) << trace;
    for (size_t at = trace.find("AT_FDCWD, \""); at != std::string::npos; at = trace.find("AT_FDCWD, \"", at + 1))
      EXPECT_EQ(trace[at + 11], '/') << trace.substr(at, 60);
    EXPECT_TRUE(ChangingCalls(trace).empty()) << trace;
  }
  EXPECT_EQ(Listing(bbs), before);
}

TEST(CommandLine, AWrongCommandLineSaysWhatIsWrongAndTouchesNothing) {
  Installation bbs;
  bbs.Generate("1.10 A11", kOptions);
  std::string before = Listing(bbs);
  struct Case {
    const char* arguments;
    const char* first_line;
  };
  const Case cases[] = {
      {"--bogus", "corvak-upgrade: unknown option --bogus\n"},
      {"-x .", "corvak-upgrade: unknown option -x\n"},
      {". other", "corvak-upgrade: more than one installation directory: . and other\n"},
      {"''", "corvak-upgrade: the installation directory is empty\n"},
      {"--check \"$UNSET\"", "corvak-upgrade: the installation directory is empty\n"},
      {"--$(printf '\\033')[2J", "corvak-upgrade: unknown option --?[2J\n"},
      {"--backup", "corvak-upgrade: option --backup needs a directory\n"},
      {"--restore ''", "corvak-upgrade: the restore directory is empty\n"},
      {"--backup b --restore b", "corvak-upgrade: --backup and --restore cannot be given together\n"},
      {"--restore a --restore b", "corvak-upgrade: more than one --restore directory\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments);
    RunResult run = RunWith(bbs, c.arguments);
    EXPECT_EQ(run.Status, 64);
    EXPECT_EQ(run.Output, c.first_line + std::string("Try 'corvak-upgrade --help' for more information.\n"));
    // Nothing of it goes to the standard output.
    EXPECT_EQ(Shell("cd '" + bbs.root() + "' && '" CORVAK_UPGRADE_PATH "' " + c.arguments + " 2>/dev/null").Output, "");
  }
  EXPECT_EQ(Listing(bbs), before);
}

TEST(CommandLine, TheInstallationAsAnArgumentIsUpgradedAsFromInside) {
  Installation original, inside, outside;
  original.Generate("1.10 A11", kOptions);
  CopyInstallation(original, inside);
  CopyInstallation(original, outside);
  RunResult from_inside = inside.Run();
  ASSERT_EQ(from_inside.Status, 0);
  // Relative, from the directory above, and absolute, from elsewhere.
  std::string name = outside.root().substr(outside.root().rfind('/') + 1);
  RunResult relative = Shell("cd '" + outside.root() + "/..' && '" CORVAK_UPGRADE_PATH "' '" + name + "'");
  EXPECT_EQ(relative.Output, from_inside.Output);
  EXPECT_EQ(relative.Status, 0);
  EXPECT_TRUE(outside.Snapshot() == inside.Snapshot());

  Installation again;
  CopyInstallation(original, again);
  RunResult absolute = Shell("cd / && '" CORVAK_UPGRADE_PATH "' -- '" + again.root() + "'");
  EXPECT_EQ(absolute.Output, from_inside.Output);
  EXPECT_TRUE(again.Snapshot() == inside.Snapshot());

  RunResult missing = Shell("'" CORVAK_UPGRADE_PATH "' '" + again.root() + "/nowhere'");
  EXPECT_EQ(missing.Status, 1);
  EXPECT_NE(missing.Output.find("Cannot enter the installation's directory"), std::string::npos);
}

// What the dry run reports, and that it writes nothing at all.
TEST(Check, ReportsTheStepsAndChangesNothing) {
  Installation bbs;
  bbs.Generate("1.12 A19", kOptions);
  std::string before = Listing(bbs);
  RunResult check = bbs.Run("", "--check");
  EXPECT_EQ(check.Status, 0);
  // No time that would read as a forecast: what it would read and write,
  // and the room it needs.
  EXPECT_EQ(SpaceMasked(check.Errors),
            "corvak-upgrade: " + std::filesystem::canonical(bbs.root()).string() +
                " would upgrade from 1.12 A19 to 1.12 A39 as user root: 5 users, 2 message bases, 2 file bases; 10 "
                "files replaced, 0 created, 0 removed; would read about 41 KiB and write about 31 KiB; about N KiB "
                "needed of F KiB free on the file system of " +
                std::filesystem::canonical(bbs.root()).string() +
                "/msgs\n"
                "corvak-upgrade: the upgrade would succeed.\n");
  EXPECT_EQ(check.Output, Banner() + VersionLines("1.12 A19") +
                              "Updating Msg/File scan settings to 1.12 : OK\n"
                              "The step to v1.12 A37 would:\n"
                              "  rewrite msgs/msgbase1.scn\n  rewrite msgs/msgbase2.scn\n"
                              "  rewrite data/filebase1.scn\n  rewrite data/filebase2.scn\n"
                              "Updating Base configuration to 1.12 : Success\n"
                              "Updating User records to 1.12 : Success\n"
                              "Updating File Base records to 1.12 : Success\n"
                              "Updating Message Base records to 1.12 : Success\n"
                              "Updating Server records to 1.12 : Success\n"
                              "Updating Event records to 1.12 : Success\n"
                              "The step to v1.12 A39 would:\n"
                              "  rewrite corvak.dat\n  rewrite data/users.dat\n  rewrite data/fbases.dat\n"
                              "  rewrite data/mbases.dat\n  rewrite data/servers.dat\n  rewrite data/event.dat\n" +
                              ClosingLines() + "This was a check: nothing was changed.\n");
  EXPECT_EQ(Listing(bbs), before);
  std::vector<std::string> changing = ChangingCalls(TraceOf(bbs, "--check"));
  EXPECT_TRUE(changing.empty()) << changing.front();
  EXPECT_EQ(Listing(bbs), before);
}

// For an installation of every start version with each of `changes` made
// to it (a shell command run in its root), the dry run changes nothing and
// exits as the upgrade run right after it does. Run by root, or as the
// installation's owner (uid 4242) when `as_owner`. Returns how many
// installations were compared.
template <size_t N>
int ExpectTheDryRunForeseesTheUpgrade(const char* const (&changes)[N], bool as_owner) {
  int compared = 0;
  for (const char* version : kStartVersions) {
    Installation original;
    original.Generate(version, kOptions);
    for (const char* change : changes) {
      SCOPED_TRACE(std::string(version) + ": " + change);
      Installation bbs;
      CopyInstallation(original, bbs);
      if (as_owner) bbs.GiveTo(4242, 4242);
      Shell("cd '" + bbs.root() + "' && " + change + " 2>/dev/null");
      std::string before = Listing(bbs);
      RunResult check =
          as_owner ? bbs.RunAs(4242, 4242, "", "timeout 60", "--check") : RunWith(bbs, "--check", "timeout 60");
      EXPECT_EQ(Listing(bbs), before) << check.Output;
      RunResult upgrade = as_owner ? bbs.RunAs(4242, 4242) : bbs.Run();
      EXPECT_EQ(check.Status, upgrade.Status) << check.Output << "\n--- the upgrade:\n" << upgrade.Output;
      ++compared;
    }
  }
  return compared;
}

// Over installations of every start version, sound and damaged, the dry
// run changes nothing and exits as the upgrade run right after it does.
TEST(Check, ExitsAsTheUpgradeRightAfterIt) {
  const char* damages[] = {
      "true",
      "rm data/users.dat",
      "rm data/theme.dat",
      "rm data/mbases.dat data/fbases.dat",
      "rm data/groups_g.dat && mkdir data/groups_g.dat",
      "rm data/event.dat && mkdir data/event.dat",
      "mkdir data/users.new",
      "mkdir data/newgroups.temp",
      "mkdir data/theme.new",
      "mkdir msgs/msgbase1.newscn",
      "mkdir msgs/msgbase2.jlr.new",
      "mkdir data/filebase1.dfx",
      "mkdir data/filebase2.dfx.new",
      "rm msgs/msgbase1.scn && mkdir msgs/msgbase1.scn",
      "truncate -s 300 corvak.dat",
      "truncate -s 1000 data/users.dat",
      "printf '\\310' | dd of=corvak.dat bs=1 conv=notrunc status=none",                // a stamp length of 200
      "printf '\\000' | dd of=data/mbases.dat bs=1 seek=118 conv=notrunc status=none",  // a NUL in a name
      "echo damaged > corvak.jnl",
      // An interrupted run's staged files, and its journal.
      "ASAN_OPTIONS=detect_leaks=0 strace -qq -o /dev/null -e inject=renameat:signal=SIGKILL:when=2 "
      "'" CORVAK_UPGRADE_PATH "' >/dev/null",
      "ASAN_OPTIONS=detect_leaks=0 strace -qq -o /dev/null -e inject=renameat:signal=SIGKILL:when=5 "
      "'" CORVAK_UPGRADE_PATH "' >/dev/null",
  };
  int compared = ExpectTheDryRunForeseesTheUpgrade(damages, false);
  std::printf("[ check    ] %d installations, the dry run's status against the upgrade's\n", compared);
}

// Run by the installation's owner, without root, the dry run foresees
// what that user may not read or make.
TEST(Check, ForeseesWhatTheOwnerMayNotDo) {
  const char* restrictions[] = {"true",
                                "chmod 555 data",
                                "chmod 555 msgs",
                                "chmod 000 data/users.dat",
                                "chmod 000 msgs/msgbase1.jlr",
                                "chmod 444 data/*.dat msgs/*"};
  ExpectTheDryRunForeseesTheUpgrade(restrictions, true);
}

// A small file system of its own, mounted for one test.
class SmallFileSystem {
 public:
  // `options` as tmpfs takes them after its size ("nr_inodes=20").
  explicit SmallFileSystem(const std::string& at, const std::string& size, const std::string& options = "") : at_(at) {
    mounted_ = Shell("mount -t tmpfs -o mode=0755,size=" + size + (options.empty() ? "" : "," + options) + " tmpfs '" +
                     at_ + "' 2>&1")
                   .Status == 0;
  }
  ~SmallFileSystem() {
    if (mounted_) Shell("umount '" + at_ + "'");
  }
  bool mounted() const { return mounted_; }

 private:
  std::string at_;
  bool mounted_ = false;
};

// An installation that fits its disk, whose staged copies do not: the dry
// run says so and fails, as the upgrade does.
TEST(Check, SaysWhenTheDiskCannotHoldTheStagedCopies) {
  Installation original, disk;
  original.Generate("1.10 A11", "--users 300 --msg-bases 2 --file-bases 2 --lastreads 5 --listing 5");
  SmallFileSystem small(disk.root(), "700k");
  if (!small.mounted()) GTEST_SKIP() << "this machine lets no test mount a file system";
  ASSERT_EQ(Shell("cp -a '" + original.root() + "' '" + disk.root() + "/bbs'").Status, 0);
  RunResult check = Shell("'" CORVAK_UPGRADE_PATH "' --check '" + disk.root() + "/bbs'");
  EXPECT_EQ(check.Status, 2);
  EXPECT_NE(check.Output.find("Not enough free space on the file system of " + disk.root() + "/bbs/"),
            std::string::npos)
      << check.Output;
  RunResult upgrade = Shell("'" CORVAK_UPGRADE_PATH "' '" + disk.root() + "/bbs'");
  EXPECT_EQ(upgrade.Status, 2);
}

// Over a ladder of small file systems, for the whole installation, for its
// data directory alone, and for a file system with few inodes: wherever
// the upgrade fails, the dry run before it said that it would, and the
// upgrade's standard error gives the reason of the write that failed.
TEST(Check, ItsSpaceForecastHoldsOnEverySmallDisk) {
  Installation original;
  original.Generate("1.10 A11", "--users 300 --msg-bases 20 --file-bases 20 --lastreads 5 --listing 5");
  const long kib = std::stol(Shell("du -sk '" + original.root() + "' | cut -f1").Output);
  struct Rung {
    std::string where;  // "root" or "data": what the small file system holds
    std::string size, options;
  };
  std::vector<Rung> ladder;
  for (long size = kib + 32; size < 3 * kib; size += kib / 6)
    ladder.push_back({"root", std::to_string(size) + "k", ""});
  for (long size = 64; size < 2 * kib; size += kib / 6) ladder.push_back({"data", std::to_string(size) + "k", ""});
  for (int inodes = 120; inodes < 400; inodes += 40)
    ladder.push_back({"root", "64m", "nr_inodes=" + std::to_string(inodes)});
  int failed = 0;
  Installation logs;
  for (const Rung& rung : ladder) {
    SCOPED_TRACE(rung.where + " " + rung.size + " " + rung.options);
    auto attempt = [&](const char* arguments) {
      Installation disk;
      std::string bbs = disk.root() + "/bbs";
      std::string mount_at = rung.where == "root" ? disk.root() : bbs + "/data";
      if (rung.where == "data") Shell("cp -a '" + original.root() + "' '" + bbs + "' && rm -r '" + bbs + "/data'/*");
      SmallFileSystem small(mount_at, rung.size, rung.options);
      if (!small.mounted()) return RunResult{-2, "", ""};
      std::string copy = rung.where == "root" ? "cp -a '" + original.root() + "' '" + bbs + "'"
                                              : "cp -a '" + original.root() + "/data/.' '" + bbs + "/data/'";
      if (Shell(copy + " 2>/dev/null").Status != 0) return RunResult{-1, "", ""};  // not even the data fit
      RunResult run = Shell("'" CORVAK_UPGRADE_PATH "' " + std::string(arguments) + " '" + bbs + "' 2>'" +
                            logs.Path("errors") + "'");
      run.Errors = ReadText(logs.Path("errors"));
      return run;
    };
    RunResult check = attempt("--check");
    if (check.Status == -2) GTEST_SKIP() << "this machine lets no test mount a file system";
    if (check.Status == -1) continue;
    RunResult upgrade = attempt("");
    if (upgrade.Status != 0) ++failed;
    if (upgrade.Status != 0) {
      EXPECT_EQ(check.Status, 2) << check.Output << "\n--- the upgrade:\n" << upgrade.Output;
      const std::vector<std::string> reasons = CauseReasons(upgrade.Errors);
      EXPECT_FALSE(reasons.empty()) << upgrade.Errors;
      for (const std::string& reason : reasons) EXPECT_EQ(reason, "No space left on device") << upgrade.Errors;
    }
  }
  EXPECT_GT(failed, 0) << "no rung was too small for the upgrade";
}

// Under a ladder of file-size limits, wherever the upgrade fails, its
// standard error gives the reason of the write that failed.
TEST(StandardError, AFileSizeLimitIsTheCauseGiven) {
  Installation original;
  original.Generate("1.10 A11", "--users 300 --msg-bases 4 --file-bases 4 --lastreads 5 --listing 5");
  int failed = 0;
  for (long limit : {1024L, 4096L, 16384L, 65536L, 262144L}) {
    SCOPED_TRACE("limit " + std::to_string(limit));
    Installation bbs;
    CopyInstallation(original, bbs);
    RunResult run = bbs.Run("prlimit --fsize=" + std::to_string(limit));
    if (run.Status == 0) continue;
    ++failed;
    EXPECT_EQ(run.Status, 2) << run.Errors;
    const std::vector<std::string> reasons = CauseReasons(run.Errors);
    EXPECT_FALSE(reasons.empty()) << run.Errors;
    for (const std::string& reason : reasons) EXPECT_EQ(reason, "File too large") << run.Errors;
  }
  EXPECT_GT(failed, 1) << "too few limits were too small for the upgrade";
}

TEST(Check, SaysSoWhileAnUpgradeIsRunning) {
  Installation bbs;
  bbs.Generate("1.10 A11", kOptions);
  std::string before = Listing(bbs);
  RunResult check = RunWith(bbs, "--check", "flock '" + bbs.root() + "'");
  // flock(1) holds the lock, and the program is its child: the cause line
  // names it, by a process id this test does not know.
  const std::string holder = "corvak-upgrade: the lock on " + std::filesystem::canonical(bbs.root()).string() +
                             " is held by process ",
                    whose = " (flock) of user root\n";
  size_t named = check.Output.find(holder), held_by = check.Output.find(whose, named);
  ASSERT_NE(named, std::string::npos) << check.Output;
  ASSERT_NE(held_by, std::string::npos) << check.Output;
  check.Output.erase(named, held_by + whose.size() - named);
  EXPECT_EQ(check.Output, Banner() +
                              "Another upgrade is running in this installation; nothing was changed.\n"
                              "This was a check: nothing was changed.\n"
                              "corvak-upgrade: another upgrade is running in this installation; wait for it "
                              "to end, then run the upgrade again if it did not finish: corvak-upgrade --check " +
                              std::filesystem::canonical(bbs.root()).string() + "\n");
  EXPECT_EQ(check.Status, 3);
  EXPECT_EQ(Listing(bbs), before);
}

// A dry run of a restore says what the restore would do, not that it
// does it; one that waits for another run is told to run the restore again.
TEST(Check, ARestoreSaysWhatItWouldDoAndIsToldToRunTheRestoreAgain) {
  Installation bbs, kept;
  bbs.Generate("1.12 A37", kOptions);
  const std::string backup = kept.Path("backup");
  ASSERT_EQ(bbs.Run("", "--backup " + backup).Status, 0);
  RunResult check = bbs.Run("", "--check --restore " + backup);
  EXPECT_EQ(check.Status, 0) << check.Output << check.Errors;
  EXPECT_NE(check.Output.find("A restore would put back the files the upgrade changed from the backup in " + backup +
                              "; what the BBS changed in them since the upgrade would be lost.\n"),
            std::string::npos)
      << check.Output;
  EXPECT_EQ(check.Output.find("Restoring"), std::string::npos) << check.Output;
  RunResult held = RunWith(bbs, "--check --restore " + backup, "flock '" + bbs.root() + "'");
  EXPECT_EQ(held.Status, 3) << held.Output;
  EXPECT_NE(held.Output.find("then run the restore again if it did not finish: corvak-upgrade --check --restore " +
                             backup + " " + std::filesystem::canonical(bbs.root()).string() + "\n"),
            std::string::npos)
      << held.Output;
}

// The sample generator says what it writes: its help (exit 0) gives every
// option's default and what each count counts; a usage error names what is
// wrong (exit 2); a directory it cannot make is named with the reason (exit
// 1); and success ends with a line naming what it wrote.
TEST(Sample, SaysWhatItWritesAndWhatIsWrong) {
  RunResult help = Shell("'" CORVAK_SAMPLE_PATH "' --help");
  EXPECT_EQ(help.Status, 0);
  for (const char* said : {"--users N          users in data/users.dat (default 50)",
                           "--lastreads N      records in each message base's lastread file (default 40)",
                           "--listing N        files listed in each file base's listing (default 60)"})
    EXPECT_NE(help.Output.find(said), std::string::npos) << help.Output;
  Installation place;
  auto quoted = [](const std::string& path) { return "'" + path + "'"; };
  struct Case {
    std::string arguments, line;
    int status;
  };
  const Case cases[] = {
      {"", "corvak-sample: no directory given\n", 2},
      {quoted(place.Path("a")) + " --users x", "corvak-sample: --users wants a whole number of 0 or more, not \"x\"\n",
       2},
      {quoted(place.Path("a")) + " --colour", "corvak-sample: unknown option --colour\n", 2},
      {quoted(place.Path("a")) + " --version 1.12", "corvak-sample: --version \"1.12\" is none of", 2},
      {quoted(place.Path("no/such/a")),
       "corvak-sample: cannot make the directory " + place.Path("no/such/a") + ": No such file or directory\n", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments);
    RunResult run = Shell("'" CORVAK_SAMPLE_PATH "' " + c.arguments + " 2>&1");
    EXPECT_EQ(run.Status, c.status) << run.Output;
    EXPECT_TRUE(run.Output.starts_with(c.line)) << run.Output;
  }
  RunResult made =
      Shell("'" CORVAK_SAMPLE_PATH "' " + quoted(place.Path("bbs")) + " --users 3 --msg-bases 2 --file-bases 1");
  EXPECT_EQ(made.Status, 0);
  EXPECT_EQ(made.Output, "corvak-sample: wrote a 1.10 A11 installation in " + place.Path("bbs") +
                             ": 3 users, 2 message bases, 1 file base\n");
}

}  // namespace
}  // namespace corvak::test
