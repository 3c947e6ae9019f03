// A failure's reason travels with the result of the call that failed, and
// what a failure says of its file is asked of the run's platform: a stand-in
// that fails a call, or answers for a path, is what the run reports.

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "driver/version_chain.h"
#include "support/platform_calls.h"
#include "tests/harness.h"
#include "tests/in_process_run.h"

namespace corvak::test {
namespace {

// Fails the lock of every directory with an I/O error.
class FailsLocks final : public PlatformWrapper {
 public:
  FailsLocks() : PlatformWrapper(PosixPlatform()) {}
  platform::LockResult LockExclusive(int, platform::FailureNote* why) override {
    *why = platform::FailureOfErrno(EIO).Note;
    return platform::LockResult::kFailed;
  }
};

TEST(FailureReasons, AFailedLockSaysWhyItFailed) {
  Installation bbs(MemoryBackedDirectory());
  bbs.Generate("1.12 A37", "--users 2 --msg-bases 1 --file-bases 1");
  FailsLocks locks;
  RunResult run = RunInProcess(locks, UpgradeChain(), bbs);
  EXPECT_EQ(run.Status, 1) << run.Output << run.Errors;
  EXPECT_NE(run.Output.find("Cannot lock the installation's directory; nothing was changed.\n"), std::string::npos)
      << run.Output;
  EXPECT_NE(run.Errors.find("corvak-upgrade: " + bbs.root() + "/.: Input/output error\n"), std::string::npos)
      << run.Errors;
}

// Names every file by a full path of its own making, and fails the opening
// of users.dat.
class NamesItsOwnPaths final : public PlatformWrapper {
 public:
  NamesItsOwnPaths() : PlatformWrapper(PosixPlatform()) {}
  std::string FullPath(const std::string& name) override { return "/as-the-platform-names-it/" + name; }
  platform::CallResult OpenExisting(const std::string& name, uint8_t mode, int* fd,
                                    platform::OpenedFile* opened) override {
    if (name.ends_with("users.dat")) return platform::FailureOfErrno(EACCES);
    return PlatformWrapper::OpenExisting(name, mode, fd, opened);
  }
};

TEST(FailureReasons, AFailuresFileIsNamedByTheRunsPlatform) {
  Installation bbs(MemoryBackedDirectory());
  bbs.Generate("1.12 A37", "--users 2 --msg-bases 1 --file-bases 1");
  NamesItsOwnPaths paths;
  RunResult run = RunInProcess(paths, UpgradeChain(), bbs);
  EXPECT_EQ(run.Status, 2) << run.Output << run.Errors;
  EXPECT_NE(run.Output.find("UNABLE TO OPEN USERS.DAT\n"), std::string::npos) << run.Output;
  EXPECT_NE(run.Errors.find("corvak-upgrade: /as-the-platform-names-it/data/users.dat: Permission denied\n"),
            std::string::npos)
      << run.Errors;
}

// Cannot tell what stands at a lastread file's name.
class CannotTellLastReads final : public PlatformWrapper {
 public:
  CannotTellLastReads() : PlatformWrapper(PosixPlatform()) {}
  platform::EntryKind KindOf(const std::string& name) override {
    if (name.ends_with(".jlr")) return platform::EntryKind::kOther;
    return PlatformWrapper::KindOf(name);
  }
};

// A lastread file that cannot be opened is passed over only when the run's
// platform says nothing stands there: one it cannot tell about fails the
// step, with the open's reason, and nothing is changed.
TEST(FailureReasons, AFileThePlatformCannotTellAboutIsNeverPassedOver) {
  Installation bbs(MemoryBackedDirectory());
  bbs.Generate("1.10 A11", "--users 2 --msg-bases 1 --file-bases 1 --lastreads 2 --listing 2");
  ASSERT_EQ(Shell("rm " + bbs.Path("msgs/*.jlr")).Status, 0);
  const auto before = bbs.Snapshot();
  CannotTellLastReads kinds;
  RunResult run = RunInProcess(kinds, UpgradeChain(), bbs);
  EXPECT_EQ(run.Status, 2) << run.Output << run.Errors;
  EXPECT_NE(run.Output.find("UNABLE TO READ"), std::string::npos) << run.Output;
  EXPECT_NE(run.Errors.find(".jlr: No such file or directory\n"), std::string::npos) << run.Errors;
  EXPECT_EQ(before, bbs.Snapshot());
}

// Fails every look at the data files with "Too many open files".
class OutOfDescriptors final : public PlatformWrapper {
 public:
  OutOfDescriptors() : PlatformWrapper(PosixPlatform()) {}
  platform::CallResult IdentityOf(const std::string& name, platform::FileIdentity* identity) override {
    if (name.starts_with("data/")) return platform::FailureOfErrno(EMFILE);
    return PlatformWrapper::IdentityOf(name, identity);
  }
  bool HasEntry(const std::string& name) override {
    return !name.starts_with("data/") && PlatformWrapper::HasEntry(name);
  }
};

// Data files that cannot be looked at are not called missing: the reason
// of the look is given.
TEST(FailureReasons, DataFilesThatCannotBeLookedAtAreNotCalledMissing) {
  Installation bbs(MemoryBackedDirectory());
  bbs.Generate("1.12 A37", "--users 2 --msg-bases 1 --file-bases 1");
  OutOfDescriptors descriptors;
  RunResult run = RunInProcess(descriptors, UpgradeChain(), bbs);
  EXPECT_NE(run.Status, 0) << run.Output << run.Errors;
  EXPECT_EQ(run.Output.find("is missing or empty"), std::string::npos) << run.Output;
  EXPECT_NE(run.Output.find("/data cannot be looked at (Too many open files); nothing was changed.\n"),
            std::string::npos)
      << run.Output;
}

// Makes the backup directory, as another run started beside this one
// would, right before this run makes it.
class AnotherRunMakesIt final : public PlatformWrapper {
 public:
  AnotherRunMakesIt() : PlatformWrapper(PosixPlatform()) {}
  platform::CallResult MakePrivateDirectory(const std::string& path) override {
    PlatformWrapper::MakePrivateDirectory(path);
    return PlatformWrapper::MakePrivateDirectory(path);
  }
};

// A backup directory that another run made meanwhile is judged as one
// found at the start would be: refused before any change, with a command
// that names a new one.
TEST(FailureReasons, ABackupDirectoryMadeMeanwhileIsRefusedAsFound) {
  Installation bbs(MemoryBackedDirectory()), place(MemoryBackedDirectory());
  bbs.Generate("1.12 A37", "--users 2 --msg-bases 1 --file-bases 1");
  const auto before = bbs.Snapshot();
  AnotherRunMakesIt other;
  const std::string backup = place.Path("bk");
  RunResult run = RunInProcess(other, UpgradeChain(), bbs, false, backup);
  EXPECT_EQ(run.Status, 1) << run.Output << run.Errors;
  EXPECT_NE(run.Output.find("The backup directory " + backup +
                            " was made by another run meanwhile, and is not this run's; nothing was changed.\n"),
            std::string::npos)
      << run.Output;
  EXPECT_NE(run.Errors.find("run the upgrade again: corvak-upgrade --backup " + backup + "-2 "), std::string::npos)
      << run.Errors;
  EXPECT_EQ(bbs.Snapshot(), before);
}

}  // namespace
}  // namespace corvak::test
