// Not while the BBS runs: another process that holds a file of the
// installation open, maps one, or stands in one of its directories refuses
// an upgrade, a backed-up upgrade, a restore and a dry run before any
// change, naming the process; a second shell standing in the installation
// is only named; the run goes through once the process has ended.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "tests/harness.h"

namespace corvak::test {
namespace {

// A process of the test's, which is no ancestor of the run's, ended with
// the object.
class OtherProcess {
 public:
  // `sleep` in the root directory, holding `path` open.
  static OtherProcess Holding(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY);
    EXPECT_GE(fd, 0) << path;
    OtherProcess process(Start("/", "sleep", fd));
    ::close(fd);
    process.WaitFor("/fd/3", path);
    return process;
  }
  // `command` ("sleep", or "sh", which reads commands from a pipe that
  // never brings one) standing in `directory`.
  static OtherProcess StandingIn(const std::string& directory, const char* command) {
    OtherProcess process(Start(directory, command, -1));
    process.WaitFor("/cwd", std::filesystem::canonical(directory).string());
    return process;
  }
  // A copy of the test that maps `path` and holds nothing else of it.
  static OtherProcess Mapping(const std::string& path) {
    const pid_t pid = ::fork();
    if (pid == 0) {
      const int fd = ::open(path.c_str(), O_RDONLY);
      if (fd < 0 || ::mmap(nullptr, 4096, PROT_READ, MAP_SHARED, fd, 0) == MAP_FAILED) ::_exit(1);
      ::close(fd);
      for (;;) ::pause();
    }
    OtherProcess process(pid);
    process.WaitForMap(path);
    return process;
  }

  OtherProcess(OtherProcess&& other) noexcept : pid_(other.pid_), pipe_(other.pipe_) {
    other.pid_ = -1;
    other.pipe_ = -1;
  }
  ~OtherProcess() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (pipe_ >= 0) ::close(pipe_);
  }
  int pid() const { return pid_; }

 private:
  explicit OtherProcess(pid_t pid, int pipe = -1) : pid_(pid), pipe_(pipe) {}

  static OtherProcess Start(const std::string& directory, const char* command, int fd) {
    int commands[2];
    EXPECT_EQ(::pipe(commands), 0);
    const pid_t pid = ::fork();
    if (pid == 0) {
      if (::chdir(directory.c_str()) != 0) ::_exit(1);
      ::dup2(commands[0], 0);
      if (fd >= 0) ::dup2(fd, 3);
      if (std::string(command) == "sleep") ::execlp("sleep", "sleep", "600", static_cast<char*>(nullptr));
      else ::execlp(command, command, static_cast<char*>(nullptr));
      ::_exit(1);
    }
    ::close(commands[0]);
    return OtherProcess(pid, commands[1]);
  }

