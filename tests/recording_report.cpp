/*
 * Turns the calls a run makes on its report into short text events, kept in the order they arrive,
 * so tests can compare them as strings. The overrides flatten their arguments to text and pass it
 * to one private helper, which appends to the shared list; the two query methods then filter
 * copies of that list. An event is a name without spaces, optionally followed by a space and its
 * details, and both queries rely on that shape. Some arguments are deliberately not recorded, so a
 * test cannot see them here.
 */
#include "tests/recording_report.h"

#include <unistd.h>

namespace corvak::test {

namespace {

std::string Told(const FailureCause& cause) { return cause.Path + ": " + cause.Reason; }

}  // namespace

// With nothing to carry, the event is the bare name with no trailing space, so "closing" can be
// compared exactly. An empty detail therefore looks the same as none.
void RecordingReport::Add(const std::string& name, const std::string& what) {
  events_.push_back(what.empty() ? name : name + " " + what);
}

std::vector<std::string> RecordingReport::Named(const std::string& name) const {
  std::vector<std::string> named;
  // The space after the name keeps longer names apart: asking for "restore-would" matches
  // "restore-would put back 2, remove 1" but not "restore-would-start /x".
  for (const std::string& event : events_)
    if (event == name || event.starts_with(name + " ")) named.push_back(event);
  return named;
}

std::vector<std::string> RecordingReport::Names() const {
  std::vector<std::string> names;
  for (const std::string& event : events_) {
    // For an event without details, find gives npos and substr then takes the whole string.
    std::string name = event.substr(0, event.find(' '));
    // Stop lines are left out here, so a test of the order of events need not list them;
    // Named("stoppable") still returns them.
    if (name != "stoppable") names.push_back(name);
  }
  return names;
}

void RecordingReport::Began(bool restore) { Add("began", restore ? "restore" : "upgrade"); }

void RecordingReport::Stoppable(StopState state, std::string_view command, std::string_view stamp) {
  // The starting value serves kUnchanged, which carries neither stamp nor command. The other
  // states replace it with a phrase ending in a space, ready for the stamp: kStepUnderway with
  // stamp "1.12 A37" and command "x" gives "step at 1.12 A37 x".
  std::string what = "unchanged";
  switch (state) {
    case StopState::kUnchanged: break;
    case StopState::kStepUnderway: what = "step at "; break;
    case StopState::kStepCommitting: what = "step committing to "; break;
    case StopState::kRestoreUnderway: what = "restore at "; break;
    case StopState::kRestoreCommitting: what = "restore committing "; break;
    case StopState::kDone: what = "done at "; break;
  }
  if (state != StopState::kUnchanged) what.append(stamp).append(" ").append(command);
  Add("stoppable", what);
}

void RecordingReport::Refused(std::string_view line) { Add("refused", std::string(line)); }

// A cause that is not known leaves no event at all, so a test may find none after a failure.
void RecordingReport::Cause(const FailureCause& cause) {
  if (cause.Known()) Add("cause", Told(cause));
}

void RecordingReport::Warning(const FailureCause& cause) {
  if (cause.Known()) Add("warning", Told(cause));
}

// The failure is recorded even when its cause is unknown; only the part from " | " on is then
// missing.
void RecordingReport::Failed(const Failure& failure) {
  Add("failed", failure.Line + (failure.Cause.Known() ? " | " + Told(failure.Cause) : ""));
}

void RecordingReport::LockHeld(const std::string& directory, const platform::LockHolder*) {
  Add("lock-held", directory);
}

void RecordingReport::OutOfMemory() { Add("out-of-memory"); }

// The flag picks the event's name, not its details, so Named("in-use") does not return the
// warnings.
void RecordingReport::InUse(const platform::ProcessUse& use, bool warning) {
  Add(warning ? "in-use-warning" : "in-use", std::to_string(use.Pid) + " " + use.Path);
}

void RecordingReport::AndMore(size_t count) { Add("and-more", std::to_string(count)); }
void RecordingReport::ProcessesUnseen(size_t count) { Add("processes-unseen", std::to_string(count)); }
void RecordingReport::BaseDirectoryMissing(const std::string& directory, size_t msg_bases, size_t file_bases) {
  Add("base-directory-missing", directory + " " + std::to_string(msg_bases) + " " + std::to_string(file_bases));
}

void RecordingReport::ConfigUnreadable(const FailureCause& cause) { Add("config-unreadable", Told(cause)); }
void RecordingReport::Versions(std::string_view stored, std::string_view) { Add("versions", std::string(stored)); }
void RecordingReport::UpToDate() { Add("up-to-date"); }

// A completed restore drops the stamp, and the check flag is dropped for both kinds.
void RecordingReport::InterruptedCompleted(Interrupted what, std::string_view stamp, bool) {
  Add("interrupted-completed", what == Interrupted::kRestore ? "restore" : "step " + std::string(stamp));
}

void RecordingReport::OutsideDirectories(const std::vector<std::string>& directories) {
  Add("outside-directories", std::to_string(directories.size()));
}

void RecordingReport::ConversionStarted(std::string_view label) { Add("conversion", std::string(label)); }

// The outcome comes first, then the line if there is one, then a known cause: "converted failed X
// | path: reason".
void RecordingReport::ConversionEnded(const Converted& converted) {
  std::string what = converted.Ok ? "ok" : "failed";
  if (converted.Line) what += " " + *converted.Line;
  if (converted.Cause.Known()) what += " | " + Told(converted.Cause);
  Add("converted", what);
}

void RecordingReport::StepFailed(const VersionStep& step) { Add("step-failed", step.To); }

void RecordingReport::StepWouldChange(std::string_view stamp, const std::vector<StepChange>& changes) {
  Add("would-change", std::string(stamp) + " " + std::to_string(changes.size()));
}

void RecordingReport::Closing() { Add("closing"); }

void RecordingReport::RestoreLeftoversRemoved(size_t count, bool) { Add("leftovers-removed", std::to_string(count)); }

void RecordingReport::BackupWouldKeep(const std::string& directory, size_t count) {
  Add("backup-would-keep", directory + " " + std::to_string(count));
}

void RecordingReport::BackupKept(const std::string& directory, size_t count, std::string_view restore_command) {
  Add("backup-kept", directory + " " + std::to_string(count) + " | " + std::string(restore_command));
}

// Takes over the descriptor and closes it, so the caller must not use or close fd afterwards; only
// the path is recorded.
void RecordingReport::LogKept(const std::string& path, int fd, std::string_view) {
  Add("log-kept", path);
  ::close(fd);
}

void RecordingReport::DamagedJournalCovered(const std::string& directory, bool of_restore) {
  Add(of_restore ? "damaged-restore-journal-covered" : "damaged-journal-covered", directory);
}
void RecordingReport::RestoreStarted(const std::string& directory, bool check) {
  Add(check ? "restore-would-start" : "restore-started", directory);
}

void RecordingReport::RestoreWould(const std::vector<SavedFile>& saved, const std::vector<JournalRemoval>& removals) {
  Add("restore-would", "put back " + std::to_string(saved.size()) + ", remove " + std::to_string(removals.size()));
}

void RecordingReport::Restored(std::string_view stamp) { Add("restored", std::string(stamp)); }

void RecordingReport::SpaceForecast(const SpaceLedger::Verdict& space) {
  Add("space", std::to_string(space.Shortfalls.size()) + " short");
}

void RecordingReport::CheckEnded() { Add("check-ended"); }
void RecordingReport::Summary(std::string_view line, const SummaryNumbers&) { Add("summary", std::string(line)); }
// Leaves no event, so the exit status has to be checked by other means than this list.
void RecordingReport::Ended(int, std::string_view) {}
void RecordingReport::Verdict(std::string_view line) { Add("verdict", std::string(line)); }

}  // namespace corvak::test
