#include "support/dry_run_platform.h"

namespace corvak {

int DryRunPlatform::CreateNew(const std::string& name, int* fd) {
  int code = target().CheckCreatable(name, fd);
  if (code != platform::kOk) return code;
  std::lock_guard<std::mutex> lock(mutex_);
  open_[*fd] = StandIn{name, 0};
  return code;
}

int DryRunPlatform::Close(int fd) {
  StandIn closed;
  bool stand_in = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto open = open_.find(fd);
    if (open != open_.end()) {
      stand_in = true;
      closed = std::move(open->second);
      open_.erase(open);
      platform::FileIdentity identity;
      identity.Inode = ++files_made_;
      identity.Size = static_cast<int64_t>(closed.Bytes);
      made_[closed.Name] = identity;
    }
  }
  if (stand_in) ledger_.CountNewFile(closed.Name, closed.Bytes);
  return target().Close(fd);
}

int DryRunPlatform::Write(int fd, const void*, size_t n) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto open = open_.find(fd);
  if (open != open_.end()) open->second.Bytes += n;
  return platform::kOk;
}

int DryRunPlatform::Unlink(const std::string& name) {
  int code = target().ReachParentOf(name);
  std::lock_guard<std::mutex> lock(mutex_);
  if (code == platform::kOk) made_.erase(name);
  return code;
}

int DryRunPlatform::Rename(const std::string& from, const std::string& to) {
  int code = target().ReachParentOf(from);
  if (code == platform::kOk) code = target().ReachParentOf(to);
  if (code != platform::kOk) return code;
  std::lock_guard<std::mutex> lock(mutex_);
  auto made = made_.find(from);
  if (made != made_.end()) {
    platform::FileIdentity identity = made->second;
    made_.erase(made);
    made_[to] = identity;
  }
  return code;
}

int DryRunPlatform::IdentityOf(const std::string& name, platform::FileIdentity* identity) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto made = made_.find(name);
    if (made != made_.end()) {
      *identity = made->second;
      return platform::kOk;
    }
  }
  return target().IdentityOf(name, identity);
}

int DryRunPlatform::FlushFileSystemOf(const std::string& path) {
  return path.find('\0') == std::string::npos ? platform::kOk : platform::kInvalidName;
}

int DryRunPlatform::FlushDirectory(const std::string& path) {
  int fd = -1;
  int code = target().OpenDirectory(path, &fd);
  if (code == platform::kOk) target().Close(fd);
  return code;
}

}  // namespace corvak
