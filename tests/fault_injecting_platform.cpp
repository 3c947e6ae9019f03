/*
 * Passes calls on to a real platform but makes a chosen one fail, and keeps track of which written
 * files would lose their data in a power cut. Each override asks Fails() once, which counts the
 * call, and on a yes answers as a failed call would; except in Close, the real call is then not
 * made. CreateNew, Write, FlushFile, Rename and the file system flushes also keep unflushed_, the
 * names whose data has not been flushed, and written_fds_, which leads from a descriptor to its
 * name. Both are guarded by mutex_. DropUnflushed then plays out the power cut by emptying the
 * files still in unflushed_.
 */
#include "tests/fault_injecting_platform.h"

#include <cerrno>
#include <cstring>
#include <filesystem>

namespace corvak::test {

// Counts this call and decides whether it fails. With fail_at_ at 3 and stop_ unset, call 3 fails
// and call 4 goes through; with stop_ set, 4 and those after it fail too, as if the run had been
// cut off there. An override must ask exactly once, or the numbers of the calls after it shift.
bool FaultInjectingPlatform::Fails() {
  long call = ++calls_;
  // The test for fail_at_ above 0 keeps a stop_ with no call chosen from failing everything, since
  // any positive count is greater than 0.
  bool fails = call == fail_at_ || (stop_ && fail_at_ > 0 && call > fail_at_);
  if (fails) failed_ = true;
  return fails;
}

// Ask for this only after Fails() has said yes: it notes the errno, so that FailedReason() gives
// the same reason as the result handed to the run.
platform::CallResult FaultInjectingPlatform::Failure() {
  failed_errno_ = EIO;
  return platform::FailureOfErrno(EIO);
}

// The text of the last errno noted. Overrides that can only answer false, a kind or a name note
// none, so after such a failure this does not speak of that call.
std::string FaultInjectingPlatform::FailedReason() const { return std::strerror(failed_errno_); }

// Takes mutex_ itself, and std::mutex is not recursive, so a caller must not hold it already.
void FaultInjectingPlatform::AllFlushed() {
  std::lock_guard<std::mutex> lock(mutex_);
  unflushed_.clear();
}

// Cuts to length 0 the files whose data was never flushed: the name stays, the bytes are gone.
void FaultInjectingPlatform::DropUnflushed() {
  std::lock_guard<std::mutex> lock(mutex_);
  for (const std::string& name : unflushed_) {
    std::error_code ignored;
    // A name can outlive its file in the set, because Unlink does not take it out; the check
    // passes over those, and an error in the cut is ignored.
    if (std::filesystem::is_regular_file(name, ignored)) std::filesystem::resize_file(name, 0, ignored);
  }
  unflushed_.clear();
}

// When the failure is injected the real call is not made, so fd and opened stay as the caller
// passed them, and there is nothing to close.
platform::CallResult FaultInjectingPlatform::OpenExisting(const std::string& name, uint8_t mode, int* fd,
                                                          platform::OpenedFile* opened) {
  return Fails() ? Failure() : PlatformWrapper::OpenExisting(name, mode, fd, opened);
}

platform::CallResult FaultInjectingPlatform::CreateNew(const std::string& name, int* fd) {
  if (Fails()) return Failure();
  const platform::CallResult code = PlatformWrapper::CreateNew(name, fd);
  if (code == platform::kOk) {
    std::lock_guard<std::mutex> lock(mutex_);
    written_fds_[*fd] = name;
    // A new file counts as unflushed from its creation, before any write, and stays so until a
    // flush of it or of the file system succeeds.
    unflushed_.insert(name);
  }
  return code;
}

platform::CallResult FaultInjectingPlatform::Close(int fd) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Forgotten before the real close: once closed, the number can be given out again at once, and
    // an erase after that could remove the entry of a file another thread has just created. The
    // name stays in unflushed_, as closing a file does not flush it.
    written_fds_.erase(fd);
  }
  // A failed close still lets go of the descriptor, as close(2) does.
  const platform::CallResult code = PlatformWrapper::Close(fd);
  return Fails() ? Failure() : code;
}

platform::CallResult FaultInjectingPlatform::Read(int fd, void* buf, size_t n, size_t* got) {
  // The count is set to 0 as well, so a caller that looks at it finds nothing read and not an old
  // number.
  if (Fails()) {
    *got = 0;
    return Failure();
  }
  return PlatformWrapper::Read(fd, buf, n, got);
}

