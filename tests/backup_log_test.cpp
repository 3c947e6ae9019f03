// The log a backup keeps: each run that writes to the backup directory
// leaves there both streams' lines in their order, each with its time and
// stream, as a file the manifest records; a dry run and a refused restore
// leave the logs as they are.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <ctime>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "commit/backup_manifest.h"
#include "support/platform.h"
#include "tests/backup_trees.h"
#include "tests/harness.h"
#include "tests/strace.h"

namespace corvak::test {
namespace {

// A log split back into what each stream got, with the command it names
// and whether its lines' times are well-formed and in order.
struct ReadLog {
  std::string Command, Output, Errors;
  bool Stamped = true;
};

// Whether `time` is "2027-01-02T16:23:37.621Z": digits, and the marks
// between them where they belong.
bool IsUtcTime(const std::string& time) {
  static const std::string kShape = "dddd-dd-ddTdd:dd:dd.dddZ";
  if (time.size() != kShape.size()) return false;
  for (size_t i = 0; i < time.size(); ++i)
    if (kShape[i] == 'd' ? !std::isdigit(static_cast<unsigned char>(time[i])) : time[i] != kShape[i]) return false;
  return true;
}

ReadLog ReadLogAt(const std::string& path) {
  ReadLog log;
  std::istringstream in(ReadText(path));
  std::string last_time;
  bool first = true;
  for (std::string line; std::getline(in, line);) {
    const size_t after_time = line.find(' ');
    const size_t after_stream = after_time == std::string::npos ? after_time : line.find(' ', after_time + 1);
    const std::string time = line.substr(0, after_time);
    const std::string stream =
        after_stream == std::string::npos ? "" : line.substr(after_time + 1, after_stream - after_time - 1);
    if (!IsUtcTime(time) || (stream != "command" && stream != "stdout" && stream != "stderr")) {
      ADD_FAILURE() << path << ": a line without its time and stream: " << line;
      log.Stamped = false;
      continue;
    }
    // The command stands first, at the time the run began.
    if (time < last_time) log.Stamped = false;
    last_time = time;
    const std::string text = line.substr(after_stream + 1) + "\n";
    if (stream == "command") {
      if (!first) ADD_FAILURE() << path << ": the command is not the first line";
      log.Command = line.substr(after_stream + 1);
    }
    if (stream == "stdout") log.Output += text;
    if (stream == "stderr") log.Errors += text;
    first = false;
  }
  return log;
}

std::vector<std::string> LogsIn(const std::string& backup) {
  std::vector<std::string> logs;
  for (const auto& entry : std::filesystem::directory_iterator(backup))
    if (entry.path().extension() == ".log") logs.push_back(entry.path().filename());
  std::sort(logs.begin(), logs.end());
  return logs;
}

// A run stopped by SIGINT, the run that goes on, and the restore each keep
// their log, which holds exactly what each stream showed, the stop line
// included; the dry run of the restore keeps none.
TEST(BackupLog, EachRunThatWritesToTheBackupKeepsBothStreams) {
  Installation bbs, place;
  bbs.Generate("1.10 A11", kTwoBaseOptions);
  const std::string backup = place.Path("backup");
  std::vector<RunResult> runs;
  runs.push_back(Upgrade(bbs, backup, PinnedStrace(1) + "-o /dev/null -e inject=renameat:signal=SIGINT:when=3"));
  ASSERT_NE(runs[0].Errors.find("stopped by SIGINT"), std::string::npos) << runs[0].Errors;
  runs.push_back(Upgrade(bbs, backup));
  ASSERT_EQ(runs[1].Status, 0) << runs[1].Errors;
  const RunResult check = bbs.Run("", "--check --restore " + Quoted(backup));
  ASSERT_EQ(check.Status, 0) << check.Errors;
  runs.push_back(Restore(bbs, backup));
  ASSERT_EQ(runs[2].Status, 0) << runs[2].Errors;

  const std::vector<std::string> names = {"run-1.log", "run-2.log", "run-3.log"};
  EXPECT_EQ(LogsIn(backup), names);
  const std::optional<BackupManifest> manifest = DecodeManifest(ReadText(backup + "/manifest"));
  ASSERT_TRUE(manifest.has_value());
  EXPECT_EQ(manifest->Logs, names);
  const std::vector<std::string> commands = {"corvak-upgrade --backup " + backup + " " + bbs.root(),
                                             "corvak-upgrade --backup " + backup + " " + bbs.root(),
                                             "corvak-upgrade --restore " + backup + " " + bbs.root()};
  for (size_t i = 0; i < names.size(); ++i) {
    SCOPED_TRACE(names[i]);
    const ReadLog log = ReadLogAt(backup + "/" + names[i]);
    EXPECT_EQ(log.Command, commands[i]);
    // The line the stop cut short is ended before the stop line.
    std::string output = runs[i].Output;
    if (!output.empty() && output.back() != '\n') output += "\n";
    EXPECT_EQ(log.Output, output);
    EXPECT_EQ(log.Errors, runs[i].Errors);
    EXPECT_TRUE(log.Stamped);
    struct stat facts {};
    ASSERT_EQ(::stat((backup + "/" + names[i]).c_str(), &facts), 0);
    EXPECT_EQ(facts.st_mode & 07777, 0600u);
  }
}

// A refused restore (a damaged copy) and dry runs change nothing in the
// backup directory, its logs included; a log that cannot be written is
// warned about, and the run goes on.
TEST(BackupLog, ARefusalLeavesTheLogsAsTheyAreAndAFullDiskIsWarnedAbout) {
  Installation bbs, place;
  bbs.Generate("1.10 A11", kTwoBaseOptions);
  const std::string backup = place.Path("backup");
  RunResult failed_log = Upgrade(
      bbs, backup, kStrace + "-f -o /dev/null -P " + backup + "/run-1.log -e trace=write -e inject=write:error=ENOSPC");
  EXPECT_EQ(failed_log.Status, 0) << failed_log.Errors;
  EXPECT_NE(failed_log.Errors.find("corvak-upgrade: warning: " + backup +
                                   "/run-1.log: No space left on device; the log of this run there is not whole\n"),
            std::string::npos)
      << failed_log.Errors;
  EXPECT_EQ(LogsIn(backup), std::vector<std::string>{"run-1.log"});

  auto backup_files = [&] {
    Snapshot files;
    for (const auto& entry : std::filesystem::directory_iterator(backup))
      files.emplace_back(entry.path().filename(), Bytes());
    std::sort(files.begin(), files.end());
    for (auto& [name, bytes] : files) {
      const std::string text = ReadText(backup + "/" + name);
      bytes.assign(text.begin(), text.end());
    }
    return files;
  };
  const Snapshot kept = backup_files();
  EXPECT_EQ(bbs.Run("", "--check --restore " + Quoted(backup)).Status, 0);
  EXPECT_EQ(bbs.Run("", "--check --backup " + Quoted(backup)).Status, 0);
  EXPECT_EQ(backup_files(), kept);
  // A copy changed since it was saved: the restore refuses.
  {
    std::string name;
    for (const auto& [file, bytes] : kept)
      if (file.find("users.dat") != std::string::npos) name = file;
    ASSERT_FALSE(name.empty());
    std::filesystem::permissions(backup + "/" + name, std::filesystem::perms::owner_write,
                                 std::filesystem::perm_options::add);
    Shell("printf X | dd of=" + Quoted(backup + "/" + name) + " bs=1 seek=3 conv=notrunc status=none");
  }
  const Snapshot damaged = backup_files();
  const RunResult refused = Restore(bbs, backup);
  EXPECT_NE(refused.Status, 0);
  EXPECT_NE(refused.Output.find("is damaged"), std::string::npos) << refused.Output;
  EXPECT_EQ(backup_files(), damaged);
}

// The time of each line, in UTC, as gmtime tells it.
TEST(BackupLog, TimesAreUtcToTheMillisecond) {
  for (const int64_t seconds : {0LL, 951782399LL, 951782400LL, 1798848000LL - 1, 4102444800LL, 253402300799LL}) {
    char text[platform::kUtcTimeTextBytes];
    platform::UtcTimeTextAt(seconds, 7, text);
    const time_t t = static_cast<time_t>(seconds);
    struct tm tm {};
    ::gmtime_r(&t, &tm);
    char expected[32];
    std::strftime(expected, sizeof(expected), "%Y-%m-%dT%H:%M:%S.007Z", &tm);
    EXPECT_STREQ(text, expected) << seconds;
  }
}

}  // namespace
}  // namespace corvak::test
