// Only this installation's data: a copy of an installation whose stored
// paths still name the original's files refuses to touch them, and a data
// directory outside every installation is named by the dry run and locked
// by the run.

#include <gtest/gtest.h>

#include "commit/journal.h"
#include "tests/harness.h"

namespace corvak::test {
namespace {

// "Try it on a copy first": the copy's corvak.dat names the original's data
// directory by its full path, so the copy refuses, and the original is
// upgraded once, by its own run.
TEST(OwnInstallation, ACopyWhosePathsNameTheOriginalChangesNothing) {
  Installation original, copy;
  original.Generate("1.12 A37", kTwoBaseOptions);
  original.WriteConfig("1.12 A37", "/srv/corvak/", original.Path("data/"));
  CopyInstallation(original, copy);
  auto original_before = original.Snapshot(), copy_before = copy.Snapshot();
  for (std::string arguments : {"", "--check"}) {
    SCOPED_TRACE(arguments);
    RunResult run = copy.Run("", arguments);
    std::string check_line = arguments.empty() ? "" : "This was a check: nothing was changed.\n";
    EXPECT_EQ(run.Output, Banner() + VersionLines("1.12 A37") + "The data files in " + original.root() +
                              "/data belong to the installation in " + original.root() + "; nothing was changed.\n" +
                              ClosingLines() + check_line);
    EXPECT_EQ(run.Status, 1);
    EXPECT_TRUE(original.Snapshot() == original_before);
    EXPECT_TRUE(copy.Snapshot() == copy_before);
  }
  RunResult run = original.Run();
  EXPECT_EQ(run.Status, 0) << run.Output;
}

// Data outside every installation cannot be told from another's: the dry
// run lists where the run would write outside the root, and the run locks
// it, so two runs never work on it at once.
TEST(OwnInstallation, DataOutsideEveryInstallationIsListedAndLocked) {
  Installation bbs, elsewhere;
  bbs.Generate("1.12 A37", kTwoBaseOptions);
  ASSERT_EQ(
      Shell("rmdir '" + elsewhere.Path("data") + "' && mv '" + bbs.Path("data") + "' '" + elsewhere.Path("data") + "'")
          .Status,
      0);
  bbs.WriteConfig("1.12 A37", "/srv/corvak/", elsewhere.Path("data/"));
  RunResult check = bbs.Run("", "--check");
  EXPECT_NE(check.Output.find("Directories outside the installation's root that the upgrade would write in:\n  " +
                              elsewhere.root() + "/data\n"),
            std::string::npos)
      << check.Output;
  EXPECT_EQ(check.Status, 0);

  auto before = elsewhere.Snapshot();
  RunResult held = bbs.Run("flock '" + elsewhere.Path("data") + "'");
  EXPECT_EQ(held.Output, Banner() + VersionLines("1.12 A37") +
                             "Another upgrade is running in this installation; nothing was changed.\n");
  EXPECT_EQ(held.Status, 3);
  EXPECT_TRUE(elsewhere.Snapshot() == before);
  EXPECT_TRUE(held.Errors.starts_with("corvak-upgrade: the lock on " + elsewhere.Path("data") + " is held by process "))
      << held.Errors;

  RunResult run = bbs.Run();
  EXPECT_EQ(run.Status, 0) << run.Output;
  EXPECT_FALSE(elsewhere.Snapshot() == before);
}

// The journal of another installation's interrupted step, copied in with
// its files (a restored backup, a copy made mid-run), names files that
// this installation's plan does not give: it is not obeyed, and neither
// installation changes.
TEST(OwnInstallation, AJournalOfAnotherInstallationIsNotObeyed) {
  Installation a, b;
  for (Installation* bbs : {&a, &b}) {
    bbs->Generate("1.12 A37", kTwoBaseOptions);
    bbs->WriteConfig("1.12 A37", "/srv/corvak/", bbs->Path("data/"));
  }
  a.Write("data/users.new", a.Read("data/users.dat"));
  WriteJournalOf(b, {{a.Path("data/users.new"), a.Path("data/users.dat")}}, "1.12 A39");
  auto a_before = a.Snapshot(), b_before = b.Snapshot();
  RunResult run = b.Run();
  EXPECT_EQ(run.Output, Banner() +
                            "The journal corvak.jnl of an interrupted upgrade is damaged; nothing was changed. "
                            "Restore the installation from its backup.\n");
  EXPECT_EQ(run.Status, 2);
  EXPECT_TRUE(a.Snapshot() == a_before);
  EXPECT_TRUE(b.Snapshot() == b_before);
}

}  // namespace
}  // namespace corvak::test
