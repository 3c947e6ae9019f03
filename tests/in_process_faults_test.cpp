// The step commit and two conversions driven in this process through a file
// system that fails each of their calls in turn, or stops at it as a crash
// would: every outcome is the old files or the new ones, and a conversion
// that reports success converted every byte.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "commit/config_prefix.h"
#include "commit/journal.h"
#include "commit/staging_name.h"
#include "commit/step_commit.h"
#include "convert/conversions.h"
#include "driver/version_chain.h"
#include "support/file_access.h"
#include "support/record_file.h"
#include "tests/fault_injecting_platform.h"
#include "tests/harness.h"
#include "tests/in_process_run.h"

namespace corvak::test {
namespace {

using Tree = std::vector<std::pair<std::string, Bytes>>;

// The stamp corvak.dat of `bbs` holds.
std::string StampOf(const Installation& bbs) {
  Bytes config = bbs.Read("corvak.dat");
  return std::string(config.begin() + 1, config.begin() + 1 + config[0]);
}

// Finishes a step whose journal is there, as the next run would.
void FinishAsTheNextRun(const std::string& stamp) {
  std::string finished;
  Failure failure;
  Recovery recovery = FinishInterruptedStep(
      PosixPlatform(), {stamp}, [] { return size_t{16}; }, [](const Journal&) { return Admission::kAdmitted; },
      &finished, &failure);
  EXPECT_EQ(recovery, Recovery::kFinished);
}

// Stages `bytes` as the new content of `target` through the step's calls.
bool StageThrough(Step& step, const std::string& target, const std::string& bytes) {
  RecordFile file(step.Calls());
  file.Bind(StagingName(target));
  file.Create(1);
  step.Track(file.Name());
  file.WriteMany(bytes.data(), static_cast<uint32_t>(bytes.size()));
  file.Close();
  if (IoResult() != 0) return false;
  step.Stage(file.Name(), target, file.WrittenContent());
  return true;
}

// Two files staged and committed with call n failing, or, with `crash`,
// with the machine stopping at call n and what was not flushed lost. The
// next run then finishes what was committed: the end is the two new files
// and the new stamp, or, when the step failed before its commit point, the
// old ones, and a second try then succeeds.
void ExpectEveryFailureEndsOldOrNew(bool crash) {
  Installation bbs;
  for (long n = 1;; ++n) {
    SCOPED_TRACE("call " + std::to_string(n));
    bbs.WriteConfig("1.12 A3");
    bbs.WriteText("data/a.dat", "old a");
    bbs.WriteText("data/b.dat", "old b");
    InDirectory in_root(bbs.root());
    FailureCause unread;
    ASSERT_TRUE(ReadConfigPrefix(PosixPlatform(), &unread));
    FaultInjectingPlatform faults;
    faults.FailAt(n, crash);
    bool committed = false;
    {
      Step step(faults);
      if (StageThrough(step, "data/a.dat", "new a") && StageThrough(step, "data/b.dat", "new b")) {
        committed = step.Commit("1.12 A19");
        // The failure names a file and gives the reason of the call that
        // failed, whatever calls came after it.
        if (!committed && !crash) {
          EXPECT_NE(step.WhyFailed().Line.find("UNABLE TO"), std::string::npos) << step.WhyFailed().Line;
          EXPECT_EQ(step.WhyFailed().Cause.Reason, faults.FailedReason()) << step.WhyFailed().Cause.Path;
        }
      } else {
        step.Abandon();
      }
    }
    DiscardIoResult();
    if (!faults.Failed()) {
      EXPECT_TRUE(committed);
      EXPECT_GT(n, 10) << "too few calls to have committed anything";
      break;
    }
    if (crash) faults.DropUnflushed();
    bool journal_left = bbs.Exists("corvak.jnl");
    if (journal_left) FinishAsTheNextRun("1.12 A19");
    ASSERT_TRUE(ReadConfigPrefix(PosixPlatform(), &unread));
    if (!committed && !journal_left) {
      EXPECT_EQ(ReadText(bbs.Path("data/a.dat")), "old a");
      EXPECT_EQ(ReadText(bbs.Path("data/b.dat")), "old b");
      EXPECT_EQ(StampOf(bbs), "1.12 A3");
      Step again(PosixPlatform());
      ASSERT_TRUE(StageThrough(again, "data/a.dat", "new a") && StageThrough(again, "data/b.dat", "new b"));
      EXPECT_TRUE(again.Commit("1.12 A19"));
    }
    EXPECT_EQ(ReadText(bbs.Path("data/a.dat")), "new a");
    EXPECT_EQ(ReadText(bbs.Path("data/b.dat")), "new b");
    EXPECT_EQ(StampOf(bbs), "1.12 A19");
    EXPECT_FALSE(bbs.Exists("corvak.jnl"));
    EXPECT_FALSE(bbs.Exists("data/a.new"));
    EXPECT_FALSE(bbs.Exists("data/b.new"));
    if (testing::Test::HasFailure()) break;
  }
}

TEST(InProcess, EveryFailingCallOfAStepCommitEndsWithTheOldFilesOrTheNew) { ExpectEveryFailureEndsOldOrNew(false); }

// A step stages files only before its commit begins, and commits once: a
// call out of that order is a fault of the program, which stops it.
TEST(InProcess, AStepStagesOnlyBeforeItsCommitAndCommitsOnce) {
  Installation bbs;
  bbs.WriteConfig("1.12 A3");
  bbs.WriteText("data/a.dat", "old a");
  InDirectory in_root(bbs.root());
  FailureCause unread;
  ASSERT_TRUE(ReadConfigPrefix(PosixPlatform(), &unread));
  Step step(PosixPlatform());
  ASSERT_TRUE(StageThrough(step, "data/a.dat", "new a"));
  EXPECT_EQ(step.CurrentPhase(), Step::Phase::kStaging);
  ASSERT_TRUE(step.Commit("1.12 A19"));
  EXPECT_EQ(step.CurrentPhase(), Step::Phase::kDone);
  step.Abandon();  // nothing to abandon once committed
  EXPECT_EQ(ReadText(bbs.Path("data/a.dat")), "new a");
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(step.Commit("1.12 A37"), "a second commit out of order");
  EXPECT_DEATH(StageThrough(step, "data/a.dat", "again"), "after the commit began out of order");
}

TEST(InProcess, ACrashAtAnyCallOfAStepCommitEndsWithTheOldFilesOrTheNew) { ExpectEveryFailureEndsOldOrNew(true); }

// Runs `conversion` on a copy of `original` with call n failing, then
// commits what it staged without failures. A conversion that reports
// success must give exactly the undisturbed result; one that fails must
// say so and leave every file as it was, its staged files removed.
void ExpectNoFalseSuccess(const Installation& original, const Conversion& conversion) {
  Tree undisturbed;
  for (long n = 0;; ++n) {
    SCOPED_TRACE("call " + std::to_string(n));
    Installation bbs;
    CopyInstallation(original, bbs);
    InDirectory in_root(bbs.root());
    FailureCause unread;
    ASSERT_TRUE(ReadConfigPrefix(PosixPlatform(), &unread));
    Scoped<std::atomic<uint8_t>, uint8_t> open_mode(OpenMode, kShareMode);
    FaultInjectingPlatform faults;
    faults.FailAt(n);
    Step step(faults);
    Converted result = conversion.Run(step, conversion.Files);
    faults.FailAt(0);
    EXPECT_FALSE(IoErrorPending()) << "an error code left unread";
    DiscardIoResult();
    bool converted = result.Ok;
    if (converted) {
      converted = step.Commit("1.12 A39");
    } else {
      step.Abandon();
    }
    const Failure failure = result.Ok ? step.WhyFailed() : Failure{result.Line.value_or(""), result.Cause};
    const std::string said = failure.Line + "\n" + failure.Cause.Path + ": " + failure.Cause.Reason;
    if (n == 0) {
      ASSERT_TRUE(converted) << said;
      undisturbed = bbs.Snapshot();
      ASSERT_NE(undisturbed, original.Snapshot());
      continue;
    }
    if (!faults.Failed()) break;
    if (converted) {
      EXPECT_EQ(bbs.Snapshot(), undisturbed) << said;
    } else {
      EXPECT_NE(said.find("UNABLE TO"), std::string::npos) << said;
      EXPECT_EQ(failure.Cause.Reason, faults.FailedReason()) << said;
      EXPECT_EQ(bbs.Snapshot(), original.Snapshot()) << said;
    }
    if (testing::Test::HasFailure()) break;
  }
}

TEST(InProcess, NoFailingCallOfTheUserConversionEndsInAFalseSuccess) {
  Installation original;
  original.Generate("1.12 A37", kTwoBaseOptions);
  ExpectNoFalseSuccess(original, UpgradeUsers);
}

// The lastread files are converted on several threads at once, where no
// outside tracer can aim at one call.
TEST(InProcess, NoFailingCallOfTheLastReadConversionEndsInAFalseSuccess) {
  Installation original;
  original.Generate("1.10 A11", "--users 6 --msg-bases 6 --file-bases 1 --lastreads 5");
  ExpectNoFalseSuccess(original, UpgradeLastReads);
}

// Whole runs of the program from each start version, through a file
// system that fails each call of the run in turn (every file call the
// driver, the commit, the backup and the conversions make), or stops at it
// as a crash would. A run that says it succeeded gave the undisturbed
// run's files; one that says it changed nothing changed nothing; and
// whatever a run left, running it again without failures ends with the
// undisturbed run's files.
class WholeRun : public testing::TestWithParam<const char*> {};

// The last line a run printed on standard error.
std::string LastLine(std::string text) {
  while (!text.empty() && text.back() == '\n') text.pop_back();
  const size_t newline = text.rfind('\n');
  return newline == std::string::npos ? text : text.substr(newline + 1);
}

// The names whose content differs between `a` and `b`, or that only one
// holds: empty when they are the same.
std::string NamesThatDiffer(const Tree& a, const Tree& b) {
  std::map<std::string, Bytes> in_a(a.begin(), a.end()), in_b(b.begin(), b.end());
  std::string names;
  for (const auto& [name, bytes] : in_a)
    if (in_b.count(name) == 0 || in_b[name] != bytes) names += " " + name;
  for (const auto& [name, bytes] : in_b)
    if (in_a.count(name) == 0) names += " +" + name;
  return names;
}

void ExpectEveryRunEndsAsTheUndisturbed(const char* version, bool crash) {
  Installation original(MemoryBackedDirectory());
  original.Generate(version, kTwoBaseOptions);
  Tree undisturbed;
  {
    Installation bbs(MemoryBackedDirectory());
    CopyInstallation(original, bbs);
    RunResult run = RunInProcess(PosixPlatform(), UpgradeChain(), bbs);
    ASSERT_EQ(run.Status, 0) << run.Output << run.Errors;
    undisturbed = bbs.Snapshot();
  }
  long calls = 0;
  for (long n = 1;; ++n) {
    SCOPED_TRACE("call " + std::to_string(n));
    Installation bbs(MemoryBackedDirectory());
    CopyInstallation(original, bbs);
    FaultInjectingPlatform faults;
    faults.FailAt(n, crash);
    RunResult run = RunInProcess(faults, UpgradeChain(), bbs);
    DiscardIoResult();
    const std::string said = run.Output + run.Errors;
    if (!faults.Failed()) {
      EXPECT_EQ(run.Status, 0) << said;
      calls = n - 1;
      break;
    }
    if (crash) faults.DropUnflushed();
    // A step that is complete but whose journal could not be removed says
    // so, and the next run removes it.
    const bool journal_left = run.Errors.find("its journal could not be removed") != std::string::npos;
    if (run.Status == 0 && !journal_left) {
      EXPECT_EQ(NamesThatDiffer(undisturbed, bbs.Snapshot()), "") << said;
    } else {
      if (LastLine(run.Errors).find("nothing was changed") != std::string::npos) {
        EXPECT_EQ(NamesThatDiffer(original.Snapshot(), bbs.Snapshot()), "") << said;
      }
      RunResult again = RunInProcess(PosixPlatform(), UpgradeChain(), bbs);
      DiscardIoResult();
      EXPECT_EQ(again.Status, 0) << said << "\nthen:\n" << again.Output << again.Errors;
      EXPECT_EQ(NamesThatDiffer(undisturbed, bbs.Snapshot()), "") << said << "\nthen:\n"
                                                                  << again.Output << again.Errors;
    }
    if (testing::Test::HasFailure()) break;
  }
  // A whole run from any version calls more than the commit of one step.
  EXPECT_GT(calls, 100);
}

TEST_P(WholeRun, EveryFailingFileCallEndsAsTheUndisturbedRunWhenRunAgain) {
  ExpectEveryRunEndsAsTheUndisturbed(GetParam(), false);
}

TEST_P(WholeRun, ACrashAtAnyFileCallEndsAsTheUndisturbedRunWhenRunAgain) {
  ExpectEveryRunEndsAsTheUndisturbed(GetParam(), true);
}

// The same for a run with a backup: after the run with call n failed or
// stopped, and a second run with the same backup, the installation holds
// the undisturbed run's files, and a restore from the backup gives back
// the files it had before the first run.
TEST_P(WholeRun, EveryFailingFileCallOfABackedUpRunLeavesABackupThatRestoresTheFirstFiles) {
  Installation original(MemoryBackedDirectory());
  original.Generate(GetParam(), kTwoBaseOptions);
  const Tree first = original.Snapshot();
  Tree undisturbed;
  {
    Installation bbs(MemoryBackedDirectory()), kept(MemoryBackedDirectory());
    CopyInstallation(original, bbs);
    RunResult run = RunInProcess(PosixPlatform(), UpgradeChain(), bbs, false, kept.Path("backup"));
    ASSERT_EQ(run.Status, 0) << run.Output << run.Errors;
    undisturbed = bbs.Snapshot();
  }
  for (long n = 1;; ++n) {
    SCOPED_TRACE("call " + std::to_string(n));
    Installation bbs(MemoryBackedDirectory()), kept(MemoryBackedDirectory());
    CopyInstallation(original, bbs);
    const std::string backup = kept.Path("backup");
    FaultInjectingPlatform faults;
    faults.FailAt(n);
    RunResult run = RunInProcess(faults, UpgradeChain(), bbs, false, backup);
    DiscardIoResult();
    if (!faults.Failed()) break;
    const std::string said = run.Output + run.Errors;
    RunResult again = RunInProcess(PosixPlatform(), UpgradeChain(), bbs, false, backup);
    DiscardIoResult();
    EXPECT_EQ(again.Status, 0) << said << "\nthen:\n" << again.Output << again.Errors;
    EXPECT_EQ(NamesThatDiffer(undisturbed, bbs.Snapshot()), "") << said << "\nthen:\n" << again.Output << again.Errors;
    RunResult back = RunInProcess(PosixPlatform(), UpgradeChain(), bbs, false, "", backup);
    DiscardIoResult();
    EXPECT_EQ(back.Status, 0) << said << "\nthen:\n"
                              << again.Output << again.Errors << "\nrestore:\n"
                              << back.Output << back.Errors;
    EXPECT_EQ(NamesThatDiffer(first, bbs.Snapshot()), "") << said << "\nrestore:\n" << back.Output << back.Errors;
    if (testing::Test::HasFailure()) break;
  }
}

// A restore with call n failing or stopping there, then the same restore
// again without failures: it gives back the files the installation had
// before the upgrade. (A backup restores only the very directory it was
// taken of, so each restore has an installation upgraded for it.)
void ExpectEveryRestoreEndsWithTheFirstFiles(const char* version, bool crash) {
  for (long n = 1;; ++n) {
    SCOPED_TRACE("call " + std::to_string(n));
    Installation bbs(MemoryBackedDirectory()), kept(MemoryBackedDirectory());
    bbs.Generate(version, kTwoBaseOptions);
    const Tree first = bbs.Snapshot();
    const std::string copy = kept.Path("backup");
    RunResult upgrade = RunInProcess(PosixPlatform(), UpgradeChain(), bbs, false, copy);
    ASSERT_EQ(upgrade.Status, 0) << upgrade.Output << upgrade.Errors;
    FaultInjectingPlatform faults;
    faults.FailAt(n, crash);
    RunResult run = RunInProcess(faults, UpgradeChain(), bbs, false, "", copy);
    DiscardIoResult();
    if (!faults.Failed()) break;
    if (crash) faults.DropUnflushed();
    const std::string said = run.Output + run.Errors;
    // A record of its staged copies that could not be removed goes with
    // the next run.
    if (run.Status == 0 && run.Errors.find("its journal could not be removed") == std::string::npos &&
        run.Errors.find("corvak.rst: could not be removed") == std::string::npos) {
      EXPECT_EQ(NamesThatDiffer(first, bbs.Snapshot()), "") << said;
      continue;
    }
    if (run.Status == 0 && run.Errors.find("corvak.rst: could not be removed") == std::string::npos) {
      EXPECT_NE(run.Errors.find("the restore is complete, but"), std::string::npos) << said;
    }
    RunResult again = RunInProcess(PosixPlatform(), UpgradeChain(), bbs, false, "", copy);
    DiscardIoResult();
    EXPECT_EQ(again.Status, 0) << said << "\nthen:\n" << again.Output << again.Errors;
    EXPECT_EQ(NamesThatDiffer(first, bbs.Snapshot()), "") << said << "\nthen:\n" << again.Output << again.Errors;
    if (testing::Test::HasFailure()) break;
  }
}

TEST_P(WholeRun, EveryFailingFileCallOfARestoreEndsWithTheFirstFilesWhenRunAgain) {
  ExpectEveryRestoreEndsWithTheFirstFiles(GetParam(), false);
}

TEST_P(WholeRun, ACrashAtAnyFileCallOfARestoreEndsWithTheFirstFilesWhenRunAgain) {
  ExpectEveryRestoreEndsWithTheFirstFiles(GetParam(), true);
}

// Looks at one name fail with an I/O error; every other call goes through.
class FailsLooksAt final : public PlatformWrapper {
 public:
  explicit FailsLooksAt(std::string leaf) : PlatformWrapper(PosixPlatform()), leaf_(std::move(leaf)) {}
  platform::CallResult Inspect(const std::string& name, platform::FileFacts* facts, std::string* target) override {
    if (!name.ends_with(leaf_)) return PlatformWrapper::Inspect(name, facts, target);
    *target = name;
    return platform::FailureOfErrno(EIO);
  }

