#include "driver/restore_run.h"

#include <map>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "commit/config_prefix.h"
#include "commit/restore_record.h"
#include "commit/staging_name.h"
#include "commit/step_commit.h"
#include "commit/watched_files.h"
#include "driver/backup_checks.h"
#include "driver/exit_status.h"
#include "driver/verdicts.h"
#include "records/data_versions.h"
#include "support/crc64.h"
#include "support/failure.h"
#include "support/file_access.h"
#include "support/platform.h"
#include "support/record_file.h"
#include "support/text.h"

namespace corvak {

namespace {

// Stages what the backup's `copy` holds, to take the place of `path`. The
// bytes staged are checked as they are copied: `*changed` when they are
// not what was saved (the copy changed since the backup was checked).
bool StageCopy(Step& step, const SavedFile& saved, const std::string& copy, Failure* failure, bool* changed) {
  const std::string& path = saved.Path;
  RecordFile in(step.Calls()), out(step.Calls());
  in.Bind(copy);
  in.Open(1, kReadShareMode);
  if (IoFailure opened = TakeIoFailure(); opened.Code != 0) {
    *failure = UnableToRead(step.Calls(), copy, opened.Reason());
    return false;
  }
  out.Bind(RestoreStagingName(path));
  out.Create(1);
  step.Track(out.Name());
  out.KeepAttributesOf(in);
  FileContent content;
  if (!IoErrorPending()) {
    IoFailure copied = FailureOfCall(CopyFileContent(step.Calls(), in.Descriptor(), out.Descriptor(), &content));
    if (copied.Code != 0)
      *failure = copied.Code == platform::kWriteFailed ? UnableToWrite(step.Calls(), out.Name(), copied.Reason())
                                                       : UnableToRead(step.Calls(), copy, copied.Reason());
    SetIoError(copied);
    if (copied.Code == 0 && !(content == saved.Content)) {
      *changed = true;
      SetIoError(FailureInWords(platform::kReadPastEnd, "changed since the backup was checked"));
    }
  }
  // Last, after every write: the owner, group, mode and time the manifest
  // recorded.
  if (!IoErrorPending() && saved.HasAttributes) {
    IoFailure given = FailureOfCall(step.Calls().GiveAttributes(out.Descriptor(), saved.Attributes));
    if (given.Code != 0) *failure = UnableToWrite(step.Calls(), out.Name(), given.Reason());
    SetIoError(given);
  }
  in.Close();
  out.Close();
  IoFailure done = TakeIoFailure();
  if (done.Code == 0) {
    step.Stage(out.Name(), path, content);
    return true;
  }
  if (!failure->Failed()) *failure = UnableToWrite(step.Calls(), out.Name(), done.Reason());
  step.Calls().Unlink(out.Name());
  return false;
}

// Enters in the backup's manifest, right before the restore's journal is
// written, the stamp the restore puts back and the journal that commits
// it: a restore stopped with that journal damaged, or with a staged copy
// gone, can then be gone back from as an upgrade's step can.
class RestoreJournalRecorder : public CommitPointSaver {
 public:
  RestoreJournalRecorder(Backup& backup, std::string at) : backup_(backup), at_(std::move(at)) {}
  bool BeforeReplacing(const CommitPoint& commit) override {
    return backup_.Cover({}, {at_, commit.Stamp, {commit.JournalBytes, commit.JournalCrc}});
  }

