// What a run tells its report, apart from how the console words it: the
// events of a failed step, a refusal, a dry run and a restore, in order,
// and nothing printed past the report.

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "driver/version_chain.h"
#include "support/platform_calls.h"
#include "tests/harness.h"
#include "tests/in_process_run.h"
#include "tests/recording_report.h"

namespace corvak::test {
namespace {

using Names = std::vector<std::string>;

// Fails the opening of every file whose name ends with `leaf`, with an
// I/O error.
class FailsOpening final : public PlatformWrapper {
 public:
  explicit FailsOpening(std::string leaf) : PlatformWrapper(PosixPlatform()), leaf_(std::move(leaf)) {}
  platform::CallResult OpenExisting(const std::string& name, uint8_t mode, int* fd,
                                    platform::OpenedFile* opened) override {
    if (!name.ends_with(leaf_)) return PlatformWrapper::OpenExisting(name, mode, fd, opened);
    return platform::FailureOfErrno(EIO);
  }

 private:
  std::string leaf_;
};

// The options of a run in the installation the test names.
RunOptions Options(bool check, const std::string& backup = "", const std::string& restore = "") {
  RunOptions options;
  options.Check = check;
  options.Backup = backup;
  options.Restore = restore;
  return options;
}

// The run printed nothing past its report.
void ExpectNothingPrinted(const RunResult& run) {
  EXPECT_EQ(run.Output, "");
  EXPECT_EQ(run.Errors, "");
}

TEST(RunReport, AFailedStepTellsItsConversionsTheFailureAndTheVerdict) {
  Installation bbs(MemoryBackedDirectory());
  bbs.Generate("1.12 A37", kTwoBaseOptions);
  FailsOpening users("users.dat");
  RecordingReport report;
  RunResult run = RunWithReport(users, UpgradeChain(), bbs, {}, report);
  EXPECT_EQ(run.Status, 2);
  ExpectNothingPrinted(run);
  EXPECT_EQ(report.Names(), (Names{"began", "versions", "conversion", "converted", "conversion", "converted",
                                   "step-failed", "closing", "verdict"}));
  EXPECT_EQ(report.Named("versions"), Names{"versions 1.12 A37"});
  const Names converted = report.Named("converted");
  ASSERT_EQ(converted.size(), 2u);
  EXPECT_EQ(converted[0], "converted ok Success");
  EXPECT_EQ(converted[1],
            "converted failed UNABLE TO OPEN USERS.DAT | " + bbs.Path("data/users.dat") + ": Input/output error");
  EXPECT_NE(report.Named("verdict")[0].find("the step to 1.12 A39 failed"), std::string::npos)
      << report.Named("verdict")[0];
  // A stop by a signal in the step that failed says where the data are and
  // how to go on.
  EXPECT_EQ(report.Named("stoppable").back(), "stoppable step at 1.12 A37 corvak-upgrade " + bbs.root());
}

// A refusal before the first change: the line that refuses, the closing
// lines, and the verdict that nothing was changed; no conversion begins.
TEST(RunReport, ARefusalTellsItsLineAndNoConversion) {
  Installation bbs(MemoryBackedDirectory());
  bbs.WriteConfig("1.12 A37");
  bbs.MakeDir("data");
  RecordingReport report;
  RunResult run = RunWithReport(PosixPlatform(), UpgradeChain(), bbs, {}, report);
  EXPECT_EQ(run.Status, 1);
  ExpectNothingPrinted(run);
  EXPECT_EQ(report.Names(), (Names{"began", "versions", "refused", "closing", "verdict"}));
  EXPECT_EQ(report.Named("refused"),
            Names{"refused The data directory " + bbs.Path("data") + " is missing or empty; nothing was changed."});
  EXPECT_EQ(report.Named("verdict"), Names{"verdict nothing was changed. Mend the cause above and run the upgrade "
                                           "again: corvak-upgrade " +
                                           bbs.root()});
  // Nothing changed: a stop says so.
  EXPECT_EQ(report.Named("stoppable").back(), "stoppable unchanged");
}

// A dry run tells each step's conversions and what the step would change,
// then the space it would take and that nothing was changed; it changes
// nothing, and never tells a stop that would need finishing.
TEST(RunReport, ADryRunTellsWhatEachStepWouldChange) {
  Installation bbs(MemoryBackedDirectory());
  bbs.Generate("1.12 A19", kTwoBaseOptions);
  const auto before = bbs.Snapshot();
  RecordingReport report;
  RunResult run = RunWithReport(PosixPlatform(), UpgradeChain(), bbs, Options(true), report);
  EXPECT_EQ(run.Status, 0);
  ExpectNothingPrinted(run);
  Names expected = {"began", "versions", "conversion", "converted", "would-change"};
  for (int i = 0; i < 6; ++i) {
    expected.push_back("conversion");
    expected.push_back("converted");
  }
  for (const char* name : {"would-change", "closing", "space", "check-ended", "summary", "verdict"})
    expected.push_back(name);
  EXPECT_EQ(report.Names(), expected);
  // The scan file of each of the four bases, then the files the last step
  // writes.
  const Names would = report.Named("would-change");
  ASSERT_EQ(would.size(), 2u);
  EXPECT_EQ(would[0], "would-change 1.12 A37 4");
  EXPECT_TRUE(would[1].starts_with("would-change 1.12 A39 ")) << would[1];
  EXPECT_EQ(report.Named("space"), Names{"space 0 short"});
  EXPECT_EQ(report.Named("verdict"), Names{"verdict the upgrade would succeed."});
  EXPECT_EQ(report.Named("stoppable"), (Names{"stoppable unchanged", "stoppable unchanged"}));
  EXPECT_GE(report.ProgressBegun(), 1u);
  EXPECT_EQ(before, bbs.Snapshot());
}

// A restore tells where it restores from, what it put back, and its
// summary, and a backed-up upgrade before it the backup it kept.
TEST(RunReport, ARestoreTellsItsBackupAndWhereItLeftTheData) {
  Installation bbs(MemoryBackedDirectory());
  Installation kept(MemoryBackedDirectory());
  bbs.Generate("1.12 A37", kTwoBaseOptions);
  const auto before = bbs.Snapshot();
  const std::string backup = kept.Path("backup");
  RecordingReport upgrade;
  RunResult upgraded = RunWithReport(PosixPlatform(), UpgradeChain(), bbs, Options(false, backup), upgrade);
  ASSERT_EQ(upgraded.Status, 0);
  ExpectNothingPrinted(upgraded);
  const Names backup_kept = upgrade.Named("backup-kept");
  ASSERT_EQ(backup_kept.size(), 1u);
  EXPECT_TRUE(backup_kept[0].starts_with("backup-kept " + backup + " ")) << backup_kept[0];
  EXPECT_TRUE(backup_kept[0].ends_with(" | corvak-upgrade --restore " + backup + " " + bbs.root())) << backup_kept[0];

  RecordingReport restore;
  RunResult restored = RunWithReport(PosixPlatform(), UpgradeChain(), bbs, Options(false, "", backup), restore);
  EXPECT_EQ(restored.Status, 0);
  ExpectNothingPrinted(restored);
  EXPECT_EQ(restore.Names(), (Names{"began", "versions", "restore-started", "log-kept", "restored", "summary"}));
  EXPECT_EQ(restore.Named("began"), Names{"began restore"});
  EXPECT_EQ(restore.Named("versions"), Names{"versions 1.12 A39"});
  EXPECT_EQ(restore.Named("restored"), Names{"restored 1.12 A37"});
  // Committed, then done: a stop says where the data are.
  const Names stops = restore.Named("stoppable");
  ASSERT_GE(stops.size(), 2u);
  EXPECT_EQ(stops[stops.size() - 2], "stoppable restore committing  corvak-upgrade --restore " + backup + " " + bbs.root());
  EXPECT_EQ(stops.back(), "stoppable done at 1.12 A37 ");
  EXPECT_EQ(before, bbs.Snapshot());
}

}  // namespace
}  // namespace corvak::test