platform::CallResult FaultInjectingPlatform::Write(int fd, const void* buf, size_t n) {
  if (Fails()) {
    // A failed write reports a full disk instead of EIO, so it does not go through Failure() and
    // has to note its errno here for FailedReason().
    failed_errno_ = ENOSPC;
    return platform::FailedWith(platform::kWriteFailed, ENOSPC);
  }
  std::lock_guard<std::mutex> lock(mutex_);
  auto written = written_fds_.find(fd);
  // Marked before the real write, so that one failing part way counts as unflushed too, and a file
  // written again after a flush goes back into the set. A descriptor that did not come from
  // CreateNew is not tracked.
  if (written != written_fds_.end()) unflushed_.insert(written->second);
  return PlatformWrapper::Write(fd, buf, n);
}

platform::CallResult FaultInjectingPlatform::Seek(int fd, int64_t offset) {
  return Fails() ? Failure() : PlatformWrapper::Seek(fd, offset);
}

platform::CallResult FaultInjectingPlatform::Tell(int fd, int64_t* offset) {
  return Fails() ? Failure() : PlatformWrapper::Tell(fd, offset);
}

platform::CallResult FaultInjectingPlatform::FileSize(int fd, int64_t* size) {
  return Fails() ? Failure() : PlatformWrapper::FileSize(fd, size);
}

platform::CallResult FaultInjectingPlatform::CopyAttributes(int model_fd, const platform::OpenedFile* model, int fd,
                                                            bool made_as_process, bool with_extended,
                                                            uint32_t clear_bits) {
  return Fails() ? Failure()
                 : PlatformWrapper::CopyAttributes(model_fd, model, fd, made_as_process, with_extended, clear_bits);
}

platform::CallResult FaultInjectingPlatform::GiveDefaultMode(int fd) {
  return Fails() ? Failure() : PlatformWrapper::GiveDefaultMode(fd);
}

// Success here does not take the file out of unflushed_: starting the write-back does not promise
// that the data has reached the disk.
platform::CallResult FaultInjectingPlatform::StartWriteBack(int fd) {
  return Fails() ? Failure() : PlatformWrapper::StartWriteBack(fd);
}

platform::CallResult FaultInjectingPlatform::FlushFile(int fd) {
  if (Fails()) return Failure();
  const platform::CallResult code = PlatformWrapper::FlushFile(fd);
  std::lock_guard<std::mutex> lock(mutex_);
  auto written = written_fds_.find(fd);
  // Only a flush that succeeded clears the name; after a failed one the data still counts as lost
  // in a power cut.
  if (code == platform::kOk && written != written_fds_.end()) unflushed_.erase(written->second);
  return code;
}

platform::CallResult FaultInjectingPlatform::Unlink(const std::string& name) {
  return Fails() ? Failure() : PlatformWrapper::Unlink(name);
}

platform::CallResult FaultInjectingPlatform::Rename(const std::string& from, const std::string& to) {
  if (Fails()) return Failure();
  const platform::CallResult code = PlatformWrapper::Rename(from, to);
  std::lock_guard<std::mutex> lock(mutex_);
  // The unflushed state moves with the file. If users.new is renamed to users.dat without a flush,
  // users.dat enters the set and DropUnflushed empties it; had users.new been flushed first, erase
  // returns 0 and the rename adds nothing.
  if (code == platform::kOk && unflushed_.erase(from) != 0) unflushed_.insert(to);
  return code;
}

platform::CallResult FaultInjectingPlatform::HoldEntry(const std::string& name, int* fd) {
  return Fails() ? Failure() : PlatformWrapper::HoldEntry(name, fd);
}

bool FaultInjectingPlatform::HasEntry(const std::string& name) {
  // The platform answers no for a name it cannot stat.
  return Fails() ? false : PlatformWrapper::HasEntry(name);
}

platform::CallResult FaultInjectingPlatform::IdentityOf(const std::string& name, platform::FileIdentity* identity) {
  return Fails() ? Failure() : PlatformWrapper::IdentityOf(name, identity);
}

platform::CallResult FaultInjectingPlatform::ReadRegularFile(const std::string& name, size_t max_bytes,
                                                             std::string* bytes) {
  return Fails() ? Failure() : PlatformWrapper::ReadRegularFile(name, max_bytes, bytes);
}

