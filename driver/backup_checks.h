// The checks of a backup directory before a run uses it: whose it is, who
// may write it, what it holds, and whether this run may continue it.
#pragma once

#include <optional>
#include <set>
#include <string>

#include "commit/backup.h"
#include "driver/installation_access.h"
#include "driver/run.h"
#include "driver/run_plan.h"

namespace corvak {

// Empty when `backup` may hold the backup of what `plan` names: a directory
// that is not there yet (its parent then takes it), an empty one, or one
// that holds this installation's backup, naming only this installation's
// files, which is then loaded; in each case owned by the user the run
// works as or root, and, with each of its parents, writable by no one else
// (a sticky directory of root's, such as /tmp, aside), and one that `user`
// may write in, or make. Otherwise the line that refuses the run (before
// any change), with a remedy that fits `user`. A new backup
// starts at the current stamp; an existing one is continued only while it
// is open, of this very root, and left where the installation is. A
// directory on a file system that keeps no owners or modes is refused
// unless neither do the files and the mount is the run's user's.
// `*remedy` says what the operator does about a refusal, and a refusal
// that a failed call caused gets its cause in `*cause`.
enum class BackupRemedy {
  kMend,             // mend the cause: the same command then goes through
  kNewDirectory,     // this directory cannot serve: another beside it can
  kOtherFileSystem,  // no directory on this file system can serve
};
std::string PrepareBackup(const Run& run, const Plan& plan, Backup& backup, const RunUser& user, FailureCause* cause,
                          BackupRemedy* remedy);

// Judges the run's backup directory and what it holds (PrepareBackup) for
// `plan`, before the plan's own files are: nothing when the run may go
// on, or the exit status of the refusal told.
std::optional<int> PrepareBackupOrRefuse(const Run& run, const Plan& plan, Backup& backup,
                                         InstallationAccess& installation, const std::string& completed,
                                         Ending* ending);

// Locks the backup directory of `backup`, when it is there, for the rest
// of the run, so that two runs never use one backup at once (one made
// later is locked by the backup itself); false, with the refusal told,
// when another run holds it.
bool LockBackupDirectory(const Run& run, Backup& backup, InstallationAccess& installation, Ending* ending);

// After a backed-up run: what it saved, in a dry run what it would save.
void ReportBackup(const Run& run, const Backup& backup, size_t saved_before);

// Empty when `directory`, or the parent that would hold it, and every
// parent above are the run's user's or root's, and none but a shared
// sticky directory of root's may be written by others; otherwise the line
// that refuses the run, with the cause of a failed call in `*cause`.
std::string RightsRefusal(Platform& files, const std::string& directory, FailureCause* cause);
// Empty when the backup directory's file system keeps owners and modes,
// or when it keeps none but neither do the files `plan` names that are
// there, and the mount belongs to the run's user: a backup kept where
// every file shows the mount's owner and mode hands that owner what it
// holds, and cannot tell a restore who owned what.
std::string FileSystemRefusal(Platform& files, const std::string& directory, const Plan& plan);
// The installation's root directory, which the run has entered, as a
// backup records it; false when it cannot be looked at.
bool ThisRoot(Platform& files, BackupRoot* root);
// This installation's names, by what they are on disk (FileKey), as a
// backup's manifest may record them: each file the plan gives for the steps
// from the backup's start, and each staging name of one, formed from the
// base lists as they were when saved. False, with the failure, when a base
// list cannot be read.
bool NamesOfThisInstallation(const Run& run, const Backup& backup, std::set<std::string>* ours, Failure* failure);
// Empty when every name the backup records is one of this installation's
// (NamesOfThisInstallation). Otherwise the line that refuses the run,
// with its exit status in `*status`.
std::string ForeignNameRefusal(const Run& run, const Backup& backup, int* status, FailureCause* cause);

}  // namespace corvak
