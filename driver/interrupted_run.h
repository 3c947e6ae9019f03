// The recovery of interrupted work, before anything else a run does: a
// step or a restore stopped after its journal is finished, and what a
// restore stopped before its journal left is removed.
#pragma once

#include <optional>
#include <string>

#include "driver/installation_access.h"
#include "driver/restore_run.h"
#include "driver/run.h"

namespace corvak {

// Finishes the step of an interrupted run, once the names its journal puts
// in place pass what a step's own must pass; its stamp goes to
// `*completed`. A damaged journal that a restore may go back from goes to
// `*damaged`. Returns the exit status when the run ends here, nothing when
// it goes on.
std::optional<int> FinishInterrupted(const Run& run, InstallationAccess& installation, std::string* completed,
                                     DamagedJournal* damaged, Ending* ending);

}  // namespace corvak
