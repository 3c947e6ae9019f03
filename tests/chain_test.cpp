// The steps before "1.12 A37": lastread pointers, group files, file list
// indexes, theme definitions and scan settings, byte for byte.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <ctime>
#include <filesystem>

#include "support/crc64.h"
#include "tests/harness.h"

namespace corvak::test {
namespace {

// Runs the upgrade on installations laid out record by record and compares the resulting files,
// console output and exit status with exact expected values. Small builders return old or new
// records at fixed offsets, Concat joins them into a file, and the test writes the files before it
// calls Run. The version stamp given to WriteConfig picks the first step that runs: "1.10 A11"
// starts at the lastread pointers, "1.12 A3" at the theme definitions and "1.12 A19" at the scan
// settings. Later tests repeat the per-base steps over 48 bases and run the chain from four start
// versions.
const std::string kScanLabel = "Updating Msg/File scan settings to 1.12 : ";

// Builds 1536-byte user records with the id in the first four bytes. A user's position counts from
// 1, so in Users({101, 202, 303}) record number 3 means id 303.
Bytes Users(std::initializer_list<int32_t> ids) {
  Bytes users;
  for (int32_t id : ids) users = Concat({users, Record(1536, 0x33).I32(0, id)});
  return users;
}

// An old 640-byte message base record. The path comes straight before the file name when a base's
// files are located, so it must end in a slash: "msgs/" and "one" give msgs/one.jlr. The two
// default bytes feed bytes 4 and 5 of the six-byte scan records.
Record MsgBase(const std::string& path, const std::string& file_name, uint8_t default_a = 0, uint8_t default_b = 0) {
  Record r(640, 0x44);
  r.Str(116, file_name).Str(157, path).U8(485, default_a).U8(486, default_b);
  return r;
}

Record FileBase(const std::string& file_name, uint8_t default_scan = 0) {
  Record r(495, 0x55);
  r.Str(104, file_name).U8(454, default_scan);
  return r;
}

// The user reference sits at offset 4. The conversion must change those four bytes alone, so a
// distinct fill per record exposes a reordered record or a damaged neighbouring byte.
Record LastRead(int32_t user_ref, uint8_t fill) {
  Record r(16, fill);
  r.I32(4, user_ref);
  return r;
}

// References are 1-based record numbers into users.dat: 1 becomes 101 and 3 becomes 303, while 0,
// -5 and 4 match no user and become -1.
TEST(LastReads, RecordNumbersBecomeUserIds) {
  Installation bbs;
  bbs.WriteConfig("1.10 A11");
  bbs.MakeDir("msgs");
  // The 50 trailing bytes are too few for a user record, so the count stays at three and reference
  // 4 is out of range.
  bbs.Write("data/users.dat", Concat({Users({101, 202, 303}), Bytes(50, 1)}));
  // Naming "one" twice matters because the conversion cannot be repeated: a second pass would take
  // the new id 101 for a record number, find no such user and write -1.
  bbs.Write("data/mbases.dat", Concat({MsgBase("msgs/", "one"), MsgBase("msgs/", "gone"), MsgBase("msgs/", "empty"),
                                       MsgBase("msgs/", "one"), MsgBase("msgs/", "two")}));
  // The last eight bytes are half a record. Unlike the group, theme and scan steps, this one must
  // carry such a tail over unchanged.
  bbs.Write("msgs/one.jlr", Concat({LastRead(1, 0xA1), LastRead(3, 0xA2), LastRead(0, 0xA3), LastRead(-5, 0xA4),
                                    LastRead(4, 0xA5), Bytes(8, 0xA6)}));
  bbs.Write("msgs/empty.jlr", {});
  bbs.Write("msgs/two.jlr", LastRead(2, 0xB1));
  ::chmod(bbs.Path("msgs/one.jlr").c_str(), 0640);
  RunResult run = bbs.Run();
  // There is no data/theme.dat here, so the expected output ends with kThemeMissing. The lastread
  // results are expected on disk all the same.
  EXPECT_EQ(run.Output, Banner() + VersionLines("1.10 A11") + kFirstStepLines + kThemeMissing);
  // The base named twice is converted once.
  EXPECT_EQ(bbs.Read("msgs/one.jlr"), Concat({LastRead(101, 0xA1), LastRead(303, 0xA2), LastRead(-1, 0xA3),
                                              LastRead(-1, 0xA4), LastRead(-1, 0xA5), Bytes(8, 0xA6)}));
  EXPECT_EQ(bbs.Read("msgs/empty.jlr"), Bytes());
  EXPECT_EQ(bbs.Read("msgs/two.jlr"), LastRead(202, 0xB1).bytes());
  struct stat st;
  // The converted file must keep the 0640 mode set before the run, even though its contents were
  // replaced.
  ASSERT_EQ(::stat(bbs.Path("msgs/one.jlr").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  EXPECT_FALSE(bbs.Exists("msgs/gone.jlr"));
  // The exact list also shows that no staged file is left behind and that the base without a .jlr
  // file did not gain one.
  EXPECT_EQ(bbs.Files(), std::vector<std::string>({"corvak.dat", "data/mbases.dat", "data/users.dat",
                                                    "msgs/empty.jlr", "msgs/one.jlr", "msgs/two.jlr"}));
}

// A missing users.dat does not stop this step: it counts as zero users, so both references become
// -1. The scan settings step, by contrast, fails without that file.
TEST(LastReads, WithoutUsersEveryReferenceIsMinusOne) {
  Installation bbs;
  bbs.WriteConfig("1.10 A11");
  bbs.Write("data/mbases.dat", MsgBase("data/", "main"));
  bbs.Write("data/main.jlr", Concat({LastRead(1, 1), LastRead(2, 2)}));
  bbs.Run();
  EXPECT_EQ(bbs.Read("data/main.jlr"), Concat({LastRead(-1, 1), LastRead(-1, 2)}));
}

// Two strings of a length byte plus 30 characters, then one byte: 31 + 31 + 1 = 63. The 0xEE fill
// stands in the unused string space, where it would show up in the result if it were copied along.
Record OldGroup(const std::string& a, const std::string& b, uint8_t byte_a) {
  Record r(63, 0xEE);
  r.Str(0, a).Str(31, b).U8(62, byte_a);
  return r;
}

// The new layout puts a 32-bit number first and so shifts the old fields by four: 4 + 31 + 31 + 1
// = 67 bytes.
Record NewGroup(int32_t number, const std::string& a, const std::string& b, uint8_t byte_a) {
  Record r(67);
  r.I32(0, number).Str(4, a).Str(35, b).U8(66, byte_a);
  return r;
}

// Numbering starts again at 1 in each of the two files, so "Files" gets number 1 although
// groups_g.dat already used 1 and 2.
TEST(Groups, RecordsAreNumberedInEachFile) {
  Installation bbs;
  bbs.WriteConfig("1.10 A11");
  // The name fills its whole capacity, so a length of 35 cut to 30 gives exactly thirty x's.
  // Taking the length at its word would pull five bytes of the next field into the name.
  Record damaged = OldGroup(std::string(30, 'x'), "b", 7);
  damaged.U8(0, 35);  // a length byte past the capacity of 30
  bbs.Write("data/groups_g.dat", Concat({OldGroup("Sysops", "All", 1), damaged, Bytes(4, 1)}));
  bbs.Write("data/groups_f.dat", Concat({OldGroup("Files", "", 9)}));
  RunResult run = bbs.Run();
  EXPECT_EQ(run.Output, Banner() + VersionLines("1.10 A11") + kFirstStepLines + kThemeMissing);
  Bytes g = bbs.Read("data/groups_g.dat");
  // Two whole records of 67 bytes; the four stray bytes at the end of the old file are dropped.
  EXPECT_EQ(g.size(), 134u);
  EXPECT_EQ(g, Concat({NewGroup(1, "Sysops", "All", 1), NewGroup(2, std::string(30, 'x'), "b", 7)}));
  EXPECT_EQ(bbs.Read("data/groups_f.dat"), NewGroup(1, "Files", "", 9).bytes());
  EXPECT_FALSE(bbs.Exists("data/newgroups.temp"));
}

// A missing group file must not be created, and an empty one must neither fail the step nor gain a
// record.
TEST(Groups, MissingFileIsSkippedAndEmptyStaysEmpty) {
  Installation bbs;
  bbs.WriteConfig("1.10 A11");
  bbs.Write("data/groups_f.dat", {});
  RunResult run = bbs.Run();
  EXPECT_EQ(run.Output, Banner() + VersionLines("1.10 A11") + kFirstStepLines + kThemeMissing);
  EXPECT_FALSE(bbs.Exists("data/groups_g.dat"));
  EXPECT_TRUE(bbs.Exists("data/groups_f.dat"));
  EXPECT_EQ(bbs.Read("data/groups_f.dat"), Bytes());
  EXPECT_EQ(bbs.Files(), std::vector<std::string>({"corvak.dat", "data/groups_f.dat"}));
}

// A 121-byte listing record with the name at offset 0. The 0x77 fill after the name must stay out
// of the key, which covers the name's characters alone.
Record Listed(const std::string& name) {
  Record r(121, 0x77);
  r.Str(0, name);
  return r;
}

// Each whole listing record yields one eight-byte key in listing order. Names are upper-cased
// first, so "readme.txt" and "README.TXT" share a key; duplicates are kept, not merged.
TEST(FileIndexes, KeysAreCrcsOfUpperCasedNames) {
  Installation bbs;
  bbs.WriteConfig("1.10 A11");
  // The trailing 100 bytes are shorter than a 495-byte base record and must not be taken for a
  // fourth base.
  bbs.Write("data/fbases.dat", Concat({FileBase("uploads"), FileBase("nolist"), FileBase("empty"), Bytes(100, 0)}));
  bbs.Write("data/uploads.dir",
            Concat({Listed("readme.txt"), Listed("README.TXT"), Listed(""), Listed("\xe4"), Bytes(60, 0x77)}));
  bbs.Write("data/nolist.dfx", {1, 2, 3});
  bbs.Write("data/empty.dir", {});
  bbs.Run();
  const Bytes readme = {0x2E, 0x92, 0x2B, 0x6A, 0x7C, 0xAB, 0x10, 0xD2};
  Bytes other(8);
  uint64_t crc = 0x59B77D284F0BF580ULL;  // CRC-64 of the single byte 0xE4, from all ones
  for (int i = 0; i < 8; ++i) other[i] = static_cast<uint8_t>(crc >> (8 * i));
  Bytes index = bbs.Read("data/uploads.dfx");
  ASSERT_EQ(index.size(), 32u);  // the partial listing record makes no key
  EXPECT_EQ(Bytes(index.begin(), index.begin() + 16), Concat({readme, readme}));
  // An empty name feeds no bytes to the CRC, so its key is the all-ones starting value.
  EXPECT_EQ(Bytes(index.begin() + 16, index.begin() + 24), Bytes(8, 0xFF));
  EXPECT_EQ(bbs.Read("data/nolist.dfx"), Bytes({1, 2, 3}));  // no listing: the old index stays
  // An empty listing differs from a missing one: it yields an empty index file, whereas a missing
  // listing leaves the index alone.
  EXPECT_TRUE(bbs.Exists("data/empty.dfx"));
  EXPECT_EQ(bbs.Read("data/empty.dfx"), Bytes());
}

// Gives the parts of the old 768-byte record distinct values, so that a part copied to the wrong
// place, or one that should be dropped, shows up in the comparison.
Record OldTheme(const std::string& text) {
  Record r(768, 0xEE);
  r.Raw(0, {1, 2, 3, 4}).Str(4, text).Str(25, "b").Str(66, "c").Str(147, "d").Str(228, "e").Str(309, "f")
      .Raw(390, {11, 12, 13, 14, 15, 16, 17}).U8(397, 0x97).Raw(398, {21, 22, 23, 24, 25});
  for (int i = 0; i < 6; ++i) r.Raw(403 + 13 * i, Bytes(13, static_cast<uint8_t>(0x30 + i)));
  r.Raw(481, Bytes(78, 0xCC)).Raw(559, {41, 42, 43, 44, 45, 46, 47, 48, 49, 50}).U8(569, 0x69)
      .Raw(570, {200, 201, 202, 203, 204, 205, 206, 207, 208, 209}).Raw(580, Bytes(188, 0xDD));
  return r;
}

// The expected 576-byte record. The single old byte at 397 gives way to five fixed bytes, which
// moves what follows by four: old 398 lands at 402 and old 403 at 407.
Record NewTheme(const std::string& text) {
  Record r(576);
  r.Raw(0, {1, 2, 3, 4}).Str(4, text).Str(25, "b").Str(66, "c").Str(147, "d").Str(228, "e").Str(309, "f")
      .Raw(390, {11, 12, 13, 14, 15, 16, 17}).Raw(397, {0, 93, 9, 91, 9}).Raw(402, {21, 22, 23, 24, 25});
  // Old blocks 0 to 3 keep their order, block 4 is dropped and block 5 (0x35) closes up behind
  // them at 407 + 52 = 459. The 78 bytes of 0xCC that followed the blocks are dropped too.
  for (int i = 0; i < 4; ++i) r.Raw(407 + 13 * i, Bytes(13, static_cast<uint8_t>(0x30 + i)));
  r.Raw(407 + 52, Bytes(13, 0x35)).Raw(472, {41, 42, 43, 44, 45, 46, 47, 48, 49, 50}).U8(482, 0x69);
  // The ten old bytes 200 to 209 spread over sixteen, with fixed values filling the gaps. The
  // second set takes just 205, 206 and 208 from the old record; the third and fourth sets repeat
  // the first.
  const Bytes first = {200, 0, 201, 202, 203, 204, 205, 206, 207, 0, 208, 209, 113, 127, 30, 31};
  const Bytes second = {1, 0, 9, 1, 9, 9, 205, 206, 11, 0, 208, 7, 7, 15, 31, 27};
  r.Raw(483, first).Raw(499, second).Raw(515, first).Raw(531, first);
  return r;
}

TEST(Theme, RecordsTakeTheNewLayout) {
  Installation bbs;
  bbs.WriteConfig("1.12 A3");
  bbs.Write("data/theme.dat", Concat({OldTheme("Default"), OldTheme("Dark"), Bytes(100, 1)}));
  RunResult run = bbs.Run();
  // The comparison stops where the scan settings step begins, because this installation lacks that
  // step's input files.
  EXPECT_EQ(run.Output.substr(0, run.Output.find(kScanLabel)),
            Banner() + VersionLines("1.12 A3") + "Updating Theme definitions: 1.10 -> 1.12 : DONE\n");
  EXPECT_EQ(bbs.Read("data/theme.dat"), Concat({NewTheme("Default"), NewTheme("Dark")}));
  EXPECT_FALSE(bbs.Exists("data/theme.new"));
}

// A directory under the staging name blocks its creation even for root, which a permission bit
// would not. The step must fail with status 2, run no later step and leave the old file as it was.
TEST(Theme, NewFileThatCannotBeCreatedFailsTheStep) {
  Installation bbs;
  bbs.WriteConfig("1.12 A3");
  bbs.Write("data/theme.dat", OldTheme("x"));
  bbs.MakeDir("data/theme.new");
  RunResult run = bbs.Run();
  EXPECT_EQ(run.Output, Banner() + VersionLines("1.12 A3") +
                            "Updating Theme definitions: 1.10 -> 1.12 : UNABLE TO CREATE THEME.NEW\n" + ClosingLines());
  EXPECT_EQ(run.Status, 2);
  EXPECT_EQ(bbs.Read("data/theme.dat"), OldTheme("x").bytes());
}

// DosDateTime of a UTC time, as the program packs the clock with TZ=UTC.
uint32_t DosNow() {
  // The run gets TZ=UTC so that its local time agrees with gmtime here.
  time_t t = ::time(nullptr);
  struct tm tm;
  ::gmtime_r(&t, &tm);
  // Fields are packed from year down to two-second units, so comparing two values as integers
  // compares the times. For 12:30:10 the low half is 12 << 11 | 30 << 5 | 5 = 0x63C5.
  return (static_cast<uint32_t>(tm.tm_year + 1900 - 1980) << 25) | (static_cast<uint32_t>(tm.tm_mon + 1) << 21) |
         (static_cast<uint32_t>(tm.tm_mday) << 16) | (static_cast<uint32_t>(tm.tm_hour) << 11) |
         (static_cast<uint32_t>(tm.tm_min) << 5) | (static_cast<uint32_t>(tm.tm_sec) / 2);
}

TEST(ScanSettings, RecordsAreKeyedByUserId) {
  Installation bbs;
  bbs.WriteConfig("1.12 A19");
  bbs.MakeDir("msgs");
  bbs.Write("data/users.dat", Concat({Users({11, 22, 33}), Bytes(7, 0)}));
  // A default of 2 overrides what the user had set; other defaults apply just to users without an
  // old record. Base a therefore forces byte 5 to 2, and base b forces byte 4 to 2.
  bbs.Write("data/mbases.dat", Concat({MsgBase("msgs/", "a", 0, 2), MsgBase("msgs/", "b", 2, 1)}));
  bbs.Write("msgs/a.scn", {1, 0, 0, 1});
  bbs.Write("msgs/b.scn", {0, 0, 1, 0, 0, 0, 1, 1, 1});  // one record more than users, and a partial one
  bbs.Write("data/fbases.dat", Concat({FileBase("f", 2), FileBase("g", 0)}));
  // An old file scan record is a setting byte and a four-byte date. The new one puts the user id
  // in front, making nine bytes, and keeps both old values for the first user.
  bbs.Write("data/f.scn", Record(5).U8(0, 2).U32(1, 0x4CCF6DAF));
  // Users without an old record get the current time as their date, so the clock is read on both
  // sides of the run and the stored date must lie between.
  uint32_t before = DosNow();
  RunResult run = bbs.Run("TZ=UTC");
  uint32_t after = DosNow();
  EXPECT_EQ(run.Output.substr(0, run.Output.find("Updating Base")),
            Banner() + VersionLines("1.12 A19") + kScanLabel + "OK\n");
  // The old pairs are (1,0) and (0,1). User 11 keeps its first byte, giving 1 and 2; user 22 gets
  // 0 and 2; user 33 has no pair and takes the defaults 0 and 2.
  EXPECT_EQ(bbs.Read("msgs/a.scn"), Concat({Record(6).I32(0, 11).U8(4, 1).U8(5, 2), Record(6).I32(0, 22).U8(5, 2),
                                            Record(6).I32(0, 33).U8(5, 2)}));
  EXPECT_EQ(bbs.Read("msgs/b.scn"), Concat({Record(6).I32(0, 11).U8(4, 2), Record(6).I32(0, 22).U8(4, 2),
                                            Record(6).I32(0, 33).U8(4, 2)}));
  Bytes f = bbs.Read("data/f.scn");
  ASSERT_EQ(f.size(), 27u);
  EXPECT_EQ(Bytes(f.begin(), f.begin() + 9), Record(9).I32(0, 11).U8(4, 2).U32(5, 0x4CCF6DAF).bytes());
  for (int user = 1; user < 3; ++user) {
    EXPECT_EQ(GetU32(f, 9 * user), user == 1 ? 22u : 33u);
    EXPECT_EQ(f[9 * user + 4], 1);  // a default of 2 becomes 1
    uint32_t date = GetU32(f, 9 * user + 5);
    EXPECT_GE(date, before);
    EXPECT_LE(date, after);
  }
  Bytes g = bbs.Read("data/g.scn");  // no old file: every user gets the defaults
  ASSERT_EQ(g.size(), 27u);
  EXPECT_EQ(g[4], 0);
  EXPECT_EQ(GetU32(g, 18), 33u);
  EXPECT_FALSE(bbs.Exists("data/g.newscn"));
}

// Bases b and d are blocked by directories and e lies in a directory that does not exist. None has
// an old scan file to convert, so each costs one console line and the step still succeeds.
TEST(ScanSettings, NewFileThatCannotBeCreatedSkipsOnlyABaseWithoutScanFile) {
  Installation bbs;
  bbs.WriteConfig("1.12 A19");
  bbs.Write("data/users.dat", Users({5}));
  bbs.Write("data/mbases.dat", Concat({MsgBase("data/", "a"), MsgBase("data/", "b"), MsgBase("data/", "c"),
                                       MsgBase("data/", "d"), MsgBase("nowhere/", "e")}));
  for (const char* name : {"data/a.scn", "data/c.scn"}) bbs.Write(name, {1, 1});
  bbs.MakeDir("data/b.newscn");
  bbs.MakeDir("data/d.newscn");
  bbs.Write("data/fbases.dat", {});
  RunResult run = bbs.Run();
  EXPECT_EQ(run.Output.substr(0, run.Output.find("Updating Base")),
            Banner() + VersionLines("1.12 A19") + kScanLabel +
                "CANNOT CREATE NEW SCAN FILE\nCANNOT CREATE NEW SCAN FILE\nCANNOT CREATE NEW SCAN FILE\nOK\n");
  EXPECT_EQ(run.Status, 0);
  EXPECT_FALSE(bbs.Exists("data/b.scn"));
  // Base c follows the blocked b, so its conversion shows that the loop went on after the skip.
  EXPECT_EQ(bbs.Read("data/c.scn"), Record(6).I32(0, 5).U8(4, 1).U8(5, 1).bytes());

  // A base whose old scan file would stay in the old layout fails the step.
  Installation kept;
  kept.WriteConfig("1.12 A19");
  kept.Write("data/users.dat", Users({5}));
  kept.Write("data/mbases.dat", Concat({MsgBase("data/", "a"), MsgBase("data/", "b"), MsgBase("data/", "c")}));
  for (const char* name : {"data/a.scn", "data/b.scn", "data/c.scn"}) kept.Write(name, {1, 1});
  kept.MakeDir("data/b.newscn");
  kept.Write("data/fbases.dat", {});
  // Taken after the blocking directory is made, so an equal snapshot means the run itself changed
  // nothing. That includes a.scn, whose base comes before the failing one.
  auto before = kept.Snapshot();
  run = kept.Run();
  EXPECT_EQ(run.Output, Banner() + VersionLines("1.12 A19") + kScanLabel + "CANNOT CREATE NEW SCAN FILE\n" +
                            kScanFailed + ClosingLines());
  EXPECT_EQ(run.Status, 2);
  EXPECT_EQ(kept.Snapshot(), before);
}

// Each of the three lists is required, even though an empty fbases.dat is accepted. No scan file
// may be converted before all three are known to be there, so a.scn must survive a missing
// fbases.dat.
TEST(ScanSettings, MissingInputFailsTheStep) {
  for (const char* missing : {"data/users.dat", "data/mbases.dat", "data/fbases.dat"}) {
    SCOPED_TRACE(missing);
    Installation bbs;
    bbs.WriteConfig("1.12 A19");
    bbs.Write("data/users.dat", Users({5}));
    bbs.Write("data/mbases.dat", MsgBase("data/", "a"));
    bbs.Write("data/fbases.dat", {});
    bbs.Write("data/a.scn", {1, 1});
    std::remove(bbs.Path(missing).c_str());
    auto before = bbs.Snapshot();
    RunResult run = bbs.Run();
    EXPECT_EQ(run.Output, Banner() + VersionLines("1.12 A19") + kScanLabel +
                              kScanFailed + ClosingLines());
    EXPECT_EQ(run.Status, 2);
    EXPECT_EQ(bbs.Snapshot(), before);
  }
}

// The conversion prints OK while its results are still staged; the failure comes when they replace
// the real files. The step is undone as a whole: a.scn keeps its old two bytes and no staged file
// remains.
TEST(ScanSettings, DirectoryInPlaceOfAScanFileFailsTheCommit) {
  Installation bbs;
  bbs.WriteConfig("1.12 A19");
  bbs.Write("data/users.dat", Users({5}));
  bbs.Write("data/mbases.dat", Concat({MsgBase("data/", "a"), MsgBase("data/", "b")}));
  bbs.Write("data/a.scn", {1, 1});
  bbs.MakeDir("data/b.scn");
  bbs.Write("data/fbases.dat", {});
  RunResult run = bbs.Run();
  EXPECT_EQ(run.Output, Banner() + VersionLines("1.12 A19") + kScanLabel + "OK\nUNABLE TO WRITE B.SCN\n" +
                            ClosingLines());
  EXPECT_EQ(run.Status, 2);
  EXPECT_EQ(bbs.Read("data/a.scn"), Bytes({1, 1}));
  EXPECT_EQ(bbs.Files(), std::vector<std::string>({"corvak.dat", "data/a.scn", "data/fbases.dat",
                                                    "data/mbases.dat", "data/users.dat"}));
}

// Enough bases that their files are converted several at a time: every
// file must still come out of its own base, the console lines in base order.
constexpr int kManyBases = 48;

std::string Numbered(const char* stem, int k) { return stem + std::to_string(k); }

// The contents vary with k so that swapped files are noticed. For k = 5 the .jlr holds references
// 1 and 3 plus two stray bytes, and the .scn holds one pair of ones.
TEST(ManyBases, EachFileIsConvertedFromItsOwnBase) {
  Installation bbs;
  bbs.WriteConfig("1.10 A11");
  bbs.MakeDir("msgs");
  bbs.Write("data/users.dat", Users({101, 202, 303}));
  std::vector<Bytes> msg_bases, file_bases;
  for (int k = 0; k < kManyBases; ++k) {
    // Base 40 names base 7's files again: they are converted once.
    int file = k == 40 ? 7 : k;
    msg_bases.push_back(MsgBase("msgs/", Numbered("m", file)));
    file_bases.push_back(FileBase(Numbered("f", file)));
    if (k == 40) continue;
    auto fill = static_cast<uint8_t>(k);
    bbs.Write("msgs/" + Numbered("m", k) + ".jlr", Concat({LastRead(k % 4, fill), LastRead(3, fill), Bytes(k % 3, fill)}));
    bbs.Write("msgs/" + Numbered("m", k) + ".scn", Bytes(2 * (k % 4), fill % 2));
    bbs.Write("data/" + Numbered("f", k) + ".dir", Concat({Listed(Numbered("name", k)), Listed(Numbered("Other", k))}));
  }
  bbs.Write("data/mbases.dat", Concat(msg_bases));
  bbs.Write("data/fbases.dat", Concat(file_bases));
  bbs.Write("data/theme.dat", OldTheme("x"));
  RunResult run = bbs.Run();
  EXPECT_EQ(run.Status, 0) << run.Output;
  EXPECT_EQ(run.Output.substr(0, run.Output.find("Updating Base")),
            Banner() + VersionLines("1.10 A11") + kFirstStepLines +
                "Updating Theme definitions: 1.10 -> 1.12 : DONE\n" + kScanLabel + "OK\n");
  // Indexed by the old reference, so entry 0 is the -1 given to a reference that names no user.
  const int32_t ids[] = {-1, 101, 202, 303};
  for (int k = 0; k < kManyBases; ++k) {
    if (k == 40) continue;
    SCOPED_TRACE(k);
    auto fill = static_cast<uint8_t>(k);
    EXPECT_EQ(bbs.Read("msgs/" + Numbered("m", k) + ".jlr"),
              Concat({LastRead(ids[k % 4], fill), LastRead(303, fill), Bytes(k % 3, fill)}));
    Bytes scan;
    for (int user = 0; user < 3; ++user) {
      // For k = 5, k % 4 is 1: the first user keeps setting 1 and the other two fall back to the
      // base's 0.
      uint8_t setting = user < k % 4 ? fill % 2 : 0;  // past the old records, the base's defaults
      scan = Concat({scan, Record(6).I32(0, ids[user + 1]).U8(4, setting).U8(5, setting)});
    }
    EXPECT_EQ(bbs.Read("msgs/" + Numbered("m", k) + ".scn"), scan);
    Bytes index;
    for (const std::string& name : {Numbered("NAME", k), Numbered("OTHER", k)}) {
      // The expected key comes from the program's own CRC function, so this checks which file and
      // order the keys land in; the literal bytes in the FileIndexes test check the CRC itself.
      // Keys are stored low byte first.
      uint64_t crc = StringCrc64(name);
      for (int i = 0; i < 8; ++i) index.push_back(static_cast<uint8_t>(crc >> (8 * i)));
    }
    EXPECT_EQ(bbs.Read("data/" + Numbered("f", k) + ".dfx"), index);
  }
  for (const std::string& name : bbs.Files()) EXPECT_EQ(name.find(".new"), std::string::npos) << name;
}

// Bases 12 and 31 are both blocked. Whichever is met first while several are converted at a time,
// the message must name base 12, the earlier in the list, and no other.
TEST(ManyBases, TheFirstFailingBaseInOrderStopsTheStep) {
  Installation bbs;
  bbs.WriteConfig("1.10 A11");
  bbs.MakeDir("msgs");
  bbs.Write("data/users.dat", Users({101}));
  std::vector<Bytes> bases;
  for (int k = 0; k < kManyBases; ++k) {
    bases.push_back(MsgBase("msgs/", Numbered("m", k)));
    bbs.Write("msgs/" + Numbered("m", k) + ".jlr", LastRead(1, 0));
  }
  bbs.Write("data/mbases.dat", Concat(bases));
  bbs.MakeDir("msgs/m31.jlr.new");
  bbs.MakeDir("msgs/m12.jlr.new");
  // The blocking directories already exist at this point and so belong to the expected state.
  auto before = bbs.Snapshot();
  RunResult run = bbs.Run();
  EXPECT_EQ(run.Output, Banner() + VersionLines("1.10 A11") +
                            "Updating Lastread pointers: 1.10 -> 1.12 : UNABLE TO WRITE M12.JLR.NEW\n" +
                            ClosingLines());
  EXPECT_EQ(run.Status, 2);
  EXPECT_EQ(bbs.Snapshot(), before);  // no base converted, no staged file left
}

TEST(ManyBases, ScanFilesThatCannotBeCreatedAreReportedInBaseOrder) {
  Installation bbs;
  bbs.WriteConfig("1.12 A19");
  bbs.Write("data/users.dat", Users({5}));
  std::vector<Bytes> bases;
  for (int k = 0; k < kManyBases; ++k) {
    // Bases 9 and 30 name one file: the second tries again when the first
    // could not create its new file.
    bases.push_back(MsgBase("data/", k == 30 ? "m9" : Numbered("m", k)));
    if (k != 9 && k != 20) bbs.Write("data/" + Numbered("m", k) + ".scn", {1, 1});  // these have none
  }
  bbs.Write("data/mbases.dat", Concat(bases));
  bbs.Write("data/fbases.dat", {});
  for (const char* blocked : {"data/m9.newscn", "data/m20.newscn"}) bbs.MakeDir(blocked);
  RunResult run = bbs.Run();
  const std::string skipped = "CANNOT CREATE NEW SCAN FILE\n";
  // Three lines for two blocked names: bases 9 and 20 give one each, and base 30, which names m9
  // again, gives the third.
  EXPECT_EQ(run.Output.substr(0, run.Output.find("Updating Base")),
            Banner() + VersionLines("1.12 A19") + kScanLabel + skipped + skipped + skipped + "OK\n");
  EXPECT_EQ(run.Status, 0);
  for (int k = 0; k < kManyBases; ++k) {
    SCOPED_TRACE(k);
    Bytes converted = Record(6).I32(0, 5).U8(4, 1).U8(5, 1).bytes();
    // m30.scn exists, but base 30 points at m9, so its old two bytes must stay. For m9 and m20 an
    // empty result stands for the file that was not made.
    Bytes expected = k == 9 || k == 20 ? Bytes() : k == 30 ? Bytes({1, 1}) : converted;  // blocked; named by no base
    EXPECT_EQ(bbs.Read("data/" + Numbered("m", k) + ".scn"), expected);
  }
}

// The versions are in the order of the steps, so the start index is also the index of the first
// step expected to run. The sizes afterwards must be the same whatever the start.
TEST(Chain, GeneratedInstallationsUpgradeFromEveryVersion) {
  const char* versions[] = {"1.10 A11", "1.12 A3", "1.12 A19", "1.12 A37"};
  for (int start = 0; start < 4; ++start) {
    SCOPED_TRACE(versions[start]);
    Installation bbs;
    bbs.Generate(versions[start], "--users 30 --msg-bases 3 --file-bases 3 --lastreads 20 --listing 25");
    RunResult run = bbs.Run();
    EXPECT_EQ(run.Status, 0);
    EXPECT_EQ(run.Output.find("UNABLE"), std::string::npos) << run.Output;
    const char* labels[] = {"Lastread", "Theme", "scan settings", "Base configuration"};
    // A label must appear exactly when its step is due. From "1.12 A3", index 1, the lastread
    // label must be absent and the other three present.
    for (int step = 0; step < 4; ++step)
      EXPECT_EQ(run.Output.find(labels[step]) != std::string::npos, step >= start) << labels[step];
    Bytes config = bbs.Read("corvak.dat");
    // The stamp is a length byte of 8 and eight characters. The literal is split in two because a
    // hex escape would otherwise swallow the digit 1 that follows it.
    EXPECT_EQ(std::string(config.begin(), config.begin() + 9), "\x08" "1.12 A39");
    EXPECT_EQ(bbs.Read("data/users.dat").size(), 30u * 1536);
    EXPECT_EQ(bbs.Read("data/mbases.dat").size(), 3u * 768);
    EXPECT_EQ(bbs.Read("data/fbases.dat").size(), 3u * 640);
    EXPECT_EQ(bbs.Read("data/theme.dat").size(), 3u * 576);
    EXPECT_EQ(bbs.Read("data/groups_g.dat").size(), 4u * 67);
    EXPECT_EQ(bbs.Read("msgs/msgbase2.scn").size(), 30u * 6);
    EXPECT_EQ(bbs.Read("data/filebase3.scn").size(), 30u * 9);
    EXPECT_EQ(bbs.Read("data/filebase1.dfx").size(), 25u * 8);
    // Staged copies, temporary files and the journal must be gone once a run has succeeded.
    for (const std::string& name : bbs.Files()) {
      EXPECT_EQ(name.find(".new"), std::string::npos) << name;
      EXPECT_EQ(name.find(".tmp"), std::string::npos) << name;
      EXPECT_EQ(name.find(".jnl"), std::string::npos) << name;
    }
  }
}

}  // namespace
}  // namespace corvak::test
