// Whether a run may go on to change what its plan names, and the refusals
// that end it before its first change.
#pragma once

#include <optional>
#include <string>

#include "driver/installation_access.h"
#include "driver/run.h"
#include "driver/run_plan.h"

namespace corvak {

// Empty when the data directory holds data; otherwise the line that
// refuses the run: a directory without users.dat, mbases.dat and
// fbases.dat is a disk that is not mounted or a path that is wrong, and no
// step may take it for an installation without files.
std::string MissingDataRefusal(Platform& files);

// Whether the run may change what `plan` names: in this installation (or
// none), and with the rights of the user it works as. Empty when it may,
// the outside directories it writes in then locked (and, in a dry run,
// told); otherwise the line that refuses it, its cause told, with
// `*locked` set when another run holds one of them.
std::string Admit(const Run& run, const Plan& plan, InstallationAccess& installation, bool* locked);

// Refuses the run before its first change with `line`, which ends in
// "nothing was changed."; after an interrupted step that this run
// completed (`completed_stamp`), it says so in place of those words.
// Returns the exit status.
int Refuse(const Run& run, std::string line, const std::string& completed_stamp, Ending* ending);

// Refuses the run when a directory of bases' files in `plan` does not
// exist: the disk it is on is not mounted, or the bases are gone. Nothing
// when every one is there; otherwise the exit status. `completed_stamp` as
// for Refuse.
std::optional<int> RefuseMissingBaseDirectories(const Run& run, const Plan& plan, const std::string& completed_stamp,
                                                Ending* ending);

// Refuses the run: another run holds the lock of the backup directory
// `directory`. Returns the exit status.
int RefuseHeldBackup(const Run& run, const std::string& directory, Ending* ending);

// Empty when the directory `name` (empty for none) may be used, with its
// full path in `*full`; otherwise the line that refuses the run: the walk
// met a symbolic link that it may not follow.
std::string WalkedRefusal(Platform& files, const std::string& name, std::string* full);
// The line that refuses a path through a link that may not be followed.
std::string RefusedLinkLine(Platform& files, const std::string& path);

}  // namespace corvak
