// What a run works with, and how one that does not succeed ends.
#pragma once

#include <string>

#include "commit/step_commit.h"
#include "driver/kept_failures.h"
#include "driver/run_report.h"
#include "driver/run_summary.h"
#include "driver/version_chain.h"
#include "support/platform_calls.h"

namespace corvak {

// The calls its files are made through, the steps it may take, whether it
// is the dry run, which says what the upgrade would change, and the report
// it tells what happens.
struct Run {
  Platform& Files;
  const VersionChain& Steps;
  bool Check = false;
  std::string BackupDirectory;   // --backup, as a full path; empty without
  std::string RestoreDirectory;  // --restore, the same
  std::string Installation;      // the installation's root, as a full path
  RunReport& Report;
  KeptFailures& Kept;                 // a backup's failures, told before the next lines
  CommitPointSaver* Saver = nullptr;  // the backup's, which saves before each commit point
  std::string ReportFile{};           // --report, as a full path; empty without
};

// The last line on standard error, the step that failed, for the dry
// run's, and what the run did, for the summary before them.
struct Ending {
  std::string Verdict;
  std::string FailedStep;  // the stamp it was to reach
  RunSummary Summary;
};

}  // namespace corvak
