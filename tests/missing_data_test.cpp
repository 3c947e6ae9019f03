// A data directory that is missing or empty (an unmounted disk, a wrong
// path) is refused before any change, not taken for an installation without
// files; and a link to nothing is a file that cannot be opened.

#include <gtest/gtest.h>

#include "tests/harness.h"
#include "tests/harness_records.h"

namespace corvak::test {
namespace {

TEST(MissingData, AMissingOrEmptyDataDirectoryIsRefused) {
  struct Case {
    const char* name;
    const char* change;
  };
  const Case cases[] = {
      {"an empty mount point", "mv data data.real && mkdir data"},
      {"no directory at all", "mv data data.real"},
      {"only other files", "mkdir other && mv data/users.dat data/mbases.dat data/fbases.dat other/"},
  };
  for (const char* version : {"1.10 A11", "1.12 A37"}) {
    for (const Case& c : cases) {
      for (std::string arguments : {"", "--check"}) {
        SCOPED_TRACE(std::string(version) + ", " + c.name + " " + arguments);
        Installation bbs;
        bbs.Generate(version, kTwoBaseOptions);
        ASSERT_EQ(Shell("cd '" + bbs.root() + "' && " + c.change).Status, 0);
        auto before = bbs.Snapshot();
        RunResult run = bbs.Run("", arguments);
        std::string check_line = arguments.empty() ? "" : "This was a check: nothing was changed.\n";
        EXPECT_EQ(run.Output, Banner() + VersionLines(version) + "The data directory " + bbs.root() +
                                  "/data is missing or empty; nothing was changed.\n" + ClosingLines() + check_line);
        EXPECT_EQ(run.Status, 1);
        EXPECT_TRUE(bbs.Snapshot() == before);
      }
    }
  }
}

// A link to nothing in a data file's place fails its conversion as a file
// that cannot be opened; the step changes nothing.
TEST(MissingData, ALinkToNothingIsAFileThatCannotBeOpened) {
  Installation bbs;
  bbs.Generate("1.12 A37", kTwoBaseOptions);
  ASSERT_EQ(Shell("cd '" + bbs.root() +
                  "' && mv data/users.dat users.away && ln -s ../users.away data/users.dat && "
                  "rm users.away")
                .Status,
            0);
  auto before = bbs.Snapshot("corvak.dat");
  RunResult run = bbs.Run();
  EXPECT_NE(run.Output.find("Updating User records to 1.12 : UNABLE TO OPEN USERS.DAT\n"), std::string::npos)
      << run.Output;
  EXPECT_EQ(run.Status, 2);
  EXPECT_TRUE(bbs.Snapshot("corvak.dat") == before);
}

}  // namespace
}  // namespace corvak::test
