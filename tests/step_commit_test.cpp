// A step that an earlier run committed but did not finish, and journals that are not this program's.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "commit/journal.h"
#include "tests/harness.h"

namespace corvak::test {
namespace {

TEST(Recovery, AJournalIsFinishedBeforeAnythingElse) {
  Installation bbs;
  bbs.WriteConfig("1.10 A11");
  bbs.Write("data/mbases.dat", {});  // a data directory that holds data
  bbs.Write("data/groups_g.new", {1, 2, 3});
  bbs.Write("data/groups_g.dat", {9});
  bbs.Write("data/groups_f.dat", {8});  // already renamed before the interruption
  WriteJournalOf(bbs, {{"data/groups_g.new", "data/groups_g.dat"}, {"data/groups_f.new", "data/groups_f.dat"}},
                 "1.12 A3");
  RunResult check = bbs.Run("", "--check");
  EXPECT_TRUE(check.Output.starts_with(Banner() + "An interrupted upgrade step to v1.12 A3 would be completed first.\n"))
      << check.Output;
  RunResult run = bbs.Run();
  EXPECT_EQ(run.Output,
            Banner() + "Completed an interrupted upgrade step to v1.12 A3\n" + VersionLines("1.12 A3") + kThemeMissing);
  EXPECT_EQ(bbs.Read("data/groups_g.dat"), Bytes({1, 2, 3}));
  EXPECT_EQ(bbs.Read("data/groups_f.dat"), Bytes({8}));
  EXPECT_FALSE(bbs.Exists("corvak.jnl"));
  Bytes config = bbs.Read("corvak.dat");
  EXPECT_EQ(std::string(config.begin(), config.begin() + 9),
            "\x07"
            "1.12 A31");
}

const std::string kUntrustedJournal =
    "The journal corvak.jnl of an interrupted upgrade is damaged; nothing was changed. "
    "Restore the installation from its backup.\n";

void WriteJournal(const Installation& bbs, const Journal& journal) {
  std::string bytes = EncodeJournal(journal);
  bbs.Write("corvak.jnl", Bytes(bytes.begin(), bytes.end()));
}

FileContent ContentOf(const Bytes& bytes) {
  FileContent content;
  content.Add(bytes.data(), bytes.size());
  return content;
}

// A journal that this program could not have written is neither obeyed nor
// ignored: the run stops before it changes anything, and the journal and
// the staged files stay for the operator.
TEST(Recovery, AJournalThatIsNotOursChangesNothing) {
  Installation outside;  // a file elsewhere that a journal might name
  outside.Write("secret", Bytes(10, 0x5A));
  ::chmod(outside.Path("secret").c_str(), 0600);
  outside.Write("planted", Bytes(3, 1));
  const Bytes staged(1536, 8);  // what data/users.new holds
  const Journal ours{{{"data/users.new", "data/users.dat", ContentOf(staged)}}, "1.12 A39"};
  struct Case {
    const char* name;
    void (*prepare)(const Installation& bbs, const Installation& outside, const Journal& ours);
  };
  const Case cases[] = {
      {"damaged",
       [](const Installation& bbs, const Installation&, const Journal& ours) {
         std::string bytes = EncodeJournal(ours);
         bytes[bytes.size() - 12] ^= 1;
         bbs.Write("corvak.jnl", Bytes(bytes.begin(), bytes.end()));
       }},
      {"cut short",
       [](const Installation& bbs, const Installation&, const Journal& ours) {
         std::string bytes = EncodeJournal(ours);
         bbs.Write("corvak.jnl", Bytes(bytes.begin(), bytes.end() - 1));
       }},
      {"renames a file from elsewhere",
       [](const Installation& bbs, const Installation& outside, const Journal&) {
         WriteJournalOf(bbs, {{outside.Path("planted"), outside.Path("secret")}}, "1.12 A39");
       }},
      {"renames a staging name over another file",
       [](const Installation& bbs, const Installation&, const Journal&) {
         WriteJournalOf(bbs, {{"data/users.new", "data/users.dat"}, {"data/users.new", "data/mbases.dat"}}, "1.12 A39");
       }},
      {"a stamp of another step",
       [](const Installation& bbs, const Installation&, const Journal&) {
         WriteJournalOf(bbs, {{"data/users.new", "data/users.dat"}}, "1.12 A19");
       }},
      {"an unknown stamp",
       [](const Installation& bbs, const Installation&, const Journal&) {
         WriteJournalOf(bbs, {{"data/users.new", "data/users.dat"}}, "9.99 Z99");
       }},
      {"a staged file changed since",
       [](const Installation& bbs, const Installation&, const Journal& ours) {
         WriteJournal(bbs, ours);
         bbs.Write("data/users.new", Bytes(1536, 6));
       }},
      {"a staged file cut short",
       [](const Installation& bbs, const Installation&, const Journal& ours) {
         WriteJournal(bbs, ours);
         bbs.Write("data/users.new", Bytes(1535, 8));
       }},
      // The data restored from a backup after the interruption: no staged
      // file, and a destination that does not hold what was staged.
      {"a rename not made",
       [](const Installation& bbs, const Installation&, const Journal& ours) {
         WriteJournal(bbs, ours);
         ::unlink(bbs.Path("data/users.new").c_str());
       }},
      {"a symbolic link",
       [](const Installation& bbs, const Installation& outside, const Journal& ours) {
         WriteJournal(outside, ours);
         bbs.Symlink(outside.Path("corvak.jnl"), "corvak.jnl");
       }},
      {"a pipe", [](const Installation& bbs, const Installation&,
                    const Journal&) { ASSERT_EQ(::mkfifo(bbs.Path("corvak.jnl").c_str(), 0600), 0); }},
      {"a directory", [](const Installation& bbs, const Installation&, const Journal&) { bbs.MakeDir("corvak.jnl"); }},
      {"far too large",
       [](const Installation& bbs, const Installation&, const Journal& ours) {
         WriteJournal(bbs, ours);
         ASSERT_EQ(::truncate(bbs.Path("corvak.jnl").c_str(), 6LL << 30), 0);  // sparse
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Installation bbs;
    bbs.WriteConfig("1.12 A37");
    bbs.Write("data/users.dat", Bytes(1536, 7));
    bbs.Write("data/users.new", Bytes(1536, 8));
    bbs.Write("data/mbases.dat", Bytes(640, 9));
    c.prepare(bbs, outside, ours);
    struct stat journal_before;
    ASSERT_EQ(::lstat(bbs.Path("corvak.jnl").c_str(), &journal_before), 0);
    auto before = bbs.Snapshot(/*except=*/"corvak.jnl");
    RunResult run = bbs.Run("timeout 20");  // a pipe must not make it wait
    EXPECT_EQ(run.Output, Banner() + kUntrustedJournal);
    EXPECT_EQ(run.Status, 2);
    EXPECT_EQ(bbs.Snapshot("corvak.jnl"), before);
    struct stat journal_after;
    ASSERT_EQ(::lstat(bbs.Path("corvak.jnl").c_str(), &journal_after), 0);
    EXPECT_EQ(journal_after.st_ino, journal_before.st_ino);
    EXPECT_EQ(journal_after.st_size, journal_before.st_size);
    EXPECT_EQ(outside.Read("secret"), Bytes(10, 0x5A));
    EXPECT_EQ(outside.Read("planted"), Bytes(3, 1));
  }
}

// The stamp was written, but the journal not yet removed: the journal of
// the step that ends at the stored stamp is ours and is finished again.
TEST(Recovery, AJournalWhoseStampIsWrittenIsFinishedAgain) {
  Installation bbs;
  bbs.WriteConfig("1.12 A3");
  bbs.Write("data/mbases.dat", {});  // a data directory that holds data
  bbs.Write("data/groups_g.dat", {9});
  // The BBS has changed the file since.
  WriteJournalOf(bbs, {{"data/groups_g.new", "data/groups_g.dat"}}, "1.12 A3");
  bbs.Write("data/groups_g.dat", {9, 9});
  RunResult run = bbs.Run();
  EXPECT_EQ(run.Output,
            Banner() + "Completed an interrupted upgrade step to v1.12 A3\n" + VersionLines("1.12 A3") + kThemeMissing);
  EXPECT_EQ(bbs.Read("data/groups_g.dat"), Bytes({9, 9}));
  EXPECT_FALSE(bbs.Exists("corvak.jnl"));
}

}  // namespace
}  // namespace corvak::test
