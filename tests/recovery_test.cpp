// A step that an earlier run committed but did not finish, names that the
// system must never see cut short, and files that keep their permissions.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "driver/journal.h"
#include "tests/harness.h"

namespace corvak::test {
namespace {


// Checks what the upgrade does with a journal it finds at its start, with names that hold a NUL
// byte, and with files it rewrites or can't create. A journal lists renames and the stamp that the
// step leads to; a whole one is carried out first, after which the run goes on from its stamp,
// while a damaged one is reported and removed. Most tests run the program on a temporary
// installation; one calls EncodeJournal and DecodeJournal directly.
TEST(Recovery, AJournalIsFinishedBeforeAnythingElse) {
  Installation bbs;
  bbs.WriteConfig("1.10 A11");
  bbs.Write("data/groups_g.dat.new", {1, 2, 3});
  bbs.Write("data/groups_g.dat", {9});
  bbs.Write("data/groups_f.dat", {8});  // already renamed before the interruption
  // The second pair's source no longer exists, which must count as a rename already done and not
  // as an error.
  Journal journal{{{"data/groups_g.dat.new", "data/groups_g.dat"}, {"data/groups_f.dat.new", "data/groups_f.dat"}},
                  "1.12 A3"};
  std::string bytes = EncodeJournal(journal);
  bbs.Write("corvak.jnl", Bytes(bytes.begin(), bytes.end()));
  RunResult run = bbs.Run();
  EXPECT_EQ(run.Output, Banner() + "Completed an interrupted upgrade step to v1.12 A3\n" + VersionLines("1.12 A3") +
                            kThemeMissing);
  EXPECT_EQ(bbs.Read("data/groups_g.dat"), Bytes({1, 2, 3}));
  EXPECT_EQ(bbs.Read("data/groups_f.dat"), Bytes({8}));
  EXPECT_FALSE(bbs.Exists("corvak.jnl"));
  Bytes config = bbs.Read("corvak.dat");
  // The new stamp has seven characters, so only the length byte and those seven are replaced; the
  // final '1' is left over from "1.10 A11". The literal is split because \x07 would otherwise take
  // in the digit behind it.
  EXPECT_EQ(std::string(config.begin(), config.begin() + 9), "\x07" "1.12 A31");
}

TEST(Recovery, DamagedJournalIsNotFollowed) {
  Installation bbs;
  bbs.WriteConfig("1.12 A37");
  bbs.Write("data/users.new", {1});
  std::string bytes = EncodeJournal(Journal{{{"data/users.new", "data/users.dat"}}, "1.12 A39"});
  // One flipped bit is enough for the journal to be refused.
  bytes[bytes.size() - 12] ^= 1;
  bbs.Write("corvak.jnl", Bytes(bytes.begin(), bytes.end()));
  RunResult run = bbs.Run();
  EXPECT_EQ(run.Output.substr(0, run.Output.find("Current")),
            Banner() + "Ignoring a damaged journal corvak.jnl\n");
  EXPECT_FALSE(bbs.Exists("corvak.jnl"));
  EXPECT_FALSE(bbs.Exists("data/users.dat"));  // the step ran anew and found no users.dat
}

TEST(Journal, NamesKeepEveryByteButNul) {
  Journal journal{{{"a\nb\tc", "d e"}, {std::string("\xff\x01", 2), ""}}, "1.12 A19"};
  std::string bytes = EncodeJournal(journal);
  auto decoded = DecodeJournal(bytes);
  ASSERT_TRUE(decoded.has_value());
  EXPECT_EQ(decoded->Renames, journal.Renames);
  EXPECT_EQ(decoded->Stamp, journal.Stamp);
  // Each shorter piece, from the empty string to one byte short, must be refused, as a write
  // broken off midway could leave any of them.
  for (size_t cut = 0; cut < bytes.size(); ++cut) EXPECT_FALSE(DecodeJournal(bytes.substr(0, cut))) << cut;
}

Record MsgBase(const std::string& path, const std::string& file_name) {
  Record r(640);
  r.Str(116, file_name).Str(157, path);
  return r;
}

TEST(Names, ANulByteNeverReachesTheSystemCutShort) {
  Installation bbs;
  bbs.WriteConfig("1.10 A11");
  bbs.Write("data/users.dat", Record(1536).I32(0, 77));
  // The length 5 is given because a string built from the bare literal would end at the NUL.
  bbs.Write("data/mbases.dat", Concat({MsgBase("data/", std::string("ab\0cd", 5)), MsgBase("data/", "ok")}));
  bbs.Write("data/ab.jlr", Record(16).I32(4, 1));  // what the name would be if cut at the NUL
  bbs.Write("data/ok.jlr", Record(16).I32(4, 1));
  RunResult run = bbs.Run();
  EXPECT_EQ(run.Output, Banner() + VersionLines("1.10 A11") +
kFirstStepLines + kThemeMissing);
  EXPECT_EQ(bbs.Read("data/ab.jlr"), Record(16).I32(4, 1).bytes());
  // The 1 at offset 4 gives way to 77, the number at the start of the first users.dat record.
  EXPECT_EQ(bbs.Read("data/ok.jlr"), Record(16).I32(4, 77).bytes());

  // In the scan step the new scan file of that base cannot be created.
  Installation scan;
  scan.WriteConfig("1.12 A19");
  scan.Write("data/users.dat", Record(1536).I32(0, 77));
  scan.Write("data/mbases.dat", Concat({MsgBase("data/", std::string("ab\0cd", 5)), MsgBase("data/", "ok"),
                                        MsgBase("data/", "ok")}));
  scan.Write("data/fbases.dat", {});
  scan.Write("data/ok.scn", {1, 1});
  run = scan.Run();
  EXPECT_NE(run.Output.find("Updating Msg/File scan settings to 1.12 : CANNOT CREATE NEW SCAN FILE\nOK\n"),
            std::string::npos);
  // Named by two bases, the file is converted once.
  EXPECT_EQ(scan.Read("data/ok.scn"), Record(6).I32(0, 77).U8(4, 1).U8(5, 1).bytes());
}

TEST(Permissions, RewrittenFilesKeepTheirMode) {
  Installation bbs;
  bbs.WriteConfig("1.12 A37");
  ::chmod(bbs.Path("corvak.dat").c_str(), 0600);
  // A file written anew gets its mode from the umask unless the old mode is carried over.
  ASSERT_EQ(bbs.Run().Status, 0);
  struct stat st;
  ASSERT_EQ(::stat(bbs.Path("corvak.dat").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(Groups, TemporaryFileThatCannotBeCreatedLeavesTheGroupFile) {
  Installation bbs;
  bbs.WriteConfig("1.10 A11");
  bbs.Write("data/groups_g.dat", Bytes(63, 1));
  // A directory under the temporary file's name keeps it from being created, yet the step's lines
  // stay the usual ones.
  bbs.MakeDir("data/newgroups.temp");
  RunResult run = bbs.Run();
  EXPECT_EQ(run.Output, Banner() + VersionLines("1.10 A11") +
kFirstStepLines + kThemeMissing);
  EXPECT_EQ(bbs.Read("data/groups_g.dat"), Bytes(63, 1));
}

}  // namespace
}  // namespace corvak::test
