// The file calls of a run with a backup: before a commit point, and before
// any rename over a file or any create, the backup saves what would be
// lost, or records the name as the upgrade's (backup.h). Files this run
// made itself are its own and are not saved.
#pragma once

#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "commit/backup.h"
#include "commit/step_commit.h"
#include "support/platform_calls.h"

namespace corvak {

class BackupPlatform final : public PlatformWrapper, public CommitPointSaver {
 public:
  BackupPlatform(Platform& target, Backup& backup) : PlatformWrapper(target), backup_(backup) {}

  bool BeforeReplacing(const CommitPoint& commit) override;
  platform::CallResult Rename(const std::string& from, const std::string& to) override;
  platform::CallResult CreateNew(const std::string& name, int* fd) override;

 private:
  // Saves `name` unless this run made it or the backup knows it already;
  // with `will_make`, records it as made when nothing stands there.
  bool Keep(const std::string& name, bool will_make);

  Backup& backup_;
  std::mutex mutex_;
  std::set<std::string> made_;  // by this run
};

}  // namespace corvak
