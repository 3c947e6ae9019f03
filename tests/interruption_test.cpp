// Interrupted and failing runs, swept over the program's own system calls
// with strace: stopped with SIGKILL at a file-changing call, or given a full
// disk at a write or an I/O error at a read or at any other call that asks
// about or arranges files, and then run again, every run must end with the
// files of a run that was never disturbed.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include "tests/harness.h"
#include "tests/strace.h"

namespace corvak::test {
namespace {

// Following threads stops every call of every thread (strace's seccomp
// filter would spare that, but then it sends no signal), so the sweep with
// many bases takes fewer points.
#ifdef CORVAK_SANITIZED_BUILD
constexpr int kPointsPerVersion = 25;  // the sanitized program runs slower
constexpr bool kKindsByOrdinal = false;
constexpr size_t kManyBasesPoints = 4;
#else
constexpr int kPointsPerVersion = 250;
// Kinds of calls to fail in the sweep of other calls: by name and file
// type, and in the plain build also by their place among the file's calls.
constexpr bool kKindsByOrdinal = true;
constexpr size_t kManyBasesPoints = 16;
#endif

using Snapshot = std::vector<std::pair<std::string, Bytes>>;

// strace counts each thread's calls apart. On one processor the program
// makes every call on its main thread, in the same order in each run, so
// the Nth call of a name in the traced run is the Nth in the next.
std::string Strace(const std::string& args) { return PinnedStrace(1) + args; }

struct Call {
  std::string Name;    // the system call
  int Number;          // 1-based among the calls of that name
  std::string Detail;  // the rest of the trace line
  size_t Index = 0;    // position in the whole trace
};

const char* kFileChangingCalls = "openat,read,write,renameat,unlinkat,fsync,syncfs,ftruncate";
// The calls that ask about or arrange files, beside reading and writing them.
const char* kOtherFileCalls =
    "openat,close,newfstatat,fstat,statx,lseek,getdents64,flock,fchown,fchmod,fchmodat,flistxattr,fgetxattr,"
    "fsetxattr,renameat,renameat2,unlinkat,fsync,fdatasync,syncfs,sync_file_range,readlink,readlinkat,fstatfs,"
    "statfs,faccessat2,getcwd,ftruncate";

// Every call of `traced` that an undisturbed run makes, in order.
std::vector<Call> TraceRun(const Installation& bbs, const char* traced = kFileChangingCalls) {
  std::string trace = bbs.Path("../" + std::string(bbs.root().substr(bbs.root().rfind('/') + 1)) + ".trace");
  RunResult run = bbs.Run(Strace("-y -e trace=" + std::string(traced) + " -o '" + trace + "'"));
  EXPECT_EQ(run.Status, 0);
  std::vector<Call> calls;
  std::map<std::string, int> counts;
  for (const TracedCall& call : ReadTrace(trace))
    calls.push_back({call.Name, ++counts[call.Name], call.Text.substr(call.Name.size()), calls.size()});
  std::remove(trace.c_str());
  return calls;
}

bool OnInstallationFile(const Call& call, const std::string& root) {
  return call.Detail.find("<" + root + "/") != std::string::npos;
}

bool ChangesFiles(const Call& call, const std::string& root) {
  if (call.Name == "openat")
    return call.Detail.find("O_CREAT") != std::string::npos || call.Detail.find("O_TRUNC") != std::string::npos;
  if (call.Name == "write") return OnInstallationFile(call, root);
  return call.Name != "read";
}

// Up to `limit` of `calls`, spread evenly, with every rename, unlink and
// flush kept.
std::vector<Call> Spread(const std::vector<Call>& calls, int limit) {
  std::vector<Call> kept, sampled;
  for (const Call& c : calls)
    (c.Name == "write" || c.Name == "openat" || c.Name == "read" ? sampled : kept).push_back(c);
  size_t room = static_cast<size_t>(limit) > kept.size() ? static_cast<size_t>(limit) - kept.size() : 0;
  if (sampled.size() <= room) {
    kept.insert(kept.end(), sampled.begin(), sampled.end());
  } else {
    for (size_t i = 0; i < room; ++i) kept.push_back(sampled[i * sampled.size() / room]);
  }
  return kept;
}

// The .new files that a failed "1.12 A37" step leaves beside the old ones.
bool IsRecordStepNewFile(const std::string& name) {
  for (const char* kept :
       {"data/users.new", "data/fbases.new", "data/mbases.new", "data/servers.new", "data/event.new"})
    if (name == kept) return true;
  return false;
}

bool IsLeftover(const std::string& name) {
  for (const char* mark : {".tmp", ".jnl", ".newscn", "newgroups.temp", ".new"})
    if (name.find(mark) != std::string::npos) return true;
  return false;
}

class Sweep : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    ASSERT_EQ(Shell("command -v strace >/dev/null").Status, 0) << "strace is needed (tools/setup.sh installs it)";
    original_.Generate(GetParam(), kTwoBaseOptions);
    CopyInstallation(original_, reference_);
    ASSERT_EQ(reference_.Run().Status, 0);
    expected_ = reference_.Snapshot();
    CopyInstallation(original_, probe_);
    calls_ = TraceRun(probe_);
  }

