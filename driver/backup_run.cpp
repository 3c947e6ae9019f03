#include "driver/backup_run.h"

#include <optional>
#include <set>
#include <vector>

#include "commit/config_prefix.h"
#include "commit/staging_name.h"
#include "commit/step_commit.h"
#include "driver/kept_reports.h"
#include "driver/run_rights.h"
#include "driver/verdicts.h"
#include "driver/version_chain.h"
#include "records/data_versions.h"
#include "support/console.h"
#include "support/crc64.h"
#include "support/failure.h"
#include "support/file_access.h"
#include "support/platform.h"
#include "support/record_file.h"
#include "support/text.h"

namespace corvak {

namespace {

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
  if (files.InspectDirectoryChain(exists ? directory : DirectoryOf(directory), &chain, &seen) != platform::kOk) {
    *cause = CauseAt(exists ? directory : DirectoryOf(directory), platform::LastFailureReason());
    return "The backup directory " + shown + " cannot be reached; nothing was changed.";
  }
  const uint32_t self = platform::EffectiveUserId();
  for (size_t i = 0; i < chain.size(); ++i) {
    const platform::FileFacts& facts = chain[i];
    if (facts.KeepsOwners && facts.Uid != self && facts.Uid != 0)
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

// Stages what the backup's `copy` holds, to take the place of `path`.
bool StageCopy(Step& step, const SavedFile& saved, const std::string& copy, Failure* failure) {
  const std::string& path = saved.Path;
  RecordFile in(step.Calls()), out(step.Calls());
  in.Bind(copy);
  in.Open(1, kReadShareMode);
  if (IoFailure opened = TakeIoFailure(); opened.Code != 0) {
    *failure = UnableToRead(copy, opened.Reason());
    return false;
  }
  out.Bind(RestoreStagingName(path));
  out.Create(1);
  step.Track(out.Name());
  out.KeepAttributesOf(in);
  FileContent content;
  if (!IoErrorPending()) {
    platform::ForgetLastFailure();
    IoFailure copied = FailureOfCall(CopyFileContent(step.Calls(), in.Descriptor(), out.Descriptor(), &content));
    if (copied.Code != 0)
      *failure = copied.Code == platform::kWriteFailed ? UnableToWrite(out.Name(), copied.Reason())
                                                       : UnableToRead(copy, copied.Reason());
    SetIoError(copied);
  }
  // Last, after every write: the owner, group, mode and time the manifest
  // recorded.
  if (!IoErrorPending() && saved.HasAttributes) {
    platform::ForgetLastFailure();
    IoFailure given = FailureOfCall(step.Calls().GiveAttributes(out.Descriptor(), saved.Attributes));
    if (given.Code != 0) *failure = UnableToWrite(out.Name(), given.Reason());
    SetIoError(given);
  }
  in.Close();
  out.Close();
  IoFailure done = TakeIoFailure();
  if (done.Code == 0) {
    step.Stage(out.Name(), path, content);
    return true;
  }
  if (!failure->Failed()) *failure = UnableToWrite(out.Name(), done.Reason());
  step.Calls().Unlink(out.Name());
  return false;
}

// Empty when the run's user may make `directory` or write in it. Otherwise
// root, working as the installation's owner, is given the command that
// makes it for the owner; anyone else is asked for another directory.
std::string WritableRefusal(Platform& files, const std::string& directory, const RunUser& user, FailureCause* cause) {
  const bool exists = files.IsDirectory(directory);
  if (files.MayWriteIn(exists ? directory : DirectoryOf(directory)) == platform::kOk) return {};
  *cause = CauseAt(exists ? directory : DirectoryOf(directory), platform::LastFailureReason());
  const std::string who = platform::UserName(platform::EffectiveUserId());
  const std::string cannot = "The backup directory " + Printable(directory) + " cannot be " +
                             (exists ? "written" : "made") + " by ";
  if (!user.SwitchedFromRoot)
    return cannot + "you (user " + Printable(who) + "): name a directory you can write; nothing was changed.";
  const std::string command = "install -d -m 700 -o " + ShellQuoted(who) + " -g " +
                              ShellQuoted(platform::GroupName(user.Group)) + " " + ShellQuoted(directory);
  return cannot + "user " + Printable(who) + ", the installation's owner, whom the upgrade works as: make it for " +
         Printable(who) + ": " + Printable(command) + "; nothing was changed.";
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

}  // namespace

std::string PrepareBackup(const Run& run, const Plan& plan, Backup& backup, const RunUser& user, FailureCause* cause,
                          bool* continued) {
  *continued = true;
  std::string refusal = RightsRefusal(run.Files, backup.Directory(), cause);
  if (refusal.empty()) refusal = WritableRefusal(run.Files, backup.Directory(), user, cause);
  if (!refusal.empty()) return refusal;
  refusal = FileSystemRefusal(run.Files, backup.Directory(), plan);
  if (!refusal.empty()) {
    *continued = false;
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
      int status = kExitStepFailed;
      std::string refusal = ForeignNameRefusal(run, backup, &status, cause);
      if (!refusal.empty()) return refusal;
      const std::string why = WhyNotContinued(backup.Manifest(), root, stamp);
      if (why.empty()) return {};
      *continued = false;
      return CannotContinue(backup.Directory(), why);
    }
    case Backup::Found::kEarlier:
      *continued = false;
      return CannotContinue(backup.Directory(), "of another directory at this path");
    case Backup::Found::kOther:
      return "The directory " + shown + " holds the backup of another installation, " +
             Printable(backup.Manifest().Root.Path) + "; nothing was changed.";
    case Backup::Found::kNotABackup:
      return "The backup directory " + shown + " is not empty and holds no backup; nothing was changed.";
    case Backup::Found::kDamaged:
      return "The backup in " + shown + " is damaged: its manifest cannot be trusted; nothing was changed.";
    case Backup::Found::kUnreadable:
      *cause = CauseAt(backup.Directory(), backup.LoadReason());
      return "The backup directory " + shown + " cannot be read; nothing was changed.";
    case Backup::Found::kHeldByAnother: return "Another run is using the backup " + shown + "; nothing was changed.";
  }
  return {};
}

bool RemoveRestoreLeftovers(const Run& run, Failure* failure) {
  std::vector<std::string> directories;
  if (!InstallationDirectories(run.Files, ConfigPrefix.DataVersion.Equals(kCurrentVersion), &directories, failure))
    return false;
  size_t removed = 0;
  for (const std::string& directory : directories) {
    // Where others may write, such a name may be theirs: never acted on.
    platform::FileFacts facts;
    std::string target;
    if (run.Files.Inspect(directory, &facts, &target) != platform::kOk || facts.OthersMayWrite) continue;
    std::vector<std::string> names;
    if (run.Files.ListDirectory(directory, &names) != platform::kOk) continue;
    for (const std::string& name : names) {
      if (!name.ends_with(kRestoreStagingSuffix) || name.size() == kRestoreStagingSuffix.size()) continue;
      const std::string path = directory == "." ? name : directory + "/" + name;
      if (run.Files.KindOf(path) == platform::EntryKind::kRegular && run.Files.Unlink(path) == platform::kOk) ++removed;
    }
  }
  if (removed == 0) return true;
  TellOperator(std::string(run.Check ? "would remove " : "removed ") + std::to_string(removed) +
               (removed == 1 ? " file" : " files") + " that a stopped restore left (named *" +
               std::string(kRestoreStagingSuffix) + ")");
  return true;
}

void ReportBackup(const Run& run, const Backup& backup, size_t saved_before) {
  const BackupManifest& manifest = backup.Manifest();
  // saved_before is the number of files the manifest held before this run and must not exceed the
  // present number. With 5 before and 12 now, a check reports 7, while a real run reports all 12.
  const size_t saved = manifest.Saved.size() - saved_before;
  const std::string shown = Printable(backup.Directory());
  if (run.Check) {
    PrintLine("The backup in " + shown + " would keep the " + std::to_string(saved) +
              " files the upgrade replaces or removes.");
    return;
  }
  if (manifest.Saved.empty()) return;
  const std::string restore = RestoreCommandLine(run, backup.Directory());
  TellOperator("the backup in " + shown + " keeps " + std::to_string(manifest.Saved.size()) +
               " files as they were before the upgrade; " +
               (restore.empty() ? "a restore from it with --restore puts them back." : restore + " puts them back."));
}

bool RestoreJournalIsThisInstallations(const Run& run, const Journal& journal) {
  if (journal.BackupDirectory.empty()) return true;  // written before restores named their backup
  BackupRoot root;
  Backup backup(run.Files, journal.BackupDirectory, KeepReport);
  backup.HoldsLockAlready();  // only read, under the installation's lock
  if (!ThisRoot(run.Files, &root)) return false;
  switch (backup.Load(root)) {
    case Backup::Found::kThis: break;
    case Backup::Found::kNothing:
    case Backup::Found::kUnreadable: return true;  // gone: the rights checks stand alone
    default: return false;
  }
  std::set<std::string> ours;
  Failure failure;
  if (!NamesOfThisInstallation(run, backup, &ours, &failure)) return false;
  auto ours_or_staged = [&](const std::string& name) {
    return name == ConfigFilePath() || ours.count(run.Files.FileKey(name)) != 0;
  };
  for (const JournalRename& rename : journal.Renames)
    if (!ours_or_staged(rename.To)) return false;
  for (const JournalRemoval& removal : journal.Removals)
    if (!ours_or_staged(removal.Name)) return false;
  return true;
}

bool ReadDamagedJournal(Platform& platform, size_t most_files, DamagedJournal* damaged) {
  std::string bytes;
  if (platform.ReadRegularFile(kJournalName, JournalMostBytes(most_files), &bytes) != platform::kOk || bytes.empty())
    return false;
  damaged->Content = {bytes.size(), StringCrc64(bytes)};
  if (std::optional<Journal> journal = DecodeJournal(bytes)) {
    for (const JournalRename& rename : journal->Renames)
      if (rename.From == StagingName(rename.To)) damaged->Staged.push_back(rename.From);
  }
  return true;
}

int RunRestore(const Run& run, Backup& backup, const std::function<std::string(const Plan&)>& admit,
               const DamagedJournal* damaged, Ending* ending) {
  const std::string& directory = backup.Directory();
  const std::string shown = Printable(directory);
  FailureCause cause;
  auto refuse = [&](const std::string& line, int status) {
    PrintRefusal(line);
    TellCause(cause);
    ending->Verdict = "nothing was changed.";
    return status;
  };
  std::string refusal = RightsRefusal(run.Files, directory, &cause);
  // What the restore puts back lives where corvak.dat does.
  if (refusal.empty()) refusal = FileSystemRefusal(run.Files, directory, PlanNames(run.Files, {}));
  if (!refusal.empty()) return refuse(refusal, kExitRefused);
  BackupRoot root;
  if (!ThisRoot(run.Files, &root))
    return refuse("The installation's root cannot be told apart; nothing was changed.", kExitRefused);
  switch (backup.Load(root)) {
    case Backup::Found::kThis: break;
    case Backup::Found::kHeldByAnother: return kExitLocked;
    case Backup::Found::kEarlier:
      return refuse("The backup in " + shown + " is of an earlier directory at " + Printable(root.Path) +
                        ", not of this one; nothing was changed.",
                    kExitStepFailed);
    case Backup::Found::kNothing:
    case Backup::Found::kNotABackup:
      return refuse("The directory " + shown + " holds no backup; nothing was changed.", kExitStepFailed);
    case Backup::Found::kOther:
      return refuse("The backup in " + shown + " is of another installation, " +
                        Printable(backup.Manifest().Root.Path) + "; nothing was changed.",
                    kExitStepFailed);
    case Backup::Found::kDamaged:
    case Backup::Found::kUnreadable:
      return refuse("The backup in " + shown + " is damaged: its manifest cannot be trusted; nothing was changed.",
                    kExitStepFailed);
  }
  // The manifest (its copies hold what it says, its names are this
  // installation's), then the backup's life.
  const BackupManifest& manifest = backup.Manifest();
  const std::string now(ConfigPrefix.DataVersion.View());
  for (const SavedFile& file : manifest.Saved) {
    FileContent content;
    if (ReadFileContent(run.Files, backup.CopyPath(file), &content) != platform::kOk || !(content == file.Content))
      return refuse("The backup in " + shown + " is damaged: " + Printable(backup.CopyPath(file)) +
                        " does not hold what was saved of " + Printable(file.Path) + "; nothing was changed.",
                    kExitStepFailed);
  }
  int status = kExitStepFailed;
  refusal = ForeignNameRefusal(run, backup, &status, &cause);
  if (!refusal.empty()) return refuse(refusal, status);
  if (damaged != nullptr) {
    if (manifest.PendingStamp.empty() || !(manifest.PendingJournal == damaged->Content))
      return refuse("The journal " + std::string(kJournalName) +
                        " of an interrupted upgrade is damaged, and the backup in " + shown +
                        " was not taken with it; nothing was changed.",
                    kExitStepFailed);
    PrintLine("The journal " + std::string(kJournalName) + " of an interrupted upgrade is damaged; the backup in " +
              shown + " was taken with it and holds every file its step may have changed.");
  }
  if (!IsRestorableAt(manifest, now)) {
    return refuse("The backup in " + shown + " is outdated: the installation is at v" + Printable(now) +
                      ", but the backup's last run left v" + Printable(LastStamp(manifest)) + "; nothing was changed.",
                  kExitStepFailed);
  }
  // What the restore removes: the files the upgrade created, and the
  // files a damaged journal's step staged.
  std::vector<std::string> removing = manifest.Created;
  if (damaged != nullptr) {
    const std::set<std::string> created(manifest.Created.begin(), manifest.Created.end());
    for (const std::string& name : damaged->Staged)
      if (created.count(name) == 0) removing.push_back(name);
  }
  std::vector<std::string> names = removing;
  for (const SavedFile& file : manifest.Saved) names.push_back(file.Path);
  refusal = admit(PlanNames(run.Files, names));
  if (!refusal.empty()) return refuse(refusal, kExitRefused);

  PrintLine("Restoring the files the upgrade changed from the backup in " + shown +
            "; what the BBS changed in them since the upgrade is lost.");
  static const std::string stopped =
      "corvak-upgrade: stopped; " + RunAgain("restore", " to finish it", CommandLine(run)) + "\n";
  if (!run.Check) platform::SayWhenStopped(stopped.c_str());
  Step step(run.Files);
  step.KeepBackupIn(directory);  // its journal is checked against this backup's names
  // Before the commit point: what was staged goes.
  auto fail_uncommitted = [&](const Failure& failure) {
    step.Abandon();
    Report(failure);
    ending->Verdict = "nothing was changed. Mend the cause above and " + RunAgain("restore", "", CommandLine(run));
    return kExitStepFailed;
  };
  Failure failure;
  for (const SavedFile& file : manifest.Saved)
    if (!StageCopy(step, file, backup.CopyPath(file), &failure)) return fail_uncommitted(failure);
  std::vector<JournalRemoval> removals;
  for (const std::string& name : removing) {
    JournalRemoval removal{name, {}};
    const int read = ReadFileContent(run.Files, name, &removal.Content);
    if (read != platform::kOk && platform::LastFailureIsNothingThere()) continue;  // gone already
    if (read != platform::kOk) return fail_uncommitted(UnableToRead(name, platform::LastFailureReason()));
    removals.push_back(std::move(removal));
  }
  // The stamp the restore puts back is in the manifest before the restore
  // commits, so that the backup stays good for another restore.
  const std::string start = manifest.StartStamp;
  if ((!run.Check && !backup.ForgetUnreplaced()) || !backup.Cover({}, {now, start}) || !step.Commit(start, &removals)) {
    step.Abandon();
    PrintKeptReports();
    Report(step.WhyFailed());
    ending->Verdict =
        run.Files.HasEntry(kJournalName)
            ? "the restore is committed but not complete: " + RunAgain("restore", " to finish it", CommandLine(run))
            : "nothing was changed. Mend the cause above and " + RunAgain("restore", "", CommandLine(run));
    return kExitStepFailed;
  }
  backup.RecordStamp(start);
  PrintKeptReports();
  TellWarning(step.JournalLeftBehind());
  ending->Summary.Add(step.Changes());
  if (run.Check) {
    PrintLine("The restore would:");
    for (const SavedFile& file : manifest.Saved) PrintLine("  put back " + Printable(file.Path));
    for (const JournalRemoval& removal : removals) PrintLine("  remove " + Printable(removal.Name));
    return kExitDone;
  }
  PrintLine("Restored the installation to v" + Printable(start) + ".");
  return kExitDone;
}

}  // namespace corvak