platform::CallResult FaultInjectingPlatform::OpenDirectory(const std::string& path, int* fd) {
  return Fails() ? Failure() : PlatformWrapper::OpenDirectory(path, fd);
}

platform::CallResult FaultInjectingPlatform::FlushFileSystem(int fd) {
  if (Fails()) return Failure();
  const platform::CallResult code = PlatformWrapper::FlushFileSystem(fd);
  // Clears the set only after the real flush succeeded, since it covers files whose descriptors
  // are long closed.
  if (code == platform::kOk) AllFlushed();
  return code;
}

platform::CallResult FaultInjectingPlatform::FlushFileSystemOf(const std::string& path) {
  if (Fails()) return Failure();
  const platform::CallResult code = PlatformWrapper::FlushFileSystemOf(path);
  if (code == platform::kOk) AllFlushed();
  return code;
}

// Leaves unflushed_ alone: flushing a directory makes its entries last, not the data of the files
// they name.
platform::CallResult FaultInjectingPlatform::FlushDirectory(const std::string& path) {
  return Fails() ? Failure() : PlatformWrapper::FlushDirectory(path);
}

platform::CallResult FaultInjectingPlatform::AttributesOf(int fd, platform::FileAttributes* attributes,
                                                         uint64_t* names) {
  return Fails() ? Failure() : PlatformWrapper::AttributesOf(fd, attributes, names);
}

platform::CallResult FaultInjectingPlatform::GiveAttributes(int fd, const platform::FileAttributes& attributes) {
  return Fails() ? Failure() : PlatformWrapper::GiveAttributes(fd, attributes);
}

// Answers kOther, meaning it cannot tell, and not that nothing stands there; a run may pass over a
// missing file but not one it cannot tell about.
platform::EntryKind FaultInjectingPlatform::KindOf(const std::string& name) {
  return Fails() ? platform::EntryKind::kOther : PlatformWrapper::KindOf(name);
}

platform::CallResult FaultInjectingPlatform::ResolveLinks(const std::string& name, std::string* resolved) {
  return Fails() ? Failure() : PlatformWrapper::ResolveLinks(name, resolved);
}

// The failure travels in looked and not in the returned value, so kFree alone does not show that
// the look worked. identity is left unfilled.
platform::RenameTarget FaultInjectingPlatform::CheckRenameTarget(const std::string& name,
                                                                 platform::FileIdentity* identity,
                                                                 platform::CallResult* looked) {
  if (!Fails()) return PlatformWrapper::CheckRenameTarget(name, identity, looked);
  // Nothing seen in the way: the rename tells the rest; what stands there
  // is not known.
  *looked = Failure();
  return platform::RenameTarget::kFree;
}

platform::CallResult FaultInjectingPlatform::ListDirectory(const std::string& path, std::vector<std::string>* names) {
  return Fails() ? Failure() : PlatformWrapper::ListDirectory(path, names);
}

bool FaultInjectingPlatform::DirectoryIsBarred(const std::string& path) {
  return Fails() ? false : PlatformWrapper::DirectoryIsBarred(path);
}

// The key is made from the path as given: "data" gives "?data" and "./data" gives "?./data", so
// two spellings of one directory get two keys.
std::string FaultInjectingPlatform::DirectoryKey(const std::string& path) {
  return Fails() ? "?" + path : PlatformWrapper::DirectoryKey(path);
}

// There is no room for an error in the result, so 0 stands for it; two failed looks therefore
// compare equal, whatever their paths.
uint64_t FaultInjectingPlatform::FileSystemId(const std::string& path) {
  return Fails() ? 0 : PlatformWrapper::FileSystemId(path);
}

platform::LockResult FaultInjectingPlatform::LockExclusive(int fd, platform::FailureNote* why) {
  if (!Fails()) return PlatformWrapper::LockExclusive(fd, why);
  *why = Failure().Note;
  return platform::LockResult::kFailed;
}

// On false the holder is not filled in and must not be read.
bool FaultInjectingPlatform::FindLockHolder(int fd, platform::LockHolder* holder) {
  return Fails() ? false : PlatformWrapper::FindLockHolder(fd, holder);
}

bool FaultInjectingPlatform::IsDirectory(const std::string& name) {
  return Fails() ? false : PlatformWrapper::IsDirectory(name);
}

