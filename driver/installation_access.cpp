#include "driver/installation_access.h"

#include <cstdint>

#include "support/failure.h"
#include "support/platform.h"
#include "support/text.h"

namespace corvak {

namespace {

// Tells of a lock that another process holds on the directory `name`, and
// who holds it where the system tells.
void TellLockHolder(Platform& files, RunReport& report, int fd, const std::string& name) {
  const std::string directory = files.FullPath(name + "/");
  platform::LockHolder holder;
  const bool found = files.FindLockHolder(fd, &holder);
  report.LockHeld(directory, found ? &holder : nullptr);
}

}  // namespace

InstallationAccess::~InstallationAccess() {
  if (root_fd_ >= 0) files_.Close(root_fd_);
  for (const std::string& path : pinned_) files_.PinDirectory(path, -1);
  for (int fd : outside_fds_) files_.Close(fd);
}

Entry InstallationAccess::LockAlso(const std::string& directory) {
  // A second lock of one directory would be held against the first.
  const std::string key = files_.DirectoryKey(directory);
  if (locked_outside_.count(key) != 0) return Entry::kEntered;
  int fd = -1;
  if (files_.OpenDirectory(directory, &fd) != 0) return Entry::kFailed;
  outside_fds_.push_back(fd);
  platform::FailureNote why;
  switch (files_.LockExclusive(fd, &why)) {
    case platform::LockResult::kLocked:
    case platform::LockResult::kUnsupported: {
      if (!key.starts_with("?")) locked_outside_.insert(key);
      // Used through the locked descriptor from here on, never by its name.
      const std::string path = WithoutTrailingSlash(directory);
      files_.PinDirectory(path, fd);
      pinned_.push_back(path);
      return Entry::kEntered;
    }
    case platform::LockResult::kHeldElsewhere:
      TellLockHolder(files_, report_, fd, directory);
      return Entry::kHeldByAnother;
    case platform::LockResult::kFailed: break;
  }
  return Entry::kFailed;
}

Entry InstallationAccess::Enter(const std::string& root) {
  uint32_t owner = 0, group = 0;
  platform::CallResult opened = files_.OpenDirectory(root, &root_fd_);
  if (opened.Ok()) opened = files_.OwnerOf(root_fd_, &owner, &group);
  if (!opened.Ok()) {
    cause_ = CauseAt(files_, root, opened.Reason());
    report_.Refused("Cannot open the installation's directory; nothing was changed.");
    return Entry::kFailed;
  }
  std::string why;
  // Without an entry in the user database, the owner works with the root
  // directory's group, which must then not be root's: the switch never
  // grants group root that the user database does not give.
  if (platform::RunningAsRoot() && owner != 0 && group == 0 && !platform::UserHasEntry(owner)) {
    report_.Refused("The installation's owner (user " + std::to_string(owner) +
                    ") has no entry in the user database and its group is root's: give the installation a group of its "
                    "own; nothing was changed.");
    return Entry::kFailed;
  }
  user_.Owner = owner;
  user_.Group = group;
  user_.Root = platform::RunningAsRoot();
  if (user_.Root && owner != 0) {
    if (!platform::BecomeUser(owner, group, &why)) {
      report_.Refused("Cannot work as the installation's owner (user " + std::to_string(owner) + "), " + why +
                      "; nothing was changed.");
      return Entry::kFailed;
    }
    user_.Root = false;
    user_.SwitchedFromRoot = true;
  }
  platform::FailureNote not_locked;
  switch (files_.LockExclusive(root_fd_, &not_locked)) {
    case platform::LockResult::kLocked:
    case platform::LockResult::kUnsupported: return Entry::kEntered;
    case platform::LockResult::kHeldElsewhere:
      report_.Refused("Another upgrade is running in this installation; nothing was changed.");
      TellLockHolder(files_, report_, root_fd_, root);
      return Entry::kHeldByAnother;
    case platform::LockResult::kFailed: break;
  }
  cause_ = CauseAt(files_, root, platform::ReasonOf(not_locked));
  report_.Refused("Cannot lock the installation's directory; nothing was changed.");
  return Entry::kFailed;
}

}  // namespace corvak
