// Platform: the file calls a run makes, as one object that the driver
// chooses and hands down through the steps and the conversions.
//
// PosixPlatform() makes them on the real file system (through the platform
// layer, platform.h, the only code that makes system calls). A wrapper
// stands in for it, forwarding what it does not change: DryRunPlatform
// (dry_run_platform.h) answers every change as it would go without making
// it, and tests wrap it to fail chosen calls.
//
// Codes and meanings are those of the functions of the same names in
// platform.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "support/platform.h"

namespace corvak {

class Platform {
 public:
  virtual ~Platform() = default;

  // Open files.
  virtual platform::CallResult OpenExisting(const std::string& name, uint8_t mode, int* fd,
                                            platform::OpenedFile* opened) = 0;
  virtual platform::CallResult CreateNew(const std::string& name, int* fd) = 0;
  // Opens a report's file (see platform::OpenReport).
  virtual platform::CallResult OpenReport(const std::string& name, int* fd) = 0;
  virtual platform::CallResult Close(int fd) = 0;
  virtual platform::CallResult Read(int fd, void* buf, size_t n, size_t* got) = 0;
  virtual platform::CallResult Write(int fd, const void* buf, size_t n) = 0;
  virtual platform::CallResult Seek(int fd, int64_t offset) = 0;
  virtual platform::CallResult Tell(int fd, int64_t* offset) = 0;
  virtual platform::CallResult FileSize(int fd, int64_t* size) = 0;
  virtual platform::CallResult CopyAttributes(int model_fd, const platform::OpenedFile* model, int fd,
                                              bool made_as_process, bool with_extended, uint32_t clear_bits) = 0;
  virtual bool MadeAsProcess(const std::string& name) = 0;
  virtual platform::CallResult GiveDefaultMode(int fd) = 0;
  // A file's owner, group, mode and modification time, and how many names
  // it has; and giving them to another (see platform::GiveAttributes).
  virtual platform::CallResult AttributesOf(int fd, platform::FileAttributes* attributes, uint64_t* names) = 0;
  virtual platform::CallResult GiveAttributes(int fd, const platform::FileAttributes& attributes) = 0;
  virtual platform::CallResult StartWriteBack(int fd) = 0;
  virtual platform::CallResult FlushFile(int fd) = 0;

  // Names.
  virtual platform::CallResult Unlink(const std::string& name) = 0;
  virtual platform::CallResult Rename(const std::string& from, const std::string& to) = 0;
  virtual platform::CallResult HoldEntry(const std::string& name, int* fd) = 0;
  virtual bool HasEntry(const std::string& name) = 0;
  virtual platform::CallResult IdentityOf(const std::string& name, platform::FileIdentity* identity) = 0;
  virtual platform::CallResult ReadRegularFile(const std::string& name, size_t max_bytes, std::string* bytes) = 0;
  virtual platform::EntryKind KindOf(const std::string& name) = 0;
  virtual platform::CallResult ResolveLinks(const std::string& name, std::string* resolved) = 0;
  // With what stands there, and whether it could be looked at.
  virtual platform::RenameTarget CheckRenameTarget(const std::string& name, platform::FileIdentity* identity,
                                                   platform::CallResult* looked) = 0;

  // Directories and flushes.
  virtual platform::CallResult OpenDirectory(const std::string& path, int* fd) = 0;
  virtual platform::CallResult FlushFileSystem(int fd) = 0;
  virtual platform::CallResult FlushFileSystemOf(const std::string& path) = 0;
  virtual platform::CallResult FlushDirectory(const std::string& path) = 0;
  virtual platform::CallResult ListDirectory(const std::string& path, std::vector<std::string>* names) = 0;
  virtual bool DirectoryIsBarred(const std::string& path) = 0;
  virtual std::string DirectoryKey(const std::string& path) = 0;
  virtual uint64_t FileSystemId(const std::string& path) = 0;
  virtual platform::LockResult LockExclusive(int fd, platform::FailureNote* why) = 0;
  // From now on names under the absolute `path` are reached through the
  // open directory `fd`, held by the caller until it calls this again with
  // -1: a mount or rename at `path` later changes nothing the run does.
  virtual void PinDirectory(const std::string& path, int fd) = 0;
  virtual bool FindLockHolder(int fd, platform::LockHolder* holder) = 0;

  // What names and directories are, and who owns them.
  virtual bool IsDirectory(const std::string& name) = 0;
  virtual platform::CallResult Inspect(const std::string& name, platform::FileFacts* facts, std::string* target) = 0;
  virtual platform::CallResult InspectDirectoryChain(const std::string& path, std::vector<platform::FileFacts>* chain,
                                                     std::vector<std::pair<uint64_t, uint64_t>>* seen) = 0;
  virtual std::string FileKey(const std::string& name) = 0;
  virtual platform::CallResult MayWriteIn(const std::string& directory) = 0;
  virtual bool BirthOf(const std::string& path, int64_t* seconds, uint32_t* nanoseconds) = 0;
  virtual platform::CallResult OwnerOf(int fd, uint32_t* uid, uint32_t* gid) = 0;

