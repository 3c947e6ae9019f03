// System calls that fail where the sweeps do not reach: a failed stat of a
// file being converted, an I/O error at the create of a new scan file, and
// a failure that waiting cannot mend, met by many bases. Each is a failed
// step at worst, never a crash, a success over missing work, or a wait.

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>

#include "tests/harness.h"
#include "tests/strace.h"
#include "tests/harness_records.h"

namespace corvak::test {
namespace {

using Snapshot = std::vector<std::pair<std::string, Bytes>>;

// On one processor, so that every call is the main thread's and strace's
// count of a call (kept for each thread apart) names the same call in each
// run.
std::string Strace(const std::string& args) { return PinnedStrace(1) + "-f " + args; }

Snapshot Undisturbed(const Installation& original) {
  Installation reference;
  CopyInstallation(original, reference);
  EXPECT_EQ(reference.Run().Status, 0);
  return reference.Snapshot();
}

std::vector<std::string> TracedLines(const Installation& bbs, const std::string& args) {
  std::string trace = bbs.root() + ".trace";
  bbs.Run(Strace("-y -o '" + trace + "' " + args));
  std::vector<std::string> lines;
  for (const TracedCall& call : ReadTrace(trace)) lines.push_back(call.Text);
  std::remove(trace.c_str());
  return lines;
}

// Each stat of a lastread file that is being converted fails in turn: the
// step fails or goes through, and a run after it ends as an undisturbed one.
TEST(FailingCalls, AFailedStatOfAFileBeingConvertedFailsTheStep) {
  Installation original;
  original.Generate("1.10 A11", "--users 6 --msg-bases 1 --file-bases 0 --lastreads 5");
  Snapshot expected = Undisturbed(original);
  const std::string file = "/msgs/msgbase1.jlr";
  Installation probe;
  CopyInstallation(original, probe);
  size_t stats = 0;
  for (const std::string& line : TracedLines(probe, "-P '" + probe.root() + file + "' -e trace=newfstatat"))
    stats += line.find("newfstatat(") != std::string::npos;
  ASSERT_GT(stats, 0u);
  for (size_t n = 1; n <= stats; ++n) {
    SCOPED_TRACE(n);
    Installation bbs;
    CopyInstallation(original, bbs);
    RunResult run = bbs.Run(Strace("-o /dev/null -P '" + bbs.root() + file +
                                   "' -e trace=newfstatat -e inject=newfstatat:error=EIO:when=" + std::to_string(n)));
    EXPECT_TRUE(run.Status == 0 || run.Status == 2) << run.Status << "\n" << run.Output;
    RunResult again = bbs.Run();
    EXPECT_EQ(again.Status, 0) << again.Output;
    EXPECT_TRUE(bbs.Snapshot() == expected);
  }
}

// An I/O error at the create of a base's new scan file is no reason for the
// base to go without one, though it had none before: the step fails.
TEST(FailingCalls, AnIoErrorAtTheCreateOfANewScanFileFailsTheStep) {
  Installation original;
  original.Generate("1.12 A19", "--users 6 --msg-bases 1 --file-bases 0");
  std::remove(original.Path("msgs/msgbase1.scn").c_str());
  Snapshot expected = Undisturbed(original);
  Installation probe;
  CopyInstallation(original, probe);
  const std::string msgs = "/msgs";
  std::vector<std::string> lines = TracedLines(probe, "-P '" + probe.root() + msgs + "' -e trace=openat");
  size_t create = 0;
  for (size_t i = 0; i < lines.size() && create == 0; ++i)
    if (lines[i].find("msgbase1.newscn\", O_RDWR|O_CREAT") != std::string::npos) create = i + 1;
  ASSERT_GT(create, 0u) << "the trace shows no create of the new scan file";
  Installation bbs;
  CopyInstallation(original, bbs);
  Snapshot before = bbs.Snapshot();
  RunResult run = bbs.Run(Strace("-o /dev/null -P '" + bbs.root() + msgs +
                                 "' -e trace=openat -e inject=openat:error=EIO:when=" + std::to_string(create)));
  EXPECT_EQ(run.Output, Banner() + VersionLines("1.12 A19") + kScanLabel + "CANNOT CREATE NEW SCAN FILE\n" +
                            kScanFailed + ClosingLines());
  EXPECT_EQ(run.Status, 2);
  EXPECT_TRUE(bbs.Snapshot() == before);
  RunResult again = bbs.Run();
  EXPECT_EQ(again.Status, 0) << again.Output;
  EXPECT_TRUE(bbs.Snapshot() == expected);
}

// A data directory that the owner may not write, with a hundred file bases:
// the first index that cannot be made fails the step, and the bases after
// it are not tried, each with its retries.
TEST(FailingCalls, AFailedStepTriesNoMoreBases) {
  Installation bbs;
  bbs.Generate("1.10 A11", "--users 6 --msg-bases 1 --file-bases 100 --lastreads 3 --listing 3");
  ASSERT_EQ(Shell("cd '" + bbs.root() + "' && rm data/groups_?.dat").Status, 0);
  bbs.GiveTo(4242, 4242);
  ASSERT_EQ(Shell("chmod 555 '" + bbs.Path("data") + "'").Status, 0);
  auto start = std::chrono::steady_clock::now();
  RunResult run = bbs.RunAs(4242, 4242, "", "timeout 60");
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_EQ(run.Status, 2) << run.Output;
  EXPECT_NE(run.Output.find("Creating filebase list indexes           : UNABLE TO WRITE FILEBASE1.DFX.NEW\n"),
            std::string::npos)
      << run.Output;
  // One base's create is tried 20 times, 100 ms apart, on each thread.
  EXPECT_LT(seconds, 15.0);
}

// A file-size limit fails the write that passes it, and so the step: the
// program goes on to its closing lines, and the step changes nothing.
TEST(FailingCalls, AFileSizeLimitFailsTheStep) {
  Installation original;
  original.Generate("1.12 A37", "--users 20 --msg-bases 1 --file-bases 1");
  Snapshot expected = Undisturbed(original);
  Installation bbs;
  CopyInstallation(original, bbs);
  Snapshot before = bbs.Snapshot("corvak.dat");
  // 16 blocks of 512 bytes: corvak.dat fits, users.new does not.
  RunResult run = bbs.Run("ulimit -f 16 &&");
  EXPECT_EQ(run.Status, 2) << run.Output;
  EXPECT_NE(run.Output.find("Updating User records to 1.12 : UNABLE TO WRITE USERS.NEW\n"), std::string::npos)
      << run.Output;
  EXPECT_TRUE(bbs.Snapshot("corvak.dat") == before);
  RunResult again = bbs.Run();
  EXPECT_EQ(again.Status, 0) << again.Output;
  EXPECT_TRUE(bbs.Snapshot() == expected);
}

// Running out of memory, wherever it comes, fails the step in hand and
// never the program: over a ladder of address-space limits, every run ends
// with its closing lines and no temporary file, and a run after it ends as
// an undisturbed one. (The sanitizers' runtime cannot start under such a
// limit.)
TEST(FailingCalls, RunningOutOfMemoryFailsTheStep) {
#ifdef CORVAK_SANITIZED_BUILD
  GTEST_SKIP() << "the sanitizers cannot run under a memory limit";
#endif
  Installation original;
  original.Generate("1.10 A11",
                    "--users 5000 --msg-bases 60 --file-bases 60 --lastreads 500 --listing 500 --full-scan-files");
  Snapshot expected = Undisturbed(original);
  auto temporary = [](const std::string& name) {
    for (const char* mark : {".new", ".temp", ".tmp", "corvak.jnl"})
      if (name.find(mark) != std::string::npos) return true;
    return false;
  };
  int failed = 0;
  for (int kib = 4000; kib <= 48000; kib += 1000) {
    SCOPED_TRACE(kib);
    Installation bbs;
    CopyInstallation(original, bbs);
    RunResult run = bbs.Run("ulimit -v " + std::to_string(kib) + " &&");
    // Too little for the program to be loaded, or to print its first line.
    if (run.Status == 127 || run.Output.empty()) continue;
    ASSERT_TRUE(run.Status == 0 || run.Status == 2) << run.Status << run.Output;
    for (const std::string& name : bbs.Files()) EXPECT_FALSE(temporary(name)) << name;
    if (run.Status == 2) {
      ++failed;
      RunResult again = bbs.Run();
      EXPECT_EQ(again.Status, 0) << again.Output;
    }
    EXPECT_TRUE(bbs.Snapshot() == expected);
  }
  EXPECT_GT(failed, 0) << "no limit made the program run out of memory";
}

// An attribute of a file for the length of a scope (chattr).
class ScopedAttribute {
 public:
  ScopedAttribute(const std::string& path, const char* flag) : path_(path), flag_(flag) {
    ok_ = Shell("chattr +" + flag_ + " '" + path_ + "' 2>/dev/null").Status == 0;
  }
  ~ScopedAttribute() {
    if (ok_) Shell("chattr -" + flag_ + " '" + path_ + "'");
  }
  bool ok() const { return ok_; }

