// The files of each base, named as the conversions and the run's plan
// name them: a message base's lastread and scan files in its Path, a file
// base's listing, index and scan file in the data directory.
#pragma once

#include <string>

#include "commit/config_prefix.h"
#include "records/file_base_records.h"
#include "records/msg_base_records.h"
#include "support/text.h"

namespace corvak {

inline std::string LastReadFileOf(const TMsgBaseRecordOld& base) {
  return JoinName(base.Path.View(), base.FileName.View(), ".jlr");
}
inline std::string MsgScanFileOf(const TMsgBaseRecordOld& base) {
  return JoinName(base.Path.View(), base.FileName.View(), ".scn");
}
inline std::string ListingFileOf(const TFileBaseRecordOld& base) {
  return DataFile(JoinName(base.FileName.View(), ".dir"));
}
inline std::string IndexFileOf(const TFileBaseRecordOld& base) {
  return DataFile(JoinName(base.FileName.View(), ".dfx"));
}
inline std::string FileScanFileOf(const TFileBaseRecordOld& base) {
  return JoinName(DataFile(base.FileName.View()), ".scn");
}

}  // namespace corvak
