// Running the version steps: each step's conversions in order, then its
// commit, with or without a backup.
#pragma once

#include <span>
#include <string>

#include "commit/backup.h"
#include "driver/run.h"
#include "driver/run_plan.h"
#include "driver/version_chain.h"

namespace corvak {

// Runs `steps`, each while the one before succeeded; returns the exit
// status. A file of `plan` that another program changes since the plan
// looked at it fails the step that would put its own over it.
int RunSteps(const Run& run, const Plan& plan, std::span<const VersionStep> steps, Ending* ending);

// RunSteps, with every file the steps replace, remove or make kept in the
// run's `backup`, prepared for `plan`, whose directory the run has locked
// when it was there. `completed` is the stamp of an interrupted step this
// run completed first, if any.
int RunBackedUpSteps(const Run& run, const Plan& plan, Backup& backup, std::span<const VersionStep> steps,
                     const std::string& completed, Ending* ending);

}  // namespace corvak
