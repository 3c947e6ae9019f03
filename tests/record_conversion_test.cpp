// The "1.12 A37" step's record conversions as a whole: their lines, what each failure leaves behind.

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

#include "tests/harness.h"
#include "tests/strace.h"
#include "tests/harness_records.h"

namespace corvak::test {
namespace {

// Runs the upgrade program on temporary installations stamped "1.12 A37" and checks its printed
// lines, its exit status and the files on disk. WriteStepFiles lays down the old records, and a
// test may then spoil one file before bbs.Run. A missing users or event file lets the step go on,
// whereas one that can't be opened, created or written ends the run with status 2 and the old data
// files as they were. Of the converted records these tests look at little more than the file
// sizes.
TEST(RecordStep, ConvertsEveryFamilyAndLeavesNoNewFile) {
  Installation bbs;
  WriteStepFiles(bbs);
  RunResult run = bbs.Run();
  EXPECT_EQ(run.Output, Banner() + VersionLines("1.12 A37") + kStepLines + ClosingLines());
  EXPECT_EQ(run.Status, 0);
  EXPECT_EQ(bbs.Files(), std::vector<std::string>({"corvak.dat", "data/event.dat", "data/fbases.dat", "data/mbases.dat",
                                                   "data/servers.dat", "data/users.dat"}));
}

TEST(RecordStep, FailuresKeepTheOldFiles) {
  struct Case {
    const char* name;
    void (*prepare)(const Installation&);
    std::string lines;  // the step's lines from the users' line on
    int status;
    const char* full = nullptr;  // a file whose every write finds the disk full
  };
  auto nothing = [](const Installation&) {};
  // Expected lines are cut out of kStepLines where possible: from "Updating User" up to the
  // failing family's own line, the second argument of substr being a length and so a difference of
  // two positions. The base configuration line is left out because the comparison below adds it
  // for every case.
  const Case cases[] = {
      {"users missing", [](const Installation& b) { std::remove(b.Path("data/users.dat").c_str()); },
       "Updating User records to 1.12 : No database found\n" + kStepLines.substr(kStepLines.find("Updating File")), 0},
      {"users locked",
       [](const Installation& b) {
         // A directory can't take the name while the file is there, so the file goes first.
         // Removing it alone would be the "No database found" case.
         std::remove(b.Path("data/users.dat").c_str());
         b.MakeDir("data/users.dat");
       },
       "Updating User records to 1.12 : UNABLE TO OPEN USERS.DAT\n", 2},
      {"users.new blocked", [](const Installation& b) { b.MakeDir("data/users.new"); },
       "Updating User records to 1.12 : UNABLE TO CREATE USERS.NEW\n", 2},
      {"users.new on a full disk", nothing, "Updating User records to 1.12 : UNABLE TO WRITE USERS.NEW\n", 2,
       "data/users.new"},
      {"fbases locked",
       [](const Installation& b) {
         std::remove(b.Path("data/fbases.dat").c_str());
         b.MakeDir("data/fbases.dat");
       },
       "Updating User records to 1.12 : Success\nUpdating File Base records to 1.12 : UNABLE TO OPEN FBASES.DAT\n", 2},
      {"mbases.new blocked", [](const Installation& b) { b.MakeDir("data/mbases.new"); },
       "Updating User records to 1.12 : Success\nUpdating File Base records to 1.12 : Success\n"
       "Updating Message Base records to 1.12 : UNABLE TO CREATE MBASES.NEW\n",
       2},
      {"servers locked",
       [](const Installation& b) {
         std::remove(b.Path("data/servers.dat").c_str());
         b.MakeDir("data/servers.dat");
       },
       kStepLines.substr(kStepLines.find("Updating User"),
                         kStepLines.find("Updating Server") - kStepLines.find("Updating User")) +
           "Updating Server records to 1.12 : UNABLE TO OPEN DATA FILE\n",
       2},
      {"event.new blocked", [](const Installation& b) { b.MakeDir("data/event.new"); },
       kStepLines.substr(kStepLines.find("Updating User"),
                         kStepLines.find("Updating Event") - kStepLines.find("Updating User")) +
           "Updating Event records to 1.12 : UNABLE TO CREATE EVENT.NEW\n",
       2},
      {"event.new on a full disk", nothing,
       kStepLines.substr(kStepLines.find("Updating User"),
                         kStepLines.find("Updating Event") - kStepLines.find("Updating User")) +
           "Updating Event records to 1.12 : UNABLE TO WRITE EVENT.NEW\n",
       2, "data/event.new"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Installation bbs;
    WriteStepFiles(bbs);
    c.prepare(bbs);
    // Taken after prepare, so that what the case itself removed isn't counted as a change made by
    // the run.
    auto before = bbs.Snapshot();
    std::string wrapper;
    // strace fails only the writes to this one path, so the printed lines and the other new files
    // still get through.
    if (c.full != nullptr)
      wrapper = kStrace + "-o /dev/null -P '" + bbs.Path(c.full) + "' -e trace=write -e inject=write:error=ENOSPC";
    RunResult run = bbs.Run(wrapper);
    EXPECT_EQ(run.Output, Banner() + VersionLines("1.12 A37") + "Updating Base configuration to 1.12 : Success\n" +
                              c.lines + ClosingLines());
    EXPECT_EQ(run.Status, c.status);
    if (c.status == 0) continue;
    Bytes config = bbs.Read("corvak.dat");
    // Length byte 8 and the old eight characters: the stamp must not move on, or the next run
    // would pass over conversions that never took place.
    EXPECT_EQ(std::string(config.begin(), config.begin() + 9), std::string(1, 8) + "1.12 A37");
    EXPECT_EQ(config[4727], 1);  // converted at once
    for (const auto& [name, bytes] : before) {
      if (name == "corvak.dat" || name.find(".new") != std::string::npos) continue;
      EXPECT_EQ(bbs.Read(name), bytes) << name;
    }
    EXPECT_FALSE(bbs.Exists("corvak.jnl"));
  }
}

TEST(RecordStep, MissingEventFileLeavesNoneAndTheRestIsSwapped) {
  Installation bbs;
  WriteStepFiles(bbs);
  std::remove(bbs.Path("data/event.dat").c_str());
  RunResult run = bbs.Run();
  EXPECT_EQ(run.Status, 0);
  EXPECT_NE(run.Output.find("Updating Event records to 1.12 : File not found\n"), std::string::npos);
  EXPECT_FALSE(bbs.Exists("data/event.dat"));
  // Two whole records of 384 bytes each; the partial one adds nothing.
  EXPECT_EQ(bbs.Read("data/servers.dat").size(), 768u);
  // Index 8 is the last stamp character, behind the length byte, so "1.12 A37" has become "1.12
  // A39".
  EXPECT_EQ(bbs.Read("corvak.dat")[8], '9');
}

TEST(RecordStep, NewFilesOfAFailedStepAreRedoneByTheNextRun) {
  Installation bbs;
  WriteStepFiles(bbs);
  // Events are converted last, so the other families' new files are already written when this
  // directory stops the step.
  bbs.MakeDir("data/event.new");
  ASSERT_EQ(bbs.Run().Status, 2);
  EXPECT_TRUE(bbs.Exists("data/users.new"));  // left beside users.dat
  std::filesystem::remove(bbs.Path("data/event.new"));
  RunResult run = bbs.Run();
  EXPECT_EQ(run.Output, Banner() + VersionLines("1.12 A37") + kStepLines + ClosingLines());
  EXPECT_EQ(bbs.Read("data/users.dat").size(), 2 * 1536u);
}

}  // namespace
}  // namespace corvak::test
