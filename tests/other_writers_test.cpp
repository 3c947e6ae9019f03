// Another program that writes into a file the run replaces (a BBS left
// running, a mailer) while the run converts it: the step fails before its
// journal, what was written stays in the file, the stamp stays, and the
// next run converts it.

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "driver/version_chain.h"
#include "support/platform_calls.h"
#include "tests/harness.h"
#include "tests/in_process_run.h"

namespace corvak::test {
namespace {

constexpr char kWritten[] = "BBS WROTE!";  // 10 bytes

// Writes kWritten into `path`, `from_end` bytes before its end, at the
// first flush of a file system: the commit's first call, after every
// conversion has read what it converts.
class WritesAtTheCommit final : public PlatformWrapper {
 public:
  WritesAtTheCommit(std::string path, long from_end)
      : PlatformWrapper(PosixPlatform()), path_(std::move(path)), from_end_(from_end) {}
  platform::CallResult FlushFileSystem(int fd) override {
    if (!written_) {
      written_ = true;
      std::fstream file(path_, std::ios::in | std::ios::out | std::ios::binary);
      file.seekp(-from_end_, std::ios::end);
      file.write(kWritten, sizeof(kWritten) - 1);
    }
    return PlatformWrapper::FlushFileSystem(fd);
  }

 private:
  std::string path_;
  long from_end_;
  bool written_ = false;
};

std::string StampOf(const Installation& bbs) {
  const Bytes config = bbs.Read("corvak.dat");
  return std::string(config.begin() + 1, config.begin() + 1 + config[0]);
}

bool Holds(const Installation& bbs, const std::string& relative, long from_end) {
  const Bytes bytes = bbs.Read(relative);
  const std::string tail(bytes.end() - from_end, bytes.end() - from_end + sizeof(kWritten) - 1);
  return tail == kWritten;
}

// An installation whose files were last written long ago, so that a write
// now gives them another modification time whatever the clock's grain.
void GenerateOld(const Installation& bbs, const std::string& version) {
  bbs.Generate(version, kTwoBaseOptions);
  ASSERT_EQ(Shell("find " + bbs.root() + " -type f -exec touch -d 2020-01-01 {} +").Status, 0);
}

struct Writer {
  const char* Version;
  const char* File;
  const char* Line;  // what standard output says of it
  long FromEnd;
};

TEST(OtherWriters, AFileWrittenWhileTheUpgradeConvertsItFailsTheStepAndKeepsTheWrite) {
  const Writer writers[] = {
      {"1.12 A37", "data/users.dat", "UNABLE TO WRITE USERS.DAT", 40},
      {"1.10 A11", "msgs/msgbase1.jlr", "UNABLE TO WRITE MSGBASE1.JLR", 12},
      {"1.12 A37", "corvak.dat", "UNABLE TO WRITE CORVAK.DAT", 100},
  };
  for (const Writer& writer : writers) {
    SCOPED_TRACE(writer.File);
    Installation bbs(MemoryBackedDirectory());
    GenerateOld(bbs, writer.Version);
    WritesAtTheCommit bbs_running(bbs.Path(writer.File), writer.FromEnd);
    RunResult run = RunInProcess(bbs_running, UpgradeChain(), bbs);
    EXPECT_EQ(run.Status, 2) << run.Output << run.Errors;
    EXPECT_NE(run.Output.find(std::string(writer.Line) + "\n"), std::string::npos) << run.Output;
    EXPECT_NE(run.Errors.find("corvak-upgrade: " + bbs.Path(writer.File) +
                              ": changed by another program while the upgrade converted it; is the BBS running?\n"),
              std::string::npos)
        << run.Errors;
    EXPECT_TRUE(Holds(bbs, writer.File, writer.FromEnd));
    EXPECT_EQ(StampOf(bbs), writer.Version);
    EXPECT_FALSE(bbs.Exists("corvak.jnl"));

    RunResult again = RunInProcess(PosixPlatform(), UpgradeChain(), bbs);
    EXPECT_EQ(again.Status, 0) << again.Output << again.Errors;
    EXPECT_EQ(StampOf(bbs), "1.12 A39");
  }
}

// The same for a backed-up upgrade, whose backup's links change the files'
// change time, and for a restore: what was written since the restore
// checked the backup is not put back over.
TEST(OtherWriters, ABackedUpUpgradeAndARestoreKeepWhatAnotherProgramWrote) {
  Installation bbs(MemoryBackedDirectory());
  Installation kept(MemoryBackedDirectory());
  GenerateOld(bbs, "1.12 A37");
  const std::string backup = kept.Path("backup");
  WritesAtTheCommit upgrading(bbs.Path("data/users.dat"), 40);
  RunResult run = RunInProcess(upgrading, UpgradeChain(), bbs, false, backup);
  EXPECT_EQ(run.Status, 2) << run.Output << run.Errors;
  EXPECT_NE(run.Output.find("UNABLE TO WRITE USERS.DAT\n"), std::string::npos) << run.Output;
  EXPECT_TRUE(Holds(bbs, "data/users.dat", 40));
  EXPECT_EQ(StampOf(bbs), "1.12 A37");

  RunResult upgraded = RunInProcess(PosixPlatform(), UpgradeChain(), bbs, false, backup);
  ASSERT_EQ(upgraded.Status, 0) << upgraded.Output << upgraded.Errors;
  WritesAtTheCommit restoring(bbs.Path("data/users.dat"), 40);
  RunResult restore = RunInProcess(restoring, UpgradeChain(), bbs, false, "", backup);
  EXPECT_EQ(restore.Status, 2) << restore.Output << restore.Errors;
  EXPECT_NE(restore.Errors.find(bbs.Path("data/users.dat") +
                                ": changed by another program since the restore checked the backup; is the BBS "
                                "running?\n"),
            std::string::npos)
      << restore.Errors;
  EXPECT_TRUE(Holds(bbs, "data/users.dat", 40));
  EXPECT_EQ(StampOf(bbs), "1.12 A39");
}

}  // namespace
}  // namespace corvak::test
