// A step's files are the files its conversions declare: the run's plan,
// the dry run's space forecast and its report of what the step would
// change all follow a declaration, and no list elsewhere has to agree.

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "commit/config_prefix.h"
#include "driver/run_plan.h"
#include "driver/version_chain.h"
#include "records/data_versions.h"
#include "tests/harness.h"
#include "tests/in_process_run.h"

namespace corvak::test {
namespace {

// The names the plan of the steps of `chain` from the stamp of `bbs` gives.
std::vector<std::string> PlannedNames(const Installation& bbs, const VersionChain& chain) {
  InDirectory in_root(bbs.root());
  FailureCause unread;
  EXPECT_TRUE(ReadConfigPrefix(PosixPlatform(), &unread)) << unread.Reason;
  Plan plan;
  Failure failure;
  EXPECT_TRUE(PlanSteps(PosixPlatform(), StepsFrom(chain, ConfigPrefix.DataVersion.View()), &plan, &failure))
      << failure.Line;
  std::vector<std::string> names;
  for (const PlannedFile& file : plan.Files) names.push_back(file.Name);
  return names;
}

bool Has(const std::vector<std::string>& names, const std::string& name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// Lowers the limit on the size of a file this process may write for the
// length of a scope.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &saved_);
    rlimit lowered = saved_;
    lowered.rlim_cur = bytes;
    EXPECT_EQ(::setrlimit(RLIMIT_FSIZE, &lowered), 0);
  }
  ~FileSizeLimit() { ::setrlimit(RLIMIT_FSIZE, &saved_); }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  rlimit saved_{};
};

TEST(DeclaredFiles, ThePlanTheForecastAndTheReportFollowAConversionsDeclaration) {
  Installation bbs;
  bbs.Generate("1.12 A3", kTwoBaseOptions);
  // A second theme file, large enough that its new copy (576 bytes a
  // record) passes the file-size limit of the dry runs below, where the
  // real theme file's does not.
  constexpr size_t kRecords = 1000;
  bbs.Write("data/theme2.dat", Repeat(Bytes(768, 'x'), kRecords));
  const size_t new_size = kRecords * 576;
  const Bytes theme = bbs.Read("data/theme.dat");
  ASSERT_LT(theme.size(), 100'000u);

  VersionChain chain = UpgradeChain();
  ASSERT_EQ(chain[1].From, std::string("1.12 A3"));
  ASSERT_EQ(chain[1].Conversions.size(), 1u);
  chain[1].Conversions[0].Files.DataFiles = {"theme2.dat", nullptr};

  const std::vector<std::string> as_declared = PlannedNames(bbs, UpgradeChain());
  const std::vector<std::string> as_changed = PlannedNames(bbs, chain);
  EXPECT_TRUE(Has(as_declared, "data/theme.dat"));
  EXPECT_FALSE(Has(as_declared, "data/theme2.dat"));
  EXPECT_TRUE(Has(as_changed, "data/theme2.dat"));
  EXPECT_FALSE(Has(as_changed, "data/theme.dat"));
  // The rest of the plan (corvak.dat, the scan files of the step after) is
  // the same.
  EXPECT_EQ(as_changed.size(), as_declared.size());

  const auto before = bbs.Snapshot();
  const std::string too_large = "The new file " + bbs.Path("data/theme2.new") + " would be " +
                                std::to_string(new_size) + " bytes, more than the file-size limit";
  {
    FileSizeLimit limit(new_size - 1);
    RunResult declared = RunInProcess(PosixPlatform(), UpgradeChain(), bbs, true);
    EXPECT_EQ(declared.Status, 0) << declared.Output << declared.Errors;
    EXPECT_NE(declared.Output.find("The step to v1.12 A19 would:\n  rewrite data/theme.dat\n"), std::string::npos)
        << declared.Output;
    EXPECT_EQ(declared.Output.find("theme2"), std::string::npos) << declared.Output;

    RunResult changed = RunInProcess(PosixPlatform(), chain, bbs, true);
    EXPECT_EQ(changed.Status, 2) << changed.Output << changed.Errors;
    EXPECT_NE(changed.Output.find("The step to v1.12 A19 would:\n  rewrite data/theme2.dat\n"), std::string::npos)
        << changed.Output;
    EXPECT_NE(changed.Output.find(too_large), std::string::npos) << changed.Output;
    EXPECT_EQ(changed.Output.find("rewrite data/theme.dat"), std::string::npos) << changed.Output;
  }
  EXPECT_EQ(bbs.Snapshot(), before);

  // And the upgrade writes what was declared: the second theme file, not
  // the first.
  RunResult run = RunInProcess(PosixPlatform(), chain, bbs);
  EXPECT_EQ(run.Status, 0) << run.Output << run.Errors;
  EXPECT_EQ(bbs.Read("data/theme2.dat").size(), new_size);
  EXPECT_EQ(bbs.Read("data/theme.dat"), theme);
}

// A conversion takes from the plan the file each of its names led to: a
// link's target, or the name itself where nothing stood; no answer where a
// link leads to nothing, or for a name the plan does not give.
TEST(DeclaredFiles, ThePlanGivesTheFileEachNameLedTo) {
  Installation bbs;
  bbs.Generate("1.10 A11", kTwoBaseOptions);
  ASSERT_EQ(::rename(bbs.Path("msgs/msgbase1.jlr").c_str(), bbs.Path("msgs/kept1.jlr").c_str()), 0);
  ASSERT_EQ(::symlink("kept1.jlr", bbs.Path("msgs/msgbase1.jlr").c_str()), 0);
  ASSERT_EQ(::unlink(bbs.Path("msgs/msgbase2.jlr").c_str()), 0);
  ASSERT_EQ(::symlink("nowhere.jlr", bbs.Path("msgs/msgbase2.jlr").c_str()), 0);
  ASSERT_EQ(::unlink(bbs.Path("msgs/msgbase2.scn").c_str()), 0);
  InDirectory in_root(bbs.root());
  FailureCause unread;
  ASSERT_TRUE(ReadConfigPrefix(PosixPlatform(), &unread)) << unread.Reason;
  Plan plan;
  Failure failure;
  ASSERT_TRUE(PlanSteps(PosixPlatform(), StepsFrom(UpgradeChain(), ConfigPrefix.DataVersion.View()), &plan, &failure))
      << failure.Line;
  const PlannedTargets planned(plan);
  auto target_of = [&](const std::string& name) {
    const std::string* target = planned.TargetOf(name);
    return target == nullptr ? std::string("(none)") : *target;
  };
  EXPECT_EQ(target_of("msgs/msgbase1.jlr"), "msgs/kept1.jlr");
  EXPECT_EQ(target_of("msgs/msgbase1.scn"), "msgs/msgbase1.scn");
  EXPECT_EQ(target_of("msgs/msgbase2.scn"), "msgs/msgbase2.scn");
  EXPECT_EQ(target_of("data/filebase1.dfx"), "data/filebase1.dfx");
  EXPECT_EQ(target_of("msgs/msgbase2.jlr"), "(none)");
  EXPECT_EQ(target_of("msgs/kept1.jlr"), "(none)");
}

// The chain has one step between each two data versions, in order.
TEST(DeclaredFiles, TheChainGoesFromEachVersionToTheNext) {
  const VersionChain& chain = UpgradeChain();
  ASSERT_EQ(chain.size() + 1, kDataVersionCount);
  for (size_t i = 0; i < chain.size(); ++i) {
    EXPECT_EQ(chain[i].From, std::string(kDataVersions[i]));
    EXPECT_EQ(chain[i].To, std::string(kDataVersions[i + 1]));
    EXPECT_FALSE(chain[i].Conversions.empty());
  }
}

}  // namespace
}  // namespace corvak::test
