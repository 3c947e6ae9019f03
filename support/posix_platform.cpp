// The real file system: each call goes to the platform layer as it is.
#include "support/platform_calls.h"

namespace corvak {

namespace {

class Posix final : public Platform {
 public:
  int OpenExisting(const std::string& name, uint8_t mode, int* fd) override {
    return platform::OpenExisting(name, mode, fd);
  }
  int CreateNew(const std::string& name, int* fd) override { return platform::CreateNew(name, fd); }
  int Close(int fd) override { return platform::Close(fd); }
  int Read(int fd, void* buf, size_t n, size_t* got) override { return platform::Read(fd, buf, n, got); }
  int Write(int fd, const void* buf, size_t n) override { return platform::Write(fd, buf, n); }
  int Seek(int fd, int64_t offset) override { return platform::Seek(fd, offset); }
  int Tell(int fd, int64_t* offset) override { return platform::Tell(fd, offset); }
  int FileSize(int fd, int64_t* size) override { return platform::FileSize(fd, size); }
  int CopyAttributes(int model_fd, int fd, bool with_extended, uint32_t clear_bits) override {
    return platform::CopyAttributes(model_fd, fd, with_extended, clear_bits);
  }
  int GiveDefaultMode(int fd) override { return platform::GiveDefaultMode(fd); }
  int AttributesOf(int fd, platform::FileAttributes* attributes) override {
    return platform::AttributesOf(fd, attributes);
  }
  int GiveAttributes(int fd, const platform::FileAttributes& attributes) override {
    return platform::GiveAttributes(fd, attributes);
  }
  int StartWriteBack(int fd) override { return platform::StartWriteBack(fd); }
  int FlushFile(int fd) override { return platform::FlushFile(fd); }
  int Unlink(const std::string& name) override { return platform::Unlink(name); }
  int Rename(const std::string& from, const std::string& to) override { return platform::Rename(from, to); }
  int HoldIfRegularFile(const std::string& name) override { return platform::HoldIfRegularFile(name); }
  bool HasEntry(const std::string& name) override { return platform::HasEntry(name); }
  int IdentityOf(const std::string& name, platform::FileIdentity* identity) override {
    return platform::IdentityOf(name, identity);
  }
  int ReadRegularFile(const std::string& name, size_t max_bytes, std::string* bytes) override {
    return platform::ReadRegularFile(name, max_bytes, bytes);
  }
  platform::EntryKind KindOf(const std::string& name) override { return platform::KindOf(name); }
  bool ResolveLinks(const std::string& name, std::string* resolved) override {
    return platform::ResolveLinks(name, resolved);
  }
  platform::RenameTarget CheckRenameTarget(const std::string& name) override {
    return platform::CheckRenameTarget(name);
  }
  int OpenDirectory(const std::string& path, int* fd) override { return platform::OpenDirectory(path, fd); }
  int ListDirectory(const std::string& path, std::vector<std::string>* names) override {
    return platform::ListDirectory(path, names);
  }
  bool DirectoryIsBarred(const std::string& path) override { return platform::DirectoryIsBarred(path); }
  std::string DirectoryKey(const std::string& path) override { return platform::DirectoryKey(path); }
  uint64_t FileSystemId(const std::string& path) override { return platform::FileSystemId(path); }
  platform::LockResult LockExclusive(int fd) override { return platform::LockExclusive(fd); }
  bool FindLockHolder(int fd, platform::LockHolder* holder) override { return platform::FindLockHolder(fd, holder); }
  bool IsDirectory(const std::string& name) override { return platform::IsDirectory(name); }
  int Inspect(const std::string& name, platform::FileFacts* facts, std::string* target) override {
    return platform::Inspect(name, facts, target);
  }
  int InspectDirectoryChain(const std::string& path, std::vector<platform::FileFacts>* chain,
                            std::vector<std::pair<uint64_t, uint64_t>>* seen) override {
    return platform::InspectDirectoryChain(path, chain, seen);
  }
  std::string FileKey(const std::string& name) override { return platform::FileKey(name); }
  int MayWriteIn(const std::string& directory) override { return platform::MayWriteIn(directory); }
  bool BirthOf(const std::string& path, int64_t* seconds, uint32_t* nanoseconds) override {
    return platform::BirthOf(path, seconds, nanoseconds);
  }
  int OwnerOf(int fd, uint32_t* uid, uint32_t* gid) override { return platform::OwnerOf(fd, uid, gid); }
  std::string FullPath(const std::string& name) override { return platform::FullPath(name); }
  std::string AbsolutePath(const std::string& name) override { return platform::AbsolutePath(name); }
  int WalkedFullPath(const std::string& name, std::string* full) override {
    return platform::WalkedFullPath(name, full);
  }
  bool RefusedLinkOn(const std::string& path, std::string* link, uint32_t* owner) override {
    return platform::RefusedLinkOn(path, link, owner);
  }
  int ChangeDirectory(const std::string& path) override { return platform::ChangeDirectory(path); }
  int FlushFileSystem(int fd) override { return platform::FlushFileSystem(fd); }
  int FlushFileSystemOf(const std::string& path) override { return platform::FlushFileSystemOf(path); }
  int FlushDirectory(const std::string& path) override { return platform::FlushDirectory(path); }
  int CheckCreatable(const std::string& name, int* stand_in) override {
    return platform::CheckCreatable(name, stand_in);
  }
  int ReachParentOf(const std::string& name) override { return platform::ReachParentOf(name); }
  int MakePrivateDirectory(const std::string& path) override { return platform::MakePrivateDirectory(path); }
  int HardLink(const std::string& existing, const std::string& link) override {
    return platform::HardLink(existing, link);
  }
  int CloneData(int from, int to) override { return platform::CloneData(from, to); }
};

}  // namespace

Platform& PosixPlatform() {
  static Posix posix;
  return posix;
}

}  // namespace corvak
