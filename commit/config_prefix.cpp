#include "commit/config_prefix.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "support/failure_cause.h"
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

bool ReadConfigPrefix(Platform& platform) {
  if (!platform::ResolveLinks(kConfigFileName, &config_file_path)) {
    NoteFailure(kConfigFileName);
    return false;
  }
  RecordFile file(platform);
  file.Bind(config_file_path);
  file.Open(1);
  uint32_t got = 0;
  file.ReadMany(&ConfigPrefix, sizeof(ConfigPrefix), &got);
  file.Close();
  int code = IoResult();
  if (code == 0 && got == sizeof(ConfigPrefix)) return true;
  if (code == platform::kReadPastEnd || (code == 0 && got < sizeof(ConfigPrefix))) {
    NoteFailure(config_file_path, "shorter than its header");
  } else {
    NoteFailure(config_file_path);
  }
  return false;
}

bool StageConfigFile(Platform& platform, const void* bytes, size_t size, std::string* staged) {
  *staged = config_file_path + ".tmp";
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
  if (IoResult() == 0) return true;
  platform.Unlink(*staged);
  return false;
}

bool SetDataVersion(Platform& platform, std::string_view stamp, std::string* failure) {
  ConfigPrefix.DataVersion.Assign(stamp);
  DiscardIoResult();
  RecordFile file(platform);
  file.Bind(config_file_path);
  file.Open(1, kReadShareMode);
  std::vector<uint8_t> bytes(static_cast<size_t>(std::max<int64_t>(file.Size(), 0)));
  uint32_t got = 0;
  file.ReadMany(bytes.data(), static_cast<uint32_t>(bytes.size()), &got);
  file.Close();
  int code = IoResult();
  if (code != 0 || got != bytes.size() || bytes.size() < sizeof(ConfigPrefix)) {
    *failure = UnableToRead(kConfigFileName);
    NoteFailure(config_file_path, code == 0 ? "shorter than its header" : "");
    return false;
  }
  std::memcpy(bytes.data(), &ConfigPrefix.DataVersion, sizeof(ConfigPrefix.DataVersion));
  std::string staged;
  bool written = StageConfigFile(platform, bytes.data(), bytes.size(), &staged);
  if (written && platform.Rename(staged, config_file_path) != 0) {
    platform.Unlink(staged);
    written = false;
  }
  if (written && platform.FlushDirectory(DirectoryOf(config_file_path)) == 0) return true;
  *failure = UnableToWrite(kConfigFileName);
  NoteFailure(config_file_path);
  return false;
}

std::string DataFile(std::string_view base_name) { return JoinName(ConfigPrefix.DataPath.View(), base_name); }

}  // namespace corvak
