/*
 * Answers file changes from bookkeeping while the target platform does the looking. A descriptor
 * from CreateNew is entered in open_, Write adds its byte counts there, and Close turns the entry
 * into one in made_ and reports its size to the ledger. From then on IdentityOf answers for that
 * name, and Rename and Unlink move or drop it. One mutex guards the containers and files_made_; it
 * is not held during calls to the target or the ledger.
 */
#include "support/dry_run_platform.h"

#include "support/text.h"

namespace corvak {

// Locks the mutex itself, which is not recursive, so a caller must not hold it. The directory must
// match the string given to MakePrivateDirectory exactly.
bool DryRunPlatform::InMadeDirectory(const std::string& name) {
  std::lock_guard<std::mutex> lock(mutex_);
  return made_directories_.count(DirectoryOf(name)) != 0;
}

// The target would not find a directory that exists only in made_directories_, so such names
// succeed without asking it.
platform::CallResult DryRunPlatform::Reach(const std::string& name) {
  if (InMadeDirectory(name)) return {};
  return target().ReachParentOf(name);
}

platform::CallResult DryRunPlatform::CreateNew(const std::string& name, int* fd) {
  // In a directory not yet made, what would make it is what counts.
  platform::CallResult code = target().CheckCreatable(InMadeDirectory(name) ? DirectoryOf(name) : name, fd);
  if (code != platform::kOk) return code;
  std::lock_guard<std::mutex> lock(mutex_);
  open_[*fd] = StandIn{name, 0};
  return code;
}

platform::CallResult DryRunPlatform::Close(int fd) {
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
      // Numbers count up from 1, so two files made in one run never share an identity.
      identity.Inode = ++files_made_;
      identity.Size = static_cast<int64_t>(closed.Bytes);
      made_[closed.Name] = identity;
    }
  }
  if (stand_in) ledger_.CountNewFile(target(), closed.Name, closed.Bytes);
  // The descriptor is closed after its entry is gone: once closed, its number can be given to a
  // file another thread creates, and a later erase would drop that file's entry.
  return target().Close(fd);
}

platform::CallResult DryRunPlatform::Read(int fd, void* buf, size_t n, size_t* got) {
  const platform::CallResult read = target().Read(fd, buf, n, got);
  if (read.Ok()) bytes_read_ += *got;
  return read;
}

platform::CallResult DryRunPlatform::Write(int fd, const void*, size_t n) {
  bytes_written_ += n;
  std::lock_guard<std::mutex> lock(mutex_);
  auto open = open_.find(fd);
  if (open != open_.end()) open->second.Bytes += n;
  return {};
}

platform::CallResult DryRunPlatform::Unlink(const std::string& name) {
  platform::CallResult code = Reach(name);
  std::lock_guard<std::mutex> lock(mutex_);
  if (code == platform::kOk) made_.erase(name);
  return code;
}

platform::CallResult DryRunPlatform::Rename(const std::string& from, const std::string& to) {
  platform::CallResult code = Reach(from);
  if (code == platform::kOk) code = Reach(to);
  if (code != platform::kOk) return code;
  std::lock_guard<std::mutex> lock(mutex_);
  auto made = made_.find(from);
  if (made != made_.end()) {
    // Copied out first, since the erase ends the iterator's life. Erasing before inserting also
    // keeps the entry when both names are equal.
    platform::FileIdentity identity = made->second;
    made_.erase(made);
    made_[to] = identity;
  }
  return code;
}

platform::CallResult DryRunPlatform::IdentityOf(const std::string& name, platform::FileIdentity* identity) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto made = made_.find(name);
    if (made != made_.end()) {
      *identity = made->second;
      return {};
    }
  }
  return target().IdentityOf(name, identity);
}

platform::CallResult DryRunPlatform::FlushFileSystemOf(const std::string& path) {
  if (path.find('\0') != std::string::npos) return platform::NulNameResult();
  return {};
}

platform::CallResult DryRunPlatform::FlushDirectory(const std::string& path) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (made_directories_.count(path) != 0) return {};
  }
  int fd = -1;
  platform::CallResult code = target().OpenDirectory(path, &fd);
  // Opening was only the check that the directory can be reached, so nothing is flushed.
  if (code == platform::kOk) target().Close(fd);
  return code;
}

platform::CallResult DryRunPlatform::MakePrivateDirectory(const std::string& path) {
  int stand_in = -1;
  platform::CallResult code = target().CheckCreatable(path, &stand_in);
  if (code != platform::kOk) return code;
  // Only the check's answer matters here, so its descriptor is given back at once and never enters
  // open_.
  target().Close(stand_in);
  std::lock_guard<std::mutex> lock(mutex_);
  made_directories_.insert(path);
  return code;
}

platform::CallResult DryRunPlatform::HardLink(const std::string& existing, const std::string& link) {
  platform::CallResult code = target().ReachParentOf(existing);
  if (code == platform::kOk) code = Reach(link);
  if (code != platform::kOk) return code;
  std::string holder = DirectoryOf(link);
  // A made directory has no file system to ask about yet, so its parent's counts: linking /a/x to
  // /b/new/x, with /b/new made, compares /a with /b.
  if (InMadeDirectory(link)) holder = DirectoryOf(holder);
  uint64_t from = target().FileSystemId(DirectoryOf(existing)), to = target().FileSystemId(holder);
  // An id of 0 never counts as a match, so it ends in EXDEV like two different file systems.
  if (from != 0 && from == to) return {};
  return platform::FailureOfErrno(EXDEV);
}

}  // namespace corvak
