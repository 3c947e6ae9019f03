// The report a script reads (--report FILE): every line a JSON object,
// the events in the order the console tells them, from "start" to an
// "end" whose status is the exit status, with the summary's numbers as
// numbers; a stopped run leaves whole lines; the file is never written
// through a link someone placed.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "tests/harness.h"
#include "tests/strace.h"

namespace corvak::test {
namespace {

using Json = nlohmann::json;

// Every line of the report at `path`, parsed; a line that does not parse
// fails the test.
std::vector<Json> ReportLines(const std::string& path) {
  std::vector<Json> lines;
  std::istringstream in(ReadText(path));
  for (std::string line; std::getline(in, line);) {
    try {
      lines.push_back(Json::parse(line));
    } catch (const Json::parse_error& error) {
      ADD_FAILURE() << "not JSON: " << line << " (" << error.what() << ")";
    }
  }
  return lines;
}

std::vector<std::string> EventNames(const std::vector<Json>& lines) {
  std::vector<std::string> names;
  for (const Json& line : lines) names.push_back(line.value("event", ""));
  return names;
}

std::string Quoted(const std::string& path) { return "'" + path + "'"; }

// From every start version, an upgrade, a backed-up upgrade, a restore, a
// dry run, a refusal and a failed step: each report starts with "start",
// ends with "end" and the exit status, tells each conversion the console
// shows in its order, and gives the summary's numbers as numbers.
TEST(JsonReport, EveryRunEndsWithItsStatusAndTellsWhatTheConsoleDoes) {
  Installation place;
  const std::string backup = place.Path("backup");
  struct Case {
    const char* what;
    const char* version;
    std::string arguments;
    std::string wrapper;
    int status;
  };
  std::vector<Case> cases;
  for (const char* version : kStartVersions) {
    cases.insert(cases.end(), {
        {"an upgrade", version, "", "", 0},
        {"a backed-up upgrade", version, "--backup " + Quoted(backup), "", 0},
        {"a dry run", version, "--check", "", 0},
        {"a refusal", version, "", "rm data/users.dat data/mbases.dat data/fbases.dat &&", 1},
        {"a failed step", version, "",
         kStrace + "-f -o /dev/null -P ROOT/data/users.new -e trace=write -e inject=write:error=ENOSPC", 2},
    });
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.what) + " from " + c.version);
    Installation bbs;
    bbs.Generate(c.version, kTwoBaseOptions);
    std::filesystem::remove_all(backup);
    const std::string report = place.Path("report.jsonl");
    std::string wrapper = c.wrapper;
    if (const size_t root = wrapper.find("ROOT"); root != std::string::npos) wrapper.replace(root, 4, bbs.root());
    RunResult run = bbs.Run(wrapper, "--report " + Quoted(report) + " " + c.arguments);
    EXPECT_EQ(run.Status, c.status) << run.Output << run.Errors;
    const std::vector<Json> lines = ReportLines(report);
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines.front()["event"], "start");
    EXPECT_EQ(lines.front()["report"], 1);
    EXPECT_EQ(lines.front()["installation"], bbs.root());
    EXPECT_EQ(lines.back()["event"], "end");
    EXPECT_EQ(lines.back()["status"], run.Status);
    double t = 0;
    for (const Json& line : lines) {
      EXPECT_GE(line["t"].get<double>(), t) << line;
      t = line["t"].get<double>();
    }
    // Each conversion the console shows, in its order.
    std::vector<std::string> labels;
    for (const Json& line : lines)
      if (line["event"] == "conversion_started") labels.push_back(line["label"]);
    size_t at = 0;
    for (const std::string& label : labels) {
      at = run.Output.find(label, at);
      EXPECT_NE(at, std::string::npos) << label << " is not on the console, or not in this order";
    }
    for (const Json& line : lines) {
      if (line["event"] != "summary") continue;
      const std::string numbers = std::to_string(line["users"].get<int>()) + " users, " +
                                  std::to_string(line["message_bases"].get<int>()) + " message bases, " +
                                  std::to_string(line["file_bases"].get<int>()) + " file bases; " +
                                  std::to_string(line["replaced"].get<int>()) + " files replaced, " +
                                  std::to_string(line["created"].get<int>()) + " created, " +
                                  std::to_string(line["removed"].get<int>()) + " removed";
      EXPECT_NE(run.Errors.find(numbers), std::string::npos) << numbers << "\n" << run.Errors;
    }
    if (c.status == 2) {
      bool told = false;
      for (const Json& line : lines)
        told = told || (line.value("reason", "") == "No space left on device" && line.value("errno", "") == "ENOSPC");
      EXPECT_TRUE(told) << "the failure and its errno's name";
    }
    if (c.status == 1) {
      const std::vector<std::string> names = EventNames(lines);
      EXPECT_NE(std::find(names.begin(), names.end(), "refused"), names.end());
    }
    // A backed-up run names the log it keeps in the backup.
    if (!c.arguments.empty() && c.arguments.starts_with("--backup")) {
      bool named = false;
      for (const Json& line : lines) named = named || (line["event"] == "log_kept" && line["path"] == backup + "/run-1.log");
      EXPECT_TRUE(named) << "the log_kept event";
    }
    // The console is as it is without the report.
    EXPECT_EQ(run.Output.find("{\"event\""), std::string::npos);
  }
  // A restore, from the backup of a backed-up upgrade.
  for (const char* version : kStartVersions) {
    SCOPED_TRACE(std::string("a restore to ") + version);
    Installation bbs;
    bbs.Generate(version, kTwoBaseOptions);
    std::filesystem::remove_all(backup);
    ASSERT_EQ(bbs.Run("", "--backup " + Quoted(backup)).Status, 0);
    const std::string report = place.Path("restore.jsonl");
    RunResult restore = bbs.Run("", "--report " + Quoted(report) + " --restore " + Quoted(backup));
    EXPECT_EQ(restore.Status, 0) << restore.Output << restore.Errors;
    const std::vector<Json> lines = ReportLines(report);
    const std::vector<std::string> names = EventNames(lines);
    EXPECT_NE(std::find(names.begin(), names.end(), "restored"), names.end());
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back()["stamp"], version);
    EXPECT_EQ(lines.back()["status"], 0);
  }
}

