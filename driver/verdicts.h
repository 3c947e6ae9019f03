// The last line a run writes on standard error when it does not end in
// success (and a dry run's in any case): where the data stand and what to
// do next.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "driver/run.h"

namespace corvak {

// The command that runs the program on `run`'s installation with its
// options, as full paths, each a word for the shell. Empty when a path
// holds a character that the console shows as "?": such a command could
// not be pasted.
std::string CommandLine(const Run& run);
// A directory beside `directory` that does not exist yet: the first of
// "<directory>-2", "-3", ... that is free.
std::string FreshDirectoryBeside(Platform& files, const std::string& directory);
// The upgrade of `run`'s installation with a new backup directory beside
// `beside` (FreshDirectoryBeside), the same way.
std::string NewBackupCommandLine(const Run& run, const std::string& beside);
// The restore from `backup` of `run`'s installation, the same way.
std::string RestoreCommandLine(const Run& run, std::string_view backup);
// "run the <what> again<purpose>" followed by ": " and `command`, or by
// " with the same options" when `command` is empty.
std::string RunAgain(std::string_view what, std::string_view purpose, std::string_view command);

// The refusal of a run that would go on past the open backup in `open`
// without it (the record beside corvak.dat named `record` tells of it),
// with the command that continues it and the one that removes the record,
// and the verdict that closes such a run.
std::string OpenBackupRefusal(const Run& run, std::string_view open, std::string_view record);
std::string OpenBackupVerdict(const Run& run, std::string_view open);

// When nothing was changed: `done` tells whether an interrupted step was
// completed first (its stamp), else it is empty.
std::string NothingChangedVerdict(const Run& run, std::string_view done = {});
// The step from `stamp` to `to` failed; `committed` when its journal was
// written, so that the next run finishes it.
std::string StepFailedVerdict(const Run& run, std::string_view stamp, std::string_view to, bool committed);
// A run without --restore that finished an interrupted restore, which
// left the data at `stamp`.
std::string RestoreCompletedVerdict(const Run& run, std::string_view stamp, const std::string& restored_from);
// A run without --backup that finished an interrupted step, to `stamp`,
// of a run that kept its backup in `backup`: how to go on with it.
std::string BackupToGoOnVerdict(const Run& run, std::string_view stamp, std::string_view backup);
// The dry run's: it would succeed, or fail at the step to `to`.
std::string CheckVerdict(std::string_view to = {});
// The stamp `stamp` is none that this program upgrades (`upgraded`, to
// `current`); it says so, and whether the data are newer than the program.
std::string UnknownVersionVerdict(std::string_view stamp, const std::vector<std::string>& upgraded,
                                  std::string_view current);
std::string LockedVerdict(const Run& run);
// A run started in a directory under the installation's root `root`,
// which holds the corvak.dat it found none of: the command that runs it
// there.
std::string InsideTheRootVerdict(const Run& run, std::string_view root);

// Whether `stamp` is a later version than `than`, both of the form
// "<major>.<minor> A<n>" (false when either is not).
bool IsNewerStamp(std::string_view stamp, std::string_view than);

}  // namespace corvak
