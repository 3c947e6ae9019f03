#include "driver/installation_access.h"

#include <cstdint>

#include "support/console.h"
#include "support/failure.h"
#include "support/platform.h"
#include "support/text.h"

namespace corvak {

namespace {

// The cause line of a lock that another process holds on the directory
// `name`: the directory, and who holds it where the system tells, so that
// a lock taken by anything but another upgrade can be found and ended.
void TellLockHolder(Platform& files, int fd, const std::string& name) {
  std::string line = "the lock on " + Printable(files.FullPath(name + "/")) + " is held";
  platform::LockHolder holder;
  if (files.FindLockHolder(fd, &holder)) {
    line += " by process " + std::to_string(holder.Pid);
    if (!holder.Command.empty()) line += " (" + Printable(holder.Command) + ")";
    if (holder.KnownUser) line += " of user " + Printable(platform::UserName(holder.Uid));
  }
  TellOperator(line);
}

}  // namespace

InstallationAccess::~InstallationAccess() {
  if (root_fd_ >= 0) files_.Close(root_fd_);
  for (int fd : outside_fds_) files_.Close(fd);
}

Entry InstallationAccess::LockAlso(const std::string& directory) {
  int fd = -1;
  if (files_.OpenDirectory(directory, &fd) != 0) return Entry::kFailed;
  outside_fds_.push_back(fd);
  switch (files_.LockExclusive(fd)) {
    case platform::LockResult::kLocked:
    case platform::LockResult::kUnsupported: return Entry::kEntered;
    case platform::LockResult::kHeldElsewhere: TellLockHolder(files_, fd, directory); return Entry::kHeldByAnother;
    case platform::LockResult::kFailed: break;
  }
  return Entry::kFailed;
}

Entry InstallationAccess::Enter(const std::string& root) {
  uint32_t owner = 0, group = 0;
  if (files_.OpenDirectory(root, &root_fd_) != 0 || files_.OwnerOf(root_fd_, &owner, &group) != 0) {
    cause_ = CauseAt(root, platform::LastFailureReason());
    PrintRefusal("Cannot open the installation's directory; nothing was changed.");
    return Entry::kFailed;
  }
  std::string why;
  // Without an entry in the user database, the owner works with the root
  // directory's group, which must then not be root's: the switch never
  // grants group root that the user database does not give.
  if (platform::RunningAsRoot() && owner != 0 && group == 0 && !platform::UserHasEntry(owner)) {
    PrintRefusal("The installation's owner (user " + std::to_string(owner) +
                 ") has no entry in the user database and its group is root's: give the installation a group of its "
                 "own; nothing was changed.");
    return Entry::kFailed;
  }
  user_.Owner = owner;
  user_.Group = group;
  user_.Root = platform::RunningAsRoot();
  if (user_.Root && owner != 0) {
    if (!platform::BecomeUser(owner, group, &why)) {
      PrintRefusal("Cannot work as the installation's owner (user " + std::to_string(owner) + "), " + why +
                   "; nothing was changed.");
      return Entry::kFailed;
    }
    user_.Root = false;
    user_.SwitchedFromRoot = true;
  }
  switch (files_.LockExclusive(root_fd_)) {
    case platform::LockResult::kLocked:
    case platform::LockResult::kUnsupported: return Entry::kEntered;
    case platform::LockResult::kHeldElsewhere:
      PrintRefusal("Another upgrade is running in this installation; nothing was changed.");
      TellLockHolder(files_, root_fd_, root);
      return Entry::kHeldByAnother;
    case platform::LockResult::kFailed: break;
  }
  cause_ = CauseAt(root, platform::LastFailureReason());
  PrintRefusal("Cannot lock the installation's directory; nothing was changed.");
  return Entry::kFailed;
}

}  // namespace corvak
