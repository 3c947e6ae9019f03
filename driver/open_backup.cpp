/*
 * Keeps a record of the backup a changed installation depends on, and holds later runs to it.
 * RefuseBesideOpenBackup reads it before the first change, RecordOpenBackup writes it, and
 * CloseOpenBackup removes it.
 */
#include "driver/open_backup.h"

#include "commit/config_prefix.h"
#include "commit/journal.h"
#include "commit/open_backup_record.h"
#include "driver/admission.h"
#include "driver/exit_status.h"
#include "driver/verdicts.h"
#include "records/data_versions.h"

namespace corvak {

std::optional<int> RefuseBesideOpenBackup(const Run& run, const std::string& completed, Ending* ending) {
  std::string open;
  Failure unread;
  if (!ReadOpenBackupRecord(run.Files, &open, &unread)) {
    // False without a failure means there is no record, so the run may go on.
    if (!unread.Failed()) return std::nullopt;
    run.Report.Failed(unread);
    ending->Verdict = NothingChangedVerdict(run, completed);
    return kExitStepFailed;
  }
  // The version alone is not enough: a journal still there means a commit that is not complete.
  if (ConfigPrefix.DataVersion.Equals(kCurrentVersion) && !run.Files.HasEntry(kJournalName)) {
    if (!run.Check) CloseOpenBackup(run);  // finished
    return std::nullopt;
  }
  // A restore's directory is compared before a backup's.
  const std::string& directory = run.RestoreDirectory.empty() ? run.BackupDirectory : run.RestoreDirectory;
  if (directory == open) return std::nullopt;
  run.Report.Versions(ConfigPrefix.DataVersion.View(), kCurrentVersion);
  const int status = Refuse(run, OpenBackupRefusal(run, open, kOpenBackupRecordName), completed, ending);
  ending->Verdict = OpenBackupVerdict(run, open);
  return status;
}

bool RecordOpenBackup(const Run& run) {
  std::string open;
  Failure failure;
  // A run again with the same directory leaves the record as it stands.
  if (ReadOpenBackupRecord(run.Files, &open, &failure) && open == run.BackupDirectory) return true;
  if (WriteOpenBackupRecord(run.Files, run.BackupDirectory, &failure)) return true;
  run.Report.Failed(failure);
  return false;
}

void CloseOpenBackup(const Run& run) {
  Failure failure;
  if (!RemoveOpenBackupRecord(run.Files, &failure)) run.Report.Warning(failure.Cause);
}

}  // namespace corvak
