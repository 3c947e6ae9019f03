/*
 * Turns the events of a run into text for the operator, most of them a line or two passed straight
 * to the console helpers. Stored stamps, paths and process names mostly go through Printable on
 * the way. Two things outlast a single call: the flag that Began sets and Versions reads, and the
 * progress meter, which conversion code drives through Meter, possibly from several threads.
 * Stoppable differs from the rest: it prepares text for a stop that may never come, and is called
 * anew as the run moves from state to state. Ended ends the log that LogKept began.
 */
#include "driver/console_report.h"

#include <atomic>
#include <cstdio>
#include <deque>
#include <mutex>

#include "commit/journal.h"
#include "commit/staging_name.h"
#include "driver/verdicts.h"
#include "records/data_versions.h"
#include "support/console.h"
#include "support/text.h"

namespace corvak {

// "120/500" after a conversion's label while standard error is a
// terminal, redrawn at most ten times a second.
class ConsoleReport::TerminalProgress final : public Progress {
 public:
  // Resets the meter for a new piece of work. The fields are stored one by one, so this has to
  // finish before any thread calls Advance, or a draw could mix old and new counts. Only the
  // pointer `unit` is kept, so its text must outlive the drawing.
  void Begin(uint64_t total, const char* unit) override {
    total_ = total;
    unit_ = unit;
    done_ = 0;
    // With no draw on record, the first Advance normally finds the interval long past and draws at
    // once.
    last_draw_ = 0;
  }

  // Draws whatever the time since the last draw. The time is stored first, so that an Advance
  // right after it does not at once replace the text.
  void Phase(const char* what) override {
    last_draw_ = platform::MonotonicSeconds();
    DrawProgress(what);
  }

  void Advance(uint64_t count) override {
    // The atomic addition returns the new sum, so threads advancing together each get a different
    // `done`. It comes before the time check: a call that does not draw still counts.
    const uint64_t done = done_ += count;
    const double now = platform::MonotonicSeconds();
    // The draw goes to the thread that swaps its time in. If the last draw was at 12.00 and two
    // threads arrive at 12.13 and 12.14, both having read 12.00, the first stores 12.13; the
    // second still expects 12.00, fails the exchange and returns.
    double last = last_draw_.load();
    // One thread draws; the others go on with their work.
    if (now - last < kSecondsBetweenDraws || !last_draw_.compare_exchange_strong(last, now)) return;
    // Two 20-digit numbers, " of " and a space take 45 characters, which leaves 18 for the unit
    // before the terminating null. Anything longer is cut by snprintf, not written past the end.
    char text[64];
    std::snprintf(text, sizeof(text), "%llu of %llu %s", static_cast<unsigned long long>(done),
                  static_cast<unsigned long long>(total_.load()), unit_.load());
    DrawProgress(text);
  }

