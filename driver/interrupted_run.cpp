#include "driver/interrupted_run.h"

#include <algorithm>
#include <vector>

#include "commit/config_prefix.h"
#include "driver/admission.h"
#include "driver/exit_status.h"
#include "driver/open_backup.h"
#include "driver/restore_run.h"
#include "driver/verdicts.h"
#include "records/data_versions.h"
#include "records/file_base_records.h"
#include "records/msg_base_records.h"

namespace corvak {

namespace {

// Whether an interrupted step's journal may be that of `version_step`: the
// step that starts at the stored stamp, or the one that ends there when it
// wrote its stamp but its journal was not yet removed.
bool MayHaveBeenInterrupted(const VersionStep& version_step) {
  return ConfigPrefix.DataVersion.Equals(version_step.From) || ConfigPrefix.DataVersion.Equals(version_step.To);
}

// The stamps that the journal of an interrupted step may carry.
std::vector<std::string> StampsOfInterruptedStep(const VersionChain& chain) {
  std::vector<std::string> stamps;
  for (const VersionStep& version_step : chain)
    if (MayHaveBeenInterrupted(version_step)) stamps.push_back(version_step.To);
  return stamps;
}

// The most files a restore's journal may name: each base's two files, as
// many left at their staging names, and the fixed files, for as many bases
// as the base lists could hold in either layout.
size_t MostFilesARestoreNames(Platform& files) {
  auto records = [&](const char* list, size_t old_size, size_t new_size) {
    platform::FileIdentity identity;
    if (files.IdentityOf(DataFile(list), &identity) != platform::kOk || identity.Size < 0) return size_t{0};
    return static_cast<size_t>(identity.Size) / std::min(old_size, new_size);
  };
  size_t bases = records("mbases.dat", sizeof(TMsgBaseRecordOld), sizeof(TMsgBaseRecordNew)) +
                 records("fbases.dat", sizeof(TFileBaseRecordOld), sizeof(TFileBaseRecordNew));
  return 4 * bases + 32;
}

}  // namespace

std::optional<int> FinishInterrupted(const Run& run, InstallationAccess& installation, std::string* completed,
                                     DamagedJournal* damaged, Ending* ending) {
  std::string refusal;
  bool locked = false;
  std::string kept_in;  // the backup directory of the run that wrote the journal
  // Whether the run may change what `plan` names: empty when it may.
  auto admit_plan = [&](const Plan& plan) {
    std::string line = MissingDataRefusal(run.Files);
    if (line.empty()) line = Admit(run, plan, installation, &locked);
    return line;
  };
  std::string restored_from;  // the backup directory of a restore's journal
  auto admit = [&](const Journal& journal) {
    if (!journal.Restore) kept_in = journal.BackupDirectory;
    if (journal.Restore) restored_from = journal.BackupDirectory;
    // Only the renames this installation's plan for the step gives.
    auto step = std::find_if(run.Steps.begin(), run.Steps.end(),
                             [&](const VersionStep& version_step) { return journal.Stamp == version_step.To; });
    Plan plan;
    Failure failure;
    // A restore's names are those its backup may hold. A file of the plan
    // that cannot be looked at is still one it names; Admit refuses it.
    if (journal.Restore ? !RestoreJournalIsThisInstallations(run, journal)
                        : step == run.Steps.end() || !PlanStepNames(run.Files, {step, 1}, &plan, &failure) ||
                              !PlanNamesJournal(run.Files, plan, journal))
      return Admission::kNotThisInstallations;
    refusal = admit_plan(PlanJournal(run.Files, journal));
    return refusal.empty() ? Admission::kAdmitted : Admission::kRefused;
  };
  // Room in the journal for every file that the steps it may be from put
  // in place.
  auto most_renames = [&] {
    const size_t count = run.Steps.size();
    size_t first = count, last = 0;
    for (size_t i = 0; i < count; ++i) {
      if (!MayHaveBeenInterrupted(run.Steps[i])) continue;
      first = std::min(first, i);
      last = i;
    }
    Plan plan;
    Failure failure;
    size_t planned = 0;
    if (first != count &&
        PlanStepNames(run.Files, std::span<const VersionStep>(run.Steps).subspan(first, last - first + 1), &plan,
                      &failure))
      planned = plan.Files.size();
    return std::max(planned, MostFilesARestoreNames(run.Files));
  };
  Failure failure;
  const Recovery recovery =
      FinishInterruptedStep(run.Files, StampsOfInterruptedStep(run.Steps), most_renames, admit, completed, &failure);
  const bool finished = recovery == Recovery::kFinished || recovery == Recovery::kRestoreFinished;
  const FailureCause journal_left_behind = finished ? failure.Cause : FailureCause{};
  // With no journal left, what a restore stopped before its own journal
  // left is nobody's. (A dry run's recovery renames nothing: a restore's
  // staged copies are still the journal's then.)
  auto refused = [&] {
    if (locked) {
      run.Report.Refused(refusal);
      ending->Verdict = LockedVerdict(run);
      return kExitLocked;
    }
    run.Report.Versions(ConfigPrefix.DataVersion.View(), kCurrentVersion);
    return Refuse(run, refusal, "", ending);
  };
  if (recovery == Recovery::kNothingToDo || (!run.Check && finished)) {
    switch (RemoveRestoreLeftovers(run, MostFilesARestoreNames(run.Files), admit_plan, &refusal, &failure)) {
      case Leftovers::kRemoved: break;
      case Leftovers::kRefused: return refused();
      case Leftovers::kFailed:
        run.Report.Failed(failure);
        ending->Verdict = NothingChangedVerdict(run, *completed);
        return kExitStepFailed;
    }
  }
  switch (recovery) {
    case Recovery::kNothingToDo: return std::nullopt;
    case Recovery::kRestoreFinished:
      if (!run.Check) CloseOpenBackup(run);  // restored
      run.Report.InterruptedCompleted(Interrupted::kRestore, *completed, run.Check);
      run.Report.Warning(journal_left_behind);
      // A run with --restore has done what it was for; any other has
      // upgraded nothing.
      if (!run.RestoreDirectory.empty()) return kExitDone;
      ending->Verdict = RestoreCompletedVerdict(run, *completed, restored_from);
      return kExitRefused;
    case Recovery::kFinished:
      run.Report.InterruptedCompleted(Interrupted::kUpgradeStep, *completed, run.Check);
      run.Report.Warning(journal_left_behind);
      // The steps after it belong in the same backup: a run without one
      // stops here and says how to go on with it.
      if (kept_in.empty() || !run.BackupDirectory.empty() || !run.RestoreDirectory.empty()) return std::nullopt;
      ending->Verdict = BackupToGoOnVerdict(run, *completed, kept_in);
      return kExitRefused;
    case Recovery::kUntrusted:
      // A restore may go back from it, with the backup taken with it.
      if (!run.RestoreDirectory.empty() && ReadDamagedJournal(run.Files, MostFilesARestoreNames(run.Files), damaged))
        return std::nullopt;
      run.Report.Failed(failure);
      ending->Verdict = run.RestoreDirectory.empty() ? "nothing was changed. Restore the installation from its backup."
                                                     : "nothing was changed.";
      return kExitStepFailed;
    case Recovery::kRefused: return refused();
    case Recovery::kFailed: break;
  }
  run.Report.Failed(failure);
  ending->Verdict =
      "an interrupted step is committed but not complete: its journal corvak.jnl stays. Mend the cause above and " +
      RunAgain("upgrade", " to finish it", CommandLine(run));
  run.Report.Closing();
  return kExitStepFailed;
}

}  // namespace corvak