  // Paths, and the directory the run works in.
  virtual std::string FullPath(const std::string& name) = 0;
  virtual std::string AbsolutePath(const std::string& name) = 0;
  virtual platform::CallResult WalkedFullPath(const std::string& name, std::string* full) = 0;
  virtual bool RefusedLinkOn(const std::string& path, std::string* link, uint32_t* owner) = 0;
  virtual platform::CallResult ChangeDirectory(const std::string& path) = 0;

  // What the file system that holds `directory` has free for this
  // process's user.
  virtual platform::CallResult FreeSpaceOf(const std::string& directory, platform::FreeSpace* space) = 0;

  // What every other process has in use (see platform::LookAtProcesses).
  virtual platform::CallResult LookAtProcesses(platform::ProcessLook* look) = 0;

  // Backups.
  virtual platform::CallResult MakePrivateDirectory(const std::string& path) = 0;
  virtual platform::CallResult HardLink(const std::string& existing, const std::string& link) = 0;
  virtual platform::CallResult CloneData(int from, int to) = 0;
  // What the symbolic link `name` holds, never followed; a failure for
  // anything else (EINVAL for a file that is no link). Making one.
  virtual platform::CallResult ReadLink(const std::string& name, std::string* text) = 0;
  virtual platform::CallResult MakeLink(const std::string& text, const std::string& name) = 0;

  // What a stand-in needs to answer a change as it would go: whether
  // CreateNew(name) could make the file (see platform::CheckCreatable),
  // and whether the directory that holds `name` can be reached.
  virtual platform::CallResult CheckCreatable(const std::string& name, int* stand_in) = 0;
  virtual platform::CallResult ReachParentOf(const std::string& name) = 0;
};

// The real file system.
Platform& PosixPlatform();

// Forwards every call to `target`; a stand-in overrides what it changes.
class PlatformWrapper : public Platform {
 public:
  explicit PlatformWrapper(Platform& target) : target_(target) {}