 private:
  std::string leaf_;
};

// A planned file that cannot be looked at is never taken for one that is
// not there, which the rights checks would pass over: the run refuses
// before any change, naming it and why.
TEST(InProcess, APlannedFileThatCannotBeLookedAtRefusesTheRun) {
  Installation bbs(MemoryBackedDirectory());
  bbs.Generate("1.10 A11", kTwoBaseOptions);
  const Tree before = bbs.Snapshot();
  FailsLooksAt looks("msgbase2.jlr");
  RunResult run = RunInProcess(looks, UpgradeChain(), bbs);
  EXPECT_EQ(run.Status, 2) << run.Output << run.Errors;
  EXPECT_NE(run.Output.find("UNABLE TO READ MSGBASE2.JLR\n"), std::string::npos) << run.Output;
  EXPECT_NE(run.Errors.find(bbs.Path("msgs/msgbase2.jlr") + ": Input/output error\n"), std::string::npos) << run.Errors;
  EXPECT_EQ(run.Output.find("Updating Lastread pointers"), std::string::npos) << run.Output;
  EXPECT_EQ(NamesThatDiffer(before, bbs.Snapshot()), "");

  // So is an interrupted step's file: its journal is not taken for a
  // damaged one, and the run after the failure finishes the step.
  Installation stopped(MemoryBackedDirectory());
  stopped.Generate("1.12 A3", kTwoBaseOptions);
  stopped.Write("data/theme.new", Bytes(576, 7));
  WriteJournalOf(stopped, {{"data/theme.new", "data/theme.dat"}}, "1.12 A19");
  const Tree interrupted = stopped.Snapshot();
  FailsLooksAt theme("theme.dat");
  RunResult refused = RunInProcess(theme, UpgradeChain(), stopped);
  EXPECT_EQ(refused.Status, 1) << refused.Output << refused.Errors;
  EXPECT_NE(refused.Output.find(stopped.Path("data/theme.dat") + " cannot be looked at; nothing was changed.\n"),
            std::string::npos)
      << refused.Output;
  EXPECT_EQ(refused.Output.find("damaged"), std::string::npos) << refused.Output;
  EXPECT_EQ(NamesThatDiffer(interrupted, stopped.Snapshot()), "");
  RunResult finished = RunInProcess(PosixPlatform(), UpgradeChain(), stopped);
  EXPECT_EQ(finished.Status, 0) << finished.Output << finished.Errors;
  EXPECT_NE(finished.Output.find("Completed an interrupted upgrade step to v1.12 A19"), std::string::npos)
      << finished.Output;
}

INSTANTIATE_TEST_SUITE_P(Versions, WholeRun, ::testing::ValuesIn(kStartVersions),
                         [](const auto& info) { return std::string("From_") + std::to_string(info.index); });

}  // namespace
}  // namespace corvak::test
