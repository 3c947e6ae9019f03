// The console's printer of a run: the lines the operator reads, on
// standard output and standard error, and a conversion's progress drawn on
// a terminal. The only code of the run that prints.
#pragma once

#include <memory>

#include "driver/run_report.h"

namespace corvak {

// The run speaks to a RunReport and need not know that a console is behind it. An event added to
// that interface has to be given its wording here, or an empty body if the operator need not hear
// of it.
class ConsoleReport final : public RunReport {
 public:
  ConsoleReport();
  ~ConsoleReport() override;

  void Began(bool restore) override;
  // Prints nothing itself; it sets what a stop from now on would say, so it must be called again
  // whenever the state or stamp changes.
  void Stoppable(StopState state, std::string_view command, std::string_view stamp) override;
  void Refused(std::string_view line) override;
  void Cause(const FailureCause& cause) override;
  void Warning(const FailureCause& cause) override;
  void Failed(const Failure& failure) override;
  // `holder` may be null when the system does not tell who holds the lock.
  void LockHeld(const std::string& directory, const platform::LockHolder* holder) override;
  void OutOfMemory() override;
  void InUse(const platform::ProcessUse& use, bool warning) override;
  void AndMore(size_t count) override;
  void ProcessesUnseen(size_t count) override;
  void BaseDirectoryMissing(const std::string& directory, size_t msg_bases, size_t file_bases) override;
  void ConfigUnreadable(const FailureCause& cause) override;
  // Call after Began, which settles whether the latest version is shown as well.
  void Versions(std::string_view stored, std::string_view latest) override;
  void UpToDate() override;
  void InterruptedCompleted(Interrupted what, std::string_view stamp, bool check) override;
  void OutsideDirectories(const std::vector<std::string>& directories) override;
  void ConversionStarted(std::string_view label) override;
  // The reference may lead to the meter this object owns, so it must not be used once the report
  // is gone.
  Progress& Meter() override;
  void ConversionEnded(const Converted& converted) override;
  void StepFailed(const VersionStep& step) override;
  // A committed step prints nothing on the console.
  void StepCommitted(const VersionStep&) override {}
  void StepWouldChange(std::string_view stamp, const std::vector<StepChange>& changes) override;
  void Closing() override;
  void RestoreLeftoversRemoved(size_t count, bool check) override;
  void BackupWouldKeep(const std::string& directory, size_t count) override;
  void BackupKept(const std::string& directory, size_t count, std::string_view restore_command) override;
  // Begins the log that Ended closes.
  void LogKept(const std::string& path, int fd, std::string_view command) override;
  void DamagedJournalCovered(const std::string& directory, bool of_restore) override;
  void RestoreStarted(const std::string& directory, bool check) override;
  void RestoreWould(const std::vector<SavedFile>& saved, const std::vector<JournalRemoval>& removals) override;
  void Restored(std::string_view stamp) override;
  void SpaceForecast(const SpaceLedger::Verdict& space) override;
  void CheckEnded() override;
  void Summary(std::string_view line, const SummaryNumbers& numbers) override;
  void Verdict(std::string_view line) override;
  void Ended(int status, std::string_view stamp) override;

 private:
  // Only declared here, which keeps the drawing and its atomics out of this header; the
  // constructor and destructor must then be defined where the class is complete.
  class TerminalProgress;
  std::unique_ptr<TerminalProgress> progress_;
  bool restore_ = false;  // a restore tells no version it upgrades to
};

}  // namespace corvak
