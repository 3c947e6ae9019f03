// A step's files are the files its conversions declare: the run's plan,
// the dry run's space forecast and its report of what the step would
// change all follow a declaration, and no list elsewhere has to agree.

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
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
