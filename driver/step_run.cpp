#include "driver/step_run.h"

#include <string>
#include <vector>

#include "commit/backup_platform.h"
#include "commit/config_prefix.h"
#include "commit/journal.h"
#include "commit/staging_name.h"
#include "commit/watched_files.h"
#include "driver/admission.h"
#include "driver/backup_checks.h"
#include "driver/exit_status.h"
#include "driver/open_backup.h"
#include "driver/verdicts.h"
#include "records/data_versions.h"
#include "support/failure.h"
#include "support/out_of_memory.h"
#include "support/record_file.h"
#include "support/replaced_files.h"
#include "support/text.h"

namespace corvak {

namespace {

enum class StepResult { kSucceeded, kFailed, kEndProgram };

// The one place a conversion is printed: its label before the work, then
// the lines it leaves, once it is known that it read every failure it met
// (the sanitized build checks).
StepResult RunConversion(const Run& run, const Conversion& conversion, Step& step, RunSummary& summary) {
  run.Report.ConversionStarted(conversion.Label);
  Converted converted = conversion.Run(step, conversion.Files);
  ExpectNoPendingIoResult(conversion.Label);
  run.Kept.TellTo(run.Report);
  run.Report.ConversionEnded(converted);
  summary.AddWarnings(converted.Warnings.size());
  if (converted.EndsProgram) return StepResult::kEndProgram;
  return converted.Ok ? StepResult::kSucceeded : StepResult::kFailed;
}

// Runs the step's conversions in order while each succeeds.
StepResult RunEach(const Run& run, const VersionStep& version_step, Step& step, RunSummary& summary) {
  for (const Conversion& conversion : version_step.Conversions) {
    StepResult result = RunConversion(run, conversion, step, summary);
    if (result == StepResult::kSucceeded) continue;
    run.Report.StepFailed(version_step);
    return result;
  }
  return StepResult::kSucceeded;
}

// Runs a step's conversions. One that runs out of memory fails the step
// as a failed write of the file in hand would.
StepResult RunConversions(const Run& run, const VersionStep& version_step, Step& step, RunSummary& summary) {
  StepResult result = StepResult::kFailed;
  if (!RanOutOfMemory([&] { result = RunEach(run, version_step, step, summary); })) return result;
  const std::string in_hand = step.InHand();
  if (!in_hand.empty()) step.Calls().Unlink(in_hand);
  run.Report.Failed(
      UnableToWrite(step.Calls(), in_hand.empty() ? std::string(kConfigFileName) : in_hand, "out of memory"));
  return StepResult::kFailed;
}

// Commits a step. Out of memory before the journal is written, nothing is
// committed; after it, the next run finishes the step.
bool CommitStep(const Run& run, const VersionStep& version_step, Step& step) {
  run.Report.Meter().Phase("committing");
  bool committed = false;
  if (!RanOutOfMemory([&] { committed = step.Commit(version_step.To); })) {
    run.Kept.TellTo(run.Report);
    if (!committed) run.Report.Failed(step.WhyFailed());
    run.Report.Warning(step.JournalLeftBehind());
    return committed;
  }
  run.Report.Failed(UnableToWrite(step.Calls(), kJournalName, "out of memory"));
  step.Abandon();
  return false;
}

}  // namespace

// Runs `steps`, each while the one before succeeded; returns the exit
// status.
int RunSteps(const Run& run, const Plan& plan, std::span<const VersionStep> steps, Ending* ending) {
  WatchedFiles watched("while the upgrade converted it");
  for (const PlannedFile& file : plan.Files)
    if (file.Exists && file.Facts.Kind == platform::EntryKind::kRegular) watched.Expect(file.Name, file.Facts.Identity);
  // The conversions take the files the plan found, checked unchanged at
  // each commit, rather than follow their names' links again.
  const PlannedTargets planned(plan);
  const std::string command = CommandLine(run);
  int status = kExitDone;
  for (const VersionStep& version_step : steps) {
    if (!ConfigPrefix.DataVersion.Equals(version_step.From)) continue;
    Step step(run.Files, version_step.KeepStagedOnFailure);
    step.KnowPlannedFiles([&planned](const std::string& name) { return planned.TargetOf(name); });
    // Until its journal is written the step has changed nothing the next
    // run would not redo; from then on the next run finishes it.
    if (!run.Check) {
      run.Report.Stoppable(StopState::kStepUnderway, command, version_step.From);
      step.OnceJournaled([&] { run.Report.Stoppable(StopState::kStepCommitting, command, version_step.To); });
    }
    step.WatchWith(run.Report.Meter());
    // A dry run changes nothing, and its stand-ins for what it would have
    // made are no files another program could change.
    if (!run.Check) step.CheckUnchangedWith(watched);
    step.KeepBackupIn(run.BackupDirectory);
    if (run.Saver != nullptr) step.SaveBeforeCommitWith(*run.Saver);
    StepResult result = RunConversions(run, version_step, step, ending->Summary);
    bool failed = result != StepResult::kSucceeded;
    if (failed) step.Abandon();
    if (!failed && !CommitStep(run, version_step, step)) failed = true;
    ending->Summary.Add(step.Changes());
    if (!failed && run.Check) run.Report.StepWouldChange(version_step.To, step.Changes());
    if (!failed && !run.Check) {
      run.Report.StepCommitted(version_step);
      run.Report.Stoppable(version_step.To == kCurrentVersion ? StopState::kDone : StopState::kStepUnderway, command,
                           version_step.To);
    }
    if (!failed) continue;
    ending->FailedStep = version_step.To;
    ending->Verdict = StepFailedVerdict(run, ConfigPrefix.DataVersion.View(), version_step.To,
                                        !run.Check && run.Files.HasEntry(kJournalName));
    if (result == StepResult::kEndProgram) return kExitStepFailed;
    status = kExitStepFailed;
    break;
  }
  run.Report.Closing();
  return status;
}

// RunSteps, with every file the steps replace, remove or make kept in the
// run's `backup`, prepared for `plan`, whose directory the run has locked
// when it was there.
int RunBackedUpSteps(const Run& run, const Plan& plan, Backup& backup, std::span<const VersionStep> steps,
                     const std::string& completed, Ending* ending) {
  const size_t saved = backup.Manifest().Saved.size();
  // The names the steps stage their files under are the run's own from the
  // start: what stands there now is saved, and what a run stopped since
  // leaves there is its own, which a restore removes.
  std::vector<std::string> staging;
  for (const PlannedFile& file : plan.Files) staging.push_back(StagingName(file.Name));
  staging.push_back(ConfigFilePath() + ".tmp");
  staging.push_back(kJournalTempName);
  // Saves that a run stopped or failed before replacing their files left
  // behind are no copies, and go before this run saves anything.
  if ((!run.Check && !backup.ForgetUnreplaced()) || !backup.Cover(staging)) {
    run.Kept.TellTo(run.Report);
    if (backup.HeldByAnotherRun()) return RefuseHeldBackup(run, backup.Directory(), ending);
    if (backup.MadeByAnotherRun()) {
      const int status =
          Refuse(run, "The backup directory " + Printable(backup.Directory()) +
                          " was made by another run meanwhile, and is not this run's; nothing was changed.",
                 completed, ending);
      ending->Verdict = "nothing was changed. Name a new backup directory and " +
                        RunAgain("upgrade", "", NewBackupCommandLine(run, backup.Directory()));
      return status;
    }
    ending->Verdict = NothingChangedVerdict(run, completed);
    run.Report.Closing();
    return kExitStepFailed;
  }
  // From here on the installation changes: no run may go on without this
  // backup until it is finished.
  if (!run.Check && !RecordOpenBackup(run)) {
    ending->Verdict = NothingChangedVerdict(run, completed);
    run.Report.Closing();
    return kExitStepFailed;
  }
  BackupPlatform backed_up(run.Files, backup);
  // The replaced files the steps close in the background are closed
  // through `backed_up`, which must outlive their closing.
  struct ClosedBeforeReturn {
    ~ClosedBeforeReturn() { FinishClosing(); }
  } closed_before_return;
  const Run backed_up_run{backed_up,        run.Steps,  run.Check, run.BackupDirectory, {},
                          run.Installation, run.Report, run.Kept,  &backed_up,         run.ReportFile};
  int status = RunSteps(backed_up_run, plan, steps, ending);
  // A step that failed before its commit point replaced nothing it saved;
  // one that failed after it leaves its journal, and the next run puts its
  // files in place: the backup then keeps the stamp that step goes on to,
  // so that the run which finishes it may go on with this backup.
  const bool failed = status != kExitDone && !run.Check;
  const bool committed_not_complete = failed && run.Files.HasEntry(kJournalName);
  if (failed && !committed_not_complete && !backup.ForgetUnreplaced()) status = kExitStepFailed;
  if (!committed_not_complete && !backup.RecordStamp(std::string(ConfigPrefix.DataVersion.View())))
    status = kExitStepFailed;
  run.Kept.TellTo(run.Report);
  ReportBackup(run, backup, saved);
  if (!run.Check && !committed_not_complete && ConfigPrefix.DataVersion.Equals(kCurrentVersion)) CloseOpenBackup(run);
  return status;
}

}  // namespace corvak