 private:
  std::string path_, flag_;
  bool ok_ = false;
};

// A rename that an immutable or append-only file or directory bars is
// found before the journal is written, by the run and its dry run alike,
// so no step is ever left half put in place.
TEST(FailingCalls, ABarredRenameIsFoundBeforeTheCommit) {
  struct Case {
    const char* name;
    const char* version;
    const char* path;
    const char* flag;
    const char* line;
  };
  const Case cases[] = {
      {"immutable base list", "1.12 A37", "data/mbases.dat", "i", "UNABLE TO WRITE MBASES.DAT"},
      {"append-only base list", "1.12 A37", "data/mbases.dat", "a", "UNABLE TO WRITE MBASES.DAT"},
      {"immutable group file", "1.10 A11", "data/groups_g.dat", "i", "UNABLE TO WRITE GROUPS_G.DAT"},
  };
  for (const Case& c : cases) {
    Installation original;
    original.Generate(c.version, "--users 6 --msg-bases 1 --file-bases 1 --full-scan-files");
    Snapshot expected = Undisturbed(original);
    for (std::string arguments : {"--check", ""}) {
      SCOPED_TRACE(std::string(c.name) + " " + arguments);
      Installation bbs;
      CopyInstallation(original, bbs);
      // corvak.dat's conversion in the 1.12 A37 step is put in place at once.
      Snapshot before = bbs.Snapshot(std::string(c.version) == "1.12 A37" ? "corvak.dat" : "");
      RunResult run;
      {
        ScopedAttribute barred(bbs.Path(c.path), c.flag);
        if (!barred.ok()) {
          std::printf("[ note     ] chattr does not work here; skipped\n");
          GTEST_SKIP();
        }
        run = bbs.Run("", arguments);
      }
      EXPECT_EQ(run.Status, 2) << run.Output;
      EXPECT_NE(run.Output.find(std::string("\n") + c.line + "\n"), std::string::npos) << run.Output;
      for (const auto& [name, bytes] : before) EXPECT_EQ(bbs.Read(name), bytes) << name;
      EXPECT_FALSE(bbs.Exists("corvak.jnl"));
      RunResult again = bbs.Run();
      EXPECT_EQ(again.Status, 0) << again.Output;
      EXPECT_TRUE(bbs.Snapshot() == expected);
    }
  }
}

// A staged file removed while the commit waits for its flush is never
// taken for one already put in place: the step fails, and the old file
// stays.
TEST(FailingCalls, AStagedFileRemovedBeforeTheCommitFailsIt) {
  Installation bbs;
  bbs.Generate("1.12 A37", "--users 6 --msg-bases 1 --file-bases 1");
  Bytes users = bbs.Read("data/users.dat");
  // strace writes a call's name as the call begins, so the removal follows
  // the start of the flush, however long the run took to get there.
  const std::string trace = bbs.root() + ".trace";
  RunResult run = bbs.Run("{ (n=0; until grep -qs 'syncfs(' '" + trace +
                          "' || [ $n -ge 3000 ]; do n=$((n + 1)); sleep 0.01; done; rm -f '" +
                          bbs.Path("data/users.new") + "') >/dev/null 2>&1 & } && " +
                          Strace("-o '" + trace + "' -e trace=syncfs -e inject=syncfs:delay_enter=4000000:when=1"));
  std::remove(trace.c_str());
  EXPECT_EQ(run.Status, 2) << run.Output;
  EXPECT_NE(run.Output.find("\nUNABLE TO WRITE USERS.NEW\n"), std::string::npos) << run.Output;
  EXPECT_EQ(bbs.Read("data/users.dat"), users);
  EXPECT_EQ(bbs.Read("corvak.dat")[0], 8);  // "1.12 A37" still
  EXPECT_FALSE(bbs.Exists("corvak.jnl"));
}

}  // namespace
}  // namespace corvak::test
