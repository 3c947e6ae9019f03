// What a converted file costs in system calls: read and written with a
// call each where it fits a buffer, never read past the end its open
// found, never sought in, looked at through its descriptor once, given no
// owner it already has, and looked at once more by the commit.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "tests/harness.h"
#include "tests/strace.h"

namespace corvak::test {
namespace {

// The calls of `calls` that name a file whose path ends with one of
// `names`: by a path argument, by a descriptor strace shows as one, or by
// a name in a directory given by its descriptor.
std::vector<TracedCall> CallsOn(const std::vector<TracedCall>& calls, const std::vector<std::string>& names) {
  std::vector<TracedCall> on;
  for (const TracedCall& call : calls)
    for (const std::string& name : names) {
      const size_t slash = name.find_last_of('/');
      const std::string in_directory = name.substr(0, slash) + ">, \"" + name.substr(slash + 1) + "\"";
      if (call.Text.find(name + ">") != std::string::npos || call.Text.find(name + "\"") != std::string::npos ||
          call.Text.find(in_directory) != std::string::npos) {
        on.push_back(call);
        break;
      }
    }
  return on;
}

std::map<std::string, int> CountByName(const std::vector<TracedCall>& calls) {
  std::map<std::string, int> counts;
  for (const TracedCall& call : calls) ++counts[call.Name];
  return counts;
}

// The calls of an upgrade of a small installation at 1.10 A11, traced by
// strace with `options`.
std::vector<TracedCall> TracedUpgrade(const std::string& options) {
  Installation bbs, place;
  bbs.Generate("1.10 A11", kTwoBaseOptions);
  const std::string trace = place.Path("trace");
  RunResult run = bbs.Run(kStrace + options + " -o " + trace, "");
  EXPECT_EQ(run.Status, 0) << run.Errors;
  return ReadTrace(trace);
}

TEST(CallsPerFile, EachFileIsReadWrittenAndLookedAtOnce) {
  const std::vector<TracedCall> calls = TracedUpgrade("-f -y");
  struct Case {
    const char* what;
    std::vector<std::string> names;  // the old file, then its new one
    int most_calls;                  // from the plan's look to the rename
  };
  const std::vector<Case> cases = {
      {"a message base's scan file", {"msgs/msgbase1.scn", "msgs/msgbase1.newscn"}, 15},
      {"a file base's scan file", {"data/filebase1.scn", "data/filebase1.newscn"}, 15},
      {"a lastread file", {"msgs/msgbase1.jlr", "msgs/msgbase1.jlr.new"}, 15},
      {"a listing and its new index", {"data/filebase1.dir", "data/filebase1.dfx", "data/filebase1.dfx.new"}, 14},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<TracedCall> on = CallsOn(calls, c.names);
    std::map<std::string, int> counts = CountByName(on);
    std::string listed;
    for (const TracedCall& call : on) listed += call.Text + "\n";
    EXPECT_EQ(counts["lseek"], 0) << listed;
    // The installation is root's, in root's directories, and so is the
    // run: no file needs its owner or group given.
    EXPECT_EQ(counts["fchown"], 0) << listed;
    int reads = 0, empty_reads = 0, writes = 0, descriptor_looks = 0;
    for (const TracedCall& call : on) {
      const bool of_old = call.Text.find(c.names[0] + ">") != std::string::npos;
      if (call.Name == "read" && of_old) ++reads;
      if (call.Name == "read" && call.Text.ends_with("= 0")) ++empty_reads;
      if (call.Name == "write") ++writes;
      if ((call.Name == "newfstatat" || call.Name == "fstat") && of_old && call.Text.find("\"\"") != std::string::npos)
        ++descriptor_looks;
    }
    EXPECT_EQ(reads, 1) << listed;
    EXPECT_EQ(empty_reads, 0) << listed;
    EXPECT_EQ(writes, 1) << listed;
    EXPECT_EQ(descriptor_looks, 1) << listed;
    EXPECT_LE(static_cast<int>(on.size()), c.most_calls) << listed;
  }
}

// The table of descriptors is grown before the first thread starts, to
// hold what the run holds at once: a table that grows while threads share
// it waits for the kernel's grace period at each doubling.
TEST(CallsPerFile, TheDescriptorTableIsGrownBeforeAnyThread) {
  const std::vector<TracedCall> calls = TracedUpgrade("-f -e trace=fcntl,clone,clone3");
  int highest_before_threads = -1;
  bool threads = false;
  for (const TracedCall& call : calls) {
    if (call.Name == "clone" || call.Name == "clone3") threads = true;
    const size_t result = call.Text.rfind("= ");
    if (!threads && call.Name == "fcntl" && call.Text.find("F_DUPFD") != std::string::npos &&
        result != std::string::npos)
      highest_before_threads = std::max(highest_before_threads, std::atoi(call.Text.c_str() + result + 2));
  }
  EXPECT_TRUE(threads);
  EXPECT_GE(highest_before_threads, 1023);
}

// A file is made without a change of owner only where it is surely the
// run's own user's and group's: a file of another group, or one in a
// set-group-ID directory of another group, keeps its group all the same.
TEST(CallsPerFile, AFileOfAnotherGroupKeepsItWhereverItIsMade) {
  Installation bbs;
  bbs.Generate("1.10 A11", kTwoBaseOptions);
  ASSERT_EQ(::chown(bbs.Path("msgs/msgbase1.scn").c_str(), 0, 4242), 0);
  ASSERT_EQ(::chown(bbs.Path("data").c_str(), 0, 4343), 0);
  ASSERT_EQ(::chmod(bbs.Path("data").c_str(), 02755), 0);
  RunResult run = bbs.Run();
  ASSERT_EQ(run.Status, 0) << run.Errors;
  struct stat facts {};
  ASSERT_EQ(::stat(bbs.Path("msgs/msgbase1.scn").c_str(), &facts), 0);
  EXPECT_EQ(facts.st_gid, 4242u);
  for (const char* name : {"data/filebase1.scn", "data/users.dat", "data/filebase1.dfx"}) {
    ASSERT_EQ(::stat(bbs.Path(name).c_str(), &facts), 0) << name;
    EXPECT_EQ(facts.st_gid, 0u) << name << " took the set-group-ID directory's group";
  }
}

}  // namespace
}  // namespace corvak::test
