#include "driver/backup_checks.h"

#include <set>
#include <vector>

#include "commit/config_prefix.h"
#include "commit/staging_name.h"
#include "driver/admission.h"
#include "driver/exit_status.h"
#include "driver/run_rights.h"
#include "driver/verdicts.h"
#include "records/data_versions.h"
#include "support/failure.h"
#include "support/file_access.h"
#include "support/platform.h"
#include "support/text.h"

namespace corvak {

namespace {

// Empty when a run at `stamp` may go on with the backup that `manifest`
// holds of this root: one that is open, and whose last run left the
// installation where it is (or at the stamp of the commit it began, which
// the recovery has finished since). Otherwise why it may not.
std::string WhyNotContinued(const BackupManifest& manifest, const BackupRoot& root, std::string_view stamp) {
  if (manifest.Root.Path != root.Path) return "of the directory " + Printable(manifest.Root.Path);
  switch (LifeOf(manifest)) {
    case BackupLife::kFinished: return "finished";
    case BackupLife::kRestored: return "restored";
    case BackupLife::kOpen: break;
  }
  if (!IsRestorableAt(manifest, stamp)) return "taken at version " + Printable(LastStamp(manifest));
  return {};
}

std::string CannotContinue(const std::string& directory, const std::string& why) {
  return Printable(directory) + " holds a backup that this run cannot continue (" + why + "); name a new directory.";
}

// Empty when the run's user may make `directory` or write in it. Otherwise
// root, working as the installation's owner, is given the command that
// makes it for the owner; anyone else is asked for another directory.
std::string WritableRefusal(Platform& files, const std::string& directory, const RunUser& user, FailureCause* cause) {
  const bool exists = files.IsDirectory(directory);
  const platform::CallResult may = files.MayWriteIn(exists ? directory : DirectoryOf(directory));
  if (may.Ok()) return {};
  *cause = CauseAt(files, exists ? directory : DirectoryOf(directory), may.Reason());
  const std::string who = platform::UserName(platform::EffectiveUserId());
  const std::string cannot =
      "The backup directory " + Printable(directory) + " cannot be " + (exists ? "written" : "made") + " by ";
  if (!user.SwitchedFromRoot)
    return cannot + "you (user " + Printable(who) + "): name a directory you can write; nothing was changed.";
  const std::string command = "install -d -m 700 -o " + ShellQuoted(who) + " -g " +
                              ShellQuoted(platform::GroupName(user.Group)) + " " + ShellQuoted(directory);
  // A command the console would show with "?" for a byte would name
  // another directory: none is given then.
  const std::string how = Printable(command) == command ? ": " + command : std::string(", mode 700");
  return cannot + "user " + Printable(who) + ", the installation's owner, whom the upgrade works as: make it for " +
         Printable(who) + how + "; nothing was changed.";
}

}  // namespace

// Empty when `directory`, or the parent that would hold it, and every
// parent above are the run's user's or root's, and none but a shared
// sticky directory of root's may be written by others.
std::string RightsRefusal(Platform& files, const std::string& directory, FailureCause* cause) {
  const std::string shown = Printable(directory);
  const bool exists = files.IsDirectory(directory);
  if (!exists && files.HasEntry(directory))
    return "The backup directory " + shown + " is not a directory; nothing was changed.";
  std::vector<platform::FileFacts> chain;
  std::vector<std::pair<uint64_t, uint64_t>> seen;
  if (const platform::CallResult looked =
          files.InspectDirectoryChain(exists ? directory : DirectoryOf(directory), &chain, &seen);
      !looked.Ok()) {
    *cause = CauseAt(files, exists ? directory : DirectoryOf(directory), looked.Reason());
    return "The backup directory " + shown + " cannot be reached by user " +
           Printable(UserNamed(platform::EffectiveUserId())) +
           ", whom the upgrade works as: give that user the right to reach it, or name another; nothing was changed.";
  }
  const uint32_t self = platform::EffectiveUserId();
  for (size_t i = 0; i < chain.size(); ++i) {
    const platform::FileFacts& facts = chain[i];
    if (facts.OwnerKnown() && facts.Uid != self && facts.Uid != 0)
      return Printable(facts.FullPath) + " belongs to user " + Printable(UserNamed(facts.Uid)) +
             ": a backup directory and its parents must be yours or root's; nothing was changed.";
    if (facts.OthersMayWrite && ((exists && i == 0) || !IsSharedStickyDirectory(facts)))
      return Printable(facts.FullPath) +
             " can be written by others: a backup directory and its parents must be writable by you alone; "
             "nothing was changed.";
  }
  return {};
}

// Empty when the backup directory's file system keeps owners and modes,
// or when it keeps none but neither do the files `plan` names that are
// there, and the mount belongs to the run's user: a backup kept where
// every file shows the mount's owner and mode hands that owner what it
// holds, and cannot tell a restore who owned what.
std::string FileSystemRefusal(Platform& files, const std::string& directory, const Plan& plan) {
  const bool exists = files.IsDirectory(directory);
  platform::FileFacts facts;
  std::string target;
  if (files.Inspect(exists ? directory : DirectoryOf(directory), &facts, &target) != platform::kOk || facts.KeepsOwners)
    return {};  // one that cannot be looked at is refused by the walk
  bool saves_owned = false;
  for (const PlannedFile& file : plan.Files) saves_owned = saves_owned || (file.Exists && file.Facts.KeepsOwners);
  if (!saves_owned && facts.Uid == platform::EffectiveUserId()) return {};
  return Printable(directory) +
         " is on a file system that keeps no owners or modes; name a directory on one that does.";
}

// The installation's root directory, which the run has entered.
bool ThisRoot(Platform& files, BackupRoot* root) {
  platform::FileFacts facts;
  std::string target;
  if (files.Inspect(".", &facts, &target) != platform::kOk) return false;
  root->Path = files.FullPath("./");
  root->Device = facts.Device;
  root->Inode = facts.Inode;
  root->BirthKnown = files.BirthOf(".", &root->BornSeconds, &root->BornNanoseconds);
  return true;
}

// This installation's names, by what they are on disk (FileKey), as a
// backup's manifest may record them: each file the plan gives for the steps
// from the backup's start, and each staging name of one, formed from the
// base lists as they were when saved. False, with the failure, when a base
// list cannot be read.
bool NamesOfThisInstallation(const Run& run, const Backup& backup, std::set<std::string>* ours, Failure* failure) {
  const BackupManifest& manifest = backup.Manifest();
  // The base lists as the steps read them: the saved copy where the
  // upgrade replaced one, the live list where it did not.
  auto as_saved = [&](const std::string& live) {
    platform::FileFacts facts;
    std::string target = live;
    run.Files.Inspect(live, &facts, &target);
    const std::string key = run.Files.FileKey(target);
    for (const SavedFile& file : manifest.Saved)
      if (run.Files.FileKey(file.Path) == key) return backup.CopyPath(file);
    return live;
  };
  const BaseLists lists{as_saved(DataFile("mbases.dat")), as_saved(DataFile("fbases.dat"))};
  Plan plan;
  const std::span<const VersionStep> steps = StepsFrom(run.Steps, manifest.StartStamp);
  if (!PlanStepNames(run.Files, steps, &plan, failure, lists)) return false;
  for (const PlannedFile& file : plan.Files) {
    ours->insert(run.Files.FileKey(file.Name));
    ours->insert(run.Files.FileKey(StagingName(file.Name)));
  }
  for (const VersionStep& step : steps)
    for (const Conversion& conversion : step.Conversions)
      if (conversion.Files.WorkName != nullptr)
        for (const std::string& directory : plan.Directories)
          ours->insert(run.Files.FileKey(directory + "/" + conversion.Files.WorkName));
  ours->insert(run.Files.FileKey(ConfigFilePath() + ".tmp"));
  ours->insert(run.Files.FileKey(kJournalTempName));
  return true;
}

// Empty when every name the backup records is one of this installation's
// (NamesOfThisInstallation). Otherwise the line that refuses the restore,
// with its exit status in `*status`.
std::string ForeignNameRefusal(const Run& run, const Backup& backup, int* status, FailureCause* cause) {
  const BackupManifest& manifest = backup.Manifest();
  std::set<std::string> ours;
  Failure failure;
  if (!NamesOfThisInstallation(run, backup, &ours, &failure)) {
    *status = kExitStepFailed;
    *cause = failure.Cause;
    return failure.Line;
  }
  std::vector<std::string> recorded = manifest.Created;
  for (const SavedFile& file : manifest.Saved) recorded.push_back(file.Path);
  for (const std::string& name : recorded) {
    if (ours.count(run.Files.FileKey(name)) != 0) continue;
    if (!run.Files.IsDirectory(DirectoryOf(name))) {
      *status = kExitRefused;
      return "The directory " + Printable(run.Files.FullPath(DirectoryOf(name) + "/")) + " that the backup puts " +
             Printable(name) + " back in no longer exists; nothing was changed.";
    }
    *status = kExitStepFailed;
    return "The backup " + Printable(backup.Directory()) + " names " + Printable(name) +
           ", which is no file of this installation; nothing was changed.";
  }
  return {};
}

std::string PrepareBackup(const Run& run, const Plan& plan, Backup& backup, const RunUser& user, FailureCause* cause,
                          BackupRemedy* remedy) {
  *remedy = BackupRemedy::kMend;
  std::string refusal = RightsRefusal(run.Files, backup.Directory(), cause);
  if (refusal.empty()) refusal = WritableRefusal(run.Files, backup.Directory(), user, cause);
  if (!refusal.empty()) return refusal;
  refusal = FileSystemRefusal(run.Files, backup.Directory(), plan);
  if (!refusal.empty()) {
    *remedy = BackupRemedy::kOtherFileSystem;
    return refusal;
  }
  BackupRoot root;
  const std::string shown = Printable(backup.Directory());
  if (!ThisRoot(run.Files, &root)) return "The installation's root cannot be told apart; nothing was changed.";
  const std::string stamp(ConfigPrefix.DataVersion.View());
  switch (backup.Load(root)) {
    case Backup::Found::kNothing: backup.Start(root, stamp); return {};
    case Backup::Found::kThis: {
      // A backup is continued only when it names nothing but this
      // installation's files (a restore would put back what it names), and
      // while its life allows.
      // Judged outdated before its names: an outdated backup's base lists
      // may be older than the installation's.
      *remedy = BackupRemedy::kNewDirectory;
      const std::string why = WhyNotContinued(backup.Manifest(), root, stamp);
      if (!why.empty()) return CannotContinue(backup.Directory(), why);
      int status = kExitStepFailed;
      std::string refusal = ForeignNameRefusal(run, backup, &status, cause);
      if (refusal.empty()) *remedy = BackupRemedy::kMend;
      return refusal;
    }
    case Backup::Found::kEarlier:
      *remedy = BackupRemedy::kNewDirectory;
      return CannotContinue(backup.Directory(), "of another directory at this path");
    case Backup::Found::kOther:
      *remedy = BackupRemedy::kNewDirectory;
      return "The directory " + shown + " holds the backup of another installation, " +
             Printable(backup.Manifest().Root.Path) + "; nothing was changed.";
    case Backup::Found::kNotABackup:
      *remedy = BackupRemedy::kNewDirectory;
      return "The backup directory " + shown + " is not empty and holds no backup; nothing was changed.";
    case Backup::Found::kDamaged:
      *remedy = BackupRemedy::kNewDirectory;
      return "The backup in " + shown + " is damaged: its manifest cannot be trusted; nothing was changed.";
    case Backup::Found::kUnreadable:
      *cause = CauseAt(run.Files, backup.Directory(), backup.LoadReason());
      return "The backup directory " + shown + " cannot be read; nothing was changed.";
    case Backup::Found::kHeldByAnother: return "Another run is using the backup " + shown + "; nothing was changed.";
  }
  return {};
}

void ReportBackup(const Run& run, const Backup& backup, size_t saved_before) {
  const BackupManifest& manifest = backup.Manifest();
  const size_t saved = manifest.Saved.size() - saved_before;
  if (run.Check) {
    run.Report.BackupWouldKeep(backup.Directory(), saved);
    return;
  }
  if (manifest.Saved.empty()) return;
  run.Report.BackupKept(backup.Directory(), manifest.Saved.size(), RestoreCommandLine(run, backup.Directory()));
}

bool LockBackupDirectory(const Run& run, Backup& backup, InstallationAccess& installation, Ending* ending) {
  if (!run.Files.IsDirectory(backup.Directory())) return true;
  switch (installation.LockAlso(backup.Directory())) {
    case Entry::kEntered: backup.HoldsLockAlready(); return true;
    case Entry::kHeldByAnother: RefuseHeldBackup(run, backup.Directory(), ending); return false;
    case Entry::kFailed: return true;  // its use fails, with the cause
  }
  return true;
}

std::optional<int> PrepareBackupOrRefuse(const Run& run, const Plan& plan, Backup& backup,
                                         InstallationAccess& installation, const std::string& completed,
                                         Ending* ending) {
  FailureCause cause;
  BackupRemedy remedy = BackupRemedy::kMend;
  std::string refusal = PrepareBackup(run, plan, backup, installation.User(), &cause, &remedy);
  if (backup.HeldByAnotherRun()) return RefuseHeldBackup(run, backup.Directory(), ending);
  if (refusal.empty()) return std::nullopt;
  run.Report.Cause(cause);
  const int status = Refuse(run, refusal, completed, ending);
  switch (remedy) {
    case BackupRemedy::kMend: break;
    case BackupRemedy::kNewDirectory:
      ending->Verdict = "nothing was changed. Name a new backup directory and " +
                        RunAgain("upgrade", "", NewBackupCommandLine(run, backup.Directory()));
      break;
    case BackupRemedy::kOtherFileSystem:
      ending->Verdict =
          "nothing was changed. Name a backup directory on a file system that keeps owners and modes, and run the "
          "upgrade again with it.";
      break;
  }
  return status;
}

}  // namespace corvak
