#include "commit/config_prefix.h"

#include "support/platform.h"
#include "support/record_file.h"
#include "support/text.h"

namespace corvak {

TConfigPrefix ConfigPrefix{};

namespace {
std::string config_file_path = kConfigFileName;
}  // namespace

const std::string& ConfigFilePath() { return config_file_path; }

bool ReadConfigPrefix() {
  if (!platform::ResolveLinks(kConfigFileName, &config_file_path)) return false;
  RecordFile file;
  file.Bind(config_file_path);
  file.Open(1);
  uint32_t got = 0;
  file.ReadMany(&ConfigPrefix, sizeof(ConfigPrefix), &got);
  file.Close();
  return IoResult() == 0 && got == sizeof(ConfigPrefix);
}

bool SetDataVersion(std::string_view stamp) {
  ConfigPrefix.DataVersion.Assign(stamp);
  DiscardIoResult();
  RecordFile file;
  file.Bind(config_file_path);
  file.Open(1);
  file.WriteMany(&ConfigPrefix.DataVersion, sizeof(ConfigPrefix.DataVersion));
  bool flushed = IoErrorPending() ? false : platform::FlushFile(file.Descriptor()) == 0;
  file.Close();
  return IoResult() == 0 && flushed;
}

std::string DataFile(std::string_view base_name) { return JoinName(ConfigPrefix.DataPath.View(), base_name); }

}  // namespace corvak
