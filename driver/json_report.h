// The report a script reads: every event of the run as one JSON object a
// line (JSON Lines), written to its file as it happens, so that a stopped
// run leaves whole lines. Each object has "event" and "t" (seconds since
// the start, by the monotonic clock); the first is "start", with "report"
// (this format's number, raised when a key changes), and the last "end",
// with the exit status. The manual page lists every event and its keys.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "driver/run_options.h"
#include "driver/run_report.h"
#include "support/platform_calls.h"

namespace corvak {

class JsonReport final : public RunReport {
 public:
  // Writes to the open file `fd` through `files`, which it closes at its
  // end; starts with the "start" event for `options`.
  JsonReport(Platform& files, int fd, const RunOptions& options);
  ~JsonReport() override;
  JsonReport(const JsonReport&) = delete;
  JsonReport& operator=(const JsonReport&) = delete;

  void Began(bool restore) override;
  void Stoppable(StopState state, std::string_view command, std::string_view stamp) override;
  void Refused(std::string_view line) override;
  void Cause(const FailureCause& cause) override;
  void Warning(const FailureCause& cause) override;
  void Failed(const Failure& failure) override;
  void LockHeld(const std::string& directory, const platform::LockHolder* holder) override;
  void OutOfMemory() override;
  void InUse(const platform::ProcessUse& use, bool warning) override;
  void AndMore(size_t count) override;
  void ProcessesUnseen(size_t count) override;
  void BaseDirectoryMissing(const std::string& directory, size_t msg_bases, size_t file_bases) override;
  void ConfigUnreadable(const FailureCause& cause) override;
  void Versions(std::string_view stored, std::string_view latest) override;
  void UpToDate() override;
  void InterruptedCompleted(Interrupted what, std::string_view stamp, bool check) override;
  void OutsideDirectories(const std::vector<std::string>& directories) override;
  void ConversionStarted(std::string_view label) override;
  Progress& Meter() override;
  void ConversionEnded(const Converted& converted) override;
  void StepFailed(const VersionStep& step) override;
  void StepCommitted(const VersionStep& step) override;
  void StepWouldChange(std::string_view stamp, const std::vector<StepChange>& changes) override;
  void Closing() override;
  void RestoreLeftoversRemoved(size_t count, bool check) override;
  void BackupWouldKeep(const std::string& directory, size_t count) override;
  void BackupKept(const std::string& directory, size_t count, std::string_view restore_command) override;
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
  class Event;
  class ProgressLines;
  Event At(const char* name) const;
  void Write(const Event& event);

  Platform& files_;
  int fd_;
  double start_;
  std::mutex mutex_;  // one line at a time, whatever thread writes it
  std::string verdict_;
  std::unique_ptr<ProgressLines> meter_;
};

}  // namespace corvak