// A run stopped by SIGINT or SIGKILL, from every start version, leaves
// whole lines only.
TEST(JsonReport, AStoppedRunLeavesWholeLines) {
  for (const char* version : kStartVersions) {
    for (const char* signal : {"SIGINT", "SIGKILL"}) {
      SCOPED_TRACE(std::string(signal) + " from " + version);
      Installation bbs, place;
      bbs.Generate(version, kTwoBaseOptions);
      const std::string report = place.Path("report.jsonl");
      RunResult run = bbs.Run(PinnedStrace(1) + "-o /dev/null -e inject=renameat:signal=" + signal + ":when=3",
                              "--report " + Quoted(report));
      EXPECT_NE(run.Status, 0);
      const std::string text = ReadText(report);
      ASSERT_FALSE(text.empty());
      EXPECT_EQ(text.back(), '\n');
      const std::vector<Json> lines = ReportLines(report);
      EXPECT_EQ(lines.front()["event"], "start");
      EXPECT_NE(lines.back()["event"], "end");
    }
  }
}

// A path that is not UTF-8 is given with U+FFFD for each bad byte, and in
// full in hexadecimal beside it.
TEST(JsonReport, ANameThatIsNotUtf8IsGivenInHexadecimalToo) {
  Installation place;
  const std::string root = place.Path("bbs\xff");
  ASSERT_EQ(
      Shell("'" CORVAK_SAMPLE_PATH "' " + Quoted(root) + " --users 2 --msg-bases 1 --file-bases 1 >/dev/null").Status,
      0);
  const std::string report = place.Path("report.jsonl");
  RunResult run = Shell("cd / && '" CORVAK_UPGRADE_PATH "' --report " + Quoted(report) + " " + Quoted(root) + " 2>&1");
  EXPECT_EQ(run.Status, 0) << run.Output;
  const std::vector<Json> lines = ReportLines(report);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.front()["installation"], place.Path("bbs\xef\xbf\xbd"));
  const std::string hex = lines.front()["installation_hex"];
  EXPECT_TRUE(hex.ends_with("626273ff")) << hex;
}

// The report's file: a link someone placed in a directory others may
// write is refused and nothing is written through it; a descriptor the
// shell opened is written as it is; a directory the run cannot write
// refuses the run before any change.
TEST(JsonReport, TheFileIsNeverWrittenThroughALinkSomeonePlaced) {
  Installation bbs, shared, victims;
  bbs.Generate("1.10 A11", kTwoBaseOptions);
  const auto before = bbs.Snapshot();
  ASSERT_EQ(::chmod(shared.root().c_str(), 01777), 0);
  victims.WriteText("victim", "kept\n");
  const std::string planted = shared.Path("report.jsonl");
  ASSERT_EQ(
      Shell("ln -s " + Quoted(victims.Path("victim")) + " " + Quoted(planted) + " && chown -h 4242 " + Quoted(planted))
          .Status,
      0);
  RunResult run = bbs.Run("", "--report " + Quoted(planted));
  EXPECT_EQ(run.Status, 1) << run.Output << run.Errors;
  EXPECT_NE(run.Output.find("The report " + planted + " cannot be written; nothing was changed.\n"), std::string::npos)
      << run.Output;
  EXPECT_EQ(ReadText(victims.Path("victim")), "kept\n");
  EXPECT_TRUE(bbs.Snapshot() == before);

  RunResult unwritable = bbs.Run("", "--report /proc/no-such/report.jsonl");
  EXPECT_EQ(unwritable.Status, 1) << unwritable.Output << unwritable.Errors;
  EXPECT_TRUE(bbs.Snapshot() == before);

  const std::string out = shared.Path("from-fd-3.jsonl");
  RunResult fd3 = bbs.Run("", "--report /dev/fd/3 3> " + Quoted(out));
  EXPECT_EQ(fd3.Status, 0) << fd3.Output << fd3.Errors;
  const std::vector<Json> lines = ReportLines(out);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back()["event"], "end");
}

}  // namespace
}  // namespace corvak::test
