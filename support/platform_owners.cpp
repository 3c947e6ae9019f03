// Who owns a file and who may write it, what its file system keeps, the
// identity of files and directories, and their full paths.
#include "support/platform.h"

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "support/platform_internal.h"
#include "support/platform_walk.h"

namespace corvak::platform {

std::string ReadAllAndClose(int fd) {
  std::string text;
  char chunk[65536];
  ssize_t n;
  while ((n = ::read(fd, chunk, sizeof(chunk))) > 0 || (n < 0 && errno == EINTR))
    if (n > 0) text.append(chunk, static_cast<size_t>(n));
  ::close(fd);
  return text;
}

std::string ReadProcFile(const char* path) {
  int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  return ReadAllAndClose(fd);
}

namespace {

// The full path of what `fd` is open on, as the system names it; empty
// when it cannot tell, or the path is too long to read.
std::string PathOfDescriptor(int fd) {
  char text[4096];
  ssize_t n = ::readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), text, sizeof(text));
  if (n <= 0 || static_cast<size_t>(n) == sizeof(text)) return {};
  return std::string(text, static_cast<size_t>(n));
}

// A descriptor of `leaf` in `dir`, opened only when it is first needed.
class LazyPath {
 public:
  LazyPath(int fd, int dir, const char* leaf) : fd_(fd), dir_(dir), leaf_(leaf) {}
  ~LazyPath() {
    if (opened_) ::close(fd_);
  }
  LazyPath(const LazyPath&) = delete;
  LazyPath& operator=(const LazyPath&) = delete;
  int fd() {
    if (fd_ < 0 && !opened_) {
      fd_ = ::openat(dir_, leaf_, O_PATH | O_NOFOLLOW | O_CLOEXEC);
      opened_ = fd_ >= 0;
    }
    return fd_;
  }

 private:
  int fd_, dir_;
  const char* leaf_;
  bool opened_ = false;
};

// The mount of `device`, as this process's mount table gives it; read
// once a file system.
MountEntry MountOf(uint64_t device) {
  static std::mutex mutex;
  static std::vector<std::pair<uint64_t, MountEntry>> known;  // few file systems
  std::lock_guard<std::mutex> lock(mutex);
  for (const auto& [id, mount] : known)
    if (id == device) return mount;
  MountEntry mount = FindMount(ReadProcFile("/proc/self/mountinfo"), major(device), minor(device));
  known.emplace_back(device, mount);
  return mount;
}

// File systems that keep no owners or modes: FAT, exFAT, SMB and CIFS, and
// FAT, exFAT and NTFS through FUSE. Each file system is asked once.
bool KeepsOwners(LazyPath& file, uint64_t device) {
  static std::mutex mutex;
  static std::vector<std::pair<uint64_t, bool>> known;  // few file systems
  std::lock_guard<std::mutex> lock(mutex);
  for (const auto& [id, keeps] : known)
    if (id == device) return keeps;
  struct statfs st;
  bool keeps = true;
  if (::fstatfs(file.fd(), &st) == 0) {
    switch (static_cast<uint64_t>(st.f_type)) {
      case 0x4d44:      // FAT
      case 0x2011BAB0:  // exFAT
      case 0xFF534D42:  // CIFS
      case 0xFE534D42:  // SMB2
      case 0x517B:      // SMB
        keeps = false;
        break;
      case 0x65735546: {  // FUSE: its mount tells which
        const std::string type = MountOf(device).Type;
        keeps = type != "fuse.fusefat" && type != "fuse.exfat" && type != "fuse.exfat-fuse" && type != "fuseblk" &&
                type != "fuse.ntfs-3g";
        break;
      }
      default: break;
    }
  }
  known.emplace_back(device, keeps);
  return keeps;
}

