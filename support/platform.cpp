#include "support/platform.h"

#include "support/platform_walk.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <linux/fs.h>
#include <pwd.h>
#include <sched.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/select.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <sys/time.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <vector>

namespace corvak::platform {

namespace {

bool HasNul(const std::string& name) { return name.find('\0') != std::string::npos; }

int LastErrorCode() { return CodeFromErrno(errno); }

std::atomic<bool (*)()> full_disk_waiter{nullptr};

// After a failure for a full disk: space may be on its way (see
// SetFullDiskWaiter). True, once per call, when the waiter says so, and the
// caller tries again.
bool WaitedForFreeSpace(bool* waited) {
  if (errno != ENOSPC || *waited) return false;
  *waited = true;
  bool (*waiter)() = full_disk_waiter;
  if (waiter == nullptr) return false;
  int failure = errno;
  bool space_freed = waiter();
  errno = failure;
  return space_freed;
}

}  // namespace

int FreeSpaceOf(const std::string& directory, FreeSpace* space) {
  walk::Directory dir;
  int code = walk::OpenDirectoryPath(directory.empty() ? "." : directory, &dir);
  if (code != kOk) return code;
  struct statvfs st;
  if (::fstatvfs(dir.fd(), &st) != 0) return LastErrorCode();
  // Root may use the blocks and inodes kept back for it.
  const bool root = ::geteuid() == 0;
  space->BlockSize = st.f_frsize != 0 ? st.f_frsize : st.f_bsize;
  space->FreeBlocks = root ? st.f_bfree : st.f_bavail;
  space->CountsInodes = st.f_files != 0;
  space->FreeInodes = root ? st.f_ffree : st.f_favail;
  return kOk;
}

uint64_t FileSizeLimit() {
  struct rlimit limit;
  if (::getrlimit(RLIMIT_FSIZE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return UINT64_MAX;
  return limit.rlim_cur;
}

namespace {

// Opens `name` with `flags`, which hold O_NOFOLLOW: a link at the name is
// followed only as the link rule allows, never by the open itself.
int OpenChecked(const std::string& name, int flags, int* fd) {
  walk::Directory dir;
  std::string leaf;
  int code = walk::OpenParent(name, &dir, &leaf);
  int links = 0;
  while (code == kOk) {
    int r = ::openat(dir.fd(), leaf.c_str(), flags | O_NOFOLLOW | O_CLOEXEC);
    if (r >= 0) {
      *fd = r;
      return kOk;
    }
    if (errno == EINTR) continue;
    if (errno == ENOENT && links > 0) return KeptAsLastFailure(ENOENT, kDanglingLink, "a link to nothing");
    if (errno != ELOOP) return LastErrorCode();
    code = walk::FollowLink(&dir, &leaf, &links);
  }
  return code;
}

// Keeps `*fd` only when it is a regular file.
int RequireRegularFile(int* fd) {
  struct stat st;
  int code = ::fstat(*fd, &st) != 0 ? LastErrorCode() : kOk;
  if (code == kOk && !S_ISREG(st.st_mode)) code = CodeFromErrno(S_ISDIR(st.st_mode) ? EISDIR : EINVAL);
  if (code != kOk) {
    ::close(*fd);
    *fd = -1;
  }
  return code;
}

}  // namespace

int OpenExisting(const std::string& name, uint8_t mode, int* fd) {
  int flags = O_RDWR;
  switch (mode & 3) {
    case 0: flags = O_RDONLY; break;
    case 1: flags = O_WRONLY; break;
    default: flags = O_RDWR; break;
  }
  // A pipe or a device in a file's place must not hold the run.
  int r = -1;
  int code = OpenChecked(name, flags | O_NONBLOCK, &r);
  if (code == kOk) code = RequireRegularFile(&r);
  if (code != kOk) return code;
  *fd = r;
  return kOk;
}

namespace {

// The directory part of `path` with its slash, or "" for a bare name.
std::string DirectoryPrefix(const std::string& path) {
  size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

}  // namespace

int CreateNew(const std::string& name, int* fd) {
  walk::Directory dir;
  std::string leaf;
  int code = walk::OpenParent(name, &dir, &leaf);
  if (code != kOk) return code;
  int r;
  bool waited = false;
  int removed = 0;
  for (;;) {
    // Private until the caller gives it its final owner and mode.
    r = ::openat(dir.fd(), leaf.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (r >= 0) break;
    if (errno == EINTR || WaitedForFreeSpace(&waited)) continue;
    // Something stands at the name (a leftover, a link): it is removed,
    // never written through, and the exclusive create tried again. A
    // directory is not removed, and the create fails on it.
    int open_error = errno;
    if (open_error == EEXIST && removed++ < 2 && ::unlinkat(dir.fd(), leaf.c_str(), 0) == 0) continue;
    return CodeFromErrno(open_error);
  }
  *fd = r;
  return kOk;
}

int MayWriteIn(const std::string& directory) {
  walk::Directory dir;
  int code = walk::OpenDirectoryPath(directory, &dir);
  if (code != kOk) return code;
  return ::faccessat(dir.fd(), ".", W_OK | X_OK, AT_EACCESS) == 0 ? kOk : LastErrorCode();
}

int CheckCreatable(const std::string& name, int* stand_in) {
  walk::Directory dir;
  std::string leaf;
  int code = walk::OpenParent(name, &dir, &leaf);
  if (code != kOk) return code;
  struct stat st;
  if (::fstatat(dir.fd(), leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode))
    return CodeFromErrno(EISDIR);  // as the exclusive create would fail on it
  if (::faccessat(dir.fd(), ".", W_OK | X_OK, AT_EACCESS) != 0) return LastErrorCode();
  int r = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  if (r < 0) return LastErrorCode();
  *stand_in = r;
  return kOk;
}

int ReachParentOf(const std::string& name) {
  walk::Directory dir;
  std::string leaf;
  return walk::OpenParent(name, &dir, &leaf);
}

int Close(int fd) { return ::close(fd) == 0 ? kOk : LastErrorCode(); }

int Read(int fd, void* buf, size_t n, size_t* got) {
  size_t done = 0;
  auto* p = static_cast<uint8_t*>(buf);
  while (done < n) {
    ssize_t r = ::read(fd, p + done, n - done);
    if (r < 0) {
      if (errno == EINTR) continue;
      *got = done;
      return LastErrorCode();
    }
    if (r == 0) break;
    done += static_cast<size_t>(r);
  }
  *got = done;
  return kOk;
}

int Write(int fd, const void* buf, size_t n) {
  size_t done = 0;
  const auto* p = static_cast<const uint8_t*>(buf);
  bool waited = false;
  while (done < n) {
    ssize_t r = ::write(fd, p + done, n - done);
    if (r < 0) {
      if (errno == EINTR || WaitedForFreeSpace(&waited)) continue;
      return KeptAsLastFailure(errno, kWriteFailed);
    }
    if (r == 0) return KeptAsLastFailure(0, kWriteFailed, "the system wrote nothing");
    done += static_cast<size_t>(r);
  }
  return kOk;
}

int Seek(int fd, int64_t offset) {
  if (offset < 0) return KeptAsLastFailure(EINVAL, 1000 + EINVAL);
  return ::lseek(fd, offset, SEEK_SET) < 0 ? LastErrorCode() : kOk;
}

int Tell(int fd, int64_t* offset) {
  off_t r = ::lseek(fd, 0, SEEK_CUR);
  if (r < 0) return LastErrorCode();
  *offset = r;
  return kOk;
}

int FileSize(int fd, int64_t* size) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return LastErrorCode();
  *size = st.st_size;
  return kOk;
}

int Unlink(const std::string& name) {
  walk::Directory dir;
  std::string leaf;
  int code = walk::OpenParent(name, &dir, &leaf);
  if (code != kOk) return code;
  return ::unlinkat(dir.fd(), leaf.c_str(), 0) == 0 ? kOk : LastErrorCode();
}

int Rename(const std::string& from, const std::string& to) {
  walk::Directory from_dir, to_dir;
  std::string from_leaf, to_leaf;
  int code = walk::OpenParent(from, &from_dir, &from_leaf);
  if (code == kOk) code = walk::OpenParent(to, &to_dir, &to_leaf);
  if (code != kOk) return code;
  return ::renameat(from_dir.fd(), from_leaf.c_str(), to_dir.fd(), to_leaf.c_str()) == 0 ? kOk : LastErrorCode();
}

int HoldIfRegularFile(const std::string& name) {
  walk::Directory dir;
  std::string leaf;
  if (walk::OpenParent(name, &dir, &leaf) != kOk) return -1;
  int fd = ::openat(dir.fd(), leaf.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    CodeFromErrno(errno);
    return -1;
  }
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    KeptAsLastFailure(EEXIST, kAccessDenied, "not a regular file");
    return -1;
  }
  return fd;
}

size_t OpenFileLimit() {
  struct rlimit limit;
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return 1024;
  return static_cast<size_t>(limit.rlim_cur);
}

size_t UsableProcessors() {
  // A mask as large as the kernel's, tried in growing sizes: a machine may
  // have more processors than a cpu_set_t holds.
  for (size_t processors = CPU_SETSIZE; processors <= 64 * CPU_SETSIZE; processors *= 2) {
    cpu_set_t* set = CPU_ALLOC(processors);
    if (set == nullptr) break;
    size_t size = CPU_ALLOC_SIZE(processors);
    int result = ::sched_getaffinity(0, size, set);
    size_t count = result == 0 ? static_cast<size_t>(CPU_COUNT_S(size, set)) : 0;
    CPU_FREE(set);
    if (result == 0) return std::max<size_t>(1, count);
    if (errno != EINVAL) break;
  }
  long online = ::sysconf(_SC_NPROCESSORS_ONLN);
  return online > 0 ? static_cast<size_t>(online) : 1;
}

void RaiseOpenFileLimit() {
  struct rlimit limit;
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == limit.rlim_max) return;
  limit.rlim_cur = limit.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &limit);
}

bool IsOutOfResources(int code) { return code == 1000 + EMFILE || code == 1000 + ENFILE || code == 1000 + ENOMEM; }

void SetFullDiskWaiter(bool (*waiter)()) { full_disk_waiter = waiter; }

bool Exists(const std::string& name) { return KindOf(name) != EntryKind::kMissing; }

bool IsDirectory(const std::string& name) { return KindOf(name) == EntryKind::kDirectory; }

namespace {

// What stands at `name`, its links followed by the link rule, in `*st`.
int StatChecked(const std::string& name, struct stat* st) {
  walk::Directory dir;
  std::string leaf;
  int code = walk::OpenParent(name, &dir, &leaf);
  int links = 0;
  while (code == kOk) {
    if (::fstatat(dir.fd(), leaf.c_str(), st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT && links > 0) return KeptAsLastFailure(ENOENT, kDanglingLink, "a link to nothing");
      return LastErrorCode();
    }
    if (!S_ISLNK(st->st_mode)) return kOk;
    code = walk::FollowLink(&dir, &leaf, &links);
  }
  return code;
}

}  // namespace

bool HasEntry(const std::string& name) {
  walk::Directory dir;
  std::string leaf;
  struct stat st;
  return walk::OpenParent(name, &dir, &leaf) == kOk && ::fstatat(dir.fd(), leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

EntryKind KindOf(const std::string& name) {
  if (HasNul(name)) return EntryKind::kMissing;  // no file can have such a name
  struct stat st;
  int code = StatChecked(name, &st);
  if (code != kOk)
    return code == kNotFound || code == walk::kThroughNonDirectory ? EntryKind::kMissing : EntryKind::kOther;
  if (S_ISDIR(st.st_mode)) return EntryKind::kDirectory;
  return S_ISREG(st.st_mode) ? EntryKind::kRegular : EntryKind::kOther;
}

namespace {

// The answers of a file system that keeps no such thing, or of a change
// that the process may not make: there is nothing to keep, not a failure.
bool CannotKeep(int err) { return err == ENOSYS || err == EOPNOTSUPP || err == ENOTSUP || err == EPERM; }

int CopyExtendedAttributes(int model_fd, int fd) {
  std::vector<char> names(4096);
  ssize_t length;
  while ((length = ::flistxattr(model_fd, names.data(), names.size())) < 0 && errno == ERANGE)
    names.resize(names.size() * 4);
  if (length < 0) return CannotKeep(errno) ? kOk : LastErrorCode();
  std::vector<char> value(4096);
  for (ssize_t at = 0; at < length; at += static_cast<ssize_t>(std::strlen(names.data() + at)) + 1) {
    const char* name = names.data() + at;
    ssize_t size;
    while ((size = ::fgetxattr(model_fd, name, value.data(), value.size())) < 0 && errno == ERANGE)
      value.resize(value.size() * 4);
    if (size < 0) {
      if (errno == ENODATA || CannotKeep(errno)) continue;  // gone since listed, or not ours to read
      return LastErrorCode();
    }
    if (::fsetxattr(fd, name, value.data(), static_cast<size_t>(size), 0) != 0 && !CannotKeep(errno))
      return LastErrorCode();
  }
  return kOk;
}

}  // namespace

int CopyAttributes(int model_fd, int fd, bool with_extended, uint32_t clear_bits) {
  struct stat st;
  if (::fstat(model_fd, &st) != 0) return LastErrorCode();
  // Owner first: changing the owner may clear set-id bits, which the mode
  // then restores. A process that may not give the file the owner may
  // still give it a group of its own.
  bool owned = ::fchown(fd, st.st_uid, st.st_gid) == 0;
  if (!owned && errno == EPERM) owned = ::fchown(fd, static_cast<uid_t>(-1), st.st_gid) == 0;
  if (!owned && !CannotKeep(errno)) return LastErrorCode();
  if (with_extended) {
    int code = CopyExtendedAttributes(model_fd, fd);
    if (code != kOk) return code;
  }
  // After the ACL: the permission bits carry its mask, which thus stays.
  if (::fchmod(fd, st.st_mode & 07777 & ~clear_bits) != 0 && !CannotKeep(errno)) return LastErrorCode();
  return kOk;
}

int AttributesOf(int fd, FileAttributes* attributes) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return LastErrorCode();
  *attributes = {st.st_uid, st.st_gid, static_cast<uint32_t>(st.st_mode & 07777), st.st_mtim.tv_sec,
                 static_cast<uint32_t>(st.st_mtim.tv_nsec)};
  return kOk;
}

int GiveAttributes(int fd, const FileAttributes& attributes) {
  bool owned = ::fchown(fd, attributes.Uid, attributes.Gid) == 0;
  if (!owned && errno == EPERM) owned = ::fchown(fd, static_cast<uid_t>(-1), attributes.Gid) == 0;
  if (!owned && !CannotKeep(errno)) return LastErrorCode();
  if (::fchmod(fd, attributes.Mode & 07777) != 0 && !CannotKeep(errno)) return LastErrorCode();
  struct timespec times[2] = {
      {0, UTIME_OMIT},
      {static_cast<time_t>(attributes.ModifiedSeconds), static_cast<long>(attributes.ModifiedNanoseconds)}};
  if (::futimens(fd, times) != 0 && !CannotKeep(errno)) return LastErrorCode();
  return kOk;
}

int GiveDefaultMode(int fd) {
  // Read once, before any thread starts: umask cannot be read without
  // being set.
  static const mode_t creation_mask = [] {
    mode_t mask = ::umask(022);
    ::umask(mask);
    return mask;
  }();
  if (::fchmod(fd, 0666 & ~creation_mask) != 0 && !CannotKeep(errno)) return LastErrorCode();
  return kOk;
}

int StartWriteBack(int fd) { return ::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE) == 0 ? kOk : LastErrorCode(); }

int FlushFile(int fd) { return ::fsync(fd) == 0 ? kOk : LastErrorCode(); }

int FlushFileSystemOf(const std::string& path) {
  int fd = -1;
  int code = OpenDirectory(path, &fd);
  if (code != kOk) return code;
  code = ::syncfs(fd) == 0 ? kOk : LastErrorCode();
  ::close(fd);
  return code;
}

int OpenDirectory(const std::string& path, int* fd) {
  walk::Directory dir;
  int code = walk::OpenDirectoryPath(path, &dir);
  if (code != kOk) return code;
  // The walk's descriptor only names the directory; this one may flush it.
  int r = ::openat(dir.fd(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (r < 0) return LastErrorCode();
  *fd = r;
  return kOk;
}

int FlushFileSystem(int fd) { return ::syncfs(fd) == 0 ? kOk : LastErrorCode(); }

int FlushDirectory(const std::string& path) {
  int fd = -1;
  int code = OpenDirectory(path, &fd);
  if (code != kOk) return code;
  code = FlushFile(fd);
  ::close(fd);
  return code;
}

int MakePrivateDirectory(const std::string& path) {
  walk::Directory dir;
  std::string leaf;
  int code = walk::OpenParent(path, &dir, &leaf);
  if (code != kOk) return code;
  if (::mkdirat(dir.fd(), leaf.c_str(), 0700) != 0) return LastErrorCode();
  // Whatever the creation mask; a file system that keeps no modes has
  // none to give.
  if (::fchmodat(dir.fd(), leaf.c_str(), 0700, 0) == 0 || CannotKeep(errno)) return kOk;
  return LastErrorCode();
}

int HardLink(const std::string& existing, const std::string& link) {
  walk::Directory from_dir, to_dir;
  std::string from_leaf, to_leaf;
  int code = walk::OpenParent(existing, &from_dir, &from_leaf);
  if (code == kOk) code = walk::OpenParent(link, &to_dir, &to_leaf);
  if (code != kOk) return code;
  return ::linkat(from_dir.fd(), from_leaf.c_str(), to_dir.fd(), to_leaf.c_str(), 0) == 0 ? kOk : LastErrorCode();
}

int ListDirectory(const std::string& path, std::vector<std::string>* names) {
  walk::Directory dir;
  int code = walk::OpenDirectoryPath(path, &dir);
  if (code != kOk) return code;
  int fd = ::openat(dir.fd(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return LastErrorCode();
  DIR* listing = ::fdopendir(fd);
  if (listing == nullptr) {
    code = LastErrorCode();
    ::close(fd);
    return code;
  }
  names->clear();
  errno = 0;
  while (dirent* entry = ::readdir(listing)) {
    std::string name = entry->d_name;
    if (name != "." && name != "..") names->push_back(std::move(name));
  }
  code = errno != 0 ? LastErrorCode() : kOk;
  ::closedir(listing);
  return code;
}

size_t FreeDescriptors() {
  const size_t limit = OpenFileLimit();
  int fd = ::open("/proc/self/fd", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return limit;
  DIR* listing = ::fdopendir(fd);
  if (listing == nullptr) {
    ::close(fd);
    return limit;
  }
  // Only the numbers below the limit count: a descriptor inherited above
  // it takes none of the numbers a new open may get.
  size_t open = 0;
  while (dirent* entry = ::readdir(listing))
    if (entry->d_name[0] != '.' && std::strtoull(entry->d_name, nullptr, 10) < limit) ++open;
  ::closedir(listing);
  open = open > 0 ? open - 1 : 0;  // the listing's own
  return open < limit ? limit - open : 0;
}

int CloneData(int from, int to) { return ::ioctl(to, FICLONE, from) == 0 ? kOk : LastErrorCode(); }

namespace {

bool Barred(int dir, const char* leaf) {
  struct statx stx;
  if (::statx(dir, leaf, AT_SYMLINK_NOFOLLOW, 0, &stx) != 0) return false;  // cannot be told
  const uint64_t bars = STATX_ATTR_IMMUTABLE | STATX_ATTR_APPEND;
  return (stx.stx_attributes & stx.stx_attributes_mask & bars) != 0;
}

}  // namespace

RenameTarget CheckRenameTarget(const std::string& name) {
  walk::Directory dir;
  std::string leaf;
  struct statx stx;
  if (walk::OpenParent(name, &dir, &leaf) != kOk ||
      ::statx(dir.fd(), leaf.c_str(), AT_SYMLINK_NOFOLLOW, STATX_TYPE, &stx) != 0)
    return RenameTarget::kFree;  // nothing there to stand in the way; the rename tells the rest
  if (S_ISDIR(stx.stx_mode)) return RenameTarget::kDirectory;
  const uint64_t bars = STATX_ATTR_IMMUTABLE | STATX_ATTR_APPEND;
  return (stx.stx_attributes & stx.stx_attributes_mask & bars) != 0 ? RenameTarget::kBarred : RenameTarget::kFree;
}

bool DirectoryIsBarred(const std::string& path) {
  walk::Directory dir;
  return walk::OpenDirectoryPath(path, &dir) == kOk && Barred(dir.fd(), ".");
}

bool BirthOf(const std::string& path, int64_t* seconds, uint32_t* nanoseconds) {
  walk::Directory dir;
  struct statx stx;
  if (walk::OpenDirectoryPath(path, &dir) != kOk || ::statx(dir.fd(), "", AT_EMPTY_PATH, STATX_BTIME, &stx) != 0 ||
      (stx.stx_mask & STATX_BTIME) == 0)
    return false;
  *seconds = stx.stx_btime.tv_sec;
  *nanoseconds = stx.stx_btime.tv_nsec;
  return true;
}

uint64_t FileSystemId(const std::string& path) {
  walk::Directory dir;
  struct stat st;
  if (walk::OpenDirectoryPath(path, &dir) != kOk || ::fstat(dir.fd(), &st) != 0) return 0;
  return static_cast<uint64_t>(st.st_dev);
}

bool ResolveLinks(const std::string& name, std::string* resolved) {
  std::string path = name;
  // A name holding a NUL byte is never handed to the system; its open fails later.
  for (int links = 0; !HasNul(path);) {
    walk::Directory dir;
    std::string leaf;
    int code = walk::OpenParent(path, &dir, &leaf);
    if (code == kRefusedLink) return false;
    struct stat st;
    if (code != kOk || ::fstatat(dir.fd(), leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISLNK(st.st_mode)) break;
    std::string next;
    if (walk::ReadCheckedLink(dir.fd(), leaf, &links, &next) != kOk) return false;
    path = next[0] == '/' ? next : DirectoryPrefix(path) + next;
  }
  *resolved = path;
  return true;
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

// The whole of a file of /proc, which tells no size; empty when it cannot
// be read.
std::string ReadProcFile(const char* path) {
  int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  std::string text;
  char chunk[65536];
  ssize_t n;
  while ((n = ::read(fd, chunk, sizeof(chunk))) > 0 || (n < 0 && errno == EINTR))
    if (n > 0) text.append(chunk, static_cast<size_t>(n));
  ::close(fd);
  return text;
}

// The type of the FUSE file system on `device` as the mount table gives
// it ("fuse.fusefat", "fuseblk", ...), or "".
std::string FuseTypeOf(uint64_t device) {
  const std::string table = ReadProcFile("/proc/self/mountinfo");
  // "id parent major:minor root mount options... - type source options"
  std::string id(1, ' ');
  id.append(std::to_string(major(device))).append(1, ':').append(std::to_string(minor(device))).append(1, ' ');
  for (size_t at = 0; at < table.size();) {
    size_t end = std::min(table.find('\n', at), table.size());
    std::string line = table.substr(at, end - at);
    at = end + 1;
    size_t separator = line.find(" - ");
    if (line.find(id) == std::string::npos || separator == std::string::npos) continue;
    size_t type_end = line.find(' ', separator + 3);
    return line.substr(separator + 3, type_end == std::string::npos ? std::string::npos : type_end - separator - 3);
  }
  return {};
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
        const std::string type = FuseTypeOf(device);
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

void FillFacts(LazyPath& file, const struct stat& st, FileFacts* facts) {
  facts->Kind = S_ISDIR(st.st_mode)   ? EntryKind::kDirectory
                : S_ISREG(st.st_mode) ? EntryKind::kRegular
                                      : EntryKind::kOther;
  facts->Uid = st.st_uid;
  facts->Gid = st.st_gid;
  facts->Mode = st.st_mode & 07777;
  facts->Device = st.st_dev;
  facts->Inode = st.st_ino;
  facts->KeepsOwners = KeepsOwners(file, st.st_dev);
  // With an ACL the group bits are its mask; without one, the group's.
  bool group_writes = (st.st_mode & S_IWGRP) != 0;
  facts->OthersMayWrite = (st.st_mode & S_IWOTH) != 0 || (group_writes && GroupClassLetsOthersWrite(file, st.st_gid));
}

}  // namespace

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
  *identity = {st.st_dev, st.st_ino, st.st_size, st.st_ctim.tv_sec, st.st_ctim.tv_nsec};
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
    if (!prefix.empty() && ::lstat(prefix.c_str(), &st) == 0 && S_ISLNK(st.st_mode) && st.st_uid != 0 &&
        st.st_uid != self) {
      *link = prefix;
      *owner = st.st_uid;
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
  *uid = st.st_uid;
  *gid = st.st_gid;
  return kOk;
}

bool RunningAsRoot() { return ::geteuid() == 0; }

uint32_t EffectiveUserId() { return ::geteuid(); }

namespace {

// The user database's entry for `uid` in `*entry`, its texts in `*text`.
bool FindUser(uint32_t uid, struct passwd* entry, std::vector<char>* text) {
  struct passwd* found = nullptr;
  text->resize(16384);
  return ::getpwuid_r(uid, entry, text->data(), text->size(), &found) == 0 && found != nullptr;
}

}  // namespace

bool UserHasEntry(uint32_t uid) {
  struct passwd entry;
  std::vector<char> text;
  return FindUser(uid, &entry, &text);
}

std::string UserName(uint32_t uid) {
  struct passwd entry;
  std::vector<char> text;
  return FindUser(uid, &entry, &text) ? std::string(entry.pw_name) : std::to_string(uid);
}

std::string GroupName(uint32_t gid) {
  struct group entry;
  struct group* found = nullptr;
  std::vector<char> text(16384);
  return ::getgrgid_r(gid, &entry, text.data(), text.size(), &found) == 0 && found != nullptr
             ? std::string(entry.gr_name)
             : std::to_string(gid);
}

bool BecomeUser(uint32_t uid, uint32_t fallback_gid, std::string* why) {
  gid_t gid = fallback_gid;
  std::vector<gid_t> groups{gid};
  struct passwd entry;
  std::vector<char> text;
  if (FindUser(uid, &entry, &text)) {
    gid = entry.pw_gid;
    int count = 64;
    groups.assign(static_cast<size_t>(count), 0);
    if (::getgrouplist(entry.pw_name, gid, groups.data(), &count) < 0) {
      groups.assign(static_cast<size_t>(count), 0);
      if (::getgrouplist(entry.pw_name, gid, groups.data(), &count) < 0) {
        *why = "cannot read the groups of user " + std::string(entry.pw_name);
        return false;
      }
    }
    groups.resize(static_cast<size_t>(count));
  }
  auto failed = [&](const char* what) {
    *why = std::string(what) + ": " + std::strerror(errno);
    return false;
  };
  if (::setgroups(groups.size(), groups.data()) != 0) return failed("setting the supplementary groups");
  if (::setresgid(gid, gid, gid) != 0) return failed("setting the group");
  if (::setresuid(uid, uid, uid) != 0) return failed("setting the user");
  uid_t ruid, euid, suid;
  gid_t rgid, egid, sgid;
  if (::getresuid(&ruid, &euid, &suid) != 0 || ruid != uid || euid != uid || suid != uid ||
      ::getresgid(&rgid, &egid, &sgid) != 0 || rgid != gid || egid != gid || sgid != gid) {
    *why = "the user or group did not change";
    return false;
  }
  if (uid != 0 && ::setuid(0) == 0) {
    *why = "root could be taken back";
    return false;
  }
  return true;
}

LockResult LockExclusive(int fd, FailureNote* why) {
  int r;
  do {
    r = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (r != 0 && errno == EINTR);
  if (r == 0) return LockResult::kLocked;
  if (errno == EWOULDBLOCK) return LockResult::kHeldElsewhere;
  if (errno == ENOLCK || errno == EOPNOTSUPP || errno == ENOSYS) return LockResult::kUnsupported;
  *why = {errno, nullptr};
  return LockResult::kFailed;
}

bool FindLockHolder(int fd, LockHolder* holder) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return false;
  char id[64];
  std::snprintf(id, sizeof(id), " %02x:%02x:%llu ", major(st.st_dev), minor(st.st_dev),
                static_cast<unsigned long long>(st.st_ino));
  // "1: FLOCK  ADVISORY  WRITE 4711 fe:00:10962283 0 EOF"; a waiter's line
  // has "->" after its number.
  const std::string table = ReadProcFile("/proc/locks");
  for (size_t at = 0; at < table.size();) {
    size_t end = std::min(table.find('\n', at), table.size());
    const std::string line = table.substr(at, end - at);
    at = end + 1;
    if (line.find(id) == std::string::npos || line.find("->") != std::string::npos ||
        line.find(" FLOCK ") == std::string::npos)
      continue;
    int pid = 0;
    if (std::sscanf(line.c_str() + line.find("WRITE") + 5, "%d", &pid) != 1 || pid <= 0) return false;
    holder->Pid = pid;
    const std::string proc = "/proc/" + std::to_string(pid);
    holder->Command = ReadProcFile((proc + "/comm").c_str());
    if (!holder->Command.empty() && holder->Command.back() == '\n') holder->Command.pop_back();
    struct stat owner;
    holder->KnownUser = ::stat(proc.c_str(), &owner) == 0;
    holder->Uid = holder->KnownUser ? owner.st_uid : 0;
    return true;
  }
  return false;
}

void IgnoreSignalsOfFailedWrites() {
  ::signal(SIGPIPE, SIG_IGN);
  ::signal(SIGXFSZ, SIG_IGN);
}

namespace {

std::atomic<const char*> stop_line{nullptr};

// Writes the stop line and ends the program by the same signal, so that
// its shell sees 128 plus the signal's number.
void StopBySignal(int signal_number) {
  const char* line = stop_line.load();
  if (line != nullptr) {
    size_t length = std::strlen(line);
    while (length > 0) {
      ssize_t n = ::write(STDERR_FILENO, line, length);
      if (n <= 0) break;
      line += n;
      length -= static_cast<size_t>(n);
    }
  }
  ::signal(signal_number, SIG_DFL);
  ::raise(signal_number);
}

}  // namespace

void SayWhenStopped(const char* line) {
  stop_line = line;
  static std::once_flag installed;
  std::call_once(installed, [] {
    struct sigaction action {};
    action.sa_handler = StopBySignal;
    sigemptyset(&action.sa_mask);
    for (int signal_number : {SIGINT, SIGTERM, SIGHUP}) ::sigaction(signal_number, &action, nullptr);
  });
}

void SleepMs(int32_t ms) {
  if (ms <= 0) return;
  struct timeval tv;
  tv.tv_sec = ms / 1000;
  tv.tv_usec = (ms % 1000) * 1000;
  ::select(0, nullptr, nullptr, nullptr, &tv);
}

double MonotonicSeconds() {
  struct timespec now {};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

LocalTime Now() {
  // The clock is read at every call; the local calendar fields are worked
  // out again only when the second has changed.
  thread_local time_t last_second = -1;
  thread_local LocalTime last;
  time_t t = ::time(nullptr);
  if (t == last_second) return last;
  struct tm tm;
  ::localtime_r(&t, &tm);
  LocalTime& lt = last;
  last_second = t;
  lt.Year = static_cast<uint16_t>(tm.tm_year + 1900);
  lt.Month = static_cast<uint16_t>(tm.tm_mon + 1);
  lt.Day = static_cast<uint16_t>(tm.tm_mday);
  lt.Hour = static_cast<uint16_t>(tm.tm_hour);
  lt.Minute = static_cast<uint16_t>(tm.tm_min);
  lt.Second = static_cast<uint16_t>(tm.tm_sec);
  return lt;
}

void Abort(std::string_view why) {
  std::string line = "corvak-upgrade: " + std::string(why) + "\n";
  [[maybe_unused]] ssize_t written = ::write(STDERR_FILENO, line.data(), line.size());
  std::abort();
}

namespace {

void WriteAll(int fd, std::string_view text) {
  size_t done = 0;
  while (done < text.size()) {
    ssize_t r = ::write(fd, text.data() + done, text.size() - done);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return;  // nothing sensible to do when the console is gone
    done += static_cast<size_t>(r);
  }
}

}  // namespace

void WriteStdout(std::string_view text) { WriteAll(STDOUT_FILENO, text); }
void WriteStderr(std::string_view text) { WriteAll(STDERR_FILENO, text); }

size_t StderrTerminalColumns() {
  if (::isatty(STDERR_FILENO) != 1) return 0;
  struct winsize size {};
  if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) != 0 || size.ws_col == 0) return 80;
  return size.ws_col;
}

bool StandardStreamsDiffer() {
  struct stat out {
  }, err{};
  if (::fstat(STDOUT_FILENO, &out) != 0 || ::fstat(STDERR_FILENO, &err) != 0) return true;
  return out.st_dev != err.st_dev || out.st_ino != err.st_ino;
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