 private:
  Backup& backup_;
  std::string at_;
};

// What the backup's `copy` of `saved` holds: a link's text, never read
// through, or a file's bytes.
bool CopyContent(Platform& files, const SavedFile& saved, const std::string& copy, FileContent* content,
                 std::string* text) {
  if (!saved.IsLink) return ReadFileContent(files, copy, content).Ok();
  if (!files.ReadLink(copy, text).Ok()) return false;
  *content = {text->size(), StringCrc64(*text)};
  return true;
}

// The links the backup saved as links (what stood at a staging name), made
// again where nothing stands now.
void PutLinksBack(const Run& run, const Backup& backup) {
  for (const SavedFile& file : backup.Manifest().Saved) {
    if (!file.IsLink || run.Files.HasEntry(file.Path)) continue;
    FileContent content;
    std::string text;
    platform::CallResult made = platform::FailedWith(platform::kReadPastEnd, 0, "its saved link changed");
    if (CopyContent(run.Files, file, backup.CopyPath(file), &content, &text) && content == file.Content)
      made = run.Files.MakeLink(text, file.Path);
    if (!made.Ok()) run.Report.Warning(CauseAt(run.Files, file.Path, "the link was not made again: " + made.Reason()));
  }
}

std::string DamagedCopyLine(const Backup& backup, const SavedFile& file) {
  return "The backup in " + Printable(backup.Directory()) + " is damaged: " + Printable(backup.CopyPath(file)) +
         " does not hold what was saved of " + Printable(file.Path) + "; nothing was changed.";
}

}  // namespace

Leftovers RemoveRestoreLeftovers(const Run& run, size_t most_files,
                                 const std::function<std::string(const Plan&)>& admit, std::string* refusal,
                                 Failure* failure) {
  std::vector<std::string> staged, targets;
  switch (ReadRestoreRecord(run.Files, most_files, &staged, &targets)) {
    case RestoreRecord::kNone: return Leftovers::kRemoved;
    case RestoreRecord::kDamaged:
      // Which copies it stands for cannot be told: they stay, and so does
      // the record, for the operator to look at.
      run.Report.Warning(CauseAt(run.Files, kRestoreRecordName,
                                 "the record of a stopped restore's copies is damaged; the copies it names stay"));
      return Leftovers::kRemoved;
    case RestoreRecord::kFound: break;
  }
  // The names are judged as any run's files are, and the directories they
  // lie in are locked, before anything there is removed.
  *refusal = admit(PlanNames(run.Files, targets));
  if (!refusal->empty()) return Leftovers::kRefused;
  size_t removed = 0;
  std::map<std::string, bool> ours;  // by directory: whether no one else may write there
  for (const std::string& name : staged) {
    // Where others may write, such a name may be theirs: never acted on.
    auto [directory, fresh] = ours.try_emplace(DirectoryOf(name), false);
    if (fresh) {
      platform::FileFacts facts;
      std::string target;
      directory->second =
          run.Files.Inspect(directory->first, &facts, &target) == platform::kOk && !facts.OthersMayWrite;
    }
    if (!directory->second) continue;
    if (run.Files.KindOf(name) == platform::EntryKind::kRegular && run.Files.Unlink(name) == platform::kOk) ++removed;
  }
  if (!RemoveRestoreRecord(run.Files, failure)) return Leftovers::kFailed;
  if (removed != 0) run.Report.RestoreLeftoversRemoved(removed, run.Check);
  return Leftovers::kRemoved;
}

bool RestoreJournalIsThisInstallations(const Run& run, const Journal& journal) {
  if (journal.BackupDirectory.empty()) return true;  // written before restores named their backup
  BackupRoot root;
  Backup backup(run.Files, journal.BackupDirectory, run.Kept.Keeper());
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
  // A backup that cannot serve is left as it is; the installation is
  // unchanged, and may still be upgraded or restored from another backup.
  auto refuse = [&](const std::string& line, int status) {
    run.Report.Refused(line);
    run.Report.Cause(cause);
    ending->Verdict = status == kExitStepFailed
                          ? "nothing was changed, and the backup in " + shown +
                                " is left as it is. The installation may still be upgraded, or restored from another "
                                "backup."
                          : "nothing was changed.";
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
      if (!run.Files.HasEntry(directory))
        return refuse("The backup directory " + shown + " does not exist; nothing was changed.", kExitStepFailed);
      [[fallthrough]];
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
  // The backup's life (an outdated backup's base lists may be older than
  // the installation's, so its names are judged only after), then the
  // manifest: its copies hold what it says, its names are this
  // installation's.
  const BackupManifest& manifest = backup.Manifest();
  const std::string now(ConfigPrefix.DataVersion.View());
  if (!IsRestorableAt(manifest, now)) {
    return refuse("The backup in " + shown + " is outdated: the installation is at v" + Printable(now) +
                      ", but the backup's last run left v" + Printable(LastStamp(manifest)) + "; nothing was changed.",
                  kExitStepFailed);
  }
  for (const SavedFile& file : manifest.Saved) {
    FileContent content;
    std::string text;
    if (!CopyContent(run.Files, file, backup.CopyPath(file), &content, &text) || !(content == file.Content))
      return refuse(DamagedCopyLine(backup, file), kExitStepFailed);
  }
  int status = kExitStepFailed;
  refusal = ForeignNameRefusal(run, backup, &status, &cause);
  if (!refusal.empty()) return refuse(refusal, status);
  if (damaged != nullptr) {
    // A restore's journal may be damaged in place (its length kept): the
    // backup holds every file that restore puts back. An upgrade step's
    // must be the very journal the backup recorded.
    const bool restore_pending = !manifest.PendingStamp.empty() && manifest.PendingStamp == manifest.StartStamp;
    const bool covered = !manifest.PendingStamp.empty() && (manifest.PendingJournal == damaged->Content ||
                                                            (restore_pending && manifest.PendingJournal.Bytes != 0 &&
                                                             manifest.PendingJournal.Bytes == damaged->Content.Bytes));
    if (!covered)
      return refuse("The journal " + std::string(kJournalName) +
                        " of an interrupted upgrade is damaged, and the backup in " + shown +
                        " was not taken with it; nothing was changed.",
                    kExitStepFailed);
    run.Report.DamagedJournalCovered(directory, restore_pending);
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
  const Plan plan = PlanNames(run.Files, names);
  refusal = admit(plan);
  if (!refusal.empty()) return refuse(refusal, kExitRefused);
  // What another program writes into these files from here on is never
  // put back over nor removed.
  WatchedFiles watched("since the restore checked the backup");
  for (const PlannedFile& file : plan.Files)
    if (file.Exists && file.Facts.Kind == platform::EntryKind::kRegular) watched.Expect(file.Name, file.Facts.Identity);

  run.Report.RestoreStarted(directory, run.Check);
  if (!run.Check) run.Report.Stoppable(StopState::kRestoreUnderway, CommandLine(run), now);
  Step step(run.Files);
  step.KeepBackupIn(directory);  // its journal is checked against this backup's names
  if (!run.Check) step.CheckUnchangedWith(watched);
  // With nothing of it staged any more, the record of its copies goes.
  auto drop_record = [&] {
    if (Failure unrecorded; !run.Check && !RemoveRestoreRecord(run.Files, &unrecorded))
      run.Report.Warning(unrecorded.Cause);
  };
  // Before the commit point: what was staged goes.
  auto fail_uncommitted = [&](const Failure& failure) {
    step.Abandon();
    drop_record();
    run.Report.Failed(failure);
    ending->Verdict = "nothing was changed. Mend the cause above and " + RunAgain("restore", "", CommandLine(run));
    return kExitStepFailed;
  };
  Failure failure;
  // Every name it stages is on record before the first copy, so that a
  // later run, finding the restore stopped, removes those and no other.
  std::vector<std::string> targets;
  for (const SavedFile& file : manifest.Saved)
    if (!file.IsLink) targets.push_back(file.Path);
  if (!run.Check && !WriteRestoreRecord(run.Files, targets, manifest.StartStamp, directory, &failure))
    return fail_uncommitted(failure);
  // Once the journal names them, the record goes: a restore stopped after
  // that leaves a journal, which any run finishes.
  FailureCause unrecorded_cause;
  if (!run.Check)
    step.OnceJournaled([&] {
      run.Report.Stoppable(StopState::kRestoreCommitting, CommandLine(run), {});
      if (Failure unrecorded; !RemoveRestoreRecord(run.Files, &unrecorded)) unrecorded_cause = unrecorded.Cause;
    });
  run.Report.Meter().Begin(targets.size(), "files");
  for (const SavedFile& file : manifest.Saved) {
    bool changed = false;
    if (file.IsLink) continue;  // made again once the restore is committed
    if (StageCopy(step, file, backup.CopyPath(file), &failure, &changed)) {
      run.Report.Meter().Advance(1);
      continue;
    }
    if (!changed) return fail_uncommitted(failure);
    step.Abandon();
    drop_record();
    return refuse(DamagedCopyLine(backup, file), kExitStepFailed);
  }
  std::vector<JournalRemoval> removals;
  for (const std::string& name : removing) {
    JournalRemoval removal{name, {}};
    const platform::CallResult read = ReadFileContent(run.Files, name, &removal.Content);
    if (read.IsNothingThere()) continue;  // gone already
    if (!read.Ok()) return fail_uncommitted(UnableToRead(run.Files, name, read.Reason()));
    removals.push_back(std::move(removal));
  }
  // The stamp the restore puts back is in the manifest before the restore
  // commits, so that the backup stays good for another restore.
  const std::string start = manifest.StartStamp;
  RestoreJournalRecorder recorder(backup, now);
  step.SaveBeforeCommitWith(recorder);
  run.Report.Meter().Phase("committing");
  if ((!run.Check && !backup.ForgetUnreplaced()) || !step.Commit(start, &removals)) {
    step.Abandon();
    // Before its journal, nothing it names is staged any more.
    if (!run.Files.HasEntry(kJournalName)) drop_record();
    run.Report.Warning(unrecorded_cause);
    run.Kept.TellTo(run.Report);
    run.Report.Failed(step.WhyFailed());
    ending->Verdict =
        run.Files.HasEntry(kJournalName)
            ? "the restore is committed but not complete: " + RunAgain("restore", " to finish it", CommandLine(run))
            : "nothing was changed. Mend the cause above and " + RunAgain("restore", "", CommandLine(run));
    return kExitStepFailed;
  }
  if (!run.Check) run.Report.Stoppable(StopState::kDone, {}, start);
  backup.RecordStamp(start);
  run.Kept.TellTo(run.Report);
  run.Report.Warning(step.JournalLeftBehind());
  run.Report.Warning(unrecorded_cause);
  if (!run.Check) PutLinksBack(run, backup);
  ending->Summary.Add(step.Changes());
  if (run.Check) {
    run.Report.RestoreWould(manifest.Saved, removals);
    return kExitDone;
  }
  run.Report.Restored(start);
  return kExitDone;
}

}  // namespace corvak