// Whether the group class of a file whose group bits allow writing lets a
// user other than the owner and root, or a group other than root's, write:
// without an ACL the group bits are the file group's; with one they are
// its mask, and its named entries tell.
bool GroupClassLetsOthersWrite(LazyPath& file, uint32_t file_gid) {
  std::string path = "/proc/self/fd/" + std::to_string(file.fd());
  uint8_t acl[4096];
  ssize_t n = ::getxattr(path.c_str(), "system.posix_acl_access", acl, sizeof(acl));
  if (n < 0 && (errno == ENODATA || errno == EOPNOTSUPP || errno == ENOTSUP)) return file_gid != 0;
  if (n < 0) return true;  // cannot be told: assume the worst
  auto u16 = [&](size_t at) { return static_cast<uint32_t>(acl[at] | acl[at + 1] << 8); };
  auto u32 = [&](size_t at) { return u16(at) | u16(at + 2) << 16; };
  bool mask_writes = true, others = false;
  for (size_t at = 4; at + 8 <= static_cast<size_t>(n); at += 8) {
    uint32_t tag = u16(at), writes = u16(at + 2) & 2, id = u32(at + 4);
    if (tag == 0x10) mask_writes = writes != 0;
    if (writes && ((tag == 0x02 && id != 0) || (tag == 0x04 && file_gid != 0) || (tag == 0x08 && id != 0)))
      others = true;
  }
  return others && mask_writes;
}

FileIdentity IdentityFrom(const struct stat& st) {
  return {st.st_dev,          st.st_ino,         st.st_size,        st.st_ctim.tv_sec,
          st.st_ctim.tv_nsec, st.st_mtim.tv_sec, st.st_mtim.tv_nsec};
}

void FillFacts(LazyPath& file, const struct stat& st, FileFacts* facts) {
  facts->Kind = S_ISDIR(st.st_mode)   ? EntryKind::kDirectory
                : S_ISREG(st.st_mode) ? EntryKind::kRegular
                                      : EntryKind::kOther;
  OwnerAsMounted(st, &facts->Uid, &facts->Gid, &facts->OwnerIsMounts);
  facts->Mode = st.st_mode & 07777;
  facts->Device = st.st_dev;
  facts->Inode = st.st_ino;
  facts->Identity = IdentityFrom(st);
  facts->KeepsOwners = KeepsOwners(file, st.st_dev);
  // With an ACL the group bits are its mask; without one, the group's.
  bool group_writes = (st.st_mode & S_IWGRP) != 0;
  facts->OthersMayWrite = (st.st_mode & S_IWOTH) != 0 || (group_writes && GroupClassLetsOthersWrite(file, st.st_gid));
}

}  // namespace

namespace {

// The number that follows `key` in the comma-separated `options`.
bool OptionNumber(std::string_view options, std::string_view key, uint32_t* value) {
  for (size_t at = 0; at <= options.size();) {
    const size_t end = std::min(options.find(',', at), options.size());
    const std::string_view option = options.substr(at, end - at);
    at = end + 1;
    if (option.substr(0, key.size()) != key || option.size() == key.size() || option.size() > key.size() + 10)
      continue;
    uint64_t n = 0;
    for (char c : option.substr(key.size())) {
      if (c < '0' || c > '9') return false;
      n = n * 10 + static_cast<uint64_t>(c - '0');
    }
    if (n > UINT32_MAX) return false;
    *value = static_cast<uint32_t>(n);
    return true;
  }
  return false;
}

}  // namespace

MountEntry FindMount(std::string_view mountinfo, uint32_t major_number, uint32_t minor_number) {
  // "id parent major:minor root mount-point options [tags...] - type source super-options"
  const std::string device = std::to_string(major_number) + ":" + std::to_string(minor_number);
  for (size_t at = 0; at < mountinfo.size();) {
    const size_t end = std::min(mountinfo.find('\n', at), mountinfo.size());
    const std::string_view line = mountinfo.substr(at, end - at);
    at = end + 1;
    std::vector<std::string_view> fields;
    for (size_t from = 0; from <= line.size();) {
      const size_t space = std::min(line.find(' ', from), line.size());
      fields.push_back(line.substr(from, space - from));
      from = space + 1;
    }
    const auto separator = std::find(fields.begin(), fields.end(), "-");
    if (fields.size() < 6 || fields[2] != device || separator == fields.end() || fields.end() - separator < 4) continue;
    MountEntry mount;
    mount.Type = std::string(separator[1]);
    // FUSE names the user who mounted it in its super-options.
    const std::string_view options = separator[3];
    mount.UserMount = OptionNumber(options, "user_id=", &mount.Uid);
    if (mount.UserMount && !OptionNumber(options, "group_id=", &mount.Gid)) mount.Gid = mount.Uid;
    return mount;
  }
  return {};
}

