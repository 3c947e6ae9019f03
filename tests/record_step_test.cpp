// The "1.12 A37" step: the six record conversions, byte for byte against
// the documented layouts, and what each failure leaves behind.

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

#include "tests/harness.h"

namespace corvak::test {
namespace {

// Pairs each old record with the new one it must become, field by field at literal offsets, and
// compares whole files after a run of the upgrade. Old records start out full of 0xEE and new ones
// full of zeros, so a stray byte or a misplaced field shows. Pattern and Text supply runs of
// changing bytes, which also reveal a wrong order or a copy cut short. WriteStepFiles puts the old
// records into an installation; other tests change the configuration record, take a file away or
// make one conversion fail.
Bytes Pattern(size_t n, uint8_t first) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(first + i);
  return b;
}

// The letters start over after 26, so first should be 'a' or 'A' to stay within the alphabet:
// Text(30, 'A') is A to Z and then ABCD.
std::string Text(size_t n, char first) {
  std::string s;
  for (size_t i = 0; i < n; ++i) s.push_back(static_cast<char>(first + i % 26));
  return s;
}

// In the order in which the step converts. The failure cases search this text for "Updating User",
// "Updating File", "Updating Server" and "Updating Event"; if a rewording loses one that starts a
// cut, find returns npos and substr throws.
const std::string kStepLines =
    "Updating Base configuration to 1.12 : Success\n"
    "Updating User records to 1.12 : Success\n"
    "Updating File Base records to 1.12 : Success\n"
    "Updating Message Base records to 1.12 : Success\n"
    "Updating Server records to 1.12 : Success\n"
    "Updating Event records to 1.12 : Success\n";

// An old user record with every field set, and the bytes past each text's
// length filled with 0xEE, which must not reach the new record.
Record OldUser() {
  Record r(1536, 0xEE);
  r.I32(0, 4711).Raw(4, Pattern(4, 1)).Str(8, "Alice").Str(39, "Smith").Str(70, "abc").Str(86, "Street 1")
      .Str(117, "Town").Str(143, "12345").Str(153, "555-1234").Str(169, "555-9876").Raw(185, Pattern(5, 10))
      .Str(190, "Hello there");
  for (int i = 0; i < 10; ++i) r.Str(251 + 61 * i, "line " + std::to_string(i));
  r.Str(861, "email@host").Str(892, "org").Raw(913, Pattern(10, 20)).Str(923, "12/31/90").U8(932, 0x42)
      .Str(933, "13/01/90").Str(942, "computer").Str(963, "ANSI").Raw(968, Pattern(4, 40)).Str(972, Text(20, 'a'))
      .Str(993, Text(50, 'A')).U32(1044, 0x4A6143C0).U32(1048, 0).Raw(1052, Pattern(36, 50)).U8(1090, 0x90)
      .U8(1091, 0x91).Raw(1100, Pattern(8, 100)).Raw(1108, Pattern(20, 110)).Raw(1128, Pattern(14, 140))
      .U8(1146, 0x46).Raw(1148, Pattern(5, 160));
  return r;
}

// The record keeps its 1536 bytes although most fields move, so the size of users.dat doesn't tell
// whether it was converted.
Record NewUser() {
  Record r(1536);
  // The text "abc" from old offset 70 arrives twice: at 9 as bare characters without a length
  // byte, and at 1412 as an ordinary text.
  r.I32(0, 4711).Raw(4, Pattern(4, 1)).Raw(9, {'a', 'b', 'c'}).Str(109, "Alice").Str(140, "Smith")
      .Str(171, "Street 1").Str(202, "Town").Str(228, "12345").Str(238, "555-1234").Str(254, "555-9876")
      .Raw(270, Pattern(5, 10)).Str(275, "Hello there");
  for (int i = 0; i < 10; ++i) r.Str(336 + 61 * i, "line " + std::to_string(i));
  // Date texts become day numbers: "12/31/90" is Julian day 2448257, and "13/01/90", there being
  // no month 13, gives 0. The packed DOS time 0x4A6143C0 is 1 March 2017, 08:30, which without any
  // time zone shift is Unix time 1488357000. A packed 0 means month 0 and day 0 of 1980, which
  // counts back to 30 November 1979, or 312768000.
  r.Str(946, "email@host").Str(977, "org").Raw(998, Pattern(10, 20)).I32(1008, 2448257).U8(1012, 0x42)
      .I32(1013, 0).Str(1017, "computer").Str(1038, "ANSI").Raw(1043, Pattern(4, 40)).Str(1047, Text(20, 'a'))
      .Str(1093, Text(50, 'A')).I32(1235, 1488357000).I32(1239, 312768000).Raw(1243, Pattern(36, 50))
      .U8(1279, 0x90).U8(1280, 0x91).Raw(1281, Pattern(8, 100)).Raw(1289, Pattern(20, 110))
      .Raw(1388, Pattern(14, 140)).U8(1402, 0x46).Raw(1403, Pattern(5, 160)).Str(1412, "abc");
  return r;
}

Record OldFileBase() {
  Record r(495, 0xEE);
  // The first text fills its field to the last byte: a length byte at 2 and 40 characters reach
  // right up to the next field at 43.
  r.U16(0, 0x1234).Str(2, Text(40, 'a')).Str(43, "Uploads").Str(104, "UPLOADS").Str(145, "c").Str(166, "d");
  for (int i = 0; i < 6; ++i) r.Str(187 + 31 * i, "item" + std::to_string(i));
  r.Str(373, "e text").U8(454, 2).Raw(455, Pattern(4, 1)).U32(459, 0x00210000).U8(463, 0x63).Str(464, Text(30, 'A'));
  return r;
}

// The first text's field grows by 20 bytes and pushes the following ones along. Behind the six
// items another 31 bytes, 393 to 423, stay zero, so the fields from old offset 373 on lie 51 bytes
// further.
Record NewFileBase() {
  Record r(640);
  r.U16(0, 0x1234).Str(2, Text(40, 'a')).Str(63, "Uploads").Str(124, "UPLOADS").Str(165, "c").Str(186, "d");
  for (int i = 0; i < 6; ++i) r.Str(207 + 31 * i, "item" + std::to_string(i));
  // 0x00210000 holds month 1 and day 1 of 1980 with time 0, hence 315532800.
  r.Str(424, "e text").U8(505, 2).Raw(506, Pattern(4, 1)).I32(510, 315532800).U8(514, 0x63).Str(515, Text(30, 'A'));
  return r;
}

Record OldMsgBase() {
  Record r(640, 0xEE);
  r.Str(0, "General").Str(41, "qwk").Str(55, "c").Str(116, "general").Str(157, "msgs/").U8(238, 0x38)
      .Raw(239, Pattern(3, 1)).Str(242, "d").Str(273, "e").Str(304, "f").Str(335, "first").Str(366, "second")
      .Raw(428, Pattern(6, 10)).Str(434, "i").U8(485, 1).U8(486, 2).U16(487, 65535).U8(489, 0x89).U8(490, 0x90)
      .Str(491, "j").Str(512, "k").Str(533, "l").U16(554, 0xBEEF).Raw(556, Pattern(4, 20)).U32(560, 0)
      .Str(564, "m").Raw(605, Pattern(6, 30));
  return r;
}

Record NewMsgBase() {
  Record r(768);
  // The 16-bit value from old offset 554 now leads the record, "first" and "second" trade places,
  // and the byte 0x38 from old offset 238 has no new place. 65535 must widen to 32 bits as an
  // unsigned number; read as signed it would come out as -1.
  r.U16(0, 0xBEEF).Str(2, "General").Str(63, "qwk").Str(77, "c").Str(138, "general").Str(179, "msgs/")
      .Raw(260, Pattern(3, 1)).Str(263, "d").Str(294, "e").Str(325, "f").Str(356, "second").Str(387, "first")
      .Raw(449, Pattern(6, 10)).Str(455, "i").U8(506, 1).U8(507, 2).U32(508, 65535).U8(512, 0x89).U8(513, 0x90)
      .Str(514, "j").Str(535, "k").Str(556, "l").Raw(577, Pattern(4, 20)).I32(581, 312768000).Str(585, "m")
      .Raw(626, Pattern(6, 30));
  return r;
}

Record OldServer() {
  Record r(128, 0xEE);
  r.U8(0, 9).Str(1, "telnet").Str(21, "Telnet server").Raw(61, Pattern(5, 1)).Str(66, "abcdef").Raw(73, Pattern(21, 1));
  return r;
}

Record NewServer(const std::string& web_root) {
  Record r(384);
  // The 21 bytes numbered 1 to 21 in the old record are rearranged, not just moved: byte 9, once
  // at offset 81, now lies at 87, behind bytes 12, 13, 14 and 20.
  r.U8(0, 9).Str(1, "telnet").Str(21, "Telnet server").Raw(61, Pattern(5, 1)).Str(66, "abcdef")
      .Raw(75, {1, 2, 3, 4, 5, 6, 7, 8, 12, 13, 14, 20, 9, 10, 11, 15, 16, 17, 18, 19, 21}).Str(96, web_root);
  return r;
}

Record OldEvent(const std::string& text_c) {
  Record r(412, 0xEE);
  r.U8(0, 1).Str(1, "Nightly").U8(42, 2).U8(43, 3).U8(44, 4).Raw(45, Pattern(7, 10)).Str(52, "maint.sh")
      .Str(213, text_c).U8(374, 0x74).U8(375, 0x75).Raw(376, Pattern(5, 20));
  return r;
}

// The old record holds no number; the new one gets its position in the file, counted from 1. The
// text at old offset 213 goes to both 218 and 379, and the byte 0x74 is dropped.
Record NewEvent(int32_t number, const std::string& text_c) {
  Record r(640);
  r.I32(0, number).U8(4, 1).Str(6, "Nightly").U8(47, 2).U8(48, 3).U8(49, 4).Raw(50, Pattern(7, 10))
      .Str(57, "maint.sh").Str(218, text_c).Str(379, text_c).U8(540, 0x75).Raw(547, Pattern(5, 20));
  return r;
}

// A "1.12 A37" installation with two records of every family and a
// partial record after them.
void WriteStepFiles(const Installation& bbs) {
  bbs.WriteConfig("1.12 A37");
  // The bytes at the end of each file are fewer than one old record; the 127 behind the servers
  // are just one short of 128. The all-zero record covers empty texts and dates of 0.
  bbs.Write("data/users.dat", Concat({OldUser(), Bytes(1536, 0), Bytes(100, 9)}));
  bbs.Write("data/fbases.dat", Concat({OldFileBase(), Record(495), Bytes(10, 9)}));
  bbs.Write("data/mbases.dat", Concat({OldMsgBase(), Record(640), Bytes(10, 9)}));
  bbs.Write("data/servers.dat", Concat({OldServer(), OldServer(), Bytes(127, 9)}));
  bbs.Write("data/event.dat", Concat({OldEvent("ABC"), OldEvent(""), Bytes(6, 9)}));
}

TEST(RecordStep, ConvertsEveryFamilyByItsLayout) {
  Installation bbs;
  WriteStepFiles(bbs);
  RunResult run = bbs.Run();
  EXPECT_EQ(run.Output, Banner() + VersionLines("1.12 A37") + kStepLines + ClosingLines());
  EXPECT_EQ(run.Status, 0);

  Record zero_user(1536);
  zero_user.I32(1235, 312768000).I32(1239, 312768000);
  EXPECT_EQ(bbs.Read("data/users.dat"), Concat({NewUser(), zero_user}));
  Record zero_file_base(640);
  zero_file_base.I32(510, 312768000);
  EXPECT_EQ(bbs.Read("data/fbases.dat"), Concat({NewFileBase(), zero_file_base}));
  Record zero_msg_base(768);
  zero_msg_base.I32(581, 312768000);
  EXPECT_EQ(bbs.Read("data/mbases.dat"), Concat({NewMsgBase(), zero_msg_base}));
  EXPECT_EQ(bbs.Read("data/servers.dat"), Repeat(NewServer("/bbs/webroot/"), 2));
  EXPECT_EQ(bbs.Read("data/event.dat"), Concat({NewEvent(1, "ABC"), NewEvent(2, "")}));
  EXPECT_EQ(bbs.Files(), std::vector<std::string>({"corvak.dat", "data/event.dat", "data/fbases.dat",
                                                    "data/mbases.dat", "data/servers.dat", "data/users.dat"}));
}

TEST(RecordStep, ConfigurationRecordChangesItsRangesOnly) {
  Installation bbs;
  bbs.WriteConfig("1.12 A37");
  Record config(5290, 0);  // eight bytes too many: the file comes out 5282 long
  // As 13 is odd, 256 bytes in a row take 256 different values, so a range that is moved or
  // cleared too widely can hardly go unseen.
  for (size_t i = 0; i < 5290; ++i) config.U8(i, static_cast<uint8_t>(i * 13 + 5));
  config.Str(0, "1.12 A37").Str(98, "data/").U8(503, 90).Str(4558, "old");
  bbs.Write("corvak.dat", config);
  ASSERT_EQ(bbs.Run().Status, 0);

  Record expected(5282);
  expected.Raw(0, Bytes(config.bytes().begin(), config.bytes().begin() + 5282));
  expected.Str(0, "1.12 A39").U32(13, 0);
  // Offset and width of the ranges that must come out zero. The one at 4639 begins right behind
  // the 80 characters that follow the length byte at 4558.
  for (auto [at, width] : {std::pair{1137, 21}, {2586, 210}, {4391, 22}, {4414, 22}, {4471, 33}, {4639, 7},
                           {4735, 31}, {4883, 399}})
    expected.Raw(at, Bytes(width, 0));
  expected.U8(4525, 0).U8(4727, 1).U8(4728, 0);
  // TextA's length byte says 90: the copy takes its first 80 characters.
  expected.U8(4558, 80).Raw(4559, Bytes(config.bytes().begin() + 504, config.bytes().begin() + 584));
  EXPECT_EQ(bbs.Read("corvak.dat"), expected.bytes());
}

TEST(RecordStep, ShortConfigurationRecordIsPaddedWithZeros) {
  Installation bbs;
  Record config(400, 0x5A);
  config.Str(0, "1.12 A37").Str(98, "data/");
  bbs.Write("corvak.dat", config);
  ASSERT_EQ(bbs.Run().Status, 0);
  Bytes after = bbs.Read("corvak.dat");
  ASSERT_EQ(after.size(), 5282u);
  // The bytes the file did have keep their 0x5A outside the texts and the four cleared at 13.
  // TextA's length byte at 503 lies past the end of this record, so the copy at 4558 is empty too.
  Record expected_start(400, 0x5A);
  expected_start.Str(0, "1.12 A39").Str(98, "data/").U32(13, 0);
  EXPECT_EQ(Bytes(after.begin(), after.begin() + 400), expected_start.bytes());
  EXPECT_EQ(after[4727], 1);
  // Already checked; cleared so that all the padding can be compared with zeros at once.
  after[4727] = 0;
  EXPECT_EQ(Bytes(after.begin() + 400, after.end()), Bytes(5282 - 400, 0));
}

TEST(RecordStep, WebRootIsCutAtEightyCharacters) {
  struct Case {
    std::string base_path, web_root;
  };
  // The web root is the base path plus "webroot/": 75 and 8 characters make 83, of which 80 stay,
  // so "ot/" falls off.
  const Case cases[] = {{"", "webroot/"}, {std::string(75, 'p'), std::string(75, 'p') + "webro"}};
  for (const Case& c : cases) {
    Installation bbs;
    bbs.WriteConfig("1.12 A37", c.base_path);
    bbs.Write("data/servers.dat", OldServer());
    ASSERT_EQ(bbs.Run().Status, 0);
    EXPECT_EQ(bbs.Read("data/servers.dat"), NewServer(c.web_root).bytes());
  }
}

// What each failing conversion prints and leaves. The step stops at the
// failing conversion and keeps the stamp; corvak.dat is converted already.
TEST(RecordStep, FailuresKeepTheOldFiles) {
  struct Case {
    const char* name;
    void (*prepare)(const Installation&);
    std::string lines;  // the step's lines from the users' line on
    int status;
    const char* full = nullptr;  // a file whose every write finds the disk full
  };
  auto nothing = [](const Installation&) {};
  const Case cases[] = {
      {"users missing", [](const Installation& b) { std::remove(b.Path("data/users.dat").c_str()); },
       "Updating User records to 1.12 : No database found\n" + kStepLines.substr(kStepLines.find("Updating File")), 0},
      {"users locked", [](const Installation& b) {
         std::remove(b.Path("data/users.dat").c_str());
         // A directory in the file's place works for root too, who could open a file whatever its
         // permission bits say.
         b.MakeDir("data/users.dat");
       }, "Updating User records to 1.12 : UNABLE TO OPEN USERS.DAT\n", 2},
      {"users.new blocked", [](const Installation& b) { b.MakeDir("data/users.new"); },
       "Updating User records to 1.12 : UNABLE TO CREATE USERS.NEW\n", 2},
      {"users.new on a full disk", nothing, "Updating User records to 1.12 : UNABLE TO WRITE USERS.NEW\n", 2,
       "data/users.new"},
      {"fbases locked", [](const Installation& b) {
         std::remove(b.Path("data/fbases.dat").c_str());
         b.MakeDir("data/fbases.dat");
       }, "Updating User records to 1.12 : Success\nUpdating File Base records to 1.12 : UNABLE TO OPEN FBASES.DAT\n", 2},
      {"mbases.new blocked", [](const Installation& b) { b.MakeDir("data/mbases.new"); },
       "Updating User records to 1.12 : Success\nUpdating File Base records to 1.12 : Success\n"
       "Updating Message Base records to 1.12 : UNABLE TO CREATE MBASES.NEW\n", 2},
      {"servers locked", [](const Installation& b) {
         std::remove(b.Path("data/servers.dat").c_str());
         b.MakeDir("data/servers.dat");
       }, kStepLines.substr(kStepLines.find("Updating User"), kStepLines.find("Updating Server") - kStepLines.find("Updating User")) +
              "Updating Server records to 1.12 : UNABLE TO OPEN DATA FILE\n", 2},
      {"event.new blocked", [](const Installation& b) { b.MakeDir("data/event.new"); },
       kStepLines.substr(kStepLines.find("Updating User"), kStepLines.find("Updating Event") - kStepLines.find("Updating User")) +
           "Updating Event records to 1.12 : UNABLE TO CREATE EVENT.NEW\n", 2},
      {"event.new on a full disk", nothing,
       kStepLines.substr(kStepLines.find("Updating User"), kStepLines.find("Updating Event") - kStepLines.find("Updating User")) +
           "Updating Event records to 1.12 : UNABLE TO WRITE EVENT.NEW\n", 2, "data/event.new"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Installation bbs;
    WriteStepFiles(bbs);
    c.prepare(bbs);
    auto before = bbs.Snapshot();
    std::string wrapper;
    // LeakSanitizer can't work in a process that strace is already tracing, so leak detection is
    // turned off for these runs.
    if (c.full != nullptr)
      wrapper = "ASAN_OPTIONS=detect_leaks=0 strace -qq -o /dev/null -P '" + bbs.Path(c.full) +
                "' -e trace=write -e inject=write:error=ENOSPC";
    RunResult run = bbs.Run(wrapper);
    EXPECT_EQ(run.Output, Banner() + VersionLines("1.12 A37") + "Updating Base configuration to 1.12 : Success\n" +
                              c.lines + ClosingLines());
    EXPECT_EQ(run.Status, c.status);
    if (c.status == 0) continue;
    Bytes config = bbs.Read("corvak.dat");
    EXPECT_EQ(std::string(config.begin(), config.begin() + 9), std::string(1, 8) + "1.12 A37");
    EXPECT_EQ(config[4727], 1);  // converted at once
    for (const auto& [name, bytes] : before) {
      // corvak.dat has its own checks above. New files that the run added aren't in the snapshot,
      // so this loop doesn't visit them.
      if (name == "corvak.dat" || name.find(".new") != std::string::npos) continue;
      EXPECT_EQ(bbs.Read(name), bytes) << name;
    }
    // A journal left here would make the next run carry out the renames of a step that failed.
    EXPECT_FALSE(bbs.Exists("corvak.jnl"));
  }
}

TEST(RecordStep, MissingEventFileLeavesNoneAndTheRestIsSwapped) {
  Installation bbs;
  WriteStepFiles(bbs);
  std::remove(bbs.Path("data/event.dat").c_str());
  RunResult run = bbs.Run();
  EXPECT_EQ(run.Status, 0);
  EXPECT_NE(run.Output.find("Updating Event records to 1.12 : File not found\n"), std::string::npos);
  EXPECT_FALSE(bbs.Exists("data/event.dat"));
  EXPECT_EQ(bbs.Read("data/servers.dat").size(), 768u);
  EXPECT_EQ(bbs.Read("corvak.dat")[8], '9');
}

TEST(RecordStep, NewFilesOfAFailedStepAreRedoneByTheNextRun) {
  Installation bbs;
  WriteStepFiles(bbs);
  bbs.MakeDir("data/event.new");
  ASSERT_EQ(bbs.Run().Status, 2);
  EXPECT_TRUE(bbs.Exists("data/users.new"));  // left beside users.dat
  // The directory has to go, or the second run would stop at the same place. That run starts again
  // from the old users.dat, which the failed step left alone.
  std::filesystem::remove(bbs.Path("data/event.new"));
  RunResult run = bbs.Run();
  EXPECT_EQ(run.Output, Banner() + VersionLines("1.12 A37") + kStepLines + ClosingLines());
  EXPECT_EQ(bbs.Read("data/users.dat").size(), 2 * 1536u);
}

}  // namespace
}  // namespace corvak::test
