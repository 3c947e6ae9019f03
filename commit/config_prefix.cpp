/*
 * Keeps the header of corvak.dat in memory and replaces the file on disk when its stamp changes.
 * ReadConfigPrefix runs first: it settles the path behind the name, which the other file
 * operations then use. SetDataVersion patches the stamp in a buffer of the whole file, and
 * StageConfigFile writes that buffer beside the file, ready for the rename. RecordFile calls are
 * not checked one by one; a single TakeIoFailure after the last Close judges the series.
 */
#include "commit/config_prefix.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "support/failure.h"
#include "support/file_access.h"
#include "support/platform.h"
#include "support/record_file.h"
#include "support/text.h"

namespace corvak {

TConfigPrefix ConfigPrefix{};

namespace {
std::string config_file_path = kConfigFileName;
}  // namespace

const std::string& ConfigFilePath() { return config_file_path; }

bool ReadConfigPrefix(Platform& platform, FailureCause* cause) {
  if (const platform::CallResult resolved = platform.ResolveLinks(kConfigFileName, &config_file_path); !resolved.Ok()) {
    *cause = CauseAt(platform, kConfigFileName, resolved.Reason());
    return false;
  }
  RecordFile file(platform);
  file.Bind(config_file_path);
  file.Open(1);
  uint32_t got = 0;
  file.ReadMany(&ConfigPrefix, sizeof(ConfigPrefix), &got);
  file.Close();
  IoFailure read = TakeIoFailure();
  if (read.Code == 0 && got == sizeof(ConfigPrefix)) return true;
  // A file counts as short whether the read reports its end or just returns fewer bytes, say 100
  // of 341.
  if (read.Code == platform::kReadPastEnd || (read.Code == 0 && got < sizeof(ConfigPrefix))) {
    *cause = CauseAt(platform, config_file_path, "shorter than its header");
  } else {
    *cause = CauseAt(platform, config_file_path, read.Reason());
  }
  return false;
}

bool StageConfigFile(Platform& platform, const void* bytes, size_t size, std::string* staged, std::string* why) {
  *staged = config_file_path + ".tmp";
  // Drops what earlier calls may have left, so that the TakeIoFailure below tells of this series
  // alone.
  DiscardIoResult();
  RecordFile file(platform), temp(platform);
  file.Bind(config_file_path);
  file.Open(1, kReadShareMode);
  temp.Bind(*staged);
  temp.Create(1);
  temp.KeepAttributesOf(file);
  temp.WriteMany(bytes, static_cast<uint32_t>(size));
  temp.Flush();
  temp.Close();
  file.Close();
  IoFailure failure = TakeIoFailure();
  if (failure.Code == 0) return true;
  *why = failure.Reason();
  platform.Unlink(*staged);
  return false;
}

bool SetDataVersion(Platform& platform, std::string_view stamp, Failure* failure) {
  ConfigPrefix.DataVersion.Assign(stamp);
  DiscardIoResult();
  RecordFile file(platform);
  file.Bind(config_file_path);
  file.Open(1, kReadShareMode);
  // A negative size becomes 0, and the empty buffer then fails the header check below.
  std::vector<uint8_t> bytes(static_cast<size_t>(std::max<int64_t>(file.Size(), 0)));
  uint32_t got = 0;
  file.ReadMany(bytes.data(), static_cast<uint32_t>(bytes.size()), &got);
  file.Close();
  IoFailure read = TakeIoFailure();
  if (read.Code != 0 || got != bytes.size() || bytes.size() < sizeof(ConfigPrefix)) {
    *failure = ConfigFileFailure(platform, UnableToRead, read.Code == 0 ? "shorter than its header" : read.Reason());
    return false;
  }
  // The stamp field lies at the very front; everything behind it goes back as it was read.
  std::memcpy(bytes.data(), &ConfigPrefix.DataVersion, sizeof(ConfigPrefix.DataVersion));
  std::string staged;
  std::string why;
  bool written = StageConfigFile(platform, bytes.data(), bytes.size(), &staged, &why);
  if (written) {
    platform::CallResult put = platform.Rename(staged, config_file_path);
    if (!put.Ok()) platform.Unlink(staged);
    // The new name is sure to outlast a crash only once the directory is flushed. When that flush
    // fails, the new file is already in place although the call returns false.
    if (put.Ok()) put = platform.FlushDirectory(DirectoryOf(config_file_path));
    if (put.Ok()) return true;
    why = put.Reason();
  }
  *failure = ConfigFileFailure(platform, UnableToWrite, why);
  return false;
}

Failure ConfigFileFailure(Platform& platform, UnableTo unable, std::string_view reason) {
  return {unable(platform, kConfigFileName, reason).Line, CauseAt(platform, config_file_path, reason)};
}

std::string DataFile(std::string_view base_name) { return JoinName(ConfigPrefix.DataPath.View(), base_name); }

}  // namespace corvak
