// <Path><FileName>.jlr of every message base: UserRef turns from a users.dat
// record number (from 1) into that user's UserId, or -1 when there is no
// such user record. Every other byte, a trailing partial record included,
// stays as it was.

#include <mutex>
#include <string>
#include <vector>

#include "commit/config_prefix.h"
#include "convert/base_files.h"
#include "convert/conversions.h"
#include "convert/each_base.h"
#include "convert/record_conversion.h"
#include "convert/user_ids.h"
#include "records/lastread_records.h"
#include "records/msg_base_records.h"
#include "support/failure.h"
#include "support/file_access.h"
#include "support/record_stream.h"
#include "support/text.h"

namespace corvak {

namespace {

// users.dat's table, read once, by the first base whose lastread file has
// a record; a file without one never consults it.
class SharedUserIds {
 public:
  // The table, or null when users.dat failed part way.
  const UserIdTable* Get(Platform& platform) {
    // A mutex rather than std::call_once: should memory run out while the
    // table is read, the unwinding passes through this program's frames
    // alone. Through pthread_once's, glibc would first have to load its
    // unwinder, which fails for the same want of memory and ends the
    // program.
    std::lock_guard<std::mutex> lock(mutex_);
    if (!tried_) {
      loaded_ = table_.Load(platform);
      tried_ = true;
    }
    return loaded_ ? &table_ : nullptr;
  }
  // Why the table could not be read.
  std::string Reason() {
    std::lock_guard<std::mutex> lock(mutex_);
    return table_.Reason();
  }

 private:
  std::mutex mutex_;
  UserIdTable table_;
  bool tried_ = false;
  bool loaded_ = false;
};

// Converts one lastread file into its staged copy. A missing file, or a
// directory in its place, is skipped; one that cannot be opened fails.
BaseOutcome ConvertLastReadFile(Platform& platform, const ReplacedFile& file, SharedUserIds& user_ids) {
  BaseOutcome outcome;
  RecordFile in(platform);
  in.Bind(file.Target);
  in.Open(sizeof(TLastReadRecord), kReadShareMode);
  if (IoFailure opened = TakeIoFailure(); opened.Code != 0) {
    if (!NothingToConvertAt(platform, file.Target))
      outcome.Failed = UnableToRead(platform, file.Target, opened.Reason());
    return outcome;
  }
  bool has_records = in.Size() > 0;
  if (IoFailure sized = TakeIoFailure(); sized.Code != 0) {  // a file whose size cannot be told cannot be read either
    in.Close();
    DiscardIoResult();
    outcome.Failed = UnableToRead(platform, file.Target, sized.Reason());
    return outcome;
  }
  const UserIdTable* table = nullptr;
  if (has_records && (table = user_ids.Get(platform)) == nullptr) {
    outcome.Failed = UnableToRead(platform, DataFile("users.dat"), user_ids.Reason());
    return outcome;
  }
  RecordFile out(platform);
  out.Bind(file.Staged);
  out.Create(sizeof(TLastReadRecord));
  IoFailure created = TakeIoFailure();
  outcome.Created = created.Code == 0;
  if (outcome.Created) {
    out.KeepAttributesOf(in);
    created = TakeIoFailure();
  }
  if (created.Code != 0) {
    in.Close();
    out.Close();
    DiscardIoResult();
    outcome.Failed = UnableToWrite(platform, out.Name(), created.Reason());
    return outcome;
  }
  // A file that was empty when its size was asked holds no record to read;
  // one that has grown since is not converted from a table never read.
  bool grew = false;
  auto fill = [&](const TLastReadRecord& old, TLastReadRecord& record, int32_t) {
    record = old;
    if (table == nullptr) {
      grew = true;
      return;
    }
    record.UserRef.Set(table->IdOfRecord(old.UserRef.Get()));
  };
  // A trailing partial record stays as it is.
  // The old file stays open for the step to hold past its rename.
  bool copied =
      CopyRecords<TLastReadRecord, TLastReadRecord>(in, out, fill, &outcome.Failed, true, nullptr, nullptr, &outcome.Read);
  if (copied && grew) outcome.Failed = UnableToRead(platform, file.Target, "grew while it was converted");
  outcome.Content = out.WrittenContent();
  return outcome;
}

Converted ConvertLastReadFiles(Step& step, const ConversionFiles& declared) {
  RecordFile bases(step.Calls());
  bases.Bind(DataFile("mbases.dat"));
  bases.Open(sizeof(TMsgBaseRecordOld), kReadShareMode);
  if (IoFailure opened = TakeIoFailure(); opened.Code != 0) {
    if (NothingToConvertAt(step.Calls(), bases.Name())) return Succeeded("DONE");
    return Failed(UnableToRead(step.Calls(), bases.Name(), opened.Reason()));
  }
  std::vector<ReplacedFile> files;
  std::string unread;
  bool read = ReadBaseFiles<TMsgBaseRecordOld>(step, bases, declared.OfMsgBase, nullptr, &files, &unread);
  SharedUserIds user_ids;
  Failure failure;
  Converted converted;
  bool all = ConvertEachBase(
      files, "lastread files", step, [&](size_t i) { return ConvertLastReadFile(step.Calls(), files[i], user_ids); },
      &failure, &converted);
  if (all && !read) failure = UnableToRead(step.Calls(), bases.Name(), unread);
  return Finished(std::move(converted), std::move(failure));
}

}  // namespace

const Conversion UpgradeLastReads{
    "Updating Lastread pointers: 1.10 -> 1.12 : ", ConvertLastReadFiles, {.OfMsgBase = LastReadFileOf}};

}  // namespace corvak
