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
  if (!platform.ResolveLinks(kConfigFileName, &config_file_path)) {
    *cause = CauseAt(kConfigFileName, platform::LastFailureReason());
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
  if (read.Code == platform::kReadPastEnd || (read.Code == 0 && got < sizeof(ConfigPrefix))) {
    *cause = CauseAt(config_file_path, "shorter than its header");
  } else {
    *cause = CauseAt(config_file_path, read.Reason());
  }
  return false;
}

bool StageConfigFile(Platform& platform, const void* bytes, size_t size, std::string* staged, std::string* why) {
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
  std::vector<uint8_t> bytes(static_cast<size_t>(std::max<int64_t>(file.Size(), 0)));
  uint32_t got = 0;
  file.ReadMany(bytes.data(), static_cast<uint32_t>(bytes.size()), &got);
  file.Close();
  IoFailure read = TakeIoFailure();
  if (read.Code != 0 || got != bytes.size() || bytes.size() < sizeof(ConfigPrefix)) {
    *failure = ConfigFileFailure(UnableToRead, read.Code == 0 ? "shorter than its header" : read.Reason());
    return false;
  }
  std::memcpy(bytes.data(), &ConfigPrefix.DataVersion, sizeof(ConfigPrefix.DataVersion));
  std::string staged;
  std::string why;
  bool written = StageConfigFile(platform, bytes.data(), bytes.size(), &staged, &why);
  if (written && platform.Rename(staged, config_file_path) != 0) {
    why = platform::LastFailureReason();
    platform.Unlink(staged);
    written = false;
  }
  if (written && platform.FlushDirectory(DirectoryOf(config_file_path)) == 0) return true;
  if (written) why = platform::LastFailureReason();
  *failure = ConfigFileFailure(UnableToWrite, why);
  return false;
}

Failure ConfigFileFailure(Failure (*unable)(std::string_view, std::string_view), std::string_view reason) {
  return {unable(kConfigFileName, reason).Line, CauseAt(config_file_path, reason)};
}

std::string DataFile(std::string_view base_name) { return JoinName(ConfigPrefix.DataPath.View(), base_name); }

}  // namespace corvak
