// A data directory that is missing or empty (an unmounted disk, a wrong
// path) is refused before any change, not taken for an installation without
// files; a link to nothing is a file that cannot be opened; and damaged
// records are converted as the BBS reads them, with a warning.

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

// Sets the text field at `at` of record `index` (of `size` bytes) of the
// file `name` to `text`.
void SetField(const Installation& bbs, const std::string& name, size_t size, size_t index, size_t at,
              const std::string& text) {
  Bytes bytes = bbs.Read(name);
  ASSERT_GE(bytes.size(), (index + 1) * size);
  bytes[index * size + at] = static_cast<uint8_t>(text.size());
  std::copy(text.begin(), text.end(), bytes.begin() + index * size + at + 1);
  bbs.Write(name, bytes);
}

// A base's own directory that is not there (a disk that is not mounted, a
// path through a file) refuses every start version whose steps still
// write there, and the dry run, before any change: standard output names
// the first with how many bases name it and the command that makes it,
// standard error every one. Pasted, the command lets the run go through.
TEST(MissingData, ABaseDirectoryThatIsNotThereIsRefused) {
  constexpr size_t kMsgBaseSize = 640, kMsgBasePathAt = 157, kFileBaseSize = 495, kFileBaseNameAt = 104;
  struct Case {
    const char* name;
    const char* version;
    const char* missing;  // relative to the root
    size_t msg_bases, file_bases;
  };
  const Case cases[] = {
      {"the directory two message bases share", "1.10 A11", "msgs", 2, 0},
      {"the same, for the scan step", "1.12 A19", "msgs", 2, 0},
      {"one message base's own", "1.12 A3", "elsewhere", 1, 0},
      {"a file base's own", "1.10 A11", "data/sub", 0, 1},
  };
  for (const Case& c : cases) {
    for (std::string arguments : {"", "--check"}) {
      SCOPED_TRACE(std::string(c.name) + " " + arguments);
      Installation bbs;
      bbs.Generate(c.version, kTwoBaseOptions);
      const std::string missing = c.missing;
      if (missing == "msgs") {
        ASSERT_EQ(Shell("rm -r '" + bbs.Path("msgs") + "'").Status, 0);
      } else if (missing == "elsewhere") {
        SetField(bbs, "data/mbases.dat", kMsgBaseSize, 1, kMsgBasePathAt, "elsewhere/");
      } else {
        SetField(bbs, "data/fbases.dat", kFileBaseSize, 0, kFileBaseNameAt, "sub/filebase1");
      }
      const auto before = bbs.Snapshot();
      const std::string full = bbs.Path(missing);
      RunResult run = bbs.Run("", arguments);
      EXPECT_EQ(run.Status, 1) << run.Output << run.Errors;
      const std::string line = "The directory " + full + " of " + std::to_string(c.msg_bases) + " message bases and " +
                               std::to_string(c.file_bases) +
                               " file bases does not exist: mount the disk it is on, or, if those bases are gone, "
                               "make it (mkdir -p " +
                               full + ") and run the upgrade again; nothing was changed.\n";
      const std::string check_line = arguments.empty() ? "" : "This was a check: nothing was changed.\n";
      EXPECT_EQ(run.Output, Banner() + VersionLines(c.version) + line + ClosingLines() + check_line);
      EXPECT_NE(
          run.Errors.find("corvak-upgrade: " + full + ": no such directory, named by " + std::to_string(c.msg_bases) +
                          " message bases and " + std::to_string(c.file_bases) + " file bases\n"),
          std::string::npos)
          << run.Errors;
      EXPECT_TRUE(bbs.Snapshot() == before);
      if (!arguments.empty()) continue;
      ASSERT_EQ(Shell("mkdir -p " + full).Status, 0);
      RunResult again = bbs.Run();
      EXPECT_EQ(again.Status, 0) << again.Output << again.Errors;
    }
  }
}

