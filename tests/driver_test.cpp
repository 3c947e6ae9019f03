// The program's start, its version chain and its stamps, run for real on a
// temporary installation.

#include <gtest/gtest.h>

#include "tests/harness.h"

namespace corvak::test {
namespace {

// Each test builds a temporary installation, runs the program in it and compares the console
// output, the exit status and the files with what the stamp in corvak.dat calls for. The stamp
// decides where the chain starts and moves on as steps succeed, so a later run resumes where an
// earlier one stopped. Status 0 means done or nothing to do, 1 a start that was refused, and 2 a
// step that failed.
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

// The stamp differs from the current "1.12 A39" only in its lower-case letter, so this also pins
// that stamps are matched by case.
TEST(Driver, UnknownStampRunsNoStepAndIsNoSuccess) {
  Installation bbs;
  bbs.WriteConfig("1.12 a39");
  auto before = bbs.Snapshot();
  RunResult run = bbs.Run();
  EXPECT_EQ(run.Output, Banner() + VersionLines("1.12 a39") + kNotRecognised + ClosingLines());
  EXPECT_EQ(run.Status, 1);
  EXPECT_EQ(bbs.Snapshot(), before);
}

TEST(Driver, UnusableConfigurationFileEndsTheRun) {
  const char* cases[] = {"missing", "short", "directory"};
  // The copy into a std::string makes the comparisons below compare text; on the array's char
  // pointers, == would compare addresses.
  for (const std::string kind : cases) {
    SCOPED_TRACE(kind);
    Installation bbs;
    // The stamp itself is a good one, so it is the length, 340 bytes against the full 5282, that
    // makes the file unusable.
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
  // The order matters: Str sets the length byte along with the text, and U8 then overwrites that
  // byte with 200.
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
  Bytes before = bbs.Read("corvak.dat");
  RunResult run = bbs.Run();
  EXPECT_EQ(run.Output, Banner() + VersionLines("1.10 A11") + kFirstStepLines + kThemeMissing);
  EXPECT_EQ(run.Status, 2);
  Bytes after = bbs.Read("corvak.dat");
  Bytes expected = before;
  // The literal is split because a hex escape takes in every hex digit after it: unsplit, the 1 of
  // the version would become part of the \x07.
  const std::string stamp = "\x07" "1.12 A3";
  std::copy(stamp.begin(), stamp.end(), expected.begin());
  EXPECT_EQ(after, expected);
  // Bytes 0 to 7 hold the new length and text; byte 8 is still the last character of "1.10 A11".
  EXPECT_EQ(after[8], '1');
  EXPECT_EQ(bbs.Files(), std::vector<std::string>({"corvak.dat"}));

  // The next run starts at the theme step.
  run = bbs.Run();
  EXPECT_EQ(run.Output, Banner() + VersionLines("1.12 A3") + kThemeMissing);
}

TEST(Driver, WholeChainOnEmptyDataDirectory) {
  Installation bbs;
  bbs.WriteConfig("1.10 A11");
  // These four files exist but hold no records, which their steps accept. The server and event
  // files are left out altogether, and their "File not found" lines still leave the status at 0.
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
  // Stops the test on a wrong size, since the next check reads nine bytes from the start: the
  // length byte and eight characters.
  ASSERT_EQ(config.size(), 5282u);
  EXPECT_EQ(std::string(config.begin(), config.begin() + 9), "\x08" "1.12 A39");
  EXPECT_EQ(bbs.Files(), std::vector<std::string>({"corvak.dat", "data/fbases.dat", "data/mbases.dat",
                                                    "data/theme.dat", "data/users.dat"}));
}

}  // namespace
}  // namespace corvak::test
