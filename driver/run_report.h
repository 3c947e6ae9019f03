// What happens in a run, told as it happens to one report. The run calls
// it and prints nothing itself; a printer turns the events into text: the
// console's lines on standard output and standard error
// (console_report.h), and whatever else is to be told (a test records
// them).
//
// Events come in the run's order, on the run's thread, but for Meter(),
// which a conversion's workers advance on theirs. Texts that the run
// composes (a refusal, a verdict) arrive whole; paths and stamps arrive as
// the run holds them, and a printer makes them printable.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "commit/backup_manifest.h"
#include "commit/journal.h"
#include "commit/step_commit.h"
#include "convert/conversions.h"
#include "driver/run_summary.h"
#include "driver/version_chain.h"
#include "support/failure.h"
#include "support/platform.h"
#include "support/progress.h"
#include "support/space_ledger.h"

namespace corvak {

// What the run has changed so far, for what a stop by a signal says.
enum class StopState {
  kUnchanged,          // nothing
  kStepUnderway,       // the data are at `stamp`; a step may be converting
  kStepCommitting,     // the step to `stamp` (or one found interrupted) is committed: the next run finishes it
  kRestoreUnderway,    // the data are at `stamp`; a restore is staging its copies
  kRestoreCommitting,  // a restore is committed: the next run finishes it
  kDone,               // the run's work is done; the data are at `stamp`
};

// Which kind of interrupted work a run found and completed first.
enum class Interrupted { kRestore, kUpgradeStep };

class RunReport {
 public:
  virtual ~RunReport() = default;

  // The run begins: an upgrade (or its check), or a restore.
  virtual void Began(bool restore) = 0;
  // From now on a stop by SIGINT, SIGTERM or SIGHUP ends the run in
  // `state`, the data at (or a step going to) `stamp`; `command` runs it
  // again (empty: it holds a path that cannot be shown).
  virtual void Stoppable(StopState state, std::string_view command, std::string_view stamp) = 0;

  // The run refuses to go on with `line`, which says why and what next.
  virtual void Refused(std::string_view line) = 0;
  // The cause of what failed or was refused: a path and a reason. An
  // empty cause is none and tells nothing.
  virtual void Cause(const FailureCause& cause) = 0;
  // Something that did not stop the run.
  virtual void Warning(const FailureCause& cause) = 0;
  // A failure: its console line (none when empty), then its cause.
  virtual void Failed(const Failure& failure) = 0;
  // Another process holds the lock on the directory `directory` (a full
  // path); `holder` says who, when the system tells.
  virtual void LockHeld(const std::string& directory, const platform::LockHolder* holder) = 0;
  // Memory ran out.
  virtual void OutOfMemory() = 0;
  // Another process uses the installation, as `use` shows: a cause of the
  // refusal, or, with `warning`, a shell standing in it, which does not
  // refuse the run.
  virtual void InUse(const platform::ProcessUse& use, bool warning) = 0;
  // `count` more causes (processes in use, files) than were told.
  virtual void AndMore(size_t count) = 0;
  // `count` processes of other users could not be looked into.
  virtual void ProcessesUnseen(size_t count) = 0;

  // A directory of bases' files that does not exist: `directory` (a full
  // path), which `msg_bases` message bases and `file_bases` file bases name.
  virtual void BaseDirectoryMissing(const std::string& directory, size_t msg_bases, size_t file_bases) = 0;
  // corvak.dat cannot be read, for `cause`.
  virtual void ConfigUnreadable(const FailureCause& cause) = 0;
  // The stamp corvak.dat holds, as stored, and the latest version.
  virtual void Versions(std::string_view stored, std::string_view latest) = 0;
  // The data are at the latest version already.
  virtual void UpToDate() = 0;
  // Interrupted work was completed (in a dry run: would be first); for an
  // upgrade step, the stamp it reached.
  virtual void InterruptedCompleted(Interrupted what, std::string_view stamp, bool check) = 0;
  // In a dry run: the directories outside the installation's root that
  // the upgrade would write in, as full paths.
  virtual void OutsideDirectories(const std::vector<std::string>& directories) = 0;

  // A conversion begins, with its label; how far it has come; what it
  // left once it ended.
  virtual void ConversionStarted(std::string_view label) = 0;
  virtual Progress& Meter() = 0;
  virtual void ConversionEnded(const Converted& converted) = 0;
  // A conversion failed `step`; `step` was committed.
  virtual void StepFailed(const VersionStep& step) = 0;
  virtual void StepCommitted(const VersionStep& step) = 0;
  // In a dry run: a step to `stamp` would make `changes`.
  virtual void StepWouldChange(std::string_view stamp, const std::vector<StepChange>& changes) = 0;
  // The steps, or the refusal after the version lines, are over.
  virtual void Closing() = 0;

  // A run removed `count` files that a restore stopped before its journal
  // left (in a dry run: would remove them).
  virtual void RestoreLeftoversRemoved(size_t count, bool check) = 0;
  // In a dry run: the backup in `directory` would keep `count` files.
  virtual void BackupWouldKeep(const std::string& directory, size_t count) = 0;
  // The backup in `directory` keeps `count` files; `restore_command` puts
  // them back (empty: it holds a path that cannot be shown).
  virtual void BackupKept(const std::string& directory, size_t count, std::string_view restore_command) = 0;
  // The run keeps its log at `path` in the backup directory, a new file
  // open at `fd`: the printer that writes the log (the console's) writes
  // it there from its first line on, `command` first, and closes it; the
  // others leave `fd` alone.
  virtual void LogKept(const std::string& path, int fd, std::string_view command) = 0;

  // The backup in `directory` was taken with the damaged journal of the
  // interrupted upgrade, and holds every file its step may have changed;
  // or, `of_restore`, the journal is that of a restore from the backup.
  virtual void DamagedJournalCovered(const std::string& directory, bool of_restore) = 0;
  // A restore from the backup in `directory` begins (in a dry run, would).
  virtual void RestoreStarted(const std::string& directory, bool check) = 0;
  // In a dry run: what the restore would put back and remove.
  virtual void RestoreWould(const std::vector<SavedFile>& saved, const std::vector<JournalRemoval>& removals) = 0;
  // The restore put the installation back at `stamp`.
  virtual void Restored(std::string_view stamp) = 0;

  // After a dry run: whether what it would make fits.
  virtual void SpaceForecast(const SpaceLedger::Verdict& space) = 0;
  // A dry run ended; nothing was changed.
  virtual void CheckEnded() = 0;
  // The line that says what a run did: its installation, versions,
  // counts and time.
  virtual void Summary(std::string_view line, const SummaryNumbers& numbers) = 0;
  // The last line: where the data stand and what to do next.
  virtual void Verdict(std::string_view line) = 0;
  // The run ends with the exit status `status`, the data at `stamp`.
  virtual void Ended(int status, std::string_view stamp) = 0;
};

}  // namespace corvak