  // Runs again without faults and checks that the result is the undisturbed one.
  void ExpectRerunEndsLikeReference(const Installation& bbs, const std::string& point) {
    RunResult again = bbs.Run();
    EXPECT_EQ(again.Status, 0) << point << "\n" << again.Output;
    EXPECT_TRUE(bbs.Snapshot() == expected_) << point;
  }

  // The flush of the directory (opened just before) after a journal is removed.
  bool FlushesJournalRemoval(const Call& call) const {
    size_t before = call.Index;
    while (before > 0 && calls_[before - 1].Name == "openat") --before;
    return call.Name == "fsync" && before > 0 && calls_[before - 1].Name == "unlinkat" &&
           calls_[before - 1].Detail.find("\"corvak.jnl\"") != std::string::npos;
  }

  Installation original_, reference_, probe_;
  Snapshot expected_;
  std::vector<Call> calls_;
};

TEST_P(Sweep, KilledAtAnyFileChangeAndRunAgain) {
  std::vector<Call> points;
  for (const Call& c : calls_)
    if (ChangesFiles(c, probe_.root())) points.push_back(c);
  points = Spread(points, kPointsPerVersion);
  std::printf("[ sweep    ] %s: stopped at %zu points\n", GetParam(), points.size());
  for (const Call& point : points) {
    std::string where = point.Name + " #" + std::to_string(point.Number) + " " + point.Detail;
    Installation bbs;
    CopyInstallation(original_, bbs);
    RunResult run = bbs.Run(
        Strace("-o /dev/null -e inject=" + point.Name + ":signal=SIGKILL:when=" + std::to_string(point.Number)));
    EXPECT_NE(run.Status, 0) << where;
    ExpectRerunEndsLikeReference(bbs, where);
  }
}

