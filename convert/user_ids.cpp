/*
 * Reads the users file record by record and keeps each UserId in file order, so record 1 lands at
 * index 0; Load opens the file, LoadFrom reads and closes it.
 */
#include "convert/user_ids.h"

#include "commit/config_prefix.h"
#include "records/user_records.h"
#include "support/file_access.h"
#include "support/record_stream.h"

namespace corvak {

bool UserIdTable::Load(Platform& platform) {
  ids_.clear();
  RecordFile users(platform);
  users.Bind(DataFile("users.dat"));
  IoFailure opened;
  if (!OpenRetry(users, sizeof(TUserRecordOld), kReadShareMode, &opened)) {
    reason_ = opened.Reason();
    // A failed open still counts as success when there is nothing to convert; reason_ is set even
    // then.
    return NothingToConvertAt(platform, users.Name());
  }
  return LoadFrom(users);
}

bool UserIdTable::LoadFrom(RecordFile& users) {
  ids_.clear();
  RecordReader reader(users);
  TUserRecordOld user;
  while (reader.Next(&user)) ids_.push_back(user.UserId.Get());
  bool ok = reader.Error() == 0;
  if (!ok) reason_ = reader.ErrorReason();
  users.Close();
  // `ok` was settled before the close, so the outcome of the close does not alter it.
  DiscardIoResult();
  return ok;
}

}  // namespace corvak
