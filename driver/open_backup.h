// An open backup is never left behind: a backed-up run records its backup
// directory beside corvak.dat before its first change, and a run without
// that directory refuses while the backup is open.
#pragma once

#include <optional>
#include <string>

#include "driver/run.h"

namespace corvak {

// Refuses, before any change, a run without --backup or --restore, or
// with another directory, when the installation has an open backup; a
// record left once the data reached the current version is that of a
// finished backup, and goes. Nothing when the run may go on.
std::optional<int> RefuseBesideOpenBackup(const Run& run, const std::string& completed, Ending* ending);
// Before the first change of a backed-up run; false, with the failure
// told, when the record could not be written.
bool RecordOpenBackup(const Run& run);
// Once the backup is finished or restored; a record that cannot be
// removed is warned about.
void CloseOpenBackup(const Run& run);

}  // namespace corvak
