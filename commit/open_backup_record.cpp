#include "commit/open_backup_record.h"

#include "support/file_access.h"
#include "support/file_content.h"

namespace corvak {

namespace {

// A longer record is none of ours: no path the system opens is as long.
constexpr size_t kMostRecordBytes = 8192;

}  // namespace

bool WriteOpenBackupRecord(Platform& platform, const std::string& directory, Failure* failure) {
  // What a stopped run left at the temporary name is removed by the create.
  const platform::CallResult written =
      PutRecordFile(platform, kOpenBackupRecordName, kOpenBackupRecordTempName, directory + "\n");
  if (written.Ok()) return true;
  *failure = UnableToWrite(platform, kOpenBackupRecordName, written.Reason());
  return false;
}

bool ReadOpenBackupRecord(Platform& platform, std::string* directory, Failure* failure) {
  if (!platform.HasEntry(kOpenBackupRecordName)) return false;
  std::string bytes;
  if (const platform::CallResult read = platform.ReadRegularFile(kOpenBackupRecordName, kMostRecordBytes, &bytes);
      !read.Ok()) {
    *failure = UnableToRead(platform, kOpenBackupRecordName, read.Reason());
    return false;
  }
  if (bytes.ends_with('\n')) bytes.pop_back();
  *directory = bytes;
  return true;
}

bool RemoveOpenBackupRecord(Platform& platform, Failure* failure) {
  const platform::CallResult removed = RemoveRecordFile(platform, kOpenBackupRecordName);
  if (removed.Ok()) return true;
  *failure = UnableToWrite(platform, kOpenBackupRecordName, removed.Reason());
  return false;
}

}  // namespace corvak
