// A stand-in for the real file system that fails chosen calls, for tests
// that drive the step commit and the conversions in this process: the nth
// call of all (or from the nth on, as if the machine had stopped there),
// counted over every thread. After a stop, DropUnflushed() takes away what
// a crash would: the data of every file written since its last flush.
#pragma once

#include <atomic>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "support/platform_calls.h"

namespace corvak::test {

class FaultInjectingPlatform final : public PlatformWrapper {
 public:
  FaultInjectingPlatform() : PlatformWrapper(PosixPlatform()) {}

  // Fails call `nth` (from 1) with an I/O error; with `stop`, that call and
  // every one after it.
  void FailAt(long nth, bool stop = false) {
    fail_at_ = nth;
    stop_ = stop;
  }
  // Whether a call was failed.
  bool Failed() const { return failed_; }
  // The system's reason a failed call gave: "No space left on device" for
  // a write, "Input/output error" for any other.
  std::string FailedReason() const;
  // Cuts every file that was written since it was last flushed (by its own
  // flush or its file system's) to nothing, as a crash may leave it.
  void DropUnflushed();

  platform::CallResult OpenExisting(const std::string& name, uint8_t mode, int* fd,
                                    platform::OpenedFile* opened) override;
  platform::CallResult CreateNew(const std::string& name, int* fd) override;
  platform::CallResult Close(int fd) override;
  platform::CallResult Read(int fd, void* buf, size_t n, size_t* got) override;
  platform::CallResult Write(int fd, const void* buf, size_t n) override;
  platform::CallResult Seek(int fd, int64_t offset) override;
  platform::CallResult Tell(int fd, int64_t* offset) override;
  platform::CallResult FileSize(int fd, int64_t* size) override;
  platform::CallResult CopyAttributes(int model_fd, const platform::OpenedFile* model, int fd, bool made_as_process,
                                      bool with_extended, uint32_t clear_bits) override;
  platform::CallResult GiveDefaultMode(int fd) override;
  platform::CallResult StartWriteBack(int fd) override;
  platform::CallResult FlushFile(int fd) override;
  platform::CallResult Unlink(const std::string& name) override;
  platform::CallResult Rename(const std::string& from, const std::string& to) override;
  platform::CallResult HoldEntry(const std::string& name, int* fd) override;
  bool HasEntry(const std::string& name) override;
  platform::CallResult IdentityOf(const std::string& name, platform::FileIdentity* identity) override;
  platform::CallResult ReadRegularFile(const std::string& name, size_t max_bytes, std::string* bytes) override;
  platform::CallResult OpenDirectory(const std::string& path, int* fd) override;
  platform::CallResult FlushFileSystem(int fd) override;
  platform::CallResult FlushFileSystemOf(const std::string& path) override;
  platform::CallResult FlushDirectory(const std::string& path) override;

  // The rest fail with the answer each gives when the system fails it.
  platform::CallResult AttributesOf(int fd, platform::FileAttributes* attributes, uint64_t* names) override;
  platform::CallResult GiveAttributes(int fd, const platform::FileAttributes& attributes) override;
  platform::EntryKind KindOf(const std::string& name) override;
  platform::CallResult ResolveLinks(const std::string& name, std::string* resolved) override;
  platform::RenameTarget CheckRenameTarget(const std::string& name, platform::FileIdentity* identity,
                                           platform::CallResult* looked) override;
  platform::CallResult ListDirectory(const std::string& path, std::vector<std::string>* names) override;
  bool DirectoryIsBarred(const std::string& path) override;
  std::string DirectoryKey(const std::string& path) override;
  uint64_t FileSystemId(const std::string& path) override;
  platform::LockResult LockExclusive(int fd, platform::FailureNote* why) override;
  bool FindLockHolder(int fd, platform::LockHolder* holder) override;
  bool IsDirectory(const std::string& name) override;
  platform::CallResult Inspect(const std::string& name, platform::FileFacts* facts, std::string* target) override;
  platform::CallResult InspectDirectoryChain(const std::string& path, std::vector<platform::FileFacts>* chain,
                                             std::vector<std::pair<uint64_t, uint64_t>>* seen) override;
  std::string FileKey(const std::string& name) override;
  platform::CallResult MayWriteIn(const std::string& directory) override;
  bool BirthOf(const std::string& path, int64_t* seconds, uint32_t* nanoseconds) override;
  platform::CallResult OwnerOf(int fd, uint32_t* uid, uint32_t* gid) override;
  std::string FullPath(const std::string& name) override;
  std::string AbsolutePath(const std::string& name) override;
  platform::CallResult WalkedFullPath(const std::string& name, std::string* full) override;
  bool RefusedLinkOn(const std::string& path, std::string* link, uint32_t* owner) override;
  platform::CallResult ChangeDirectory(const std::string& path) override;
  platform::CallResult FreeSpaceOf(const std::string& directory, platform::FreeSpace* space) override;
  platform::CallResult LookAtProcesses(platform::ProcessLook* look) override;
  platform::CallResult MakePrivateDirectory(const std::string& path) override;
  platform::CallResult HardLink(const std::string& existing, const std::string& link) override;
  platform::CallResult CloneData(int from, int to) override;
  platform::CallResult ReadLink(const std::string& name, std::string* text) override;
  platform::CallResult MakeLink(const std::string& text, const std::string& name) override;
  platform::CallResult CheckCreatable(const std::string& name, int* stand_in) override;
  platform::CallResult ReachParentOf(const std::string& name) override;

 private:
  // Counts a call; true when it is to fail.
  bool Fails();
  // The failure of a call that fails: an I/O error.
  platform::CallResult Failure();
  void AllFlushed();

  std::atomic<long> calls_{0};
  long fail_at_ = 0;
  bool stop_ = false;
  std::atomic<bool> failed_{false};
  std::atomic<int> failed_errno_{0};

  std::mutex mutex_;
  std::map<int, std::string> written_fds_;  // open files that were made, by descriptor
  std::set<std::string> unflushed_;         // names written since their last flush
};

}  // namespace corvak::test
