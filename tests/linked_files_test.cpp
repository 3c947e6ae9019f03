// Data files that are symbolic links stay links: the files they end at are
// converted and replaced, from every start version; a link that belongs to
// someone else is not followed.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>

#include "tests/harness.h"

namespace corvak::test {
namespace {

namespace fs = std::filesystem;

// The files that a run replaces, and so may be links.
bool IsReplacedFile(const std::string& name) {
  for (const char* end : {".dat", ".jlr", ".scn"})
    if (name.ends_with(end)) return true;
  return false;
}

std::string LinkTarget(const std::string& path) {
  std::error_code error;
  return fs::read_symlink(path, error).string();
}

TEST(LinkedFiles, StayLinksAndTheirTargetsAreConverted) {
  for (const char* version : kStartVersions) {
    SCOPED_TRACE(version);
    Installation original, reference, bbs;
    original.Generate(version, kTwoBaseOptions);
    CopyInstallation(original, reference);
    ASSERT_EQ(reference.Run().Status, 0);
    auto expected = reference.Snapshot();

    // Each replaced file moves to real/ under a name of its own and is
    // linked from its old name: relative links, absolute ones, and for
    // users.dat a chain of two.
    CopyInstallation(original, bbs);
    bbs.MakeDir("real");
    std::map<std::string, std::string> linked;  // real/... -> the name linked to it
    std::map<std::string, std::string> links;   // name -> what the link holds
    int count = 0;
    for (const std::string& name : bbs.Files()) {
      if (!IsReplacedFile(name) || name.starts_with("real/")) continue;
      std::string flat = "real/" + name;
      std::replace(flat.begin() + 5, flat.end(), '/', '_');
      fs::rename(bbs.Path(name), bbs.Path(flat));
      linked[flat] = name;
      std::string depth = name.find('/') == std::string::npos ? "" : "../";
      std::string target = ++count % 2 == 0 ? bbs.Path(flat) : depth + flat;
      if (name == "data/users.dat") {
        bbs.Symlink(flat.substr(5), "real/users-link");
        target = depth + "real/users-link";
      }
      bbs.Symlink(target, name);
      links[name] = target;
    }
    ASSERT_GT(links.size(), 8u);
    RunResult run = bbs.Run();
    EXPECT_EQ(run.Status, 0) << run.Output;
    for (const auto& [name, target] : links) {
      EXPECT_EQ(LinkTarget(bbs.Path(name)), target) << name;
    }
    EXPECT_EQ(LinkTarget(bbs.Path("real/users-link")), "data_users.dat");
    // Seen through the links, the files are those of an installation
    // without links, and nothing else is left in real/.
    std::vector<std::pair<std::string, Bytes>> seen;
    for (auto& [name, bytes] : bbs.Snapshot()) {
      auto it = linked.find(name);
      seen.emplace_back(it == linked.end() ? name : it->second, std::move(bytes));
    }
    std::sort(seen.begin(), seen.end());
    EXPECT_TRUE(seen == expected);
    if (seen != expected) {
      for (const auto& [name, bytes] : seen) ADD_FAILURE() << "has " << name;
    }
  }
}

// A link that belongs to neither the user the program runs as nor root is
// not followed: the step that would replace its file fails, and nothing of
// that step is changed.
TEST(LinkedFiles, ALinkOfAnotherUserIsNotFollowed) {
  struct Case {
    const char* name;
    const char* version;
    const char* file;  // made a link of user 4242
    std::string lines;
    int status;
  };
  const Case cases[] = {
      {"users.dat", "1.12 A37", "data/users.dat",
       "Updating Base configuration to 1.12 : Success\nUpdating User records to 1.12 : UNABLE TO WRITE USERS.DAT\n" +
           ClosingLines(),
       2},
      {"a lastread file", "1.10 A11", "msgs/msgbase2.jlr",
       "Updating Lastread pointers: 1.10 -> 1.12 : UNABLE TO WRITE MSGBASE2.JLR\n" + ClosingLines(), 2},
      {"a group file", "1.10 A11", "data/groups_f.dat",
       "Updating Lastread pointers: 1.10 -> 1.12 : DONE\n"
       "Updating group data       : 1.10 -> 1.12 : UNABLE TO WRITE GROUPS_F.DAT\n" +
           ClosingLines(),
       2},
      {"a scan file", "1.12 A19", "data/filebase1.scn",
       "Updating Msg/File scan settings to 1.12 : UNABLE TO WRITE FILEBASE1.SCN\n" + kScanFailed + ClosingLines(), 2},
      {"corvak.dat", "1.12 A37", "corvak.dat", "", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Installation bbs;
    bbs.Generate(c.version, kTwoBaseOptions);
    bbs.MakeDir("real");
    fs::rename(bbs.Path(c.file), bbs.Path("real/file"));
    std::string depth = std::string(c.file).find('/') == std::string::npos ? "" : "../";
    bbs.Symlink(depth + "real/file", c.file);
    ASSERT_EQ(::lchown(bbs.Path(c.file).c_str(), 4242, 4242), 0);
    auto before = bbs.Snapshot();
    RunResult run = bbs.Run();
    std::string head = Banner();
    if (c.status == 1) {
      head += "Error opening CORVAK.DAT run this in root Corvak directory\n";
    } else {
      head += VersionLines(c.version);
    }
    EXPECT_EQ(run.Output, head + c.lines);
    EXPECT_EQ(run.Status, c.status);
    // corvak.dat itself is converted at once by the 1.12 A37 step.
    bool config_converted = std::string(c.version) == "1.12 A37" && c.status == 2;
    for (const auto& [name, bytes] : before) {
      if (name == "corvak.dat" && config_converted) continue;
      EXPECT_EQ(bbs.Read(name), bytes) << name;
    }
    EXPECT_EQ(bbs.Snapshot().size(), before.size());
  }
}

// No file is written in place, corvak.dat included: a copy made of hard
// links (cp -al, a quick backup) keeps every file as it was, the stamp
// with the data it describes.
TEST(HardLinks, ABackupMadeOfLinksKeepsEveryOldFile) {
  Installation bbs, backup;
  bbs.Generate("1.10 A11", kTwoBaseOptions);
  auto before = bbs.Snapshot();
  ASSERT_EQ(Shell("rm -rf '" + backup.root() + "' && cp -al '" + bbs.root() + "' '" + backup.root() + "'").Status, 0);
  RunResult run = bbs.Run();
  ASSERT_EQ(run.Status, 0) << run.Output;
  EXPECT_TRUE(backup.Snapshot() == before);
  EXPECT_NE(bbs.Read("corvak.dat"), backup.Read("corvak.dat"));
}

// A group file linked onto another file system is converted there: its
// temporary file is made beside it, so no rename crosses file systems.
TEST(LinkedFiles, AGroupFileOnAnotherFileSystemIsConverted) {
  char pattern[] = "/dev/shm/corvak-test.XXXXXX";
  if (::mkdtemp(pattern) == nullptr) GTEST_SKIP() << "no /dev/shm here";
  const std::string other = pattern;
  struct Removed {
    std::string path;
    ~Removed() { Shell("rm -rf '" + path + "'"); }
  } removed{other};
  Installation original, reference, bbs;
  original.Generate("1.10 A11", kTwoBaseOptions);
  CopyInstallation(original, reference);
  ASSERT_EQ(reference.Run().Status, 0);
  CopyInstallation(original, bbs);
  ASSERT_EQ(Shell("mv '" + bbs.Path("data/groups_g.dat") + "' '" + other + "/' && ln -s '" + other +
                  "/groups_g.dat' '" + bbs.Path("data/groups_g.dat") + "'")
                .Status,
            0);
  RunResult run = bbs.Run();
  EXPECT_EQ(run.Status, 0) << run.Output;
  std::ifstream in(other + "/groups_g.dat", std::ios::binary);
  Bytes converted((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(converted, reference.Read("data/groups_g.dat"));
}

}  // namespace
}  // namespace corvak::test
