/*
 * Passes what happens in a run on to two reports, the first and then the second, with the same
 * arguments, so that both give the same account. RunUpgrade puts the console first and the JSON
 * report second when a report file was asked for. An event forwarded to one alone would make the
 * two accounts differ. Progress takes a second path: Meter() hands out one BothMeters, which
 * repeats each call to the meters of both reports. Nothing is caught here, so an exception out of
 * the first report leaves the second untold.
 */
#include "driver/tee_report.h"

namespace corvak {

// Progress told to both reports' meters.
class TeeReport::BothMeters final : public Progress {
 public:
  // Holds references only: both reports must outlive this object.
  BothMeters(RunReport& first, RunReport& second) : first_(first), second_(second) {}
  void Begin(uint64_t total, const char* unit) override {
    // The report is asked for its meter at each call, not once at construction, so the progress
    // reaches whichever meter it gives at that moment.
    first_.Meter().Begin(total, unit);
    second_.Meter().Begin(total, unit);
  }
  void Advance(uint64_t count) override {
    first_.Meter().Advance(count);
    second_.Meter().Advance(count);
  }
  void Phase(const char* what) override {
    first_.Meter().Phase(what);
    second_.Meter().Phase(what);
  }

 private:
  RunReport& first_;
  RunReport& second_;
};

// The meters are built from the parameters, not from first_ and second_, so they do not depend on
// the order in which the members are declared.
TeeReport::TeeReport(RunReport& first, RunReport& second)
    : first_(first), second_(second), meters_(std::make_unique<BothMeters>(first, second)) {}

// BothMeters is complete only from its definition above, and a unique_ptr to it can be destroyed
// only where the type is complete; the destructor therefore belongs below that definition.
TeeReport::~TeeReport() = default;

Progress& TeeReport::Meter() { return *meters_; }

void TeeReport::Began(bool restore) {
  first_.Began(restore);
  second_.Began(restore);
}

// Told again whenever what a stop would leave behind changes: a run begins with kUnchanged and two
// empty texts, and before the recovery of a journal passes kStepCommitting with its command and an
// empty stamp. Between the two calls the first report has the new state and the second still the
// old one.
void TeeReport::Stoppable(StopState state, std::string_view command, std::string_view stamp) {
  first_.Stoppable(state, command, stamp);
  second_.Stoppable(state, command, stamp);
}

void TeeReport::Refused(std::string_view line) {
  first_.Refused(line);
  second_.Refused(line);
}

void TeeReport::Cause(const FailureCause& cause) {
  first_.Cause(cause);
  second_.Cause(cause);
}

void TeeReport::Warning(const FailureCause& cause) {
  first_.Warning(cause);
  second_.Warning(cause);
}

// The cause inside `failure` may be empty: when planning fails, Upgrade passes the line alone here
// and tells the cause through Cause, after Closing.
void TeeReport::Failed(const Failure& failure) {
  first_.Failed(failure);
  second_.Failed(failure);
}

// `holder` goes on as it came, unchecked, so a null one reaches both reports.
void TeeReport::LockHeld(const std::string& directory, const platform::LockHolder* holder) {
  first_.LockHeld(directory, holder);
  second_.LockHeld(directory, holder);
}

void TeeReport::OutOfMemory() {
  first_.OutOfMemory();
  second_.OutOfMemory();
}

void TeeReport::InUse(const platform::ProcessUse& use, bool warning) {
  first_.InUse(use, warning);
  second_.InUse(use, warning);
}

void TeeReport::AndMore(size_t count) {
  first_.AndMore(count);
  second_.AndMore(count);
}

void TeeReport::ProcessesUnseen(size_t count) {
  first_.ProcessesUnseen(count);
  second_.ProcessesUnseen(count);
}

void TeeReport::BaseDirectoryMissing(const std::string& directory, size_t msg_bases, size_t file_bases) {
  first_.BaseDirectoryMissing(directory, msg_bases, file_bases);
  second_.BaseDirectoryMissing(directory, msg_bases, file_bases);
}

void TeeReport::ConfigUnreadable(const FailureCause& cause) {
  first_.ConfigUnreadable(cause);
  second_.ConfigUnreadable(cause);
}

void TeeReport::Versions(std::string_view stored, std::string_view latest) {
  first_.Versions(stored, latest);
  second_.Versions(stored, latest);
}

void TeeReport::UpToDate() {
  first_.UpToDate();
  second_.UpToDate();
}

void TeeReport::InterruptedCompleted(Interrupted what, std::string_view stamp, bool check) {
  first_.InterruptedCompleted(what, stamp, check);
  second_.InterruptedCompleted(what, stamp, check);
}

void TeeReport::OutsideDirectories(const std::vector<std::string>& directories) {
  first_.OutsideDirectories(directories);
  second_.OutsideDirectories(directories);
}

void TeeReport::ConversionStarted(std::string_view label) {
  first_.ConversionStarted(label);
  second_.ConversionStarted(label);
}

void TeeReport::ConversionEnded(const Converted& converted) {
  first_.ConversionEnded(converted);
  second_.ConversionEnded(converted);
}

void TeeReport::StepCommitted(const VersionStep& step) {
  first_.StepCommitted(step);
  second_.StepCommitted(step);
}

void TeeReport::StepFailed(const VersionStep& step) {
  first_.StepFailed(step);
  second_.StepFailed(step);
}

void TeeReport::StepWouldChange(std::string_view stamp, const std::vector<StepChange>& changes) {
  first_.StepWouldChange(stamp, changes);
  second_.StepWouldChange(stamp, changes);
}

void TeeReport::Closing() {
  first_.Closing();
  second_.Closing();
}

void TeeReport::RestoreLeftoversRemoved(size_t count, bool check) {
  first_.RestoreLeftoversRemoved(count, check);
  second_.RestoreLeftoversRemoved(count, check);
}

void TeeReport::BackupWouldKeep(const std::string& directory, size_t count) {
  first_.BackupWouldKeep(directory, count);
  second_.BackupWouldKeep(directory, count);
}

void TeeReport::BackupKept(const std::string& directory, size_t count, std::string_view restore_command) {
  first_.BackupKept(directory, count, restore_command);
  second_.BackupKept(directory, count, restore_command);
}

// Both reports get the same descriptor, not a duplicate each: if one closed it, the other would be
// left with a closed number.
void TeeReport::LogKept(const std::string& path, int fd, std::string_view command) {
  first_.LogKept(path, fd, command);
  second_.LogKept(path, fd, command);
}

void TeeReport::DamagedJournalCovered(const std::string& directory, bool of_restore) {
  first_.DamagedJournalCovered(directory, of_restore);
  second_.DamagedJournalCovered(directory, of_restore);
}

void TeeReport::RestoreStarted(const std::string& directory, bool check) {
  first_.RestoreStarted(directory, check);
  second_.RestoreStarted(directory, check);
}

void TeeReport::RestoreWould(const std::vector<SavedFile>& saved, const std::vector<JournalRemoval>& removals) {
  first_.RestoreWould(saved, removals);
  second_.RestoreWould(saved, removals);
}

void TeeReport::Restored(std::string_view stamp) {
  first_.Restored(stamp);
  second_.Restored(stamp);
}

// FinishCheck tells this before CheckEnded, with the room counted over the whole dry run.
void TeeReport::SpaceForecast(const SpaceLedger::Verdict& space) {
  first_.SpaceForecast(space);
  second_.SpaceForecast(space);
}

void TeeReport::CheckEnded() {
  first_.CheckEnded();
  second_.CheckEnded();
}

void TeeReport::Summary(std::string_view line, const SummaryNumbers& numbers) {
  first_.Summary(line, numbers);
  second_.Summary(line, numbers);
}

void TeeReport::Verdict(std::string_view line) {
  first_.Verdict(line);
  second_.Verdict(line);
}

// The last event RunUpgradeWith tells, after any summary and verdict. The stamp is empty when the
// installation's directory could not be entered.
void TeeReport::Ended(int status, std::string_view stamp) {
  first_.Ended(status, stamp);
  second_.Ended(status, stamp);
}

}  // namespace corvak
