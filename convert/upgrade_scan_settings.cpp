// <base>.scn of every message base (in the base's Path) and file base (in
// the data directory): one record per users.dat record, which 1.12 keys by
// the user's UserId. Before 1.12, record n belongs to the n-th user; users
// past the end of an old scan file get the base's defaults.

#include <optional>
#include <set>
#include <string>

#include "convert/conversions.h"
#include "convert/user_ids.h"
#include "driver/config_prefix.h"
#include "records/file_base_records.h"
#include "records/msg_base_records.h"
#include "records/scan_records.h"
#include "records/user_records.h"
#include "support/console.h"
#include "support/dates.h"
#include "support/file_access.h"
#include "support/record_stream.h"
#include "support/text.h"

namespace corvak {

namespace {

// One user's new scan record, from the user's old record (null when the
// old scan file has none for this user) and the base's defaults.
using MakeScanRecord = void (*)(const void* old_record, int32_t user_id, const void* base, void* new_record);

void MakeMsgScan(const void* old_record, int32_t user_id, const void* base_record, void* new_record) {
  const auto& base = *static_cast<const TMsgBaseRecordOld*>(base_record);
  auto& out = *static_cast<TMsgScanRecordNew*>(new_record);
  out.UserId.Set(user_id);
  out.ScanSettingA = base.DefaultScanA;
  out.ScanSettingB = base.DefaultScanB;
  if (old_record == nullptr) return;
  const auto& old = *static_cast<const TMsgScanRecordOld*>(old_record);
  // A default of 2 is imposed on every user.
  out.ScanSettingA = base.DefaultScanA == 2 ? 2 : old.ScanSettingA;
  out.ScanSettingB = base.DefaultScanB == 2 ? 2 : old.ScanSettingB;
}

void MakeFileScan(const void* old_record, int32_t user_id, const void* base_record, void* new_record) {
  const auto& base = *static_cast<const TFileBaseRecordOld*>(base_record);
  auto& out = *static_cast<TFileScanRecordNew*>(new_record);
  out.UserId.Set(user_id);
  if (old_record == nullptr) {
    out.ScanSetting = base.DefaultScan == 2 ? 1 : base.DefaultScan;
    out.ScanDate.Set(CurrentDosDateTime());
    return;
  }
  const auto& old = *static_cast<const TFileScanRecordOld*>(old_record);
  out.ScanSetting = old.ScanSetting;
  out.ScanDate = old.ScanDate;
}

struct ScanKind {
  uint32_t OldSize;
  uint32_t NewSize;
  MakeScanRecord Make;
};

const ScanKind kMsgScan = {sizeof(TMsgScanRecordOld), sizeof(TMsgScanRecordNew), MakeMsgScan};
const ScanKind kFileScan = {sizeof(TFileScanRecordOld), sizeof(TFileScanRecordNew), MakeFileScan};

class ScanConversion {
 public:
  ScanConversion(const UserIdTable& users, Step& step) : users_(users), step_(step) {}

  // Converts the scan file `stem` + ".scn" of one base. Returns false after
  // printing the failure when a read or write failed.
  bool ConvertBase(const std::string& stem, const void* base, const ScanKind& kind) {
    std::string name = JoinName(stem, ".scn");
    if (!converted_.insert(name).second) return true;  // two bases name one file
    RecordFile out;
    out.Bind(JoinName(stem, ".newscn"));
    out.Create(kind.NewSize);
    if (IoResult() != 0) {
      converted_.erase(name);
      PrintLine("CANNOT CREATE NEW SCAN FILE");
      return true;
    }
    step_.Stage(out.Name(), name);
    OpenMode = 66;
    RecordFile old;
    old.Bind(name);
    old.Open(kind.OldSize);
    bool has_old = IoResult() == 0;  // a missing or locked file gives the defaults

    std::string failure;
    RecordWriter writer(out);
    uint8_t old_record[16];
    uint8_t new_record[16];
    std::optional<RecordReader> reader;
    if (has_old) reader.emplace(old);
    bool more = has_old;
    for (size_t i = 0; i < users_.Count() && failure.empty(); ++i) {
      more = more && reader->Next(old_record);
      kind.Make(more ? old_record : nullptr, users_.IdAt(i), base, new_record);
      if (!writer.Append(new_record)) failure = "UNABLE TO WRITE " + MessageName(out.Name());
    }
    if (failure.empty() && reader && reader->Error() != 0) failure = "UNABLE TO READ " + MessageName(name);
    if (!writer.Finish() && failure.empty()) failure = "UNABLE TO WRITE " + MessageName(out.Name());
    old.Close();
    IoResult();
    out.Close();
    if (IoResult() != 0 && failure.empty()) failure = "UNABLE TO WRITE " + MessageName(out.Name());
    if (failure.empty()) return true;
    step_.Discard(out.Name());
    PrintLine(failure);
    return false;
  }

 private:
  const UserIdTable& users_;
  Step& step_;
  std::set<std::string> converted_;
};

bool OpenInput(RecordFile& file, const char* base_name, uint32_t record_size) {
  file.Bind(DataFile(base_name));
  file.Open(record_size);
  return IoResult() == 0;
}

bool ReportReadFailure(const RecordFile& file) {
  PrintLine("UNABLE TO READ " + MessageName(file.Name()));
  return false;
}

}  // namespace

bool UpgradeScanSettings(Step& step) {
  Print("Updating Msg/File scan settings to 1.12 : ");
  RecordFile users, msg_bases, file_bases;
  if (!OpenInput(users, "users.dat", sizeof(TUserRecordOld))) return false;
  if (!OpenInput(msg_bases, "mbases.dat", sizeof(TMsgBaseRecordOld))) return false;
  if (!OpenInput(file_bases, "fbases.dat", sizeof(TFileBaseRecordOld))) return false;

  UserIdTable user_ids;
  if (!user_ids.LoadFrom(users)) return ReportReadFailure(users);
  ScanConversion conversion(user_ids, step);

  RecordReader msg_reader(msg_bases);
  TMsgBaseRecordOld msg_base;
  while (msg_reader.Next(&msg_base)) {
    if (!conversion.ConvertBase(JoinName(msg_base.Path.View(), msg_base.FileName.View()), &msg_base, kMsgScan))
      return false;
  }
  if (msg_reader.Error() != 0) return ReportReadFailure(msg_bases);

  RecordReader file_reader(file_bases);
  TFileBaseRecordOld file_base;
  while (file_reader.Next(&file_base)) {
    if (!conversion.ConvertBase(DataFile(file_base.FileName.View()), &file_base, kFileScan)) return false;
  }
  if (file_reader.Error() != 0) return ReportReadFailure(file_bases);

  PrintLine("OK");
  return true;
}

}  // namespace corvak