  // Until /proc/PID/<link> leads to `target` and the process runs its
  // command.
  void WaitFor(const std::string& link, const std::string& target) {
    const std::string base = "/proc/" + std::to_string(pid_);
    for (int tries = 0; tries < 2000; ++tries) {
      std::error_code error;
      const std::filesystem::path led = std::filesystem::read_symlink(base + link, error);
      if (!error && led == target && ReadText(base + "/comm") != "corvak_tests\n") return;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ADD_FAILURE() << "process " << pid_ << " never had " << target;
  }

  void WaitForMap(const std::string& path) {
    for (int tries = 0; tries < 2000; ++tries) {
      if (ReadText("/proc/" + std::to_string(pid_) + "/maps").find(path) != std::string::npos) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ADD_FAILURE() << "process " << pid_ << " never mapped " << path;
  }

  pid_t pid_;
  int pipe_;
};

std::string Refusal(const std::string& path, int pid, const char* command, const char* what) {
  return path + " is in use by process " + std::to_string(pid) + " (" + command +
         ") of user root: stop the BBS and anything else that uses its files, then run the " + what +
         " again; nothing was changed.\n";
}

struct Holder {
  const char* Name;
  const char* Path;  // in the installation
  enum { kOpen, kMap, kWorkingDirectory } How;
};

struct Mode {
  const char* Name;
  const char* Arguments;  // BACKUP for the backup directory
  bool Restores;
};

TEST(OtherProcesses, AProcessUsingTheInstallationRefusesEveryKindOfRunUntilItEnds) {
  const Holder holders[] = {
      {"users.dat open", "data/users.dat", Holder::kOpen},
      {"a lastread file open", "msgs/msgbase1.jlr", Holder::kOpen},
      {"a listing open", "data/filebase1.dir", Holder::kOpen},
      {"users.dat mapped", "data/users.dat", Holder::kMap},
      {"working in the data directory", "data", Holder::kWorkingDirectory},
  };
  const Mode modes[] = {
      {"an upgrade", "", false},
      {"a backed-up upgrade", "--backup BACKUP", false},
      {"a dry run", "--check", false},
      {"a restore", "--restore BACKUP", true},
  };
  for (const Mode& mode : modes) {
    for (const Holder& holder : holders) {
      SCOPED_TRACE(std::string(mode.Name) + ", " + holder.Name);
      Installation bbs, kept;
      bbs.Generate("1.12 A37", kTwoBaseOptions);
      const std::string backup = kept.Path("backup");
      if (mode.Restores) {
        ASSERT_EQ(bbs.Run("", "--backup " + backup).Status, 0);
      }
      std::string arguments = mode.Arguments;
      if (arguments.find("BACKUP") != std::string::npos) arguments.replace(arguments.find("BACKUP"), 6, backup);
      const auto before = bbs.Snapshot();
      const std::string path = std::filesystem::canonical(bbs.Path(holder.Path)).string();
      {
        OtherProcess other = holder.How == Holder::kOpen  ? OtherProcess::Holding(path)
                             : holder.How == Holder::kMap ? OtherProcess::Mapping(path)
                                                          : OtherProcess::StandingIn(path, "sleep");
        const char* command = holder.How == Holder::kMap ? "corvak_tests" : "sleep";
        RunResult run = bbs.Run("", arguments);
        EXPECT_EQ(run.Status, 1) << run.Output << run.Errors;
        EXPECT_NE(run.Output.find(Refusal(path, other.pid(), command, mode.Restores ? "restore" : "upgrade")),
                  std::string::npos)
            << run.Output;
        EXPECT_NE(run.Errors.find("corvak-upgrade: " + path + ": in use by process " + std::to_string(other.pid()) +
                                  " (" + command + ") of user root\n"),
                  std::string::npos)
            << run.Errors;
        EXPECT_EQ(run.Output.find("Current data file version"), std::string::npos) << run.Output;
        EXPECT_TRUE(bbs.Snapshot() == before);
        EXPECT_EQ(kept.Exists("backup"), mode.Restores);
      }
      RunResult after = bbs.Run("", arguments);
      EXPECT_EQ(after.Status, 0) << after.Output << after.Errors;
    }
  }
}

// A shell standing in the installation writes nothing: it is named, and the
// run goes on; the operator's own shell, which the run was started from,
// is not even named.
TEST(OtherProcesses, ASecondShellInTheInstallationIsOnlyNamed) {
  Installation bbs;
  bbs.Generate("1.12 A37", kTwoBaseOptions);
  const std::string root = std::filesystem::canonical(bbs.root()).string();
  OtherProcess shell = OtherProcess::StandingIn(root, "sh");
  RunResult run = bbs.Run();
  EXPECT_EQ(run.Status, 0) << run.Output << run.Errors;
  EXPECT_NE(run.Errors.find("corvak-upgrade: warning: " + root + " is the working directory of process " +
                            std::to_string(shell.pid()) + " (sh) of user root, a shell: the run goes on\n"),
            std::string::npos)
      << run.Errors;
  EXPECT_EQ(UnseenMasked(run.Errors).find("in use by"), std::string::npos) << run.Errors;
}

// Run by the installation's owner, the run cannot look into root's
// processes: it says so once and goes on.
TEST(OtherProcesses, ProcessesOfOtherUsersThatCannotBeSeenAreSaidOnce) {
  Installation bbs;
  bbs.Generate("1.12 A37", kTwoBaseOptions);
  bbs.GiveTo(4242, 4242);
  OtherProcess root_holder = OtherProcess::Holding(std::filesystem::canonical(bbs.Path("data/users.dat")).string());
  RunResult run = bbs.RunAs(4242, 4242);
  EXPECT_EQ(run.Status, 0) << run.Output << run.Errors;
  const std::string errors = UnseenMasked(run.Errors);
  ASSERT_NE(errors.find(kUnseenLine), std::string::npos) << run.Errors;
  EXPECT_EQ(errors.find(kUnseenLine, errors.find(kUnseenLine) + 1), std::string::npos) << run.Errors;
}

}  // namespace
}  // namespace corvak::test
