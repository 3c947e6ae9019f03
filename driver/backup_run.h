// The backup directory of a run with --backup, and the whole of a run with
// --restore.
#pragma once

#include <functional>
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
// is open, of this very root, and left where the installation is (else
// `*continued` is false: the run needs a new directory), and the same for
// a directory on a file system that keeps no owners or modes, unless
// neither do the files and the mount is the run's user's. A refusal that a
// failed call caused gets its cause in `*cause`.
std::string PrepareBackup(const Run& run, const Plan& plan, Backup& backup, const RunUser& user, FailureCause* cause,
                          bool* continued);

// Removes what a restore stopped before its journal left: its staged
// copies, under names no step uses, in each directory of the installation.
// Called by every run once no journal is left; says on standard error how
// many went (in a dry run, would go). False, with the failure, when the
// message base list that tells the directories cannot be read.
bool RemoveRestoreLeftovers(const Run& run, Failure* failure);

// After a backed-up run: what it saved, in a dry run what it would save.
void ReportBackup(const Run& run, const Backup& backup, size_t saved_before);

// Whether every name a restore's `journal` puts in place or removes is one
// that the backup it names may hold for this installation; true as well
// where that directory holds no backup any more (the rights checks then
// stand alone) or the journal names none.
bool RestoreJournalIsThisInstallations(const Run& run, const Journal& journal);

// The journal of an interrupted upgrade that its recovery could not trust:
// what it holds, and the staged files it names where it can be read.
struct DamagedJournal {
  FileContent Content;
  std::vector<std::string> Staged;
};
// False when corvak.jnl, of at most `most_files` renames, cannot be read.
bool ReadDamagedJournal(Platform& platform, size_t most_files, DamagedJournal* damaged);

// Puts back every file the upgrade that kept `backup`
// replaced, removed or created, as one step with a restore's journal, once
// the whole backup is checked: this installation's, undamaged, and left
// by the last run that changed the installation. `admit` tells whether the
// run may change what a plan names (empty when it may). Returns the exit
// status; after another run held the backup's lock, nothing is printed
// and the caller refuses the run. With `damaged`, the journal of the step
// that the backup's last run began, which its recovery could not trust:
// the restore goes back from it when the backup recorded that very
// journal (it then holds every file the step may have changed), removing
// the step's staged files, and refuses otherwise.
int RunRestore(const Run& run, Backup& backup, const std::function<std::string(const Plan&)>& admit,
               const DamagedJournal* damaged, Ending* ending);

}  // namespace corvak
