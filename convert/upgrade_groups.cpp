// groups_g.dat and groups_f.dat: 63-byte group records, to 67 bytes with
// the record's position in its file in front.

#include <string>

#include "commit/config_prefix.h"
#include "commit/staging_name.h"
#include "convert/conversions.h"
#include "convert/record_conversion.h"
#include "records/group_records.h"
#include "support/failure.h"
#include "support/file_access.h"
#include "support/platform.h"
#include "support/text.h"

namespace corvak {

namespace {

void FillGroup(const TGroupRecordOld& old, TGroupRecordNew& out, int32_t number) {
  out.GroupNumber.Set(number);
  out.TextA.Assign(old.TextA);
  out.TextB.Assign(old.TextB);
  out.ByteA = old.ByteA;
}

// Converts one group file through newgroups.temp, made in the directory of
// the file it converts (the data directory, or where a link leads, so that
// no rename crosses file systems), which then moves to the group file's
// staging name to wait for the step's commit. A missing group file, or a
// directory in its place, is left alone. False, with the console text in
// `*failure`, when the step must fail.
bool UpgradeGroupFile(const char* base_name, const char* work_name, Step& step, Failure* failure,
                      std::vector<FailureCause>* warnings) {
  // A group file that is a symbolic link stays one: the file it ends at is
  // converted and replaced.
  const ReplacedFile file = step.FileNamed(DataFile(base_name));
  if (file.Refusal.Failed()) {
    *failure = file.Refusal;
    return false;
  }
  RecordFile in(step.Calls());
  in.Bind(file.Target);
  in.Open(sizeof(TGroupRecordOld), kReadShareMode);
  if (IoFailure opened = TakeIoFailure(); opened.Code != 0) {
    if (NothingToConvertAt(step.Calls(), file.Target)) return true;
    *failure = UnableToRead(step.Calls(), DataFile(base_name), opened.Reason());
    return false;
  }
  RecordFile temp(step.Calls());
  temp.Bind(file.Target.substr(0, file.Target.find_last_of('/') + 1) + work_name);
  temp.Create(sizeof(TGroupRecordNew));
  if (IoFailure created = TakeIoFailure(); created.Code != 0) {
    in.Close();
    DiscardIoResult();
    *failure = UnableToCreate(step.Calls(), temp.Name(), created.Reason());
    return false;
  }
  temp.KeepAttributesOf(in);
  if (IoFailure kept = TakeIoFailure(); kept.Code != 0) {
    in.Close();
    temp.Close();
    DiscardIoResult();
    step.Calls().Unlink(temp.Name());
    *failure = UnableToWrite(step.Calls(), temp.Name(), kept.Reason());
    return false;
  }
  step.Track(temp.Name());
  size_t left_out = 0;
  if (!CopyRecords<TGroupRecordOld, TGroupRecordNew>(in, temp, FillGroup, failure, false, nullptr, &left_out)) {
    step.Calls().Unlink(temp.Name());
    return false;
  }
  if (const platform::CallResult renamed = step.Calls().Rename(temp.Name(), file.Staged); !renamed.Ok()) {
    *failure = UnableToWrite(step.Calls(), file.Staged, renamed.Reason());
    step.Calls().Unlink(temp.Name());
    return false;
  }
  step.Stage(file.Staged, file.Target, temp.WrittenContent());
  if (left_out > 0) warnings->push_back(PartialRecordWarning(step.Calls(), file.Target, left_out));
  return true;
}

Converted ConvertGroupFiles(Step& step, const ConversionFiles& files) {
  Failure failure;
  std::vector<FailureCause> warnings;
  for (const char* name : files.DataFiles)
    if (name != nullptr && !UpgradeGroupFile(name, files.WorkName, step, &failure, &warnings)) return Failed(failure);
  Converted converted = Succeeded("DONE");
  converted.Warnings = std::move(warnings);
  return converted;
}

}  // namespace

const Conversion UpgradeGroups{"Updating group data       : 1.10 -> 1.12 : ",
                               ConvertGroupFiles,
                               {.DataFiles = {"groups_g.dat", "groups_f.dat"}, .WorkName = "newgroups.temp"}};

}  // namespace corvak