TEST_P(Sweep, FailedWritesReadsAndFlushesChangeNothingUncommitted) {
  std::vector<Call> points;
  for (const Call& c : calls_) {
    bool data = (c.Name == "write" || c.Name == "read") && OnInstallationFile(c, probe_.root());
    if (data || c.Name == "fsync" || c.Name == "syncfs") points.push_back(c);
  }
  points = Spread(points, kPointsPerVersion);
  std::printf("[ sweep    ] %s: failed %zu reads, writes and flushes\n", GetParam(), points.size());
  Snapshot before = original_.Snapshot();
  for (const Call& point : points) {
    std::string where = point.Name + " #" + std::to_string(point.Number) + " " + point.Detail;
    Installation bbs;
    CopyInstallation(original_, bbs);
    const char* error = point.Name == "write" ? "ENOSPC" : "EIO";
    RunResult run = bbs.Run(
        Strace("-o /dev/null -e inject=" + point.Name + ":error=" + error + ":when=" + std::to_string(point.Number)));
    if (run.Status == 0 && FlushesJournalRemoval(point)) {
      // A step is complete once its stamp is on disk; a journal whose
      // removal did not reach the disk would only write that stamp again.
      EXPECT_TRUE(bbs.Snapshot() == expected_) << where;
      continue;
    }
    bool prefix_read = run.Output.find("Error opening CORVAK.DAT") != std::string::npos;
    EXPECT_EQ(run.Status, prefix_read ? 1 : 2) << where << "\n" << run.Output;
    if (!prefix_read) {
      std::string word = point.Name == "read" ? "UNABLE TO READ " : "UNABLE TO WRITE ";
      EXPECT_NE(run.Output.find(word), std::string::npos) << where << "\n" << run.Output;
    }
    // Every file is as it was before the run or as the run leaves it; none
    // is cut short or half converted.
    std::map<std::string, Bytes> old_files(before.begin(), before.end()), new_files(expected_.begin(), expected_.end());
    bool commit_pending = bbs.Exists("corvak.jnl");  // the next run finishes it
    for (const auto& [name, bytes] : bbs.Snapshot()) {
      if (name == "corvak.dat") continue;
      if (IsLeftover(name)) {
        bool record_step_ran = run.Output.find("Base configuration") != std::string::npos;
        bool allowed = commit_pending || (record_step_ran && IsRecordStepNewFile(name));
        EXPECT_TRUE(allowed) << name << " left by " << where;
        continue;
      }
      EXPECT_TRUE(bytes == old_files[name] || bytes == new_files[name]) << name << " after " << where;
    }
    ExpectRerunEndsLikeReference(bbs, where);
  }
}

// What a call acts on, in kind: its name and the last part of the file
// name it is given or the first file it shows (the extension, or the whole
// last component); with `ordinal`, also whether it is the first, second,
// or a later call of that name on the same file.
std::vector<std::string> KindsOf(const std::vector<Call>& calls, bool ordinal) {
  std::map<std::string, int> seen;
  std::vector<std::string> kinds;
  for (const Call& call : calls) {
    auto between = [&](char open_mark, char close_mark) {
      size_t open = call.Detail.find(open_mark), close = call.Detail.find(close_mark, open + 1);
      return open == std::string::npos || close == std::string::npos ? std::string()
                                                                     : call.Detail.substr(open + 1, close - open - 1);
    };
    std::string shown = between('<', '>'), given = between('"', '"');
    std::string name = given.empty() ? shown : given;
    std::string leaf = name.substr(name.find_last_of('/') + 1);
    size_t dot = leaf.find_last_of('.');
    std::string kind = call.Name + " " + (dot == std::string::npos ? leaf : leaf.substr(dot));
    if (ordinal) kind += " #" + std::to_string(std::min(++seen[call.Name + " " + shown + " " + given], 3));
    kinds.push_back(kind);
  }
  return kinds;
}

// The first call of each kind among `calls`.
std::vector<Call> FirstOfEachKind(const std::vector<Call>& calls, bool ordinal) {
  std::vector<std::string> kinds = KindsOf(calls, ordinal);
  std::set<std::string> taken;
  std::vector<Call> kept;
  for (size_t i = 0; i < calls.size(); ++i)
    if (taken.insert(kinds[i]).second) kept.push_back(calls[i]);
  return kept;
}

// Any other call that asks about or arranges files may fail with an I/O
// error: the program never dies of it, never ends in success over files
// that differ from an undisturbed run's (but for a journal whose removal
// failed after its step was complete), and a run after it ends as the
// undisturbed one. The loader's calls before the program's own are spared.
TEST_P(Sweep, AnyOtherFailingCallNeverEndsInAFalseSuccess) {
  Installation probe;
  CopyInstallation(original_, probe);
  std::vector<Call> calls = TraceRun(probe, kOtherFileCalls);
  auto loader = std::find_if(calls.rbegin(), calls.rend(), [](const Call& c) {
    return c.Detail.find(".so") != std::string::npos;  // a shared library, or the loader's cache
  });
  calls.erase(calls.begin(), loader.base());
  std::vector<Call> points = FirstOfEachKind(calls, kKindsByOrdinal);
  std::printf("[ sweep    ] %s: failed %zu other calls\n", GetParam(), points.size());
  for (const Call& point : points) {
    std::string where = point.Name + " #" + std::to_string(point.Number) + " " + point.Detail;
    Installation bbs;
    CopyInstallation(original_, bbs);
    RunResult run =
        bbs.Run(Strace("-o /dev/null -e inject=" + point.Name + ":error=EIO:when=" + std::to_string(point.Number)));
    ASSERT_LT(run.Status, 100) << where << "\n" << run.Output;
    if (run.Status == 0) {
      EXPECT_TRUE(bbs.Snapshot("corvak.jnl") == expected_) << where << "\n" << run.Output;
    }
    ExpectRerunEndsLikeReference(bbs, where);
  }
}

