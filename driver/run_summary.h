// What a run did, told in one line on standard error as it ends: the
// installation, the versions from and to, the user it worked as, the users
// and bases it converted, the files it replaced, created and removed, the
// time it took, and where its backup is.
#pragma once

#include <cstddef>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "commit/step_commit.h"

namespace corvak {

struct Run;

// The numbers of a run's summary.
struct SummaryNumbers {
  size_t Users = 0, MsgBases = 0, FileBases = 0;
  size_t Replaced = 0, Created = 0, Removed = 0;
  size_t Warnings = 0;
};

class RunSummary {
 public:
  // Starts the clock.
  RunSummary();
  // The steps begin at `stamp`; the users and bases they convert are
  // counted now, from the lists as they stand.
  void StartSteps(Platform& files, std::string_view stamp);
  // What a committed step, or a restore, changed. A file counts once,
  // however many steps change it: as created when the first made it.
  void Add(const std::vector<StepChange>& changes);
  // Whether the run got as far as its steps, and whether any committed.
  bool Started() const { return started_; }
  bool Changed() const { return !replaced_.empty() || !created_.empty() || !removed_.empty(); }
  const std::string& From() const { return from_; }
  // A dry run's: what it would read and write, and what each file system
  // would need of what it has free (see SpaceLedger). The line then gives
  // these, and no time, which would read as a forecast.
  void Foresee(uint64_t bytes_read, uint64_t bytes_written, std::vector<std::string> needs);
  // Counts warnings told on standard error: data the upgrade left out, or
  // a base it could not name a file for.
  void AddWarnings(size_t count) { warnings_ += count; }

  // The line, without "corvak-upgrade: ": after an upgrade that left the
  // data at `now` (`failed_step` the stamp the failed step was to reach,
  // or empty), or after a restore to `now`.
  std::string UpgradeLine(const Run& run, std::string_view now, std::string_view failed_step) const;
  SummaryNumbers Numbers() const {
    return {users_, msg_bases_, file_bases_, replaced_.size(), created_.size(), removed_.size(), warnings_};
  }
  std::string RestoreLine(const Run& run, std::string_view now) const;

 private:
  std::string AsUserIn() const;
  // "; would read about ... KiB and write about ... KiB; about ...".
  std::string Forecast() const;
  std::string FilesChanged() const;

  double start_seconds_;
  bool started_ = false;
  std::string from_;
  size_t users_ = 0, msg_bases_ = 0, file_bases_ = 0;
  size_t warnings_ = 0;
  std::set<std::string> replaced_, created_, removed_;
  bool foreseen_ = false;
  uint64_t bytes_read_ = 0, bytes_written_ = 0;
  std::vector<std::string> needs_;
};

}  // namespace corvak
