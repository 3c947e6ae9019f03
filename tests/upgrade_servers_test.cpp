// The server records, each with the installation's web root.

#include <gtest/gtest.h>

#include "tests/harness.h"
#include "tests/harness_records.h"

namespace corvak::test {
namespace {

TEST(UpgradeServers, RecordsTakeTheNewLayout) {
  Installation bbs;
  WriteStepFiles(bbs);
  ASSERT_EQ(bbs.Run().Status, 0);
  EXPECT_EQ(bbs.Read("data/servers.dat"), Repeat(NewServer("/bbs/webroot/"), 2));
}

TEST(UpgradeServers, WebRootIsCutAtEightyCharacters) {
  struct Case {
    std::string base_path, web_root;
  };
  const Case cases[] = {{"", "webroot/"}, {std::string(75, 'p'), std::string(75, 'p') + "webro"}};
  for (const Case& c : cases) {
    Installation bbs;
    bbs.WriteConfig("1.12 A37", c.base_path);
    bbs.Write("data/mbases.dat", {});  // a data directory that holds data
    bbs.Write("data/servers.dat", OldServer());
    ASSERT_EQ(bbs.Run().Status, 0);
    EXPECT_EQ(bbs.Read("data/servers.dat"), NewServer(c.web_root).bytes());
  }
}

}  // namespace
}  // namespace corvak::test
