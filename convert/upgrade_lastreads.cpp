// <Path><FileName>.jlr of every message base: UserRef turns from a users.dat
// record number (from 1) into that user's UserId, or -1 when there is no
// such user record. Every other byte, a trailing partial record included,
// stays as it was.

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "convert/conversions.h"
#include "convert/record_conversion.h"
#include "convert/user_ids.h"
#include "driver/config_prefix.h"
#include "records/lastread_records.h"
#include "records/msg_base_records.h"
#include "support/console.h"
#include "support/file_access.h"
#include "support/record_stream.h"
#include "support/text.h"

namespace corvak {

namespace {

void FillLastRead(const void* old_record, void* new_record, int32_t, const void* context) {
  const auto& old = *static_cast<const TLastReadRecord*>(old_record);
  auto& out = *static_cast<TLastReadRecord*>(new_record);
  const auto& user_ids = *static_cast<const UserIdTable*>(context);
  out = old;
  out.UserRef.Set(user_ids.IdOfRecord(old.UserRef.Get()));
}

// Converts one lastread file into its staged copy. Returns the console text
// of a failure, or "".
std::string ConvertLastReadFile(const std::string& name, std::optional<UserIdTable>& user_ids, Step& step) {
  RecordFile in;
  in.Bind(name);
  in.Open(sizeof(TLastReadRecord));
  if (IoResult() != 0) return "";  // a missing or locked file is skipped
  bool has_records = in.Size() > 0;
  IoResult();
  if (!user_ids && has_records) {
    // Read once, when the first lastread record needs it.
    user_ids.emplace();
    if (!user_ids->Load()) return "UNABLE TO READ " + MessageName(DataFile("users.dat"));
  }
  RecordFile out;
  out.Bind(JoinName(name, ".new"));
  out.Create(sizeof(TLastReadRecord));
  out.CopyModeAndOwnerFrom(in);
  if (IoResult() != 0) {
    in.Close();
    out.Close();
    IoResult();
    return "UNABLE TO WRITE " + MessageName(out.Name());
  }
  step.Stage(out.Name(), name);
  // Without a whole record the table is never consulted.
  const UserIdTable* table = user_ids ? &*user_ids : nullptr;
  std::string failure = CopyRecords(in, out, sizeof(TLastReadRecord), FillLastRead, table, true);
  if (!failure.empty()) step.Discard(out.Name());
  return failure;
}

}  // namespace

bool UpgradeLastReads(Step& step) {
  Print("Updating Lastread pointers: 1.10 -> 1.12 : ");
  RecordFile bases;
  bases.Bind(DataFile("mbases.dat"));
  bases.Open(sizeof(TMsgBaseRecordOld));
  if (IoResult() != 0) {
    PrintLine("DONE");
    return true;
  }
  std::optional<UserIdTable> user_ids;
  std::set<std::string> converted;  // a file two bases name is converted once
  RecordReader reader(bases);
  TMsgBaseRecordOld base;
  std::string failure;
  while (failure.empty() && reader.Next(&base)) {
    std::string name = JoinName(base.Path.View(), base.FileName.View(), ".jlr");
    if (!converted.insert(name).second) continue;
    failure = ConvertLastReadFile(name, user_ids, step);
  }
  if (failure.empty() && reader.Error() != 0) failure = "UNABLE TO READ " + MessageName(bases.Name());
  bases.Close();
  IoResult();
  PrintLine(failure.empty() ? "DONE" : failure);
  return failure.empty();
}

}  // namespace corvak