INSTANTIATE_TEST_SUITE_P(Versions, Sweep, ::testing::ValuesIn(kStartVersions),
                         [](const auto& info) { return std::string("From_") + std::to_string(info.index); });

// Enough bases that their files are converted several at a time.
const char* kManyBasesOptions = "--users 6 --msg-bases 12 --file-bases 12 --lastreads 3 --listing 3 --full-scan-files";

// Stopped at a write, rename or flush while bases convert on two threads,
// and run again. strace counts each thread's calls apart, and which thread
// converts which base differs from run to run; but a call that T threads
// make S times in all is made at least S/T times (rounded up) by one of
// them, so a stop at a count up to that is reached in every run.
TEST(ManyBasesSweep, KilledWhileBasesConvertAtOnceAndRunAgain) {
  const std::string processors = SomeProcessors(2);
  if (ProcessorsOf(processors) < 2) GTEST_SKIP() << "this test may run on one processor only";
  Installation original, reference, probe;
  original.Generate("1.10 A11", kManyBasesOptions);
  CopyInstallation(original, reference);
  ASSERT_EQ(reference.Run().Status, 0);
  Snapshot expected = reference.Snapshot();

  CopyInstallation(original, probe);
  std::string trace = probe.root() + ".trace";
  ASSERT_EQ(
      probe.Run(PinnedStrace(2) + "-f -e trace=clone,clone3,write,renameat,fsync,syncfs -o '" + trace + "'").Status,
      0);
  std::map<std::string, int> totals;
  std::set<int> threads;
  for (const TracedCall& call : ReadTrace(trace)) {
    threads.insert(call.Thread);
    if (call.Name == "clone" || call.Name == "clone3") {
      threads.insert(std::atoi(call.Text.c_str() + call.Text.rfind("= ") + 2));
      continue;
    }
    ++totals[call.Name];
  }
  std::remove(trace.c_str());
  EXPECT_GE(threads.size(), 2u) << "the bases are converted on the main thread alone";
  std::vector<std::pair<std::string, int>> points;
  for (const auto& [name, total] : totals) {
    int sure = (total + static_cast<int>(threads.size()) - 1) / static_cast<int>(threads.size());
    for (int n = 1; n <= sure; ++n) points.push_back({name, n});
  }
  std::vector<std::pair<std::string, int>> kept;
  size_t room = std::min(kManyBasesPoints, points.size());
  for (size_t i = 0; i < room; ++i) kept.push_back(points[i * points.size() / room]);
  for (const auto& [name, n] : kept) {
    std::string where = name + " #" + std::to_string(n);
    Installation bbs;
    CopyInstallation(original, bbs);
    RunResult run = bbs.Run(PinnedStrace(2) + "-f -o /dev/null -e trace=" + name + " -e inject=" + name +
                            ":signal=SIGKILL:when=" + std::to_string(n));
    EXPECT_NE(run.Status, 0) << where;
    RunResult again = bbs.Run();
    EXPECT_EQ(again.Status, 0) << where << "\n" << again.Output;
    EXPECT_TRUE(bbs.Snapshot() == expected) << where;
  }
  std::printf("[ sweep    ] many bases: stopped at %zu points, on %zu threads\n", kept.size(), threads.size());
}