void OwnerAsMounted(const struct stat& st, uint32_t* uid, uint32_t* gid, bool* mounts) {
  *uid = st.st_uid;
  *gid = st.st_gid;
  *mounts = false;
  const MountEntry mount = MountOf(st.st_dev);
  if (!mount.UserMount || mount.Uid == 0) return;
  // A user's mount shows what its program chooses: every file there is
  // that user's, whatever owner it reports.
  *uid = mount.Uid;
  *gid = mount.Gid;
  *mounts = true;
}

int Inspect(const std::string& name, FileFacts* facts, std::string* target) {
  std::string path = name;
  for (int links = 0;;) {
    *target = path;
    walk::Directory dir;
    std::string leaf;
    int code = walk::OpenParent(path, &dir, &leaf);
    if (code != kOk) return code;
    struct stat st;
    if (::fstatat(dir.fd(), leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return LastErrorCode();
    if (S_ISLNK(st.st_mode)) {
      std::string next;
      code = walk::ReadCheckedLink(dir.fd(), leaf, &links, &next);
      if (code != kOk) return code;
      path = next[0] == '/' ? next : DirectoryPrefix(path) + next;
      continue;
    }
    LazyPath file(-1, dir.fd(), leaf.c_str());
    FillFacts(file, st, facts);
    return kOk;
  }
}

int InspectDirectoryChain(const std::string& path, std::vector<FileFacts>* chain,
                          std::vector<std::pair<uint64_t, uint64_t>>* seen) {
  walk::Directory start;
  int code = walk::OpenDirectoryPath(path, &start);
  if (code != kOk) return code;
  int fd = ::openat(start.fd(), ".", O_PATH | O_DIRECTORY | O_CLOEXEC);
  while (fd >= 0) {
    struct stat st;
    if (::fstat(fd, &st) != 0) {
      code = LastErrorCode();
      ::close(fd);
      return code;
    }
    FileFacts facts;
    LazyPath directory(fd, -1, nullptr);
    FillFacts(directory, st, &facts);
    facts.FullPath = PathOfDescriptor(fd);
    if (facts.FullPath.empty()) facts.FullPath = path;
    chain->push_back(facts);
    std::pair<uint64_t, uint64_t> id{st.st_dev, st.st_ino};
    if (std::find(seen->begin(), seen->end(), id) != seen->end()) {
      ::close(fd);  // the rest of the climb is known
      return kOk;
    }
    seen->push_back(id);
    int parent = ::openat(fd, "..", O_PATH | O_DIRECTORY | O_CLOEXEC);
    struct stat up;
    bool at_top = parent < 0 || ::fstat(parent, &up) != 0 || (up.st_dev == st.st_dev && up.st_ino == st.st_ino);
    ::close(fd);
    if (at_top) {
      if (parent >= 0) ::close(parent);
      return kOk;
    }
    fd = parent;
  }
  return LastErrorCode();  // the walk's descriptor could not be opened again
}

int IdentityOf(const std::string& name, FileIdentity* identity) {
  walk::Directory dir;
  std::string leaf;
  int code = walk::OpenParent(name, &dir, &leaf);
  if (code != kOk) return code;
  struct stat st;
  if (::fstatat(dir.fd(), leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return LastErrorCode();
  *identity = IdentityFrom(st);
  return kOk;
}

std::string FileKey(const std::string& name) {
  std::string directory = DirectoryPrefix(name);
  return DirectoryKey(directory) + "/" + name.substr(directory.size());
}

std::string DirectoryKey(const std::string& path) {
  walk::Directory dir;
  struct stat st;
  if (walk::OpenDirectoryPath(path.empty() ? "." : path, &dir) != kOk || ::fstat(dir.fd(), &st) != 0) return "?" + path;
  return std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
}

bool InGroups(uint32_t gid) {
  if (gid == ::getegid()) return true;
  std::vector<gid_t> groups(static_cast<size_t>(std::max(::getgroups(0, nullptr), 0)));
  int n = ::getgroups(static_cast<int>(groups.size()), groups.data());
  return n >= 0 && std::find(groups.begin(), groups.begin() + n, gid) != groups.begin() + n;
}

std::string FullPath(const std::string& name) {
  if (HasNul(name)) {
    // Resolved as far as the directory before the NUL byte; the rest as it is.
    size_t slash = name.rfind('/', name.find('\0'));
    std::string before = slash == std::string::npos ? "./" : name.substr(0, slash + 1);
    std::string full = FullPath(before);
    return (full == "/" ? "" : full) + "/" + name.substr(slash == std::string::npos ? 0 : slash + 1);
  }
  std::string directory = DirectoryPrefix(name), leaf = name.substr(directory.size());
  char* resolved = ::realpath(directory.empty() ? "." : directory.c_str(), nullptr);
  if (resolved == nullptr) {
    // A directory that is not there: the name as the run would use it.
    if (!name.empty() && name[0] == '/') return name;
    std::string here = FullPath("./");
    std::string full = (here == "/" ? "" : here) + "/" + name;
    return full.size() > 1 && full.back() == '/' ? full.substr(0, full.size() - 1) : full;
  }
  std::string full = resolved;
  std::free(resolved);
  return leaf.empty() ? full : (full == "/" ? "" : full) + "/" + leaf;
}

int WalkedFullPath(const std::string& name, std::string* full) {
  if (HasNul(name)) return NulNameFailure();
  walk::Directory dir;
  std::string leaf = ".";
  // The directory itself where it is there (its own name may be a link),
  // else the one that would hold it.
  int code = walk::OpenDirectoryPath(name, &dir);
  if (code != kOk && code != kRefusedLink) code = walk::OpenParent(name, &dir, &leaf);
  if (code == kRefusedLink) return code;
  const std::string directory = code == kOk ? PathOfDescriptor(dir.fd()) : std::string();
  if (directory.empty()) {
    *full = AbsolutePath(name);  // not there yet: the name as the run will use it
    return kOk;
  }
  *full = leaf == "." ? directory : (directory == "/" ? "" : directory) + "/" + leaf;
  return kOk;
}

std::string AbsolutePath(const std::string& name) {
  std::string full = name;
  if (name.empty() || name[0] != '/') {
    char here[4096];
    full = (::getcwd(here, sizeof(here)) == nullptr ? std::string(".") : std::string(here)) + "/" + name;
  }
  while (full.size() > 1 && full.back() == '/') full.pop_back();
  return full;
}

bool RefusedLinkOn(const std::string& path, std::string* link, uint32_t* owner) {
  const uid_t self = ::geteuid();
  for (size_t end = path.find('/', 1);; end = path.find('/', end + 1)) {
    const std::string prefix = path.substr(0, end);
    struct stat st;
    uint32_t uid = 0, gid = 0;
    bool mounts = false;
    if (!prefix.empty() && ::lstat(prefix.c_str(), &st) == 0 && S_ISLNK(st.st_mode) &&
        (OwnerAsMounted(st, &uid, &gid, &mounts), uid != 0 && uid != self)) {
      *link = prefix;
      *owner = uid;
      return true;
    }
    if (end == std::string::npos) return false;
  }
}

int ReadRegularFile(const std::string& name, size_t max_bytes, std::string* bytes) {
  walk::Directory dir;
  std::string leaf;
  int code = walk::OpenParent(name, &dir, &leaf);
  if (code != kOk) return code;
  int fd = ::openat(dir.fd(), leaf.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return LastErrorCode();  // a symbolic link at the name: ELOOP
  struct stat st;
  if (::fstat(fd, &st) != 0) code = LastErrorCode();
  else if (!S_ISREG(st.st_mode) || static_cast<uint64_t>(st.st_size) > max_bytes) code = 1000 + EINVAL;
  bytes->clear();
  while (code == kOk) {
    char chunk[65536];
    size_t got = 0;
    code = Read(fd, chunk, sizeof(chunk), &got);
    bytes->append(chunk, got);
    if (bytes->size() > max_bytes) code = 1000 + EFBIG;  // grew since the stat
    if (got < sizeof(chunk)) break;
  }
  ::close(fd);
  return code;
}

int OwnerOf(int fd, uint32_t* uid, uint32_t* gid) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return LastErrorCode();
  bool mounts = false;
  OwnerAsMounted(st, uid, gid, &mounts);
  return kOk;
}

int ChangeDirectory(const std::string& path) {
  if (HasNul(path)) return NulNameFailure();
  int code = kOk;
  {
    walk::Directory dir;
    code = walk::OpenDirectoryPath(path, &dir);
    if (code == kOk && ::fchdir(dir.fd()) != 0) code = LastErrorCode();
  }
  walk::ForgetDirectories();  // relative names now mean other directories
  return code;
}

}  // namespace corvak::platform
