// <base>.scn of every message base (in the base's Path) and file base (in
// the data directory): one record per users.dat record, which 1.12 keys by
// the user's UserId. Before 1.12, record n belongs to the n-th user; users
// past the end of an old scan file get the base's defaults.

#include <algorithm>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "commit/config_prefix.h"
#include "convert/base_files.h"
#include "convert/conversions.h"
#include "convert/each_base.h"
#include "convert/user_ids.h"
#include "records/file_base_records.h"
#include "records/msg_base_records.h"
#include "records/scan_records.h"
#include "records/user_records.h"
#include "support/dates.h"
#include "support/failure.h"
#include "support/file_access.h"
#include "support/platform.h"
#include "support/record_stream.h"
#include "support/text.h"

namespace corvak {

namespace {

// One user's new scan record, from the user's old record (null when the
// old scan file has none for this user) and the base's defaults; `now` is
// the clock's DOS date and time, read once for a run of records.
void MakeScanRecord(const TMsgScanRecordOld* old, int32_t user_id, const TMsgBaseRecordOld& base, uint32_t,
                    TMsgScanRecordNew& out) {
  out.UserId.Set(user_id);
  // A default of 2 is imposed on every user.
  out.ScanSettingA = old == nullptr || base.DefaultScanA == 2 ? base.DefaultScanA : old->ScanSettingA;
  out.ScanSettingB = old == nullptr || base.DefaultScanB == 2 ? base.DefaultScanB : old->ScanSettingB;
}

void MakeScanRecord(const TFileScanRecordOld* old, int32_t user_id, const TFileBaseRecordOld& base, uint32_t now,
                    TFileScanRecordNew& out) {
  out.UserId.Set(user_id);
  if (old == nullptr) {
    out.ScanSetting = base.DefaultScan == 2 ? 1 : base.DefaultScan;
    out.ScanDate.Set(now);
    return;
  }
  out.ScanSetting = old->ScanSetting;
  out.ScanDate = old->ScanDate;
}

// One new record per user, in users.dat order; the n-th old record, when
// there is one, belongs to the n-th user. False, with the console text in
// `*failure`, when a read or write failed.
template <typename Old, typename New, typename Base>
bool WriteRecords(const UserIdTable& users, RecordFile* old, RecordFile& out, const Base& base, Failure* failure) {
  std::optional<RecordReader> reader;
  if (old != nullptr) reader.emplace(*old);
  RecordWriter writer(out);
  const uint8_t* old_records = nullptr;
  size_t pending = 0;  // old records in hand
  bool more = reader.has_value();
  for (size_t user = 0; user < users.Count();) {
    size_t room = 0;
    uint8_t* new_records = writer.Room(&room);
    if (new_records == nullptr) {
      *failure = UnableToWrite(out.Calls(), out.Name(), writer.ErrorReason());
      return false;
    }
    // Whole runs of records at a time: the users that have an old record
    // in the reader's buffer, then, past the old file's end, the others.
    const size_t wanted = std::min(room, users.Count() - user);
    New* made = reinterpret_cast<New*>(new_records);
    for (size_t filled = 0; filled < wanted;) {
      if (pending == 0 && more) more = (pending = reader->NextRecords(&old_records)) > 0;
      const size_t run = pending > 0 ? std::min(pending, wanted - filled) : wanted - filled;
      if (pending > 0) {
        const Old* old_run = reinterpret_cast<const Old*>(old_records);
        for (size_t i = 0; i < run; ++i) MakeScanRecord(&old_run[i], users.IdAt(user + i), base, 0, made[filled + i]);
        old_records += run * sizeof(Old);
        pending -= run;
      } else {
        const uint32_t now = CurrentDosDateTime();
        for (size_t i = 0; i < run; ++i)
          MakeScanRecord(static_cast<const Old*>(nullptr), users.IdAt(user + i), base, now, made[filled + i]);
      }
      filled += run;
      user += run;
    }
    writer.Wrote(wanted);
  }
  if (reader && reader->Error() != 0) {
    *failure = UnableToRead(old->Calls(), old->Name(), reader->ErrorReason());
    return false;
  }
  if (!writer.Finish()) {
    *failure = UnableToWrite(out.Calls(), out.Name(), writer.ErrorReason());
    return false;
  }
  return true;
}

// Converts the scan file of one base into its staged copy. A missing old
// scan file, or a directory in its place, gives every user the base's
// defaults. A new file that cannot be created skips the base when it has
// no old scan file to lose and the directory refused it (or is missing),
// and fails the step otherwise: an old scan file would be lost, and an I/O
// error, a full disk or a lack of descriptors is no reason to go without.
template <typename Old, typename New, typename Base>
BaseOutcome ConvertScanFile(Platform& platform, const UserIdTable& users, const ReplacedFile& file, const Base& base) {
  BaseOutcome outcome;
  RecordFile out(platform);
  out.Bind(file.Staged);
  out.Create(sizeof(New));
  IoFailure created = TakeIoFailure();
  // The base goes without a scan file only when it had none and the
  // directory's rights refused the new one, or there is no directory.
  const bool refused_by_directory = platform::IsRefusedByDirectory(created.Note);
  if (created.Code != 0) {
    Failure cannot{"CANNOT CREATE NEW SCAN FILE", CauseAt(platform, file.Staged, created.Reason())};
    if (refused_by_directory && NothingToConvertAt(platform, file.Target)) {
      outcome.Notice = cannot;
    } else {
      outcome.Failed = cannot;
    }
    return outcome;
  }
  outcome.Created = true;
  RecordFile old(platform);
  old.Bind(file.Target);
  old.Open(sizeof(Old), kReadShareMode);
  IoFailure opened = TakeIoFailure();
  bool has_old = opened.Code == 0;
  if (!has_old && !NothingToConvertAt(platform, file.Target)) {
    outcome.Failed = UnableToRead(platform, file.Target, opened.Reason());
    return outcome;
  }
  if (has_old) {
    out.KeepAttributesOf(old);
  } else {
    out.GiveDefaultMode();
  }
  if (IoFailure given = TakeIoFailure(); given.Code != 0) {
    outcome.Failed = UnableToWrite(platform, file.Staged, given.Reason());
    return outcome;
  }
  bool written = WriteRecords<Old, New>(users, has_old ? &old : nullptr, out, base, &outcome.Failed);
  // The old file stays open for the step to hold past its rename.
  outcome.Read = old.Release();
  out.Close();
  if (IoFailure closed = TakeIoFailure(); closed.Code != 0 && written)
    outcome.Failed = UnableToWrite(platform, out.Name(), closed.Reason());
  outcome.Content = out.WrittenContent();
  return outcome;
}

// Empty when the file opened; otherwise the cause of its failure.
FailureCause OpenInput(RecordFile& file, const char* base_name, uint32_t record_size) {
  file.Bind(DataFile(base_name));
  file.Open(record_size, kReadShareMode);
  IoFailure opened = TakeIoFailure();
  return opened.Code == 0 ? FailureCause{} : CauseAt(file.Calls(), file.Name(), opened.Reason());
}

// An input that cannot be opened leaves the label's line to the step's
// own lines.
Converted ConvertScanFiles(Step& step, const ConversionFiles& declared) {
  RecordFile users(step.Calls()), msg_bases(step.Calls()), file_bases(step.Calls());
  for (auto [file, name, size] : {std::tuple{&users, "users.dat", sizeof(TUserRecordOld)},
                                  std::tuple{&msg_bases, "mbases.dat", sizeof(TMsgBaseRecordOld)},
                                  std::tuple{&file_bases, "fbases.dat", sizeof(TFileBaseRecordOld)}}) {
    FailureCause unopened = OpenInput(*file, name, static_cast<uint32_t>(size));
    if (unopened.Known()) return FailedWith(std::nullopt, unopened);
  }

  UserIdTable user_ids;
  if (!user_ids.LoadFrom(users)) return Failed(UnableToRead(step.Calls(), users.Name(), user_ids.Reason()));

  // The message bases' scan files first, then the file bases'; the bases
  // are read before any is converted, as far as their files can be read.
  std::vector<ReplacedFile> files;
  std::vector<TMsgBaseRecordOld> msg_base_records;
  std::vector<TFileBaseRecordOld> file_base_records;
  const RecordFile* unreadable = nullptr;
  std::string unread;
  if (!ReadBaseFiles(step, msg_bases, declared.OfMsgBase, &msg_base_records, &files, &unread)) {
    unreadable = &msg_bases;
  } else if (!ReadBaseFiles(step, file_bases, declared.OfFileBase, &file_base_records, &files, &unread)) {
    unreadable = &file_bases;
  }

  // The open mode stays as the scan files were opened, for the steps after.
  if (!files.empty()) OpenMode = kShareMode;
  size_t msg_count = msg_base_records.size();
  auto convert = [&](size_t i) {
    if (i < msg_count)
      return ConvertScanFile<TMsgScanRecordOld, TMsgScanRecordNew>(step.Calls(), user_ids, files[i],
                                                                   msg_base_records[i]);
    return ConvertScanFile<TFileScanRecordOld, TFileScanRecordNew>(step.Calls(), user_ids, files[i],
                                                                   file_base_records[i - msg_count]);
  };
  Failure failure;
  Converted converted;
  bool all = ConvertEachBase(files, "scan files", step, convert, &failure, &converted);
  if (all && unreadable != nullptr) failure = UnableToRead(step.Calls(), unreadable->Name(), unread);
  return Finished(std::move(converted), std::move(failure), "OK");
}

}  // namespace

const Conversion UpgradeScanSettings{"Updating Msg/File scan settings to 1.12 : ",
                                     ConvertScanFiles,
                                     {.OfMsgBase = MsgScanFileOf, .OfFileBase = FileScanFileOf}};

}  // namespace corvak