 private:
  static constexpr double kSecondsBetweenDraws = 0.1;
  std::atomic<uint64_t> total_{0};
  // Starts at an empty text, not null, since the value goes straight to a %s.
  std::atomic<const char*> unit_{""};
  std::atomic<uint64_t> done_{0};
  std::atomic<double> last_draw_{0};
};

namespace {

// The line a stop by a signal writes. The handler may read it at any
// moment, so every line made stays for the life of the process.
const char* KeptStopLine(std::string line) {
  static std::mutex mutex;
  // A deque's push_back leaves the strings already in it where they are, so pointers given out
  // earlier stay good. A vector could move them, and a short string's characters may move with it.
  static std::deque<std::string> lines;
  std::lock_guard<std::mutex> lock(mutex);
  // Compares with the newest line only: A, A, B keeps two lines, while A, B, A keeps three. Either
  // way the last element is then the line asked for.
  if (lines.empty() || lines.back() != line) lines.push_back(std::move(line));
  return lines.back().c_str();
}

}  // namespace

// The meter is made whether or not it will be drawn; Meter decides that later.
ConsoleReport::ConsoleReport() : progress_(std::make_unique<TerminalProgress>()) { ClearConsoleBeforeStopLines(); }
// Defined here because destroying the unique_ptr needs the complete TerminalProgress, which only
// this file has.
ConsoleReport::~ConsoleReport() = default;

// The banner's notice says what the run does: upgrade, or put back.
void ConsoleReport::Began(bool restore) {
  restore_ = restore;
  PrintLine();
  PrintLine(std::string("Corvak BBS Data File Updater v") + kCurrentVersion);
  PrintLine(restore ? "Puts this installation's data files back as a backup kept them before the upgrade."
                    : "Converts this installation's data files to the current data version.");
  PrintLine();
}

// Builds the stop line ahead of time, because a signal handler must not allocate memory or build
// strings. What `stamp` means depends on the state: for a step that is committing it is the
// version the step leads to, otherwise the version the files are at.
void ConsoleReport::Stoppable(StopState state, std::string_view command, std::string_view stamp) {
  const std::string at = "the data files are at version " + Printable(stamp);
  std::string line;
  switch (state) {
    // A literal lasts as long as the program, so it needs no KeptStopLine.
    case StopState::kUnchanged: platform::SayWhenStopped("nothing was changed.\n"); return;
    case StopState::kStepUnderway: line = at + "; " + RunAgain("upgrade", " to go on", command); break;
    case StopState::kStepCommitting:
      // Without a stamp there is no version to name, so the line speaks of an interrupted step
      // instead.
      line = (stamp.empty() ? std::string("an interrupted step") : "the step to " + Printable(stamp)) +
             " is committed but not complete; " + RunAgain("upgrade", " to finish it", command);
      break;
    case StopState::kRestoreUnderway: line = at + ", as before the restore; " + RunAgain("restore", "", command); break;
    case StopState::kRestoreCommitting:
      line = "the restore is committed but not complete; " + RunAgain("restore", " to finish it", command);
      break;
    case StopState::kDone: line = at + ": the run had done its work."; break;
  }
  platform::SayWhenStopped(KeptStopLine(line + "\n"));
}

void ConsoleReport::Refused(std::string_view line) { PrintRefusal(line); }
void ConsoleReport::Cause(const FailureCause& cause) { TellCause(cause); }
void ConsoleReport::Warning(const FailureCause& cause) { TellWarning(cause); }
void ConsoleReport::Failed(const Failure& failure) { Report(failure); }

// Who holds the lock, where the system tells, so that a lock taken by
// anything but another upgrade can be found and ended.
void ConsoleReport::LockHeld(const std::string& directory, const platform::LockHolder* holder) {
  std::string line = "the lock on " + Printable(directory) + " is held";
  // Each part is added only when known: a null holder leaves "is held", an empty command drops the
  // parentheses, and the user is looked up only when KnownUser says Uid is filled in.
  if (holder != nullptr) {
    line += " by process " + std::to_string(holder->Pid);
    if (!holder->Command.empty()) line += " (" + Printable(holder->Command) + ")";
    if (holder->KnownUser) line += " of user " + Printable(platform::UserName(holder->Uid));
  }
  TellOperator(line);
}

void ConsoleReport::OutOfMemory() { TellOperator("out of memory"); }

void ConsoleReport::InUse(const platform::ProcessUse& use, bool warning) {
  const std::string who = " process " + std::to_string(use.Pid) + " (" + Printable(use.Command) + ") of user " +
                          Printable(platform::UserName(use.Uid));
  if (!warning) {
    TellOperator(Printable(use.Path) + ": in use by" + who);
    return;
  }
  // Any kind other than a working directory is told as a root directory, and the process is called
  // a shell without a check. The caller must therefore pass `warning` only for a shell's use of
  // such a directory.
  const bool working = use.What == platform::ProcessUse::Kind::kWorkingDirectory;
  TellOperator("warning: " + Printable(use.Path) + " is the " + (working ? "working" : "root") + " directory of" + who +
               ", a shell: the run goes on");
}

void ConsoleReport::AndMore(size_t count) { TellOperator("and " + std::to_string(count) + " more"); }

void ConsoleReport::ProcessesUnseen(size_t count) {
  // Only a count of 1 takes the singular; 0 and 2 both give "processes".
  TellOperator("the open files of " + std::to_string(count) + " process" + (count == 1 ? "" : "es") +
               " of other users cannot be seen; make sure the BBS is stopped");
}

void ConsoleReport::BaseDirectoryMissing(const std::string& directory, size_t msg_bases, size_t file_bases) {
  TellOperator(Printable(directory) + ": no such directory, named by " + std::to_string(msg_bases) +
               " message bases and " + std::to_string(file_bases) + " file bases");
}

void ConsoleReport::ConfigUnreadable(const FailureCause& cause) {
  PrintLine("Error opening CORVAK.DAT run this in root Corvak directory");
  TellCause(cause);
}

void ConsoleReport::Versions(std::string_view stored, std::string_view latest) {
  // Print leaves the line open, and the stored version on the next call completes it.
  Print("Current data file version.....: v");
  PrintLine(Printable(stored));
  if (!restore_) PrintLine("Latest data file revision is..: v" + std::string(latest));
  PrintLine();
}

void ConsoleReport::UpToDate() { PrintLine("No actions to take, your data files are up to date"); }

void ConsoleReport::InterruptedCompleted(Interrupted what, std::string_view stamp, bool check) {
  // A restore's message names no version, so `stamp` matters only for an upgrade step.
  if (what == Interrupted::kRestore) {
    PrintLine(check ? "An interrupted restore would be completed." : "Completed an interrupted restore.");
    return;
  }
  PrintLine(check ? "An interrupted upgrade step to v" + Printable(stamp) + " would be completed first."
                  : "Completed an interrupted upgrade step to v" + Printable(stamp));
}

void ConsoleReport::OutsideDirectories(const std::vector<std::string>& directories) {
  PrintLine("Directories outside the installation's root that the upgrade would write in:");
  for (const std::string& directory : directories) PrintLine("  " + Printable(directory));
}

void ConsoleReport::ConversionStarted(std::string_view label) { Print(label); }

Progress& ConsoleReport::Meter() {
  // Decided at the first call and kept for the whole process, so every later conversion is treated
  // alike.
  static const bool drawn = platform::StderrTerminalColumns() > 0;
  // The cast gives both branches the same reference type. Callers get a Progress either way and
  // need no terminal check of their own.
  return drawn ? static_cast<Progress&>(*progress_) : NoProgress();
}

// Warnings and notices come before the conversion's own result line, and that line's cause follows
// it directly, so each cause stands beneath the line it explains.
void ConsoleReport::ConversionEnded(const Converted& converted) {
  for (const FailureCause& warning : converted.Warnings) TellWarning(warning);
  for (const Failure& notice : converted.Notices) {
    PrintLine(notice.Line);
    TellWarning(notice.Cause);
  }
  if (converted.Line) PrintLine(*converted.Line);
  TellCause(converted.Cause);
}

void ConsoleReport::StepFailed(const VersionStep& step) {
  for (const char* line : step.LinesOnFailure) PrintLine(line);
}

// A dry run renames nothing, so what stands at a name is what the upgrade
// would find there.
void ConsoleReport::StepWouldChange(std::string_view stamp, const std::vector<StepChange>& changes) {
  PrintLine("The step to v" + std::string(stamp) + " would:");
  for (const StepChange& change : changes) {
    // Anything but kReplaced is told as a creation; a further kind of change would need its own
    // wording here.
    const bool rewrites = change.What == StepChange::Kind::kReplaced;
    PrintLine((rewrites ? "  rewrite " : "  create ") + Printable(change.Target));
  }
}

void ConsoleReport::Closing() {
  PrintLine();
  PrintLine("Complete!");
  PrintLine();
  PrintLine("NOTE: Steps from UPGRADE.TXT must also be followed. You may need to perform");
  PrintLine("      additional steps depending on the version you are upgrading from.");
}

void ConsoleReport::RestoreLeftoversRemoved(size_t count, bool check) {
  // A check changes only the verb: one file gives "would remove 1 file", and three in a real run
  // give "removed 3 files".
  TellOperator(std::string(check ? "would remove " : "removed ") + std::to_string(count) +
               (count == 1 ? " file" : " files") + " that a stopped restore left (named *" +
               std::string(kRestoreStagingSuffix) + ")");
}

void ConsoleReport::BackupWouldKeep(const std::string& directory, size_t count) {
  PrintLine("The backup in " + Printable(directory) + " would keep the " + std::to_string(count) +
            " files the upgrade replaces or removes.");
}

void ConsoleReport::BackupKept(const std::string& directory, size_t count, std::string_view restore_command) {
  TellOperator("the backup in " + Printable(directory) + " keeps " + std::to_string(count) +
               " files as they were before the upgrade; " +
               (restore_command.empty() ? std::string("a restore from it with --restore puts them back.")
                                        : std::string(restore_command) + " puts them back."));
}

void ConsoleReport::LogKept(const std::string& path, int fd, std::string_view command) {
  KeepConsoleLogIn(fd, path, command);
}

void ConsoleReport::DamagedJournalCovered(const std::string& directory, bool of_restore) {
  if (of_restore) {
    PrintLine("The journal " + std::string(kJournalName) + " of an interrupted restore is damaged; the backup in " +
              Printable(directory) + " holds every file it puts back, and puts them back again.");
    return;
  }
  PrintLine("The journal " + std::string(kJournalName) + " of an interrupted upgrade is damaged; the backup in " +
            Printable(directory) + " was taken with it and holds every file its step may have changed.");
}

void ConsoleReport::RestoreStarted(const std::string& directory, bool check) {
  // Both wordings warn that later changes by the BBS are lost, so a check tells of the loss before
  // a real restore causes it.
  if (check) {
    PrintLine("A restore would put back the files the upgrade changed from the backup in " + Printable(directory) +
              "; what the BBS changed in them since the upgrade would be lost.");
    return;
  }
  PrintLine("Restoring the files the upgrade changed from the backup in " + Printable(directory) +
            "; what the BBS changed in them since the upgrade is lost.");
}

void ConsoleReport::RestoreWould(const std::vector<SavedFile>& saved, const std::vector<JournalRemoval>& removals) {
  PrintLine("The restore would:");
  for (const SavedFile& file : saved) PrintLine("  put back " + Printable(file.Path));
  for (const JournalRemoval& removal : removals) PrintLine("  remove " + Printable(removal.Name));
}

void ConsoleReport::Restored(std::string_view stamp) {
  PrintLine("Restored the installation to v" + Printable(stamp) + ".");
}

void ConsoleReport::SpaceForecast(const SpaceLedger::Verdict& space) {
  // Shortfalls are printed as refusals and warnings as plain notices; one forecast may carry both.
  for (const std::string& shortfall : space.Shortfalls) PrintRefusal(shortfall);
  for (const std::string& warning : space.Warnings) TellOperator("warning: " + warning);
}

void ConsoleReport::CheckEnded() { PrintLine("This was a check: nothing was changed."); }
// The line already holds what the operator is to read, so the numbers are ignored.
void ConsoleReport::Summary(std::string_view line, const SummaryNumbers&) { TellOperator(line); }
void ConsoleReport::Verdict(std::string_view line) { TellOperator(line); }

// The run's log is whole, or said not to be.
void ConsoleReport::Ended(int, std::string_view) {
  std::string path;
  // EndConsoleLog fills in `path`, which is used only to say which log is incomplete. The status
  // and stamp passed to Ended are not printed.
  if (const platform::CallResult ended = EndConsoleLog(&path); !ended.Ok())
    TellWarning({path, ended.Reason() + "; the log of this run there is not whole"});
}

}  // namespace corvak
