// The journal's format.

#include <gtest/gtest.h>

#include "commit/backup_manifest.h"
#include "commit/journal.h"
#include "support/byte_codec.h"
#include "support/crc64.h"
#include "tests/harness.h"

namespace corvak::test {
namespace {

TEST(Journal, NamesKeepEveryByteButNul) {
  Journal journal{{{"a\nb\tc", "d e", {3, 0x0123456789ABCDEFULL}}, {std::string("\xff\x01", 2), "", {}}}, "1.12 A19"};
  std::string bytes = EncodeJournal(journal);
  auto decoded = DecodeJournal(bytes);
  ASSERT_TRUE(decoded.has_value());
  EXPECT_EQ(decoded->Renames, journal.Renames);
  EXPECT_EQ(decoded->Stamp, journal.Stamp);
  EXPECT_EQ(decoded->BackupDirectory, "");
  for (size_t cut = 0; cut < bytes.size(); ++cut) EXPECT_FALSE(DecodeJournal(bytes.substr(0, cut))) << cut;
  // A backed-up step's journal names its backup directory.
  journal.BackupDirectory = "/srv/bk\n";
  decoded = DecodeJournal(EncodeJournal(journal));
  ASSERT_TRUE(decoded.has_value());
  EXPECT_EQ(decoded->BackupDirectory, journal.BackupDirectory);
  EXPECT_EQ(decoded->Renames, journal.Renames);
  // And a restore's, the backup it restores from, after its removals.
  journal.Restore = true;
  journal.Removals = {{"data/filebase1.dfx", {7, 8}}};
  decoded = DecodeJournal(EncodeJournal(journal));
  ASSERT_TRUE(decoded.has_value());
  EXPECT_TRUE(decoded->Restore);
  EXPECT_EQ(decoded->Removals, journal.Removals);
  EXPECT_EQ(decoded->BackupDirectory, journal.BackupDirectory);
}

// The bound a later run reads a journal with holds every journal of as
// many renames, however long their names; a longer name is never written.
TEST(Journal, TheBoundHoldsTheLongestNames) {
  const std::string longest(kJournalMostNameBytes, 'n');
  for (size_t renames : {0, 1, 3}) {
    Journal journal{std::vector<JournalRename>(renames, JournalRename{longest, longest, {}}), longest};
    journal.BackupDirectory = longest;
    std::string bytes = EncodeJournal(journal);
    ASSERT_FALSE(bytes.empty());
    EXPECT_LE(bytes.size(), JournalMostBytes(renames));
    EXPECT_GT(bytes.size(), JournalMostBytes(renames) - 64);
  }
  EXPECT_TRUE(EncodeJournal({{{longest + "n", "to", {}}}, "1.12 A39"}).empty());
}

}  // namespace
// A manifest keeps its root's birth and each saved file's owner, group,
// mode and time; those written in the earlier layouts, which kept less, are
// read as they were written.
TEST(Manifest, KeepsAttributesAndReadsTheEarlierLayouts) {
  BackupManifest manifest;
  manifest.Root = {"/srv/bbs/", 7, 8, true, 1700000000, 9};
  manifest.StartStamp = "1.10 A11";
  manifest.Saved.push_back({"data/users.dat", "00001_data_users.dat", {}, true, {4242, 100, 0640, 1700000000, 5}});
  manifest.Saved.push_back({"data/old.dat", "00002_data_old.dat", {}, false, {}});
  manifest.Stamps = {"1.12 A19", "1.12 A39"};
  manifest.Configs = {{}, {1300, 77}};  // the first run kept none
  manifest.Logs = {"run-1.log", "run-3.log"};
  std::optional<BackupManifest> read = DecodeManifest(EncodeManifest(manifest));
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(*read, manifest);

  // A log is only ever one of the run's own names in the directory.
  for (const std::string log : {"run-0.log", "../run-1.log", "run-1.log.tmp", "manifest", "run-.log"}) {
    manifest.Logs = {log};
    EXPECT_FALSE(DecodeManifest(EncodeManifest(manifest))) << log;
  }

  for (const std::string magic : {"CVKBAK1\n", "CVKBAK2\n", "CVKBAK3\n", "CVKBAK4\n"}) {
    SCOPED_TRACE(magic);
    std::string earlier = magic;
    const bool fourth = magic == "CVKBAK4\n";
    const bool third = fourth || magic == "CVKBAK3\n";
    PutText(earlier, "/srv/bbs/");
    PutU64(earlier, 7);
    PutU64(earlier, 8);
    if (third) {
      PutU32(earlier, 0);  // no birth time
      PutU64(earlier, 0);
      PutU32(earlier, 0);
    }
    PutText(earlier, "1.10 A11");
    PutU32(earlier, 1);
    PutText(earlier, "data/users.dat");
    PutText(earlier, "00001_data_users.dat");
    PutU64(earlier, 12);
    PutU64(earlier, 34);
    const bool second = magic != "CVKBAK1\n";
    if (second) {
      PutU32(earlier, 1);
      for (uint32_t field : {4242u, 100u, 0640u}) PutU32(earlier, field);
      PutU64(earlier, 1700000000);
      PutU32(earlier, 5);
    }
    PutU32(earlier, 0);  // created
    PutU32(earlier, 0);  // stamps
    PutText(earlier, "");
    if (third) {
      PutU64(earlier, 0);  // no journal pending
      PutU64(earlier, 0);
    }
    if (fourth) PutU32(earlier, 0);  // no corvak.dat kept
    PutU64(earlier, StringCrc64(earlier));
    read = DecodeManifest(earlier);
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(read->Root, (BackupRoot{"/srv/bbs/", 7, 8, false, 0, 0}));
    ASSERT_EQ(read->Saved.size(), 1u);
    EXPECT_EQ(read->Saved[0].Path, "data/users.dat");
    EXPECT_EQ(read->Saved[0].Content.Bytes, 12u);
    EXPECT_EQ(read->Saved[0].HasAttributes, second);
    EXPECT_EQ(read->Saved[0].Attributes.Uid, second ? 4242u : 0u);
    EXPECT_TRUE(read->Configs.empty());
    EXPECT_TRUE(read->Logs.empty());
  }
}

}  // namespace corvak::test
