// A report that keeps the events of a run as short lines of text, one an
// event, so that a test can check what the run told and in what order,
// apart from how any printer words it.
#pragma once

#include <string>
#include <vector>

#include "driver/run_report.h"

namespace corvak::test {

class RecordingReport final : public RunReport {
 public:
  // Each event: its name, then what it carries ("refused <line>",
  // "cause <path>: <reason>", "converted ok DONE").
  const std::vector<std::string>& Events() const { return events_; }
  // The events whose name is `name`, with what they carry.
  std::vector<std::string> Named(const std::string& name) const;
  // The names of the events, in order, but for the stop lines.
  std::vector<std::string> Names() const;
  // How many times the progress was begun and advanced.
  size_t ProgressBegun() const { return meter_.Begun; }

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
  Progress& Meter() override { return meter_; }
  void ConversionEnded(const Converted& converted) override;
  void StepFailed(const VersionStep& step) override;
  void StepCommitted(const VersionStep&) override {}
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
  struct CountingProgress final : Progress {
    void Begin(uint64_t, const char*) override { ++Begun; }
    void Advance(uint64_t) override {}
    void Phase(const char*) override {}
    size_t Begun = 0;
  };

  void Add(const std::string& name, const std::string& what = "");

  std::vector<std::string> events_;
  CountingProgress meter_;
};

}  // namespace corvak::test