  // One line a method.
  // clang-format off
  platform::CallResult OpenExisting(const std::string& name, uint8_t mode, int* fd, platform::OpenedFile* opened) override { return target_.OpenExisting(name, mode, fd, opened); }
  platform::CallResult CreateNew(const std::string& name, int* fd) override { return target_.CreateNew(name, fd); }
  platform::CallResult OpenReport(const std::string& name, int* fd) override { return target_.OpenReport(name, fd); }
  platform::CallResult Close(int fd) override { return target_.Close(fd); }
  platform::CallResult Read(int fd, void* buf, size_t n, size_t* got) override { return target_.Read(fd, buf, n, got); }
  platform::CallResult Write(int fd, const void* buf, size_t n) override { return target_.Write(fd, buf, n); }
  platform::CallResult Seek(int fd, int64_t offset) override { return target_.Seek(fd, offset); }
  platform::CallResult Tell(int fd, int64_t* offset) override { return target_.Tell(fd, offset); }
  platform::CallResult FileSize(int fd, int64_t* size) override { return target_.FileSize(fd, size); }
  platform::CallResult CopyAttributes(int model_fd, const platform::OpenedFile* model, int fd, bool made_as_process, bool with_extended, uint32_t clear_bits) override { return target_.CopyAttributes(model_fd, model, fd, made_as_process, with_extended, clear_bits); }
  bool MadeAsProcess(const std::string& name) override { return target_.MadeAsProcess(name); }
  platform::CallResult GiveDefaultMode(int fd) override { return target_.GiveDefaultMode(fd); }
  platform::CallResult AttributesOf(int fd, platform::FileAttributes* attributes, uint64_t* names) override { return target_.AttributesOf(fd, attributes, names); }
  platform::CallResult GiveAttributes(int fd, const platform::FileAttributes& attributes) override { return target_.GiveAttributes(fd, attributes); }
  platform::CallResult StartWriteBack(int fd) override { return target_.StartWriteBack(fd); }
  platform::CallResult FlushFile(int fd) override { return target_.FlushFile(fd); }
  platform::CallResult Unlink(const std::string& name) override { return target_.Unlink(name); }
  platform::CallResult Rename(const std::string& from, const std::string& to) override { return target_.Rename(from, to); }
  platform::CallResult HoldEntry(const std::string& name, int* fd) override { return target_.HoldEntry(name, fd); }
  bool HasEntry(const std::string& name) override { return target_.HasEntry(name); }
  platform::CallResult IdentityOf(const std::string& name, platform::FileIdentity* identity) override { return target_.IdentityOf(name, identity); }
  platform::CallResult ReadRegularFile(const std::string& name, size_t max_bytes, std::string* bytes) override { return target_.ReadRegularFile(name, max_bytes, bytes); }
  platform::EntryKind KindOf(const std::string& name) override { return target_.KindOf(name); }
  platform::CallResult ResolveLinks(const std::string& name, std::string* resolved) override { return target_.ResolveLinks(name, resolved); }
  platform::RenameTarget CheckRenameTarget(const std::string& name, platform::FileIdentity* identity, platform::CallResult* looked) override { return target_.CheckRenameTarget(name, identity, looked); }
  platform::CallResult OpenDirectory(const std::string& path, int* fd) override { return target_.OpenDirectory(path, fd); }
  platform::CallResult FlushFileSystem(int fd) override { return target_.FlushFileSystem(fd); }
  platform::CallResult FlushFileSystemOf(const std::string& path) override { return target_.FlushFileSystemOf(path); }
  platform::CallResult FlushDirectory(const std::string& path) override { return target_.FlushDirectory(path); }
  platform::CallResult ListDirectory(const std::string& path, std::vector<std::string>* names) override { return target_.ListDirectory(path, names); }
  bool DirectoryIsBarred(const std::string& path) override { return target_.DirectoryIsBarred(path); }
  std::string DirectoryKey(const std::string& path) override { return target_.DirectoryKey(path); }
  uint64_t FileSystemId(const std::string& path) override { return target_.FileSystemId(path); }
  platform::LockResult LockExclusive(int fd, platform::FailureNote* why) override { return target_.LockExclusive(fd, why); }
  void PinDirectory(const std::string& path, int fd) override { target_.PinDirectory(path, fd); }
  bool FindLockHolder(int fd, platform::LockHolder* holder) override { return target_.FindLockHolder(fd, holder); }
  bool IsDirectory(const std::string& name) override { return target_.IsDirectory(name); }
  platform::CallResult Inspect(const std::string& name, platform::FileFacts* facts, std::string* target) override { return target_.Inspect(name, facts, target); }
  platform::CallResult InspectDirectoryChain(const std::string& path, std::vector<platform::FileFacts>* chain, std::vector<std::pair<uint64_t, uint64_t>>* seen) override { return target_.InspectDirectoryChain(path, chain, seen); }
  std::string FileKey(const std::string& name) override { return target_.FileKey(name); }
  platform::CallResult MayWriteIn(const std::string& directory) override { return target_.MayWriteIn(directory); }
  bool BirthOf(const std::string& path, int64_t* seconds, uint32_t* nanoseconds) override { return target_.BirthOf(path, seconds, nanoseconds); }
  platform::CallResult OwnerOf(int fd, uint32_t* uid, uint32_t* gid) override { return target_.OwnerOf(fd, uid, gid); }
  std::string FullPath(const std::string& name) override { return target_.FullPath(name); }
  std::string AbsolutePath(const std::string& name) override { return target_.AbsolutePath(name); }
  platform::CallResult WalkedFullPath(const std::string& name, std::string* full) override { return target_.WalkedFullPath(name, full); }
  bool RefusedLinkOn(const std::string& path, std::string* link, uint32_t* owner) override { return target_.RefusedLinkOn(path, link, owner); }
  platform::CallResult ChangeDirectory(const std::string& path) override { return target_.ChangeDirectory(path); }
  platform::CallResult FreeSpaceOf(const std::string& directory, platform::FreeSpace* space) override { return target_.FreeSpaceOf(directory, space); }
  platform::CallResult LookAtProcesses(platform::ProcessLook* look) override { return target_.LookAtProcesses(look); }
  platform::CallResult MakePrivateDirectory(const std::string& path) override { return target_.MakePrivateDirectory(path); }
  platform::CallResult HardLink(const std::string& existing, const std::string& link) override { return target_.HardLink(existing, link); }
  platform::CallResult CloneData(int from, int to) override { return target_.CloneData(from, to); }
  platform::CallResult ReadLink(const std::string& name, std::string* text) override { return target_.ReadLink(name, text); }
  platform::CallResult MakeLink(const std::string& text, const std::string& name) override { return target_.MakeLink(text, name); }
  platform::CallResult CheckCreatable(const std::string& name, int* stand_in) override { return target_.CheckCreatable(name, stand_in); }
  platform::CallResult ReachParentOf(const std::string& name) override { return target_.ReachParentOf(name); }
  // clang-format on

 protected:
  Platform& target() { return target_; }

 private:
  Platform& target_;
};

}  // namespace corvak