// A link to nothing in the place of any file a step converts or reads
// fails that step as a file that cannot be opened, whether the link's
// target alone is missing or the directory it points into too; the step
// changes nothing, and standard error names the link.
TEST(MissingData, ALinkToNothingIsAFileThatCannotBeOpened) {
  struct Case {
    const char* version;
    const char* file;
    const char* line;
  };
  const Case cases[] = {
      {"1.10 A11", "msgs/msgbase1.jlr", "Updating Lastread pointers: 1.10 -> 1.12 : UNABLE TO READ MSGBASE1.JLR"},
      {"1.10 A11", "data/users.dat", "Updating Lastread pointers: 1.10 -> 1.12 : UNABLE TO READ USERS.DAT"},
      {"1.10 A11", "data/mbases.dat", "Updating Lastread pointers: 1.10 -> 1.12 : UNABLE TO READ MBASES.DAT"},
      {"1.10 A11", "data/groups_g.dat", "Updating group data       : 1.10 -> 1.12 : UNABLE TO READ GROUPS_G.DAT"},
      {"1.10 A11", "data/groups_f.dat", "Updating group data       : 1.10 -> 1.12 : UNABLE TO READ GROUPS_F.DAT"},
      {"1.10 A11", "data/fbases.dat", "Creating filebase list indexes           : UNABLE TO READ FBASES.DAT"},
      {"1.10 A11", "data/filebase1.dir", "Creating filebase list indexes           : UNABLE TO READ FILEBASE1.DIR"},
      {"1.12 A3", "data/theme.dat", "Updating Theme definitions: 1.10 -> 1.12 : Unable to open theme.dat"},
      {"1.12 A19", "msgs/msgbase1.scn", "Updating Msg/File scan settings to 1.12 : UNABLE TO READ MSGBASE1.SCN"},
      {"1.12 A19", "data/filebase1.scn", "Updating Msg/File scan settings to 1.12 : UNABLE TO READ FILEBASE1.SCN"},
      {"1.12 A37", "data/users.dat", "Updating User records to 1.12 : UNABLE TO OPEN USERS.DAT"},
      {"1.12 A37", "data/fbases.dat", "Updating File Base records to 1.12 : UNABLE TO OPEN FBASES.DAT"},
      {"1.12 A37", "data/mbases.dat", "Updating Message Base records to 1.12 : UNABLE TO OPEN MBASES.DAT"},
      {"1.12 A37", "data/servers.dat", "Updating Server records to 1.12 : UNABLE TO OPEN DATA FILE"},
      {"1.12 A37", "data/event.dat", "Updating Event records to 1.12 : UNABLE TO OPEN DATA FILE"},
  };
  for (const Case& c : cases) {
    for (const char* target : {"../gone.dat", "missingdir/gone.dat", "/nonexistent-corvak/gone.dat"}) {
      SCOPED_TRACE(std::string(c.version) + " " + c.file + " -> " + target);
      Installation bbs;
      bbs.Generate(c.version, kTwoBaseOptions);
      ASSERT_EQ(Shell("cd '" + bbs.root() + "' && rm " + c.file + " && ln -s " + target + " " + c.file).Status, 0);
      auto before = bbs.Snapshot("corvak.dat");
      const Bytes stamp = bbs.Read("corvak.dat");
      RunResult run = bbs.Run();
      EXPECT_NE(run.Output.find(std::string(c.line) + "\n"), std::string::npos) << run.Output;
      EXPECT_EQ(run.Status, 2);
      EXPECT_NE(run.Errors.find(bbs.Path(c.file) + ": a link to nothing\n"), std::string::npos) << run.Errors;
      // A failed "1.12 A37" step leaves the .new files it wrote.
      auto files = bbs.Snapshot("corvak.dat");
      std::erase_if(files, [&](const auto& file) {
        return std::string(c.version) == "1.12 A37" && file.first.ends_with(".new");
      });
      EXPECT_TRUE(files == before);
      const Bytes after = bbs.Read("corvak.dat");
      ASSERT_GE(after.size(), 9u);
      EXPECT_EQ(Bytes(after.begin(), after.begin() + 9), Bytes(stamp.begin(), stamp.begin() + 9)) << "stamp moved";
    }
  }
}

// A record file that ends with part of a record converts as the BBS reads
// it, the part left out, and the run and its dry run each say so once on
// standard error and count it in the summary; a base with no file name is
// warned about the same way.
TEST(DamagedRecords, APartialRecordOrABaseWithoutANameIsWarnedAboutOnce) {
  struct Case {
    const char* file;
    size_t extra;  // bytes of a partial record appended
  };
  const Case cases[] = {{"data/users.dat", 700}, {"data/mbases.dat", 1},   {"data/fbases.dat", 100},
                        {"data/theme.dat", 3},   {"data/groups_g.dat", 5}, {"data/event.dat", 9}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    Installation bbs, plain;
    bbs.Generate("1.10 A11", kTwoBaseOptions);
    CopyInstallation(bbs, plain);
    ASSERT_EQ(plain.Run().Status, 0);
    Bytes damaged = bbs.Read(c.file);
    damaged.resize(damaged.size() + c.extra, 0x5A);
    bbs.Write(c.file, damaged);
    const std::string warning = "corvak-upgrade: warning: " + bbs.Path(c.file) + ": ends with " +
                                std::to_string(c.extra) + (c.extra == 1 ? " byte" : " bytes") +
                                " of a partial record, left out as the BBS leaves them out\n";
    for (const char* check : {"--check", ""}) {
      SCOPED_TRACE(check);
      RunResult run = bbs.Run("", check);
      EXPECT_EQ(run.Status, 0) << run.Output << run.Errors;
      const size_t at = run.Errors.find(warning);
      EXPECT_NE(at, std::string::npos) << run.Errors;
      EXPECT_EQ(run.Errors.find(warning, at + 1), std::string::npos) << "told twice: " << run.Errors;
      EXPECT_NE(run.Errors.find(" removed; 1 warning"), std::string::npos) << run.Errors;
    }
    // As the BBS reads the file: its whole records, converted.
    EXPECT_EQ(bbs.Read(c.file), plain.Read(c.file));
  }

  Installation bbs;
  bbs.Generate("1.10 A11", kTwoBaseOptions);
  Bytes bases = bbs.Read("data/mbases.dat");
  constexpr size_t kRecordSize = 640, kFileNameAt = 116;  // the second base's FileName
  bases[kRecordSize + kFileNameAt] = 0;
  bbs.Write("data/mbases.dat", bases);
  RunResult run = bbs.Run("", "--check");
  EXPECT_NE(run.Errors.find("corvak-upgrade: warning: " + bbs.Path("data/mbases.dat") +
                            ": message base 2 has no file name; its files are msgs/.jlr and msgs/.scn\n"),
            std::string::npos)
      << run.Errors;
  EXPECT_NE(run.Errors.find(" removed; 1 warning"), std::string::npos) << run.Errors;
}

}  // namespace
}  // namespace corvak::test
