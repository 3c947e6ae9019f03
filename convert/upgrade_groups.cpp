// groups_g.dat and groups_f.dat: 63-byte group records, to 67 bytes with
// the record's position in its file in front.

#include <string>

#include "convert/conversions.h"
#include "convert/record_conversion.h"
#include "commit/config_prefix.h"
#include "commit/staging_name.h"
#include "records/group_records.h"
#include "support/console.h"
#include "support/file_access.h"
#include "support/platform.h"
#include "support/text.h"

namespace corvak {

namespace {

void FillGroup(const void* old_record, void* new_record, int32_t number, const void*) {
  const auto& old = *static_cast<const TGroupRecordOld*>(old_record);
  auto& out = *static_cast<TGroupRecordNew*>(new_record);
  out.GroupNumber.Set(number);
  out.TextA.Assign(old.TextA);
  out.TextB.Assign(old.TextB);
  out.ByteA = old.ByteA;
}

// Converts one group file through newgroups.temp, which then moves beside
// the group file to wait for the step's commit. A missing group file, or a
// directory in its place, is left alone. Returns the console text of a
// failure, or "".
std::string UpgradeGroupFile(const char* base_name, Step& step) {
  // A group file that is a symbolic link stays one: the file it ends at is
  // converted and replaced.
  std::string target;
  if (!platform::ResolveLinks(DataFile(base_name), &target)) return "UNABLE TO WRITE " + MessageName(base_name);
  RecordFile in;
  in.Bind(target);
  in.Open(sizeof(TGroupRecordOld), kReadShareMode);
  if (IoResult() != 0) return NothingToConvertAt(target) ? "" : "UNABLE TO READ " + MessageName(base_name);
  RecordFile temp;
  temp.Bind(DataFile("newgroups.temp"));
  temp.Create(sizeof(TGroupRecordNew));
  if (IoResult() != 0) {
    in.Close();
    IoResult();
    return "UNABLE TO CREATE NEWGROUPS.TEMP";
  }
  temp.KeepAttributesOf(in);
  if (IoResult() != 0) {
    in.Close();
    temp.Close();
    IoResult();
    platform::Unlink(temp.Name());
    return "UNABLE TO WRITE NEWGROUPS.TEMP";
  }
  step.Track(temp.Name());
  std::string failure = CopyRecords(in, temp, sizeof(TGroupRecordNew), FillGroup);
  if (!failure.empty()) {
    platform::Unlink(temp.Name());
    return failure;
  }
  std::string staged = StagingName(target);
  if (platform::Rename(temp.Name(), staged) != 0) {
    platform::Unlink(temp.Name());
    return "UNABLE TO WRITE " + MessageName(staged);
  }
  step.Stage(staged, in.Name());
  return "";
}

}  // namespace

bool UpgradeGroups(Step& step) {
  Print("Updating group data       : 1.10 -> 1.12 : ");
  std::string failure = UpgradeGroupFile("groups_g.dat", step);
  if (failure.empty()) failure = UpgradeGroupFile("groups_f.dat", step);
  PrintLine(failure.empty() ? "DONE" : failure);
  return failure.empty();
}

}  // namespace corvak