// In an undisturbed run every renamed file was flushed after its last write
// and before the rename, the directory is flushed after it, and the journal
// goes only after the new stamp is flushed and in place.
TEST(Durability, EveryRenameIsFlushedOnBothSides) {
  Installation bbs;
  bbs.Generate("1.10 A11", kTwoBaseOptions);
  std::vector<Call> calls = TraceRun(bbs);
  // "(3</path/of/file>, ..." gives the path of the call's descriptor.
  auto path_of = [](const Call& c) {
    size_t open = c.Detail.find('<'), close = c.Detail.find('>');
    return open == std::string::npos || close < open ? std::string() : c.Detail.substr(open + 1, close - open - 1);
  };
  // "(3</dir>, "from", 3</dir>, "to")" gives both paths.
  auto rename_names = [](const Call& c, std::string* from, std::string* to) {
    std::string* names[] = {from, to};
    size_t at = 0;
    for (std::string* name : names) {
      size_t open = c.Detail.find('<', at), close = c.Detail.find('>', open), a = c.Detail.find('"', close),
             b = c.Detail.find('"', a + 1);
      if (b == std::string::npos) return false;
      *name = c.Detail.substr(open + 1, close - open - 1) + "/" + c.Detail.substr(a + 1, b - a - 1);
      at = b + 1;
    }
    return true;
  };
  int renames = 0;
  for (size_t i = 0; i < calls.size(); ++i) {
    std::string renamed, to;
    if (calls[i].Name != "renameat" || !rename_names(calls[i], &renamed, &to)) continue;
    if (to.size() > 4 && to.substr(to.size() - 4) == ".new") continue;  // one staging name to another
    ++renames;
    const std::string& from = renamed;
    // Back to the last write of the renamed file: a flush must lie between.
    bool flushed = false;
    for (size_t j = i; j-- > 0;) {
      if (calls[j].Name == "write" && path_of(calls[j]) == from) break;
      if (calls[j].Name == "syncfs" || (calls[j].Name == "fsync" && path_of(calls[j]) == from)) flushed = true;
    }
    EXPECT_TRUE(flushed) << "rename" << calls[i].Detail;
    bool dir_flushed = false;
    for (size_t j = i + 1; j < calls.size() && !dir_flushed; ++j)
      dir_flushed =
          calls[j].Name == "syncfs" || (calls[j].Name == "fsync" && path_of(calls[j]) == to.substr(0, to.rfind('/')));
    EXPECT_TRUE(dir_flushed) << "rename" << calls[i].Detail;
  }
  EXPECT_GT(renames, 15);
  int journal_removals = 0;
  for (size_t i = 0; i < calls.size(); ++i) {
    if (calls[i].Name != "unlinkat" || calls[i].Detail.find("\"corvak.jnl\"") == std::string::npos) continue;
    ++journal_removals;
    // Before it: the new corvak.dat flushed, renamed over the old one, and
    // the directory flushed (the descriptors are opened in between).
    std::vector<const Call*> before;
    for (size_t j = i; j-- > 0 && before.size() < 3;)
      if (calls[j].Name != "openat") before.push_back(&calls[j]);
    ASSERT_EQ(before.size(), 3u);
    EXPECT_EQ(before[0]->Name, "fsync");
    EXPECT_EQ(path_of(*before[0]), bbs.root());
    std::string renamed, to;
    EXPECT_TRUE(before[1]->Name == "renameat" && rename_names(*before[1], &renamed, &to) &&
                to == bbs.Path("corvak.dat"))
        << before[1]->Name << before[1]->Detail;
    EXPECT_EQ(before[2]->Name, "fsync");
    EXPECT_EQ(path_of(*before[2]), bbs.Path("corvak.dat.tmp"));
  }
  EXPECT_EQ(journal_removals, 4);
  int flushes = 0;
  for (const Call& c : calls) flushes += c.Name == "fsync" || c.Name == "syncfs";
  std::printf("[ trace    ] %d renames, %d flushes\n", renames, flushes);
}

}  // namespace
}  // namespace corvak::test
