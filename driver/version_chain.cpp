#include "driver/version_chain.h"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "commit/backup.h"
#include "commit/backup_platform.h"
#include "commit/config_prefix.h"
#include "commit/journal.h"
#include "commit/staging_name.h"
#include "commit/step_commit.h"
#include "convert/conversions.h"
#include "driver/backup_run.h"
#include "driver/installation_access.h"
#include "driver/kept_reports.h"
#include "driver/own_installation.h"
#include "driver/run.h"
#include "driver/run_plan.h"
#include "driver/run_rights.h"
#include "driver/terminal_progress.h"
#include "driver/verdicts.h"
#include "records/file_base_records.h"
#include "records/msg_base_records.h"
#include "support/console.h"
#include "support/dry_run_platform.h"
#include "support/failure.h"
#include "support/out_of_memory.h"
#include "support/platform.h"
#include "support/platform_calls.h"
#include "support/record_file.h"
#include "support/replaced_files.h"
#include "support/text.h"

namespace corvak {

namespace {

enum class StepResult { kSucceeded, kFailed, kEndProgram };

// The one place a conversion is printed: its label before the work, then
// the lines it leaves, once it is known that it read every failure it met
// (the sanitized build checks).
StepResult RunConversion(const Conversion& conversion, Step& step) {
  Print(conversion.Label);
  Converted converted = conversion.Run(step, conversion.Files);
  ExpectNoPendingIoResult(conversion.Label);
  PrintKeptReports();
  for (const FailureCause& warning : converted.Warnings) TellWarning(warning);
  for (const Failure& notice : converted.Notices) {
    PrintLine(notice.Line);
    TellWarning(notice.Cause);
  }
  if (converted.Line) PrintLine(*converted.Line);
  TellCause(converted.Cause);
  if (converted.EndsProgram) return StepResult::kEndProgram;
  return converted.Ok ? StepResult::kSucceeded : StepResult::kFailed;
}

// Runs the step's conversions in order while each succeeds.
StepResult RunEach(const VersionStep& version_step, Step& step) {
  for (const Conversion& conversion : version_step.Conversions) {
    StepResult result = RunConversion(conversion, step);
    if (result == StepResult::kSucceeded) continue;
    for (const char* line : version_step.LinesOnFailure) PrintLine(line);
    return result;
  }
  return StepResult::kSucceeded;
}

// The banner's notice says what the run does: upgrade, or put back.
void PrintBanner(bool restore) {
  PrintLine();
  PrintLine(std::string("Corvak BBS Data File Updater v") + kCurrentVersion);
  PrintLine(restore ? "Puts this installation's data files back as a backup kept them before the upgrade."
                    : "Converts this installation's data files to the current data version.");
  PrintLine();
}

void PrintClosingLines() {
  PrintLine();
  PrintLine("Complete!");
  PrintLine();
  PrintLine("NOTE: Steps from UPGRADE.TXT must also be followed. You may need to perform");
  PrintLine("      additional steps depending on the version you are upgrading from.");
}

void PrintVersionLines() {
  Print("Current data file version.....: v");
  PrintLine(Printable(ConfigPrefix.DataVersion.View()));
  PrintLine(std::string("Latest data file revision is..: v") + kCurrentVersion);
  PrintLine();
}

// Empty when the data directory holds data; otherwise the line that
// refuses the run: a directory without users.dat, mbases.dat and
// fbases.dat is a disk that is not mounted or a path that is wrong, and no
// step may take it for an installation without files.
std::string MissingDataRefusal(Platform& files) {
  for (const char* name : {"users.dat", "mbases.dat", "fbases.dat"})
    if (files.HasEntry(DataFile(name))) return {};
  return "The data directory " + Printable(files.FullPath(DataFile(""))) + " is missing or empty; nothing was changed.";
}

// Whether the run may change what `plan` names: in this installation (or
// none), and with the rights of the user it works as. Empty when it may,
// the outside directories it writes in then locked; otherwise the line
// that refuses it, with `*locked` set when another run holds one of them.
std::string Admit(const Run& run, const Plan& plan, InstallationAccess& installation, bool* locked) {
  if (plan.Unread.Failed()) {
    TellCause(plan.Unread.Cause);
    return Printable(plan.Unread.Cause.Path) + " cannot be looked at; nothing was changed.";
  }
  Placement placement = PlaceDirectories(run.Files, plan);
  if (!placement.Refusal.empty()) return placement.Refusal;
  std::string refusal = RefusalOf(run.Files, plan, installation.User());
  if (!refusal.empty()) return refusal;
  for (const std::string& directory : placement.Outside) {
    Entry entry = installation.LockAlso(directory);
    if (entry == Entry::kHeldByAnother) {
      *locked = true;
      return "Another upgrade is running in this installation; nothing was changed.";
    }
  }
  if (run.Check && !placement.Outside.empty()) {
    PrintLine("Directories outside the installation's root that the upgrade would write in:");
    for (const std::string& directory : placement.Outside) PrintLine("  " + Printable(directory));
  }
  return {};
}

// Refuses the run before its first change with `line`, which ends in
// "nothing was changed."; after an interrupted step that this run
// completed, it says so in place of those words.
int Refuse(const Run& run, std::string line, const std::string& completed_stamp, Ending* ending) {
  const std::string unchanged = "nothing was changed.";
  if (!completed_stamp.empty() && line.ends_with(unchanged)) {
    line.resize(line.size() - unchanged.size());
    line += "The interrupted step to v" + Printable(completed_stamp) + " was completed; nothing else was changed.";
  }
  PrintRefusal(line);
  PrintClosingLines();
  ending->Verdict = NothingChangedVerdict(run, completed_stamp);
  return kExitRefused;
}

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

// Every replaced file is let go of before the run ends, while it still
// holds the installation's lock.
int Finish(int status) {
  FinishClosing();
  return status;
}

// After a dry run: whether the file systems the run writes to have room
// for all it would make, and that nothing was changed.
int FinishCheck(const Run& run, const DryRunPlatform& dry_run, int status, Ending* ending) {
  const char* what = run.RestoreDirectory.empty() ? "upgrade" : "restore";
  const SpaceLedger::Verdict space = dry_run.CountedFilesFit();
  for (const std::string& shortfall : space.Shortfalls) PrintRefusal(shortfall);
  for (const std::string& warning : space.Warnings) TellOperator("warning: " + warning);
  if (!space.Shortfalls.empty()) {
    status = kExitStepFailed;
    ending->Verdict = std::string("the ") + what + " would fail for lack of space.";
  }
  PrintLine("This was a check: nothing was changed.");
  if (status == kExitDone)
    ending->Verdict = run.RestoreDirectory.empty() ? CheckVerdict() : "the restore would succeed.";
  if (status == kExitStepFailed && !ending->FailedStep.empty()) ending->Verdict = CheckVerdict(ending->FailedStep);
  return status;
}

// What a run stopped by SIGINT, SIGTERM or SIGHUP says as it ends.
constexpr const char* kStoppedUnchanged = "corvak-upgrade: stopped; nothing was changed.\n";
// Once it may have changed something: how to finish. Made once a run; the
// text stays for the signal handler.
const char* StoppedAfterAChange(const Run& run) {
  static const std::string line =
      "corvak-upgrade: stopped; " + RunAgain("upgrade", " to finish the interrupted step", CommandLine(run)) + "\n";
  return line.c_str();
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

// Not an exit status: the run goes on.
constexpr int kGoOn = -1;

// Finishes the step of an interrupted run, once the names its journal puts
// in place pass what a step's own must pass; its stamp goes to
// `*completed`. Returns kGoOn, or the exit status when the run ends here.
int FinishInterrupted(const Run& run, InstallationAccess& installation, std::string* completed, DamagedJournal* damaged,
                      Ending* ending) {
  std::string refusal;
  bool locked = false;
  std::string kept_in;  // the backup directory of the run that wrote the journal
  auto admit = [&](const Journal& journal) {
    if (!journal.Restore) kept_in = journal.BackupDirectory;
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
    refusal = MissingDataRefusal(run.Files);
    if (refusal.empty()) refusal = Admit(run, PlanJournal(run.Files, journal), installation, &locked);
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
  if ((recovery == Recovery::kNothingToDo || (!run.Check && finished)) && !RemoveRestoreLeftovers(run, &failure)) {
    Report(failure);
    ending->Verdict = NothingChangedVerdict(run, *completed);
    return kExitStepFailed;
  }
  switch (recovery) {
    case Recovery::kNothingToDo: return kGoOn;
    case Recovery::kRestoreFinished:
      PrintLine(run.Check ? "An interrupted restore would be completed." : "Completed an interrupted restore.");
      TellWarning(journal_left_behind);
      // A run with --restore has done what it was for; any other has
      // upgraded nothing.
      if (!run.RestoreDirectory.empty()) return kExitDone;
      ending->Verdict = RestoreCompletedVerdict(run, *completed);
      return kExitRefused;
    case Recovery::kFinished:
      PrintLine(run.Check ? "An interrupted upgrade step to v" + Printable(*completed) + " would be completed first."
                          : "Completed an interrupted upgrade step to v" + Printable(*completed));
      TellWarning(journal_left_behind);
      // The steps after it belong in the same backup: a run without one
      // stops here and says how to go on with it.
      if (kept_in.empty() || !run.BackupDirectory.empty() || !run.RestoreDirectory.empty()) return kGoOn;
      ending->Verdict = BackupToGoOnVerdict(run, *completed, kept_in);
      return kExitRefused;
    case Recovery::kUntrusted:
      // A restore may go back from it, with the backup taken with it.
      if (!run.RestoreDirectory.empty() && ReadDamagedJournal(run.Files, MostFilesARestoreNames(run.Files), damaged))
        return kGoOn;
      Report(failure);
      ending->Verdict = run.RestoreDirectory.empty() ? "nothing was changed. Restore the installation from its backup."
                                                     : "nothing was changed.";
      return kExitStepFailed;
    case Recovery::kRefused:
      if (locked) {
        PrintRefusal(refusal);
        ending->Verdict = LockedVerdict(run);
        return kExitLocked;
      }
      PrintVersionLines();
      return Refuse(run, refusal, "", ending);
    case Recovery::kFailed: break;
  }
  Report(failure);
  ending->Verdict =
      "an interrupted step is committed but not complete: its journal corvak.jnl stays. Mend the cause above and " +
      RunAgain("upgrade", " to finish it", CommandLine(run));
  PrintClosingLines();
  return kExitStepFailed;
}

// Runs a step's conversions. One that runs out of memory fails the step
// as a failed write of the file in hand would.
StepResult RunConversions(const VersionStep& version_step, Step& step) {
  StepResult result = StepResult::kFailed;
  if (!RanOutOfMemory([&] { result = RunEach(version_step, step); })) return result;
  const std::string in_hand = step.InHand();
  if (!in_hand.empty()) step.Calls().Unlink(in_hand);
  Report(UnableToWrite(in_hand.empty() ? std::string(kConfigFileName) : in_hand, "out of memory"));
  return StepResult::kFailed;
}

// In a dry run, after a step's commit: what the step would change.
// A dry run renames nothing, so what stands at a name is what the upgrade
// would find there.
void ReportWhatWouldChange(std::string_view stamp, const std::vector<StepChange>& changes) {
  PrintLine("The step to v" + std::string(stamp) + " would:");
  for (const StepChange& change : changes) {
    bool rewrites = change.What == StepChange::Kind::kReplaced;
    PrintLine((rewrites ? "  rewrite " : "  create ") + Printable(change.Target));
  }
}

// Commits a step. Out of memory before the journal is written, nothing is
// committed; after it, the next run finishes the step.
bool CommitStep(const VersionStep& version_step, Step& step) {
  bool committed = false;
  if (!RanOutOfMemory([&] { committed = step.Commit(version_step.To); })) {
    PrintKeptReports();
    if (!committed) Report(step.WhyFailed());
    TellWarning(step.JournalLeftBehind());
    return committed;
  }
  Report(UnableToWrite(kJournalName, "out of memory"));
  step.Abandon();
  return false;
}

// Runs `steps`, each while the one before succeeded; returns the exit
// status.
int RunSteps(const Run& run, std::span<const VersionStep> steps, Ending* ending) {
  if (!run.Check) platform::SayWhenStopped(StoppedAfterAChange(run));
  int status = kExitDone;
  for (const VersionStep& version_step : steps) {
    if (!ConfigPrefix.DataVersion.Equals(version_step.From)) continue;
    Step step(run.Files, version_step.KeepStagedOnFailure);
    step.WatchWith(ConsoleProgress());
    step.KeepBackupIn(run.BackupDirectory);
    if (run.Saver != nullptr) step.SaveBeforeCommitWith(*run.Saver);
    StepResult result = RunConversions(version_step, step);
    bool failed = result != StepResult::kSucceeded;
    if (failed) step.Abandon();
    if (!failed && !CommitStep(version_step, step)) failed = true;
    ending->Summary.Add(step.Changes());
    if (!failed && run.Check) ReportWhatWouldChange(version_step.To, step.Changes());
    if (!failed) continue;
    ending->FailedStep = version_step.To;
    ending->Verdict = StepFailedVerdict(run, ConfigPrefix.DataVersion.View(), version_step.To,
                                        !run.Check && run.Files.HasEntry(kJournalName));
    if (result == StepResult::kEndProgram) return kExitStepFailed;
    status = kExitStepFailed;
    break;
  }
  PrintClosingLines();
  return status;
}

// Refuses the run: another run holds the lock of the backup directory
// `directory`.
int RefuseHeldBackup(const Run& run, const std::string& directory, Ending* ending) {
  PrintRefusal("Another run is using the backup " + Printable(directory) + "; nothing was changed.");
  ending->Verdict = "another run is using the backup " + Printable(directory) + "; wait for it to end, then " +
                    RunAgain(run.RestoreDirectory.empty() ? "upgrade" : "restore", "", CommandLine(run));
  return kExitLocked;
}

// Locks the backup directory of `backup`, when it is there, for the rest
// of the run, so that two runs never use one backup at once (one made
// later is locked by the backup itself); false, with the refusal printed,
// when another run holds it.
bool LockBackupDirectory(const Run& run, Backup& backup, InstallationAccess& installation, Ending* ending) {
  if (!run.Files.IsDirectory(backup.Directory())) return true;
  switch (installation.LockAlso(backup.Directory())) {
    case Entry::kEntered: backup.HoldsLockAlready(); return true;
    case Entry::kHeldByAnother: RefuseHeldBackup(run, backup.Directory(), ending); return false;
    case Entry::kFailed: return true;  // its use fails, with the cause
  }
  return true;
}

// Judges the run's backup directory and what it holds (see PrepareBackup)
// for `plan`, before the plan's own files are: kGoOn, or the exit status
// of the refusal printed.
int PrepareBackupOrRefuse(const Run& run, const Plan& plan, Backup& backup, InstallationAccess& installation,
                          const std::string& completed, Ending* ending) {
  FailureCause cause;
  bool continued = true;
  std::string refusal = PrepareBackup(run, plan, backup, installation.User(), &cause, &continued);
  if (backup.HeldByAnotherRun()) return RefuseHeldBackup(run, backup.Directory(), ending);
  if (refusal.empty()) return kGoOn;
  TellCause(cause);
  const int status = Refuse(run, refusal, completed, ending);
  if (!continued)
    ending->Verdict =
        "nothing was changed. Name a new backup directory and " + RunAgain("upgrade", "", NewBackupCommandLine(run));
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
    PrintKeptReports();
    if (backup.HeldByAnotherRun()) return RefuseHeldBackup(run, backup.Directory(), ending);
    ending->Verdict = NothingChangedVerdict(run, completed);
    PrintClosingLines();
    return kExitStepFailed;
  }
  BackupPlatform backed_up(run.Files, backup);
  const Run backed_up_run{backed_up, run.Steps, run.Check, run.BackupDirectory, {}, run.Installation, &backed_up};
  int status = RunSteps(backed_up_run, steps, ending);
  // A step that failed before its commit point replaced nothing it saved;
  // one that failed after it leaves its journal, and the next run puts its
  // files in place: the backup then keeps the stamp that step goes on to,
  // so that the run which finishes it may go on with this backup.
  const bool failed = status != kExitDone && !run.Check;
  const bool committed_not_complete = failed && run.Files.HasEntry(kJournalName);
  if (failed && !committed_not_complete && !backup.ForgetUnreplaced()) status = kExitStepFailed;
  if (!committed_not_complete && !backup.RecordStamp(std::string(ConfigPrefix.DataVersion.View())))
    status = kExitStepFailed;
  PrintKeptReports();
  ReportBackup(run, backup, saved);
  return status;
}

// Enters the installation and walks the chain of steps; returns the exit
// status.
int RunChain(const Run& run, InstallationAccess& installation, Ending* ending) {
  switch (installation.Enter(".")) {
    case Entry::kEntered: break;
    case Entry::kHeldByAnother: ending->Verdict = LockedVerdict(run); return kExitLocked;
    case Entry::kFailed:
      TellCause(installation.WhyFailed());
      ending->Verdict = NothingChangedVerdict(run);
      return kExitNoConfig;
  }
  FailureCause unread;
  if (!ReadConfigPrefix(run.Files, &unread)) {
    PrintLine("Error opening CORVAK.DAT run this in root Corvak directory");
    TellCause(unread);
    // Only a corvak.dat that is not there says the run is in the wrong
    // directory; one that is there but cannot be read has a cause of its own.
    ending->Verdict = run.Files.HasEntry(ConfigFilePath())
                          ? NothingChangedVerdict(run)
                          : "nothing was changed. Mend the cause above and run the upgrade again, in the "
                            "installation's root directory (the one that holds corvak.dat).";
    return kExitNoConfig;
  }
  // The backup directory is locked right after the installation, before
  // the recovery of a journal changes anything; a run with nothing to do
  // leaves it alone.
  const std::string& directory = run.RestoreDirectory.empty() ? run.BackupDirectory : run.RestoreDirectory;
  Backup backup(run.Files, directory, KeepReport);
  const bool nothing_to_do = run.RestoreDirectory.empty() && ConfigPrefix.DataVersion.Equals(kCurrentVersion) &&
                             !run.Files.HasEntry(kJournalName);
  if (!directory.empty() && !nothing_to_do && !LockBackupDirectory(run, backup, installation, ending))
    return kExitLocked;
  if (!run.Check) platform::SayWhenStopped(StoppedAfterAChange(run));
  std::string completed;
  DamagedJournal damaged;  // a restore's to go back from
  int status = FinishInterrupted(run, installation, &completed, &damaged, ending);
  if (status != kGoOn) return status;
  // A run stopped before its first step changed nothing, unless it
  // completed an interrupted one.
  if (completed.empty()) platform::SayWhenStopped(kStoppedUnchanged);
  PrintVersionLines();
  if (!run.RestoreDirectory.empty()) {
    bool locked = false;
    auto admit = [&](const Plan& plan) { return Admit(run, plan, installation, &locked); };
    ending->Summary.StartSteps(run.Files, ConfigPrefix.DataVersion.View());
    int restored = RunRestore(run, backup, admit, damaged.Content.Bytes == 0 ? nullptr : &damaged, ending);
    if (backup.HeldByAnotherRun()) return RefuseHeldBackup(run, backup.Directory(), ending);
    if (locked) ending->Verdict = LockedVerdict(run);
    return locked ? kExitLocked : restored;
  }
  if (ConfigPrefix.DataVersion.Equals(kCurrentVersion)) {
    PrintLine("No actions to take, your data files are up to date");
    return kExitDone;
  }
  // A stamp whose length byte passes its field's end starts no step.
  const std::span<const VersionStep> steps = ConfigPrefix.DataVersion.Fits()
                                                 ? StepsFrom(run.Steps, ConfigPrefix.DataVersion.View())
                                                 : std::span<const VersionStep>();
  if (steps.empty()) {
    PrintRefusal("Data file version not recognised: nothing was changed.");
    PrintClosingLines();
    std::vector<std::string> upgraded;
    for (const VersionStep& version_step : run.Steps) upgraded.push_back(version_step.From);
    ending->Verdict = UnknownVersionVerdict(ConfigPrefix.DataVersion.View(), upgraded, kCurrentVersion);
    return kExitUnknownVersion;
  }
  std::string refusal = MissingDataRefusal(run.Files);
  if (!refusal.empty()) return Refuse(run, refusal, completed, ending);
  bool locked = false;
  Plan plan;
  Failure failure;
  if (!PlanSteps(run.Files, steps, &plan, &failure)) {
    PrintLine(failure.Line);
    PrintClosingLines();
    TellCause(failure.Cause);
    ending->Verdict = NothingChangedVerdict(run, completed);
    return kExitStepFailed;
  }
  // The backup's directory and what it holds are judged before the plan's
  // files.
  if (!run.BackupDirectory.empty()) {
    const int refused = PrepareBackupOrRefuse(run, plan, backup, installation, completed, ending);
    if (refused != kGoOn) return refused;
  }
  refusal = Admit(run, plan, installation, &locked);
  if (locked) {
    PrintRefusal(refusal);
    ending->Verdict = LockedVerdict(run);
    return kExitLocked;
  }
  if (!refusal.empty()) return Refuse(run, refusal, completed, ending);
  ending->Summary.StartSteps(run.Files, ConfigPrefix.DataVersion.View());
  if (run.BackupDirectory.empty()) return RunSteps(run, steps, ending);
  return RunBackedUpSteps(run, plan, backup, steps, completed, ending);
}

// The closing summary, for a run that changed the installation (in a dry
// run, would have).
void TellSummary(const Run& run, const Ending& ending) {
  const RunSummary& summary = ending.Summary;
  if (!summary.Started() || !summary.Changed()) return;
  const std::string_view now = ConfigPrefix.DataVersion.View();
  if (!run.RestoreDirectory.empty()) {
    if (ending.FailedStep.empty()) TellOperator(summary.RestoreLine(run, now));
    return;
  }
  if (summary.From() == now) return;  // no step was completed
  TellOperator(summary.UpgradeLine(run, now, ending.FailedStep));
}

// The line that refuses a path through a link that may not be followed.
std::string RefusedLinkLine(Platform& files, const std::string& path) {
  std::string link;
  uint32_t owner = 0;
  if (!files.RefusedLinkOn(path, &link, &owner))
    return Printable(path) +
           " leads through a symbolic link that may not be followed: name the directory itself; "
           "nothing was changed.";
  return Printable(files.AbsolutePath(link)) + " is a symbolic link that belongs to user " +
         Printable(UserNamed(owner)) + ": name the directory it leads to itself; nothing was changed.";
}

// Empty when the directory `name` (empty for none) may be used, with its
// full path in `*full`; otherwise the line that refuses the run.
std::string WalkedRefusal(Platform& files, const std::string& name, std::string* full) {
  if (name.empty()) return {};
  const int code = files.WalkedFullPath(name, full);
  if (code == platform::kRefusedLink) return RefusedLinkLine(files, name);
  if (code != platform::kOk) *full = files.AbsolutePath(name);
  return {};
}

}  // namespace

int RunUpgrade(const std::string& directory, bool check, const std::string& backup, const std::string& restore) {
  return RunUpgradeWith(PosixPlatform(), UpgradeChain(), directory, check, backup, restore);
}

int RunUpgradeWith(Platform& disk, const VersionChain& chain, const std::string& directory, bool check,
                   const std::string& backup, const std::string& restore) {
  DryRunPlatform dry_run(disk);
  Platform& files = check ? static_cast<Platform&>(dry_run) : disk;
  platform::SayWhenStopped(kStoppedUnchanged);
  PrintBanner(!restore.empty());
  // Every path is walked before it is trusted, a link on the way followed
  // only when it is root's or the starting user's: the backup directory,
  // named from where the program was started, then the installation,
  // entered through the walk and named in full once, from where it ended.
  std::string backup_path, restore_path;
  std::string refusal = WalkedRefusal(files, backup, &backup_path) + WalkedRefusal(files, restore, &restore_path);
  const int entered = !refusal.empty() || directory.empty() ? platform::kOk : files.ChangeDirectory(directory);
  const FailureCause unentered = CauseAt(directory, platform::LastFailureReason());
  const bool in_root = refusal.empty() && entered == platform::kOk;
  const Run run{files,        chain,
                check,        backup_path,
                restore_path, in_root ? files.FullPath("./") : files.AbsolutePath(directory.empty() ? "." : directory)};
  if (!in_root) {
    const bool cannot_enter = refusal.empty() && entered != platform::kRefusedLink;
    if (refusal.empty()) {
      refusal = cannot_enter
                    ? "Cannot enter the installation's directory " + Printable(directory) + "; nothing was changed."
                    : RefusedLinkLine(files, directory);
    }
    PrintRefusal(refusal);
    if (cannot_enter) TellCause(unentered);
    TellOperator(NothingChangedVerdict(run));
    return Finish(kExitNoConfig);
  }
  // Held to the end of the run, the background closing of replaced files
  // included.
  InstallationAccess installation(files);
  Ending ending;
  int status = kExitStepFailed;
  if (RanOutOfMemory([&] { status = RunChain(run, installation, &ending); })) {
    TellOperator("out of memory");
    ending.Verdict = "Mend the cause above and " + RunAgain("upgrade", "", CommandLine(run));
    status = kExitStepFailed;
  }
  PrintKeptReports();
  if (check) status = FinishCheck(run, dry_run, status, &ending);
  TellSummary(run, ending);
  if (status != kExitDone || check) TellOperator(ending.Verdict);
  return Finish(status);
}

}  // namespace corvak
