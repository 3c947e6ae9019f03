#include "commit/backup_platform.h"

#include "commit/config_prefix.h"
#include "commit/journal.h"

namespace corvak {

namespace {
// What a call that the backup failed gives as its reason; the backup's own
// failure, reported before, gives the cause.
platform::CallResult FailedForTheBackup() {
  return platform::FailedWith(platform::kWriteFailed, 0, "its backup could not be written");
}
}  // namespace

bool BackupPlatform::Keep(const std::string& name, bool will_make) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (made_.count(name) != 0) return true;
  }
  // The journal is the commit's own, never the installation's.
  if (name == kJournalName || backup_.Knows(name)) return true;
  // A rename to a name where surely nothing stands loses nothing; one
  // that cannot be looked at is the backup's to tell, which never takes
  // it for a name where nothing stands.
  platform::FileIdentity identity;
  if (!will_make && target().IdentityOf(name, &identity).IsNothingThere()) return true;
  return backup_.Cover({name});
}

bool BackupPlatform::BeforeReplacing(const CommitPoint& commit) {
  const Backup::CommitStamps stamps{
      std::string(ConfigPrefix.DataVersion.View()), commit.Stamp, {commit.JournalBytes, commit.JournalCrc}};
  return backup_.Cover(commit.Names, stamps);
}

platform::CallResult BackupPlatform::Rename(const std::string& from, const std::string& to) {
  if (!Keep(to, false)) return FailedForTheBackup();
  const platform::CallResult code = PlatformWrapper::Rename(from, to);
  std::lock_guard<std::mutex> lock(mutex_);
  if (code == platform::kOk && made_.erase(from) != 0) made_.insert(to);
  return code;
}

platform::CallResult BackupPlatform::CreateNew(const std::string& name, int* fd) {
  // A file left at the name is removed by the create: it is saved first,
  // as anything the upgrade removes is. A new name is recorded first, so
  // that whatever a run stopped meanwhile leaves there is the upgrade's,
  // which a restore removes.
  if (!Keep(name, true)) return FailedForTheBackup();
  const platform::CallResult code = PlatformWrapper::CreateNew(name, fd);
  std::lock_guard<std::mutex> lock(mutex_);
  if (code == platform::kOk) made_.insert(name);
  return code;
}

}  // namespace corvak
