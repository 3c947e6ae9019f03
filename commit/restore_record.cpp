/*
 * Keeps the list of files a restore stages as a restore's journal under a name of its own, using
 * the journal's encoder, decoder and ownership check. The record has to be written before the
 * first copy is staged, and a later run reads it to learn which copies to clear away.
 */
#include "commit/restore_record.h"

#include <cerrno>
#include <optional>

#include "commit/journal.h"
#include "commit/staging_name.h"
#include "support/file_access.h"
#include "support/file_content.h"

namespace corvak {

bool WriteRestoreRecord(Platform& platform, const std::vector<std::string>& targets, const std::string& stamp,
                        const std::string& backup_directory, Failure* failure) {
  Journal record;
  record.Restore = true;
  record.Stamp = stamp;
  record.BackupDirectory = backup_directory;
  // The source must be the RestoreStagingName of its target, or IsOwnJournal refuses the record
  // when it is read back.
  for (const std::string& target : targets) record.Renames.push_back({RestoreStagingName(target), target, {}});
  const std::string bytes = EncodeJournal(record);
  const platform::CallResult written =
      bytes.empty() ? platform::FailedWith(platform::kWriteFailed, ENAMETOOLONG, "a name too long to record")
                    : PutRecordFile(platform, kRestoreRecordName, kRestoreRecordTempName, bytes);
  if (written.Ok()) return true;
  *failure = UnableToWrite(platform, kRestoreRecordName, written.Reason());
  return false;
}

RestoreRecord ReadRestoreRecord(Platform& platform, size_t most_files, std::vector<std::string>* staged,
                                std::vector<std::string>* targets) {
  platform.Unlink(kRestoreRecordTempName);  // never named: nothing was staged after it
  if (!platform.HasEntry(kRestoreRecordName)) return RestoreRecord::kNone;
  std::string bytes;
  // An entry was just seen at the name, so a read that fails for whatever reason counts as damage,
  // not as no record.
  if (platform.ReadRegularFile(kRestoreRecordName, JournalMostBytes(most_files), &bytes) != platform::kOk)
    return RestoreRecord::kDamaged;
  const std::optional<Journal> record = DecodeJournal(bytes);
  // WriteRestoreRecord never records removals, so a record that has some is not one of its own.
  if (!record || !IsOwnJournal(*record, {}) || !record->Removals.empty()) return RestoreRecord::kDamaged;
  // Names are handed out only after every check has passed, and entry i of both lists belongs to
  // the same file when they start out empty.
  for (const JournalRename& rename : record->Renames) {
    staged->push_back(rename.From);
    targets->push_back(rename.To);
  }
  return RestoreRecord::kFound;
}

bool RemoveRestoreRecord(Platform& platform, Failure* failure) {
  const platform::CallResult removed = RemoveRecordFile(platform, kRestoreRecordName);
  if (removed.Ok()) return true;
  *failure = UnableToWrite(platform, kRestoreRecordName,
                           "could not be removed (" + removed.Reason() + "); the next run removes it");
  return false;
}

}  // namespace corvak
