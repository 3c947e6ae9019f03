// The program's start, its version chain and its stamps, run for real on temporary installations.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>

#include "tests/harness.h"
#include "tests/strace.h"

namespace corvak::test {
namespace {

// Runs the real program on temporary installations and checks its console lines, exit status and
// files. The Driver tests cover the stamp in corvak.dat, which selects the step a run starts at
// and moves on as steps finish. The Chain test upgrades generated installations from each start
// version, and the Console tests take away the reader of the output or kill the run at a rename.
// In these tests status 0 means success, 1 that no step was run, and 2 that a step failed.
TEST(Driver, CurrentDataIsLeftAlone) {
  Installation bbs;
  bbs.WriteConfig("1.12 A39");
  bbs.Write("data/users.dat", Bytes(1536, 7));
  auto before = bbs.Snapshot();
  RunResult run = bbs.Run();
  EXPECT_EQ(run.Output, Banner() + VersionLines("1.12 A39") + "No actions to take, your data files are up to date\n");
  EXPECT_EQ(run.Status, 0);
  EXPECT_EQ(bbs.Snapshot(), before);
}

const std::string kNotRecognised = "Data file version not recognised: nothing was changed.\n";

TEST(Driver, UnknownStampRunsNoStepAndIsNoSuccess) {
  Installation bbs;
  // The stamp is compared with case: a small "a" makes it unknown.
  bbs.WriteConfig("1.12 a39");
  auto before = bbs.Snapshot();
  RunResult run = bbs.Run();
  EXPECT_EQ(run.Output, Banner() + VersionLines("1.12 a39") + kNotRecognised + ClosingLines());
  EXPECT_EQ(run.Status, 1);
  EXPECT_EQ(bbs.Snapshot(), before);
}

TEST(Driver, UnusableConfigurationFileEndsTheRun) {
  const char* cases[] = {"missing", "short", "directory"};
  for (const std::string kind : cases) {
    SCOPED_TRACE(kind);
    Installation bbs;
    // The stamp itself is readable here, but 340 bytes are less than a whole configuration record,
    // so the run ends before the version line.
    if (kind == "short") bbs.Write("corvak.dat", Record(340).Str(0, "1.12 A37"));
    if (kind == "directory") bbs.MakeDir("corvak.dat");
    auto before = bbs.Snapshot();
    RunResult run = bbs.Run();
    EXPECT_EQ(run.Output, Banner() + "Error opening CORVAK.DAT run this in root Corvak directory\n");
    EXPECT_EQ(run.Status, 1);
    EXPECT_EQ(bbs.Snapshot(), before);
  }
}

TEST(Driver, DamagedStampLengthIsBoundedInTheVersionLine) {
  Installation bbs;
  Record config(5282);
  // The stamp has room for eight characters. A length byte of 200 makes it unrecognised, and the
  // version line shows just the eight that are there.
  config.Str(0, "1.12 A37").U8(0, 200).Str(98, "data/");
  bbs.Write("corvak.dat", config);
  auto before = bbs.Snapshot();
  RunResult run = bbs.Run();
  // The 200 characters that the length byte claims are not the stamp.
  EXPECT_EQ(run.Output, Banner() + VersionLines("1.12 A37") + kNotRecognised + ClosingLines());
  EXPECT_EQ(run.Status, 1);
  EXPECT_EQ(bbs.Snapshot(), before);
}

// Data at 1.10 A11 without a theme file: steps 1 runs, step 2 ends the run.
// The shorter stamp "1.12 A3" leaves the ninth stamp byte as it was, and
// nothing else of corvak.dat changes.
TEST(Driver, ThemeFileMissingEndsTheRunAfterTheFirstStamp) {
  Installation bbs;
  bbs.WriteConfig("1.10 A11");
  bbs.Write("data/mbases.dat", {});  // a data directory that holds data
  Bytes before = bbs.Read("corvak.dat");
  RunResult run = bbs.Run();
  EXPECT_EQ(run.Output, Banner() + VersionLines("1.10 A11") + kFirstStepLines + kThemeMissing);
  EXPECT_EQ(run.Status, 2);
  Bytes after = bbs.Read("corvak.dat");
  Bytes expected = before;
  // The literal is split because a hex escape takes every hex digit after it: "\x071" would be
  // read as one escape.
  const std::string stamp =
      "\x07"
      "1.12 A3";
  // Length byte and seven characters fill bytes 0 to 7; byte 8 keeps the last "1" of "1.10 A11".
  std::copy(stamp.begin(), stamp.end(), expected.begin());
  EXPECT_EQ(after, expected);
  EXPECT_EQ(after[8], '1');
  EXPECT_EQ(bbs.Files(), std::vector<std::string>({"corvak.dat", "data/mbases.dat"}));

  // The next run starts at the theme step.
  run = bbs.Run();
  EXPECT_EQ(run.Output, Banner() + VersionLines("1.12 A3") + kThemeMissing);
}

TEST(Driver, WholeChainOnEmptyDataDirectory) {
  Installation bbs;
  bbs.WriteConfig("1.10 A11");
  // An empty theme file is enough for the theme step; a missing one would end the run there.
  // Server and event files may be missing, as the expected lines show.
  bbs.Write("data/theme.dat", {});
  bbs.Write("data/users.dat", {});
  bbs.Write("data/mbases.dat", {});
  bbs.Write("data/fbases.dat", {});
  RunResult run = bbs.Run();
  EXPECT_EQ(run.Output, Banner() + VersionLines("1.10 A11") + kFirstStepLines +
                            "Updating Theme definitions: 1.10 -> 1.12 : DONE\n"
                            "Updating Msg/File scan settings to 1.12 : OK\n"
                            "Updating Base configuration to 1.12 : Success\n"
                            "Updating User records to 1.12 : Success\n"
                            "Updating File Base records to 1.12 : Success\n"
                            "Updating Message Base records to 1.12 : Success\n"
                            "Updating Server records to 1.12 : File not found\n"
                            "Updating Event records to 1.12 : File not found\n" +
                            ClosingLines());
  EXPECT_EQ(run.Status, 0);
  Bytes config = bbs.Read("corvak.dat");
  ASSERT_EQ(config.size(), 5282u);
  // The length byte and the eight characters of the final stamp.
  EXPECT_EQ(std::string(config.begin(), config.begin() + 9),
            "\x08"
            "1.12 A39");
  EXPECT_EQ(bbs.Files(), std::vector<std::string>(
                             {"corvak.dat", "data/fbases.dat", "data/mbases.dat", "data/theme.dat", "data/users.dat"}));
}

TEST(Chain, GeneratedInstallationsUpgradeFromEveryVersion) {
  const auto& versions = kStartVersions;
  for (int start = 0; start < 4; ++start) {
    SCOPED_TRACE(versions[start]);
    Installation bbs;
    bbs.Generate(versions[start], "--users 30 --msg-bases 3 --file-bases 3 --lastreads 20 --listing 25");
    RunResult run = bbs.Run();
    EXPECT_EQ(run.Status, 0);
    EXPECT_EQ(run.Output.find("UNABLE"), std::string::npos) << run.Output;
    const char* labels[] = {"Lastread", "Theme", "scan settings", "Base configuration"};
    // A step's label must appear exactly when the step is at or after the start. From start 2,
    // "scan settings" and "Base configuration" are printed, "Lastread" and "Theme" are not.
    for (int step = 0; step < 4; ++step)
      EXPECT_EQ(run.Output.find(labels[step]) != std::string::npos, step >= start) << labels[step];
    Bytes config = bbs.Read("corvak.dat");
    EXPECT_EQ(std::string(config.begin(), config.begin() + 9),
              "\x08"
              "1.12 A39");
    EXPECT_EQ(bbs.Read("data/users.dat").size(), 30u * 1536);
    EXPECT_EQ(bbs.Read("data/mbases.dat").size(), 3u * 768);
    EXPECT_EQ(bbs.Read("data/fbases.dat").size(), 3u * 640);
    EXPECT_EQ(bbs.Read("data/theme.dat").size(), 3u * 576);
    EXPECT_EQ(bbs.Read("data/groups_g.dat").size(), 4u * 67);
    // Before the scan step the generator gives msgbase2 records for 15 of the 30 users and
    // filebase3 for 10. The full sizes show that the other users were given records as well.
    EXPECT_EQ(bbs.Read("msgs/msgbase2.scn").size(), 30u * 6);
    EXPECT_EQ(bbs.Read("data/filebase3.scn").size(), 30u * 9);
    // One 8-byte entry for each of the 25 listed files. From 1.10 A11 the generator writes no
    // index, so the run itself must make it.
    EXPECT_EQ(bbs.Read("data/filebase1.dfx").size(), 25u * 8);
    for (const std::string& name : bbs.Files()) {
      // This also matches the ".newscn" names of unfinished scan files.
      EXPECT_EQ(name.find(".new"), std::string::npos) << name;
      EXPECT_EQ(name.find(".tmp"), std::string::npos) << name;
      EXPECT_EQ(name.find(".jnl"), std::string::npos) << name;
    }
  }
}

// A console that has gone away loses the lines, not the exit status.
TEST(Console, AReaderlessPipeDoesNotChangeTheResult) {
  Installation bbs;
  bbs.Generate("1.12 A37", kThreeBaseOptions);
  int fds[2];
  // The read end is closed before the fork, so no process holds it and each write by the program
  // finds a pipe without a reader.
  ASSERT_EQ(::pipe(fds), 0);
  ::close(fds[0]);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // SIGPIPE gets its default action back because an ignored signal stays ignored across exec,
  // which would hide a program that dies of it. The exits with 120 and 121 tell a failed setup
  // from the program's own statuses, and _exit keeps the child out of the test runner's cleanup.
  if (child == 0) {
    ::signal(SIGPIPE, SIG_DFL);
    if (::chdir(bbs.root().c_str()) != 0) ::_exit(120);
    ::dup2(fds[1], STDOUT_FILENO);
    ::execl(CORVAK_UPGRADE_PATH, CORVAK_UPGRADE_PATH, static_cast<char*>(nullptr));
    ::_exit(121);
  }
  ::close(fds[1]);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // Death by SIGPIPE would show here as a signal, not as an exit status.
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  Bytes config = bbs.Read("corvak.dat");
  EXPECT_EQ(std::string(config.begin(), config.begin() + 9),
            "\x08"
            "1.12 A39");
}

// Stopped at every rename, a run whose standard output is a file has
// passed on every line printed before the stop: its log is the start of
// an undisturbed run's output, and holds each label of work already begun.
TEST(Console, TheLogOfAStoppedRunHoldsEveryLinePrintedBeforeTheStop) {
  Installation original;
  original.Generate("1.10 A11", kThreeBaseOptions);
  // Each round needs the same starting data, so the generated installation is only copied, never
  // run.
  Installation reference;
  CopyInstallation(original, reference);
  RunResult full = reference.Run();
  ASSERT_EQ(full.Status, 0);
  size_t longest = 0;
  // Round n kills the program at its n-th renameat call. The loop ends at the first run that
  // finishes undisturbed.
  for (int rename = 1; rename <= 40; ++rename) {
    SCOPED_TRACE(rename);
    Installation bbs;
    CopyInstallation(original, bbs);
    // The log lies beside the installation, not among its files.
    std::string log = bbs.root() + ".log";
    RunResult run = bbs.Run(kStrace + "-o /dev/null -e inject=renameat:signal=SIGKILL:when=" + std::to_string(rename),
                            "> '" + log + "'");
    std::ifstream in(log);
    std::string logged((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::remove(log.c_str());
    if (run.Status == 0) break;  // fewer renames than that
    EXPECT_EQ(full.Output.compare(0, logged.size(), logged), 0) << logged;
    // A later stop can't leave a shorter log than an earlier one did.
    EXPECT_GE(logged.size(), longest) << logged;
    longest = std::max(longest, logged.size());
    // A rename commits work whose label was printed before it.
    EXPECT_NE(logged.find("Updating Lastread pointers: 1.10 -> 1.12 : "), std::string::npos) << logged;
  }
  // The last renames come after the last conversion's line.
  EXPECT_GE(longest, full.Output.find("Updating Event records to 1.12 : Success\n")) << full.Output;
}

}  // namespace
}  // namespace corvak::test
