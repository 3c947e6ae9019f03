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
void MakeScanRecord(const TMsgScanRecordOld* old, int32_t user_id, const TMsgBaseRecordOld& base,
                    TMsgScanRecordNew& out) {
  out.UserId.Set(user_id);
  // A default of 2 is imposed on every user.
  out.ScanSettingA = old == nullptr || base.DefaultScanA == 2 ? base.DefaultScanA : old->ScanSettingA;
  out.ScanSettingB = old == nullptr || base.DefaultScanB == 2 ? base.DefaultScanB : old->ScanSettingB;
}

void MakeScanRecord(const TFileScanRecordOld* old, int32_t user_id, const TFileBaseRecordOld& base,
                    TFileScanRecordNew& out) {
  out.UserId.Set(user_id);
  if (old == nullptr) {
    out.ScanSetting = base.DefaultScan == 2 ? 1 : base.DefaultScan;
    out.ScanDate.Set(CurrentDosDateTime());
    return;
  }
  out.ScanSetting = old->ScanSetting;
  out.ScanDate = old->ScanDate;
}

class ScanConversion {
 public:
  ScanConversion(const UserIdTable& users, Step& step) : users_(users), step_(step) {}

  // Converts the scan file `stem` + ".scn" of one base. Returns false after
  // printing the failure when a read or write failed.
  template <typename Old, typename New, typename Base>
  bool ConvertBase(const std::string& stem, const Base& base) {
    std::string name = JoinName(stem, ".scn");
    if (!converted_.insert(name).second) return true;  // two bases name one file
    RecordFile out;
    out.Bind(JoinName(stem, ".newscn"));
    out.Create(sizeof(New));
    if (IoResult() != 0) {
      converted_.erase(name);
      PrintLine("CANNOT CREATE NEW SCAN FILE");
      return true;
    }
    step_.Stage(out.Name(), name);
    OpenMode = 66;
    RecordFile old;
    old.Bind(name);
    old.Open(sizeof(Old));
    bool has_old = IoResult() == 0;  // a missing or locked file gives the defaults

    std::string failure = WriteRecords<Old, New>(has_old ? &old : nullptr, out, base);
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
  // One new record per user, in users.dat order; the n-th old record, when
  // there is one, belongs to the n-th user.
  template <typename Old, typename New, typename Base>
  std::string WriteRecords(RecordFile* old, RecordFile& out, const Base& base) {
    std::optional<RecordReader> reader;
    if (old != nullptr) reader.emplace(*old);
    RecordWriter writer(out);
    const uint8_t* old_records = nullptr;
    size_t pending = 0;  // old records in hand
    bool more = reader.has_value();
    for (size_t user = 0; user < users_.Count();) {
      size_t room = 0;
      uint8_t* new_records = writer.Room(&room);
      if (new_records == nullptr) return "UNABLE TO WRITE " + MessageName(out.Name());
      for (size_t i = 0; i < room && user < users_.Count(); ++i, ++user) {
        if (pending == 0 && more) more = (pending = reader->NextRecords(&old_records)) > 0;
        const Old* old_record = pending > 0 ? reinterpret_cast<const Old*>(old_records) : nullptr;
        MakeScanRecord(old_record, users_.IdAt(user), base, reinterpret_cast<New*>(new_records)[i]);
        if (pending > 0) {
          old_records += sizeof(Old);
          --pending;
        }
        writer.Wrote(1);
      }
    }
    if (reader && reader->Error() != 0) return "UNABLE TO READ " + MessageName(old->Name());
    if (!writer.Finish()) return "UNABLE TO WRITE " + MessageName(out.Name());
    return "";
  }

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
    std::string stem = JoinName(msg_base.Path.View(), msg_base.FileName.View());
    if (!conversion.ConvertBase<TMsgScanRecordOld, TMsgScanRecordNew>(stem, msg_base)) return false;
  }
  if (msg_reader.Error() != 0) return ReportReadFailure(msg_bases);

  RecordReader file_reader(file_bases);
  TFileBaseRecordOld file_base;
  while (file_reader.Next(&file_base)) {
    std::string stem = DataFile(file_base.FileName.View());
    if (!conversion.ConvertBase<TFileScanRecordOld, TFileScanRecordNew>(stem, file_base)) return false;
  }
  if (file_reader.Error() != 0) return ReportReadFailure(file_bases);

  PrintLine("OK");
  return true;
}

}  // namespace corvak