platform::CallResult FaultInjectingPlatform::Inspect(const std::string& name, platform::FileFacts* facts,
                                                     std::string* target) {
  if (!Fails()) return PlatformWrapper::Inspect(name, facts, target);
  *target = name;  // the last name it got to
  return Failure();
}

platform::CallResult FaultInjectingPlatform::InspectDirectoryChain(const std::string& path,
                                                                   std::vector<platform::FileFacts>* chain,
                                                                   std::vector<std::pair<uint64_t, uint64_t>>* seen) {
  return Fails() ? Failure() : PlatformWrapper::InspectDirectoryChain(path, chain, seen);
}

std::string FaultInjectingPlatform::FileKey(const std::string& name) {
  return Fails() ? name : PlatformWrapper::FileKey(name);  // a name that cannot be reached is its own key
}

platform::CallResult FaultInjectingPlatform::MayWriteIn(const std::string& directory) {
  return Fails() ? Failure() : PlatformWrapper::MayWriteIn(directory);
}

bool FaultInjectingPlatform::BirthOf(const std::string& path, int64_t* seconds, uint32_t* nanoseconds) {
  return Fails() ? false : PlatformWrapper::BirthOf(path, seconds, nanoseconds);
}

platform::CallResult FaultInjectingPlatform::OwnerOf(int fd, uint32_t* uid, uint32_t* gid) {
  return Fails() ? Failure() : PlatformWrapper::OwnerOf(fd, uid, gid);
}

// The paths of messages: the name as it was given.
std::string FaultInjectingPlatform::FullPath(const std::string& name) {
  return Fails() ? name : PlatformWrapper::FullPath(name);
}

// After a failure the name comes back unchanged, so a relative one stays relative.
std::string FaultInjectingPlatform::AbsolutePath(const std::string& name) {
  return Fails() ? name : PlatformWrapper::AbsolutePath(name);
}

platform::CallResult FaultInjectingPlatform::WalkedFullPath(const std::string& name, std::string* full) {
  return Fails() ? Failure() : PlatformWrapper::WalkedFullPath(name, full);
}

// A failed look reads the same as finding no refused link, and link and owner stay untouched.
bool FaultInjectingPlatform::RefusedLinkOn(const std::string& path, std::string* link, uint32_t* owner) {
  return Fails() ? false : PlatformWrapper::RefusedLinkOn(path, link, owner);
}

// The failure comes before the real change, so the working directory stays where it was and
// relative names still resolve as before.
platform::CallResult FaultInjectingPlatform::ChangeDirectory(const std::string& path) {
  return Fails() ? Failure() : PlatformWrapper::ChangeDirectory(path);
}

platform::CallResult FaultInjectingPlatform::FreeSpaceOf(const std::string& directory, platform::FreeSpace* space) {
  return Fails() ? Failure() : PlatformWrapper::FreeSpaceOf(directory, space);
}

platform::CallResult FaultInjectingPlatform::LookAtProcesses(platform::ProcessLook* look) {
  return Fails() ? Failure() : PlatformWrapper::LookAtProcesses(look);
}

platform::CallResult FaultInjectingPlatform::MakePrivateDirectory(const std::string& path) {
  return Fails() ? Failure() : PlatformWrapper::MakePrivateDirectory(path);
}

platform::CallResult FaultInjectingPlatform::HardLink(const std::string& existing, const std::string& link) {
  return Fails() ? Failure() : PlatformWrapper::HardLink(existing, link);
}

platform::CallResult FaultInjectingPlatform::CloneData(int from, int to) {
  return Fails() ? Failure() : PlatformWrapper::CloneData(from, to);
}

platform::CallResult FaultInjectingPlatform::ReadLink(const std::string& name, std::string* text) {
  return Fails() ? Failure() : PlatformWrapper::ReadLink(name, text);
}

platform::CallResult FaultInjectingPlatform::MakeLink(const std::string& text, const std::string& name) {
  return Fails() ? Failure() : PlatformWrapper::MakeLink(text, name);
}

platform::CallResult FaultInjectingPlatform::CheckCreatable(const std::string& name, int* stand_in) {
  return Fails() ? Failure() : PlatformWrapper::CheckCreatable(name, stand_in);
}

platform::CallResult FaultInjectingPlatform::ReachParentOf(const std::string& name) {
  return Fails() ? Failure() : PlatformWrapper::ReachParentOf(name);
}

}  // namespace corvak::test
