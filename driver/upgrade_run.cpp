#include "driver/upgrade_run.h"

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "commit/backup.h"
#include "commit/config_prefix.h"
#include "commit/journal.h"
#include "driver/admission.h"
#include "driver/backup_checks.h"
#include "driver/console_report.h"
#include "driver/installation_access.h"
#include "driver/interrupted_run.h"
#include "driver/json_report.h"
#include "driver/kept_failures.h"
#include "driver/open_backup.h"
#include "driver/other_processes.h"
#include "driver/restore_run.h"
#include "driver/run.h"
#include "driver/run_plan.h"
#include "driver/step_run.h"
#include "driver/tee_report.h"
#include "driver/verdicts.h"
#include "records/data_versions.h"
#include "support/dry_run_platform.h"
#include "support/failure.h"
#include "support/out_of_memory.h"
#include "support/replaced_files.h"
#include "support/text.h"

namespace corvak {

namespace {

// The nearest directory above the one the run entered that holds a
// corvak.dat, as a full path: the installation's root, where the run was
// started in a directory of it. Empty when none does.
std::string NearestRootAbove(Platform& files) {
  std::string directory = WithoutTrailingSlash(files.FullPath("./"));
  // A path the platform could not make a full one has no parents to climb.
  while (directory != "/" && directory.starts_with('/')) {
    directory = DirectoryOf(directory);
    if (files.HasEntry((directory == "/" ? "" : directory) + "/" + kConfigFileName)) return directory;
  }
  return {};
}

// Enters the installation and reads its stamp: nothing when the run may go
// on, or the exit status.
std::optional<int> EnterAndReadStamp(const Run& run, InstallationAccess& installation, Ending* ending) {
  switch (installation.Enter(".")) {
    case Entry::kEntered: break;
    case Entry::kHeldByAnother: ending->Verdict = LockedVerdict(run); return kExitLocked;
    case Entry::kFailed:
      run.Report.Cause(installation.WhyFailed());
      ending->Verdict = NothingChangedVerdict(run);
      return kExitNoConfig;
  }
  FailureCause unread;
  if (ReadConfigPrefix(run.Files, &unread)) return std::nullopt;
  run.Report.ConfigUnreadable(unread);
  // Only a corvak.dat that is not there says the run is in the wrong
  // directory; one that is there but cannot be read has a cause of its own.
  if (run.Files.HasEntry(ConfigFilePath())) {
    ending->Verdict = NothingChangedVerdict(run);
  } else if (const std::string root = NearestRootAbove(run.Files); !root.empty()) {
    ending->Verdict = InsideTheRootVerdict(run, root);
  } else {
    ending->Verdict =
        "nothing was changed. Mend the cause above and run the upgrade again, in the installation's root directory "
        "(the one that holds corvak.dat).";
  }
  return kExitNoConfig;
}

// Whether other processes use the installation's directories or its
// corvak.dat, as `look` found them (`looked` when it could not look): the
// directories are the ones the base lists name as they stand now.
std::optional<int> RefuseIfInUse(const Run& run, const platform::ProcessLook& look, const platform::CallResult& looked,
                                 Ending* ending) {
  if (!looked.Ok()) {
    run.Report.Warning(CauseAt(run.Files, "/proc", looked.Reason()));
    return std::nullopt;
  }
  std::vector<std::string> directories;
  Failure unread;
  if (!InstallationDirectories(run.Files, ConfigPrefix.DataVersion.Equals(kCurrentVersion), &directories, &unread)) {
    run.Report.Failed(unread);
    ending->Verdict = NothingChangedVerdict(run);
    return kExitStepFailed;
  }
  return RefuseWhileInUse(run, look, directories, {ConfigFilePath()}, ending);
}

// A run with --restore, once the recovery is done: the backup put back.
int Restore(const Run& run, Backup& backup, InstallationAccess& installation, DamagedJournal& damaged, Ending* ending) {
  bool locked = false;
  auto admit = [&](const Plan& plan) { return Admit(run, plan, installation, &locked); };
  ending->Summary.StartSteps(run.Files, ConfigPrefix.DataVersion.View());
  int restored = RunRestore(run, backup, admit, damaged.Content.Bytes == 0 ? nullptr : &damaged, ending);
  if (backup.HeldByAnotherRun()) return RefuseHeldBackup(run, backup.Directory(), ending);
  if (locked) ending->Verdict = LockedVerdict(run);
  if (restored == kExitDone && !run.Check) CloseOpenBackup(run);
  return locked ? kExitLocked : restored;
}

// An upgrade, once the recovery is done: the steps from the stored stamp,
// planned and admitted before the first of them.
int Upgrade(const Run& run, Backup& backup, InstallationAccess& installation, const std::string& completed,
            Ending* ending) {
  if (ConfigPrefix.DataVersion.Equals(kCurrentVersion)) {
    run.Report.UpToDate();
    return kExitDone;
  }
  // A stamp whose length byte passes its field's end starts no step.
  const std::span<const VersionStep> steps = ConfigPrefix.DataVersion.Fits()
                                                 ? StepsFrom(run.Steps, ConfigPrefix.DataVersion.View())
                                                 : std::span<const VersionStep>();
  if (steps.empty()) {
    run.Report.Refused("Data file version not recognised: nothing was changed.");
    run.Report.Closing();
    std::vector<std::string> upgraded;
    for (const VersionStep& version_step : run.Steps) upgraded.push_back(version_step.From);
    ending->Verdict = UnknownVersionVerdict(ConfigPrefix.DataVersion.View(), upgraded, kCurrentVersion);
    return kExitUnknownVersion;
  }
  std::string refusal = MissingDataRefusal(run.Files);
  if (!refusal.empty()) return Refuse(run, refusal, completed, ending);
  Plan plan;
  Failure failure;
  if (!PlanSteps(run.Files, steps, &plan, &failure)) {
    run.Report.Failed({failure.Line, {}});
    run.Report.Closing();
    run.Report.Cause(failure.Cause);
    ending->Verdict = NothingChangedVerdict(run, completed);
    return kExitStepFailed;
  }
  for (const FailureCause& warning : plan.Warnings) run.Report.Warning(warning);
  ending->Summary.AddWarnings(plan.Warnings.size());
  if (std::optional<int> refused = RefuseMissingBaseDirectories(run, plan, completed, ending)) return *refused;
  // The backup's directory and what it holds are judged before the plan's
  // files.
  if (!run.BackupDirectory.empty())
    if (std::optional<int> refused = PrepareBackupOrRefuse(run, plan, backup, installation, completed, ending))
      return *refused;
  bool locked = false;
  refusal = Admit(run, plan, installation, &locked);
  if (locked) {
    run.Report.Refused(refusal);
    ending->Verdict = LockedVerdict(run);
    return kExitLocked;
  }
  if (!refusal.empty()) return Refuse(run, refusal, completed, ending);
  ending->Summary.StartSteps(run.Files, ConfigPrefix.DataVersion.View());
  if (run.BackupDirectory.empty()) return RunSteps(run, plan, steps, ending);
  return RunBackedUpSteps(run, plan, backup, steps, completed, ending);
}

// Enters the installation, completes what an interrupted run left, and
// upgrades or restores; returns the exit status.
int RunInInstallation(const Run& run, InstallationAccess& installation, Ending* ending) {
  // Other processes are looked at first: a run started by root looks as
  // root, before it goes on as the installation's owner.
  platform::ProcessLook look;
  const platform::CallResult looked = run.Files.LookAtProcesses(&look);
  if (std::optional<int> ended = EnterAndReadStamp(run, installation, ending)) return *ended;
  // The backup directory is locked right after the installation, before
  // the recovery of a journal changes anything; a run with nothing to do
  // leaves it alone.
  const std::string& directory = run.RestoreDirectory.empty() ? run.BackupDirectory : run.RestoreDirectory;
  Backup backup(run.Files, directory, run.Kept.Keeper());
  // A run that writes to the backup keeps its log there; a dry run
  // writes nothing.
  if (!run.Check)
    backup.KeepLog([&run](const std::string& path, const platform::CallResult& made, int fd) {
      if (made.Ok()) run.Report.LogKept(path, fd, CommandLine(run));
      else run.Report.Warning({path, made.Reason() + "; this run keeps no log there"});
    });
  // Under the installation's lock: no other run makes or removes a journal.
  const bool journal = run.Files.HasEntry(kJournalName);
  const bool nothing_to_do =
      run.RestoreDirectory.empty() && ConfigPrefix.DataVersion.Equals(kCurrentVersion) && !journal;
  if (!directory.empty() && !nothing_to_do && !LockBackupDirectory(run, backup, installation, ending))
    return kExitLocked;
  // Before the first change, the recovery's included: what another program
  // writes during the run would be lost.
  if (!nothing_to_do)
    if (std::optional<int> refused = RefuseIfInUse(run, look, looked, ending)) return *refused;
  // The recovery finishes what a journal commits to.
  if (!run.Check)
    run.Report.Stoppable(journal ? StopState::kStepCommitting : StopState::kStepUnderway, CommandLine(run),
                         journal ? std::string_view() : ConfigPrefix.DataVersion.View());
  std::string completed;
  DamagedJournal damaged;  // a restore's to go back from
  if (std::optional<int> ended = FinishInterrupted(run, installation, &completed, &damaged, ending)) return *ended;
  // A run stopped before its first step changed nothing, unless it
  // completed an interrupted one.
  if (completed.empty()) run.Report.Stoppable(StopState::kUnchanged, {}, {});
  else if (!run.Check)
    run.Report.Stoppable(StopState::kStepUnderway, CommandLine(run), ConfigPrefix.DataVersion.View());
  if (std::optional<int> refused = RefuseBesideOpenBackup(run, completed, ending)) return *refused;
  run.Report.Versions(ConfigPrefix.DataVersion.View(), kCurrentVersion);
  if (!run.RestoreDirectory.empty()) return Restore(run, backup, installation, damaged, ending);
  return Upgrade(run, backup, installation, completed, ending);
}

// After a dry run: whether the file systems the run writes to have room
// for all it would make, and that nothing was changed.
int FinishCheck(const Run& run, DryRunPlatform& dry_run, int status, Ending* ending) {
  const char* what = run.RestoreDirectory.empty() ? "upgrade" : "restore";
  const SpaceLedger::Verdict space = dry_run.CountedFilesFit();
  run.Report.SpaceForecast(space);
  ending->Summary.Foresee(dry_run.BytesRead(), dry_run.BytesWritten(), space.Needs);
  if (!space.Shortfalls.empty()) {
    status = kExitStepFailed;
    ending->Verdict = std::string("the ") + what + " would fail for lack of space.";
  }
  run.Report.CheckEnded();
  if (status == kExitDone)
    ending->Verdict = run.RestoreDirectory.empty() ? CheckVerdict() : "the restore would succeed.";
  if (status == kExitStepFailed && !ending->FailedStep.empty()) ending->Verdict = CheckVerdict(ending->FailedStep);
  return status;
}

// The closing summary, for a run that changed the installation (in a dry
// run, would have).
void TellSummary(const Run& run, const Ending& ending) {
  const RunSummary& summary = ending.Summary;
  if (!summary.Started() || !summary.Changed()) return;
  const std::string_view now = ConfigPrefix.DataVersion.View();
  if (!run.RestoreDirectory.empty()) {
    if (ending.FailedStep.empty()) run.Report.Summary(summary.RestoreLine(run, now), summary.Numbers());
    return;
  }
  if (summary.From() == now) return;  // no step was completed
  run.Report.Summary(summary.UpgradeLine(run, now, ending.FailedStep), summary.Numbers());
}

// Every replaced file is let go of before the run ends, while it still
// holds the installation's lock.
int Finish(int status) {
  FinishClosing();
  return status;
}

}  // namespace

int RunUpgrade(const RunOptions& options) {
  ConsoleReport console;
  if (options.Report.empty()) return RunUpgradeWith(PosixPlatform(), UpgradeChain(), options, console);
  // Opened first, from the start directory and as the user who started
  // the program, before the run goes on as the installation's owner.
  int fd = -1;
  if (const platform::CallResult opened = PosixPlatform().OpenReport(options.Report, &fd); !opened.Ok()) {
    console.Refused("The report " + Printable(PosixPlatform().AbsolutePath(options.Report)) +
                    " cannot be written; nothing was changed.");
    console.Cause(CauseAt(PosixPlatform(), options.Report, opened.Reason()));
    console.Verdict("nothing was changed. Name a report file that you may write, and run again.");
    return kExitRefused;
  }
  JsonReport json(PosixPlatform(), fd, options);
  TeeReport both(console, json);
  return RunUpgradeWith(PosixPlatform(), UpgradeChain(), options, both);
}

int RunUpgradeWith(Platform& disk, const VersionChain& chain, const RunOptions& options, RunReport& report) {
  DryRunPlatform dry_run(disk);
  Platform& files = options.Check ? static_cast<Platform&>(dry_run) : disk;
  report.Stoppable(StopState::kUnchanged, {}, {});
  report.Began(!options.Restore.empty());
  // Every path is walked before it is trusted, a link on the way followed
  // only when it is root's or the starting user's: the backup directory,
  // named from where the program was started, then the installation,
  // entered through the walk and named in full once, from where it ended.
  const std::string& directory = options.Directory;
  std::string backup_path, restore_path;
  std::string refusal =
      WalkedRefusal(files, options.Backup, &backup_path) + WalkedRefusal(files, options.Restore, &restore_path);
  // Named from where the program was started, as the report was opened.
  const std::string report_path = options.Report.empty() ? std::string() : files.AbsolutePath(options.Report);
  const platform::CallResult entered =
      !refusal.empty() || directory.empty() ? platform::CallResult{} : files.ChangeDirectory(directory);
  const bool in_root = refusal.empty() && entered.Ok();
  KeptFailures kept;
  const Run run{files,         chain,
                options.Check, backup_path,
                restore_path,  in_root ? files.FullPath("./") : files.AbsolutePath(directory.empty() ? "." : directory),
                report,        kept,
                nullptr,       report_path};
  if (!in_root) {
    const bool cannot_enter = refusal.empty() && entered != platform::kRefusedLink;
    if (refusal.empty()) {
      refusal = cannot_enter
                    ? "Cannot enter the installation's directory " + Printable(directory) + "; nothing was changed."
                    : RefusedLinkLine(files, directory);
    }
    report.Refused(refusal);
    if (cannot_enter) report.Cause(CauseAt(files, directory, entered.Reason()));
    report.Verdict(NothingChangedVerdict(run));
    report.Ended(kExitNoConfig, {});
    return Finish(kExitNoConfig);
  }
  // Held to the end of the run, the background closing of replaced files
  // included.
  InstallationAccess installation(files, report);
  Ending ending;
  int status = kExitStepFailed;
  if (RanOutOfMemory([&] { status = RunInInstallation(run, installation, &ending); })) {
    report.OutOfMemory();
    ending.Verdict = "Mend the cause above and " + RunAgain("upgrade", "", CommandLine(run));
    status = kExitStepFailed;
  }
  kept.TellTo(report);
  if (options.Check) status = FinishCheck(run, dry_run, status, &ending);
  TellSummary(run, ending);
  if (status != kExitDone || options.Check) report.Verdict(ending.Verdict);
  report.Ended(status, ConfigPrefix.DataVersion.View());
  return Finish(status);
}

}  // namespace corvak
