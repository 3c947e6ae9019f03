// Open files: opening, creating, reading and writing, removing and
// renaming names, and the room a file system has free.
#include "support/platform.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>

#include "support/platform_internal.h"
#include "support/platform_walk.h"

namespace corvak::platform {

namespace {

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

// Keeps `*fd` only when it is a regular file, and tells what it is.
int RequireRegularFile(int* fd, OpenedFile* opened) {
  struct stat st;
  int code = ::fstat(*fd, &st) != 0 ? LastErrorCode() : kOk;
  if (code == kOk && !S_ISREG(st.st_mode)) code = CodeFromErrno(S_ISDIR(st.st_mode) ? EISDIR : EINVAL);
  if (code != kOk) {
    ::close(*fd);
    *fd = -1;
    return code;
  }
  if (opened != nullptr) *opened = {st.st_size, st.st_uid, st.st_gid, static_cast<uint32_t>(st.st_mode & 07777)};
  return code;
}

}  // namespace

int OpenExisting(const std::string& name, uint8_t mode, int* fd, OpenedFile* opened) {
  int flags = O_RDWR;
  switch (mode & 3) {
    case 0: flags = O_RDONLY; break;
    case 1: flags = O_WRONLY; break;
    default: flags = O_RDWR; break;
  }
  // A pipe or a device in a file's place must not hold the run.
  int r = -1;
  int code = OpenChecked(name, flags | O_NONBLOCK, &r);
  if (code == kOk) code = RequireRegularFile(&r, opened);
  if (code != kOk) return code;
  *fd = r;
  return kOk;
}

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

bool MadeAsProcess(const std::string& name) {
  uint32_t gid = 0;
  return walk::KeptGroupOfParent(name, &gid) && gid == EffectiveGroupId();
}

int OpenReport(const std::string& name, int* fd) {
  if (HasNul(name)) return NulNameFailure();
  // The process's own descriptors, by the names the shell gives them.
  int own = -1;
  if (name == "/dev/stdout") own = STDOUT_FILENO;
  else if (name == "/dev/stderr") own = STDERR_FILENO;
  for (const char* prefix : {"/dev/fd/", "/proc/self/fd/"}) {
    const std::string digits = name.starts_with(prefix) ? name.substr(std::strlen(prefix)) : std::string();
    if (!digits.empty() && digits.size() < 9 && digits.find_first_not_of("0123456789") == std::string::npos)
      own = std::stoi(digits);
  }
  if (own >= 0) {
    struct stat st;
    if (::fstat(own, &st) != 0) return LastErrorCode();
    const int r = ::fcntl(own, F_DUPFD_CLOEXEC, 3);
    if (r < 0) return LastErrorCode();
    *fd = r;
    return kOk;
  }
  walk::Directory dir;
  std::string leaf;
  int code = walk::OpenParent(name, &dir, &leaf);
  if (code != kOk) return code;
  struct stat st, parent;
  if (::fstatat(dir.fd(), leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    if (S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode)) {
      const int r = ::openat(dir.fd(), leaf.c_str(), O_WRONLY | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
      if (r < 0) return LastErrorCode();
      *fd = r;
      return kOk;
    }
    const bool others_write = ::fstat(dir.fd(), &parent) == 0 && (parent.st_mode & (S_IWGRP | S_IWOTH)) != 0;
    if (others_write && (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid()))
      return KeptAsLastFailure(ELOOP, kRefusedLink, "placed by another user in a directory others may write");
  }
  return CreateNew(name, fd);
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

int HoldEntry(const std::string& name) {
  walk::Directory dir;
  std::string leaf;
  if (walk::OpenParent(name, &dir, &leaf) != kOk) return -1;
  int fd = ::openat(dir.fd(), leaf.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    CodeFromErrno(errno);
    return -1;
  }
  return fd;
}

void SetFullDiskWaiter(bool (*waiter)()) { full_disk_waiter = waiter; }

}  // namespace corvak::platform
