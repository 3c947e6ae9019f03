// The whole of a run with --restore, and what a stopped restore leaves
// for the runs after it.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "commit/backup.h"
#include "commit/journal.h"
#include "driver/run.h"
#include "driver/run_plan.h"
#include "support/file_content.h"

namespace corvak {

// Removes what a restore stopped before its journal left: the staged
// copies that its record names (of at most `most_files` files), once
// `admit` lets the run change the files they are for (empty when it may),
// and the record. Called by every run once no journal is left; says on
// standard error how many went (in a dry run, would go). A damaged record
// is warned about and left with its copies.
enum class Leftovers { kRemoved, kRefused, kFailed };
Leftovers RemoveRestoreLeftovers(const Run& run, size_t most_files,
                                 const std::function<std::string(const Plan&)>& admit, std::string* refusal,
                                 Failure* failure);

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
