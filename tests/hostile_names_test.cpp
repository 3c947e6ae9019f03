// Names that another user prepared: staging files nobody else can open
// while they are written, links planted or swapped on the way to a file,
// and a pipe in corvak.dat's place; run for real on temporary
// installations.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <vector>

#include "tests/harness.h"
#include "tests/strace.h"
#include "tests/harness_records.h"

namespace corvak::test {
namespace {

// Ids that no account of this machine has: the installation's owner, its
// group, and another member of that group.
constexpr uint32_t kOwner = 4242;
constexpr uint32_t kGroup = 4300;
constexpr uint32_t kMember = 4343;

std::vector<std::string> Lines(const std::string& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

void InShell(const Installation& bbs, const std::string& command) {
  ASSERT_EQ(Shell("cd '" + bbs.root() + "' && " + command).Status, 0) << command;
}

// Every file the upgrade creates is made 0600 and has its final mode before
// its first byte is written, so that no other user can hold it open and
// read it later.
TEST(PrivateStaging, EveryNewFileIsPrivateUntilItHasItsFinalMode) {
  for (bool as_owner : {false, true}) {
    SCOPED_TRACE(as_owner ? "run as the owner" : "run by root");
    Installation bbs;
    bbs.Generate("1.10 A11", kThreeBaseOptions);
    InShell(bbs, "chmod 600 corvak.dat data/users.dat && chmod 711 data");
    if (as_owner) bbs.GiveTo(kOwner, kOwner);
    std::string trace = bbs.root() + ".trace";
    RunResult run = bbs.Run(kStrace + "-f -y -o '" + trace + "' -e trace=openat,fchmod,write");
    ASSERT_EQ(run.Status, 0) << run.Output;
    std::vector<std::string> lines;
    for (const TracedCall& call : ReadTrace(trace)) lines.push_back(call.Text);
    std::remove(trace.c_str());
    int created = 0;
    for (size_t i = 0; i < lines.size(); ++i) {
      const std::string& line = lines[i];
      if (line.find("openat(") == std::string::npos || line.find("O_CREAT") == std::string::npos) continue;
      size_t open = line.rfind("= "), angle = line.find('<', open), close = line.rfind('>');
      ASSERT_NE(angle, std::string::npos) << line;
      std::string path = line.substr(angle + 1, close - angle - 1);
      if (path.find(bbs.root()) != 0) continue;
      ++created;
      EXPECT_NE(line.find(", 0600)"), std::string::npos) << line;
      if (path.ends_with("corvak.jnl.tmp")) continue;  // stays private
      std::string fd = line.substr(open + 2, angle - open - 2);
      std::string mark = "(" + fd + "<" + path + ">";
      size_t first_mode = lines.size(), first_write = lines.size();
      for (size_t j = i + 1; j < lines.size() && first_write == lines.size(); ++j) {
        if (lines[j].find(mark) == std::string::npos) continue;
        if (lines[j].find("fchmod(") != std::string::npos && first_mode == lines.size()) first_mode = j;
        if (lines[j].find("write(") != std::string::npos) first_write = j;
      }
      EXPECT_LT(first_mode, first_write) << path << " is written before it has its mode";
    }
    EXPECT_GT(created, 10);
  }
}

// A name that looks like what a stopped restore leaves (NAME.corvak-restore)
// but that no restore of this installation recorded is never removed: not
// in a base's directory that all may write (the run refuses, and nothing
// is removed first), not in a directory of the run's own.
TEST(PrivateStaging, OnlyTheCopiesARestoreRecordedAreEverRemoved) {
  Installation bbs;
  bbs.WriteConfig("1.12 A19");
  bbs.Write("data/users.dat", Users({7, 9}));
  bbs.MakeDir("msgs");
  bbs.MakeDir("shared");
  ASSERT_EQ(::chmod(bbs.Path("shared").c_str(), 01777), 0);
  Bytes mbases = MsgBase("msgs/", "general");
  const Bytes shared = MsgBase(bbs.Path("shared") + "/", "other");
  mbases.insert(mbases.end(), shared.begin(), shared.end());
  bbs.Write("data/mbases.dat", mbases);
  bbs.Write("data/fbases.dat", {});
  bbs.Write("msgs/general.jlr.corvak-restore", Bytes(8, 'r'));
  bbs.Write("shared/theirs.corvak-restore", Bytes(8, 't'));
  ASSERT_EQ(::chown(bbs.Path("shared/theirs.corvak-restore").c_str(), 4242, 4242), 0);
  for (const char* check : {"--check", ""}) {
    SCOPED_TRACE(check);
    RunResult run = bbs.Run("", check);
    EXPECT_EQ(run.Status, 1) << run.Output << run.Errors;
    EXPECT_EQ(run.Errors.find("a stopped restore left"), std::string::npos) << run.Errors;
    EXPECT_TRUE(bbs.Exists("msgs/general.jlr.corvak-restore"));
    EXPECT_TRUE(bbs.Exists("shared/theirs.corvak-restore"));
  }
  ASSERT_EQ(::chmod(bbs.Path("shared").c_str(), 0755), 0);
  RunResult run = bbs.Run();
  EXPECT_EQ(run.Status, 0) << run.Output << run.Errors;
  EXPECT_EQ(run.Errors.find("a stopped restore left"), std::string::npos) << run.Errors;
  EXPECT_TRUE(bbs.Exists("msgs/general.jlr.corvak-restore"));
  EXPECT_TRUE(bbs.Exists("shared/theirs.corvak-restore"));
}

// A scan file for a base that had none gets 0666 less the creation mask.
TEST(PrivateStaging, ANewScanFileGetsTheDefaultMode) {
  Installation bbs;
  bbs.WriteConfig("1.12 A19");
  bbs.Write("data/users.dat", Users({7, 9}));
  bbs.MakeDir("msgs");
  bbs.Write("data/mbases.dat", MsgBase("msgs/", "general"));
  bbs.Write("data/fbases.dat", {});
  RunResult run = bbs.Run("umask 027 &&");
  ASSERT_EQ(run.Status, 0) << run.Output;
  struct stat st {};
  ASSERT_EQ(::stat(bbs.Path("msgs/general.scn").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
}

// The owner's installation in directories its group may write: a member of
// the group links a base's directory to a directory of the owner's that
// the base does not name. The link is not the owner's, so it is not
// followed, and the owner's file there stays as it was.
TEST(Links, ALinkOfAnotherUserOnTheWayToAFileIsNotFollowed) {
  Installation bbs;
  bbs.WriteConfig("1.10 A11");
  bbs.Write("data/users.dat", Users({7, 9}));
  bbs.Write("data/mbases.dat", MsgBase("msgs/sub/", "general"));
  bbs.MakeDir("msgs");
  bbs.MakeDir("private");
  const Bytes lastreads = Concat({LastRead(1, 0x11), LastRead(2, 0x22)});
  bbs.Write("private/general.jlr", lastreads);
  bbs.GiveTo(kOwner, kGroup);
  InShell(bbs, "chmod 2775 msgs && ln -s ../private msgs/sub && chown -h " + std::to_string(kMember) + " msgs/sub");
  RunResult run = bbs.RunAs(kOwner, kGroup, std::to_string(kGroup));
  EXPECT_EQ(run.Status, 2) << run.Output;
  EXPECT_NE(run.Output.find("Updating Lastread pointers: 1.10 -> 1.12 : UNABLE TO WRITE GENERAL.JLR\n"),
            std::string::npos)
      << run.Output;
  EXPECT_EQ(bbs.Read("private/general.jlr"), lastreads);
  // The owner's own link is followed.
  InShell(bbs, "chown -h " + std::to_string(kOwner) + " msgs/sub");
  run = bbs.RunAs(kOwner, kGroup, std::to_string(kGroup));
  EXPECT_NE(run.Output.find("Updating Lastread pointers: 1.10 -> 1.12 : DONE\n"), std::string::npos) << run.Output;
  EXPECT_NE(bbs.Read("private/general.jlr"), lastreads);
}

// A member of the group swaps theme.dat, again and again, between the
// theme and a link to a file that the owner may read; no open of the run
// ever ends at that file.
TEST(Links, ALinkSwappedInAtTheOpenIsNotFollowed) {
  Installation original;
  original.Generate("1.12 A3", kThreeBaseOptions);
  Installation outside;
  outside.Write("secret", Repeat(Bytes{'S'}, 768 * 2));
  outside.GiveTo(kOwner, kGroup);
  InShell(outside, "chmod 755 .");
  const std::string secret = outside.Path("secret");
  for (int i = 0; i < 20; ++i) {
    SCOPED_TRACE(i);
    Installation bbs;
    CopyInstallation(original, bbs);
    bbs.GiveTo(kOwner, kGroup);
    InShell(bbs, "chmod 755 . && chmod 2775 data && cp data/theme.dat theme.real && chown " + std::to_string(kOwner) +
                     " theme.real");
    std::string swap = "setpriv --reuid=" + std::to_string(kMember) + " --regid=" + std::to_string(kGroup) +
                       " --clear-groups sh -c 'cd data; while :; do ln -sf " + secret +
                       " t.l && mv -f t.l theme.dat; cp ../theme.real t.r 2>/dev/null && mv -f t.r theme.dat; done'";
    std::string trace = bbs.root() + ".trace";
    bbs.RunAs(kOwner, kGroup, std::to_string(kGroup),
              "(" + swap + " & echo $! > swapper.pid) ; sleep 0.0" + std::to_string(i % 10) +
                  "; ASAN_OPTIONS=detect_leaks=0 strace -f -qq -y -o '" + trace + "' -e trace=openat",
              "; kill $(cat swapper.pid)");
    for (const std::string& line : Lines(trace)) EXPECT_EQ(line.find("<" + secret + ">"), std::string::npos) << line;
    std::remove(trace.c_str());
  }
}

// A pipe, or another file that is no regular file, at corvak.dat's name
// neither holds the run nor the dry run.
TEST(ConfigFile, APipeInItsPlaceIsAFileThatCannotBeOpened) {
  for (std::string arguments : {"", "--check"}) {
    SCOPED_TRACE(arguments);
    Installation bbs;
    InShell(bbs, "mkfifo corvak.dat");
    RunResult run = bbs.Run("timeout 10", arguments);
    std::string check_line = arguments.empty() ? "" : "This was a check: nothing was changed.\n";
    EXPECT_EQ(run.Output, Banner() + "Error opening CORVAK.DAT run this in root Corvak directory\n" + check_line);
    EXPECT_EQ(run.Status, 1);
  }
}

// Names and the stamp come from the data files; their control characters
// reach the console as "?", so a record cannot rewrite the screen.
TEST(ControlCharacters, TextsFromTheDataFilesAreShownWithoutThem) {
  Installation bbs;
  bbs.WriteConfig("1.10 A11");
  bbs.Write("data/mbases.dat", MsgBase("msgs/", "\x1b[1A\x1b[2K\revil\x7f"));
  bbs.MakeDir("msgs");
  // A pipe holds no records and cannot be read.
  InShell(bbs, "mkfifo \"msgs/$(printf '\\033[1A\\033[2K\\revil\\177').jlr\"");
  RunResult run = bbs.Run();
  EXPECT_NE(run.Output.find("Updating Lastread pointers: 1.10 -> 1.12 : UNABLE TO READ ?[1A?[2K?EVIL?.JLR\n"),
            std::string::npos)
      << run.Output;
  EXPECT_EQ(run.Status, 2);

  bbs.WriteConfig("1.1\x1b]0;\a");
  run = bbs.Run();
  EXPECT_NE(run.Output.find("Current data file version.....: v1.1?]0;?\n"), std::string::npos) << run.Output;
}

}  // namespace
}  // namespace corvak::test
