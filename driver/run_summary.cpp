/*
 * Tallies what a run's steps change and renders the tally as the single line that ends an upgrade
 * or a restore. The counts of users and bases come from the sizes of the list files divided by the
 * old record layouts, so StartSteps must run before a step rewrites those lists. Add then folds
 * the changes of one step after another into sets of names, and both line builders join the same
 * private fragments, each of which brings its own leading space or separator.
 */
#include "driver/run_summary.h"

#include <cstdio>

#include "commit/config_prefix.h"
#include "driver/run.h"
#include "driver/verdicts.h"
#include "records/file_base_records.h"
#include "records/msg_base_records.h"
#include "records/user_records.h"
#include "support/platform.h"
#include "support/text.h"

namespace corvak {

namespace {

// The whole records of `list`, in the layout the steps read.
size_t RecordsIn(Platform& files, const char* list, size_t record_size) {
  platform::FileIdentity identity;
  // A list that cannot be looked up counts as zero records, so the summary is still told. The
  // division drops a partial record at the end: two and a half records count as two.
  if (files.IdentityOf(DataFile(list), &identity) != platform::kOk || identity.Size < 0) return 0;
  return static_cast<size_t>(identity.Size) / record_size;
}

std::string Shown(const std::string& path) { return Printable(WithoutTrailingSlash(path)); }

}  // namespace

RunSummary::RunSummary() : start_seconds_(platform::MonotonicSeconds()) {}

void RunSummary::StartSteps(Platform& files, std::string_view stamp) {
  started_ = true;
  from_ = std::string(stamp);
  users_ = RecordsIn(files, "users.dat", sizeof(TUserRecordOld));
  msg_bases_ = RecordsIn(files, "mbases.dat", sizeof(TMsgBaseRecordOld));
  file_bases_ = RecordsIn(files, "fbases.dat", sizeof(TFileBaseRecordOld));
}

// The order of calls matters, since each change is weighed against what earlier steps did to the
// same name. A file created by one step and replaced by the next stays created only.
void RunSummary::Add(const std::vector<StepChange>& changes) {
  for (const StepChange& change : changes) {
    const std::string& name = change.Target;
    switch (change.What) {
      case StepChange::Kind::kReplaced:
        if (created_.count(name) == 0) replaced_.insert(name);
        break;
      case StepChange::Kind::kCreated:
        if (replaced_.count(name) == 0) created_.insert(name);
        break;
      case StepChange::Kind::kRemoved:
        replaced_.erase(name);
        // A file that this run created and then removed leaves no trace in the counts; one that
        // was there before, replaced meanwhile or not, counts as removed alone.
        if (created_.erase(name) == 0) removed_.insert(name);
        break;
    }
  }
}

void RunSummary::Foresee(uint64_t bytes_read, uint64_t bytes_written, std::vector<std::string> needs) {
  foreseen_ = true;
  bytes_read_ = bytes_read;
  bytes_written_ = bytes_written;
  needs_ = std::move(needs);
}

std::string RunSummary::Forecast() const {
  if (!foreseen_) return {};
  // Rounds up, so that 1 byte shows as 1 KiB and 1025 bytes as 2, while 0 stays 0.
  const auto kib = [](uint64_t bytes) { return std::to_string((bytes + 1023) / 1024); };
  std::string forecast =
      "; would read about " + kib(bytes_read_) + " KiB and write about " + kib(bytes_written_) + " KiB";
  for (size_t i = 0; i < needs_.size(); ++i) forecast.append(i == 0 ? "; " : ", ").append(needs_[i]);
  return forecast;
}

std::string RunSummary::AsUserIn() const {
  const std::string user = " as user " + Printable(platform::UserName(platform::EffectiveUserId()));
  if (foreseen_) return user;
  char seconds[32];
  std::snprintf(seconds, sizeof(seconds), "%.1f", platform::MonotonicSeconds() - start_seconds_);
  return user + " in " + seconds + " s";
}

std::string RunSummary::FilesChanged() const {
  std::string changed = std::to_string(replaced_.size()) + " files replaced, " + std::to_string(created_.size()) +
                        " created, " + std::to_string(removed_.size()) + " removed";
  if (warnings_ > 0) changed.append("; ").append(std::to_string(warnings_)).append(warnings_ == 1 ? " warning" : " warnings");
  return changed;
}

std::string RunSummary::UpgradeLine(const Run& run, std::string_view now, std::string_view failed_step) const {
  std::string line = Shown(run.Installation) + (run.Check ? " would upgrade" : " upgraded") + " from " +
                     Printable(from_) + " to " + Printable(now);
  // `now` is then the stamp reached before the failure; the closing comma sets the clause off from
  // the user that follows.
  if (!failed_step.empty()) line += ", then the step to " + Printable(failed_step) + " failed,";
  line += AsUserIn() + ": " + std::to_string(users_) + " users, " + std::to_string(msg_bases_) + " message bases, " +
          std::to_string(file_bases_) + " file bases; " + FilesChanged() + Forecast();
  if (!run.BackupDirectory.empty()) {
    line += "; backup in " + Printable(run.BackupDirectory);
    const std::string back = RestoreCommandLine(run, run.BackupDirectory);
    if (!run.Check && !back.empty()) line += " (go back: " + back + ")";
  }
  return line;
}

// Uses neither the starting stamp nor the record counts, so it needs no StartSteps before it.
std::string RunSummary::RestoreLine(const Run& run, std::string_view now) const {
  return Shown(run.Installation) + (run.Check ? " would be restored" : " restored") + " to " + Printable(now) +
         " from the backup in " + Printable(run.RestoreDirectory) + AsUserIn() + ": " + FilesChanged() + Forecast();
}

}  // namespace corvak
