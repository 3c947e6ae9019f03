// The whole run of the program: entering the installation, the recovery
// of interrupted work, the checks before the first change, then the steps
// or the restore, and how the run ends.
#pragma once

#include "driver/exit_status.h"
#include "driver/run_options.h"
#include "driver/run_report.h"
#include "driver/version_chain.h"
#include "support/platform_calls.h"

namespace corvak {

// Runs what `options` ask on the real file system, with the upgrade's
// chain of steps, told on the console; returns the exit status. A dry run
// (`Check`) reports what the upgrade would do and changes nothing. With
// `Backup`, every file the upgrade changes is kept there; with `Restore`,
// the backup kept there is put back instead.
int RunUpgrade(const RunOptions& options);
// The same, with every file call made through `disk`, the steps of
// `chain`, and what happens told to `report`: how tests drive whole runs
// in their own process.
int RunUpgradeWith(Platform& disk, const VersionChain& chain, const RunOptions& options, RunReport& report);

}  // namespace corvak
