// Bases converted several at a time: every file from its own base, the console lines in base order.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>

#include "support/crc64.h"
#include "tests/harness.h"
#include "tests/strace.h"
#include "tests/harness_records.h"

namespace corvak::test {
namespace {

// Enough bases that their files are converted several at a time: every
// file must still come out of its own base, the console lines in base order.
constexpr int kManyBases = 48;

// Appended rather than added: GCC 12 at -O3 warns falsely (-Wrestrict) of
// a text added in front of a temporary string.
std::string Numbered(const char* stem, int k) { return std::string(stem).append(std::to_string(k)); }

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
    bbs.Write("msgs/" + Numbered("m", k) + ".jlr",
              Concat({LastRead(k % 4, fill), LastRead(3, fill), Bytes(k % 3, fill)}));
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
  const int32_t ids[] = {-1, 101, 202, 303};
  for (int k = 0; k < kManyBases; ++k) {
    if (k == 40) continue;
    SCOPED_TRACE(k);
    auto fill = static_cast<uint8_t>(k);
    EXPECT_EQ(bbs.Read("msgs/" + Numbered("m", k) + ".jlr"),
              Concat({LastRead(ids[k % 4], fill), LastRead(303, fill), Bytes(k % 3, fill)}));
    Bytes scan;
    for (int user = 0; user < 3; ++user) {
      uint8_t setting = user < k % 4 ? fill % 2 : 0;  // past the old records, the base's defaults
      scan = Concat({scan, Record(6).I32(0, ids[user + 1]).U8(4, setting).U8(5, setting)});
    }
    EXPECT_EQ(bbs.Read("msgs/" + Numbered("m", k) + ".scn"), scan);
    Bytes index;
    for (const std::string& name : {Numbered("NAME", k), Numbered("OTHER", k)}) {
      uint64_t crc = StringCrc64(name);
      for (int i = 0; i < 8; ++i) index.push_back(static_cast<uint8_t>(crc >> (8 * i)));
    }
    EXPECT_EQ(bbs.Read("data/" + Numbered("f", k) + ".dfx"), index);
  }
  for (const std::string& name : bbs.Files()) EXPECT_EQ(name.find(".new"), std::string::npos) << name;
}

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
  bbs.MakeDir("ro");
  std::vector<Bytes> bases;
  for (int k = 0; k < kManyBases; ++k) {
    // Bases 9 and 20 have no scan file, in a directory that refuses new
    // files; base 30 names the file of base 9, and tries again when the
    // first could not create its new file.
    bool refused = k == 9 || k == 20 || k == 30;
    bases.push_back(MsgBase(refused ? "ro/" : "data/", k == 30 ? "m9" : Numbered("m", k)));
    if (!refused) bbs.Write("data/" + Numbered("m", k) + ".scn", {1, 1});
  }
  bbs.Write("data/m30.scn", {1, 1});  // named by no base
  bbs.Write("data/mbases.dat", Concat(bases));
  bbs.Write("data/fbases.dat", {});
  bbs.GiveTo(4242, 4242);
  ASSERT_EQ(Shell("chmod 555 '" + bbs.Path("ro") + "'").Status, 0);
  RunResult run = bbs.RunAs(4242, 4242);
  const std::string skipped = "CANNOT CREATE NEW SCAN FILE\n";
  EXPECT_EQ(run.Output.substr(0, run.Output.find("Updating Base")),
            Banner() + VersionLines("1.12 A19") + kScanLabel + skipped + skipped + skipped + "OK\n");
  EXPECT_EQ(run.Status, 0);
  for (int k = 0; k < kManyBases; ++k) {
    SCOPED_TRACE(k);
    Bytes converted = Record(6).I32(0, 5).U8(4, 1).U8(5, 1).bytes();
    if (k == 9 || k == 20) {
      EXPECT_FALSE(bbs.Exists("ro/" + Numbered("m", k) + ".scn"));
    } else {
      EXPECT_EQ(bbs.Read("data/" + Numbered("m", k) + ".scn"), k == 30 ? Bytes({1, 1}) : converted);
    }
  }
}

// The same files under three spellings of their directory (msgs/,
// msgs// and msgs/./): each is converted once, by one base, and its new
// copy is made once, however the bases fall to the threads.
TEST(ManyBases, FilesUnderSeveralSpellingsAreConvertedOnce) {
  Installation bbs, reference;
  std::vector<Bytes> bases, reference_bases;
  for (Installation* installation : {&bbs, &reference}) {
    installation->WriteConfig("1.10 A11");
    installation->Write("data/users.dat", Users({5, 6}));
    installation->MakeDir("msgs");
    for (int k = 0; k < kManyBases; ++k)
      installation->Write("msgs/" + Numbered("b", k) + ".jlr", Concat({LastRead(1, 1), LastRead(2, 2)}));
  }
  for (const char* spelling : {"msgs/", "msgs//", "msgs/./"})
    for (int k = 0; k < kManyBases; ++k) bases.push_back(MsgBase(spelling, Numbered("b", k)));
  for (int k = 0; k < kManyBases; ++k) reference_bases.push_back(MsgBase("msgs/", Numbered("b", k)));
  bbs.Write("data/mbases.dat", Concat(bases));
  reference.Write("data/mbases.dat", Concat(reference_bases));
  RunResult expected = reference.Run();
  std::string trace = bbs.root() + ".trace";
  RunResult run = bbs.Run(kStrace + "-f -o '" + trace + "' -e trace=openat");
  EXPECT_EQ(run.Output, expected.Output);
  EXPECT_EQ(run.Status, expected.Status);
  auto files = bbs.Snapshot("data/mbases.dat"), reference_files = reference.Snapshot("data/mbases.dat");
  EXPECT_TRUE(files == reference_files);
  std::map<std::string, int> creates;
  for (const TracedCall& call : ReadTrace(trace)) {
    size_t quote = call.Text.find('"');
    if (call.Text.find("O_CREAT") != std::string::npos && quote != std::string::npos)
      ++creates[call.Text.substr(quote + 1, call.Text.find('"', quote + 1) - quote - 1)];
  }
  std::remove(trace.c_str());
  for (int k = 0; k < kManyBases; ++k) EXPECT_EQ(creates[Numbered("b", k) + ".jlr.new"], 1) << k;
}

}  // namespace
}  // namespace corvak::test
