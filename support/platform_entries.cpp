// What stands at a name, a file's attributes, flushes, directories and
// links: the calls on names and open files besides reading and writing.
#include "support/platform.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "support/platform_internal.h"
#include "support/platform_walk.h"

namespace corvak::platform {

// A name that could not be looked at counts as existing: KindOf answers kOther, not kMissing, for
// failures other than its two "nothing there" codes.
bool Exists(const std::string& name) { return KindOf(name) != EntryKind::kMissing; }

bool IsDirectory(const std::string& name) { return KindOf(name) == EntryKind::kDirectory; }

namespace {

// What stands at `name`, its links followed by the link rule, in `*st`.
int StatChecked(const std::string& name, struct stat* st) {
  // OpenParent yields the directory that holds the last component, and the loop then looks at that
  // component without following it. Each link goes through FollowLink, which moves `dir` and
  // `leaf` on, so the kernel never follows one by itself and the link rule sees them all.
  walk::Directory dir;
  std::string leaf;
  int code = walk::OpenParent(name, &dir, &leaf);
  int links = 0;
  while (code == kOk) {
    if (::fstatat(dir.fd(), leaf.c_str(), st, AT_SYMLINK_NOFOLLOW) != 0) {
      // ENOENT with `links` still 0 means the name itself is missing; after a followed link it
      // means that the link leads nowhere, which gets its own note.
      if (errno == ENOENT && links > 0) return KeptAsLastFailure(ENOENT, kDanglingLink, "a link to nothing");
      return LastErrorCode();
    }
    if (!S_ISLNK(st->st_mode)) return kOk;
    code = walk::FollowLink(&dir, &leaf, &links);
  }
  return code;
}

}  // namespace

// Unlike Exists, this does not follow a link at `name`, so a link to nothing is an entry here.
// False also covers a parent that could not be opened.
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
  // Only these two codes prove that nothing stands there. Another failure, such as a directory
  // that may not be searched, gives kOther, so callers don't take the name as free.
  if (code != kOk)
    return code == kNotFound || code == walk::kThroughNonDirectory ? EntryKind::kMissing : EntryKind::kOther;
  if (S_ISDIR(st.st_mode)) return EntryKind::kDirectory;
  return S_ISREG(st.st_mode) ? EntryKind::kRegular : EntryKind::kOther;
}

namespace {

// The answers of a file system that keeps no such thing, or of a change
// that the process may not make: there is nothing to keep, not a failure.
bool CannotKeep(int err) { return err == ENOSYS || err == EOPNOTSUPP || err == ENOTSUP || err == EPERM; }

// Copies attribute by attribute and stops at the first real failure, leaving those already set in
// place. What the file system or the process's rights rule out is skipped and still ends in kOk.
int CopyExtendedAttributes(int model_fd, int fd) {
  std::vector<char> names(4096);
  ssize_t length;
  // ERANGE means the buffer was too small, so it grows from 4096 to 16384 and so on. Asking again,
  // rather than trusting a size asked for beforehand, also copes with a list that grows in
  // between.
  while ((length = ::flistxattr(model_fd, names.data(), names.size())) < 0 && errno == ERANGE)
    names.resize(names.size() * 4);
  if (length < 0) return CannotKeep(errno) ? kOk : LastErrorCode();
  std::vector<char> value(4096);
  // The list is names that each end in a NUL. For "user.a" and "user.bc" `length` is 15: `at` goes
  // 0, 7, 15 and the loop ends.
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

int CopyAttributes(int model_fd, const OpenedFile* model, int fd, bool made_as_process, bool with_extended,
                   uint32_t clear_bits) {
  // Declared outside the block because `model` may point to it until the end of the function.
  OpenedFile asked;
  if (model == nullptr) {
    struct stat st;
    if (::fstat(model_fd, &st) != 0) return LastErrorCode();
    // The mask drops the file type and keeps permission, set-id and sticky bits: 0100644 becomes
    // 0644.
    asked = {st.st_size, st.st_uid, st.st_gid, static_cast<uint32_t>(st.st_mode & 07777)};
    model = &asked;
  }
  // Owner first: changing the owner may clear set-id bits, which the mode
  // then restores. A process that may not give the file the owner may
  // still give it a group of its own. A file made with the model's owner
  // and group already keeps them.
  const bool same_owner = made_as_process && model->Uid == EffectiveUserId() && model->Gid == EffectiveGroupId();
  bool owned = same_owner || ::fchown(fd, model->Uid, model->Gid) == 0;
  // A uid of -1 leaves the owner as it is, so this asks for the group alone.
  if (!owned && errno == EPERM) owned = ::fchown(fd, static_cast<uid_t>(-1), model->Gid) == 0;
  // `errno` is that of the last fchown tried. EPERM from both is accepted, and the file then keeps
  // the owner and group it has.
  if (!owned && !CannotKeep(errno)) return LastErrorCode();
  if (with_extended) {
    int code = CopyExtendedAttributes(model_fd, fd);
    if (code != kOk) return code;
  }
  // After the ACL: the permission bits carry its mask, which thus stays.
  if (::fchmod(fd, model->Mode & ~clear_bits) != 0 && !CannotKeep(errno)) return LastErrorCode();
  return kOk;
}

int AttributesOf(int fd, FileAttributes* attributes, uint64_t* names) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return LastErrorCode();
  *names = st.st_nlink;
  *attributes = {st.st_uid, st.st_gid, static_cast<uint32_t>(st.st_mode & 07777), st.st_mtim.tv_sec,
                 static_cast<uint32_t>(st.st_mtim.tv_nsec)};
  return kOk;
}

// Follows the order of CopyAttributes, owner before mode, since a change of owner may clear set-id
// bits. Refusals that CannotKeep covers are passed over, so kOk does not prove that everything was
// applied.
int GiveAttributes(int fd, const FileAttributes& attributes) {
  bool owned = ::fchown(fd, attributes.Uid, attributes.Gid) == 0;
  if (!owned && errno == EPERM) owned = ::fchown(fd, static_cast<uid_t>(-1), attributes.Gid) == 0;
  if (!owned && !CannotKeep(errno)) return LastErrorCode();
  if (::fchmod(fd, attributes.Mode & 07777) != 0 && !CannotKeep(errno)) return LastErrorCode();
  // The first entry is the access time, which UTIME_OMIT leaves alone; the second is the
  // modification time.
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
    // 022 is only a placeholder that stands until the next line puts the real mask back. The mask
    // belongs to the whole process, so a file another thread made in between would get the wrong
    // mode.
    mode_t mask = ::umask(022);
    ::umask(mask);
    return mask;
  }();
  // With a mask of 027 the file gets 0640.
  if (::fchmod(fd, 0666 & ~creation_mask) != 0 && !CannotKeep(errno)) return LastErrorCode();
  return kOk;
}

// A length of 0 means through to the end of the file. This starts the writing without waiting for
// it, so data that must survive a crash still needs FlushFile.
int StartWriteBack(int fd) { return ::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE) == 0 ? kOk : LastErrorCode(); }

int FlushFile(int fd) { return ::fsync(fd) == 0 ? kOk : LastErrorCode(); }

int FlushFileSystemOf(const std::string& path) {
  int fd = -1;
  int code = OpenDirectory(path, &fd);
  if (code != kOk) return code;
  // The code is taken from `errno` before the close, which could overwrite it.
  code = ::syncfs(fd) == 0 ? kOk : LastErrorCode();
  ::close(fd);
  return code;
}

// On success the caller owns `*fd` and must close it; on failure `*fd` is left untouched.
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

// Flushing a file does not by itself make its name durable; a creation, rename or removal needs
// its directory flushed too.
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
  // Fails if something already stands at the name. The creation mask applies here: under a mask of
  // 0300 the directory would start as 0400, which the chmod below corrects.
  if (::mkdirat(dir.fd(), leaf.c_str(), 0700) != 0) return LastErrorCode();
  // Whatever the creation mask; a file system that keeps no modes has
  // none to give.
  if (::fchmodat(dir.fd(), leaf.c_str(), 0700, 0) == 0 || CannotKeep(errno)) return kOk;
  return LastErrorCode();
}

// With flags of 0, linkat links a symbolic link at `existing` itself instead of what it leads to.
// It fails if `link` already exists, so nothing is replaced.
int HardLink(const std::string& existing, const std::string& link) {
  walk::Directory from_dir, to_dir;
  std::string from_leaf, to_leaf;
  int code = walk::OpenParent(existing, &from_dir, &from_leaf);
  if (code == kOk) code = walk::OpenParent(link, &to_dir, &to_leaf);
  if (code != kOk) return code;
  return ::linkat(from_dir.fd(), from_leaf.c_str(), to_dir.fd(), to_leaf.c_str(), 0) == 0 ? kOk : LastErrorCode();
}

void PinDirectory(const std::string& path, int fd) { walk::PinDirectory(path, fd); }

int ReadLink(const std::string& name, std::string* text) {
  walk::Directory dir;
  std::string leaf;
  int code = walk::OpenParent(name, &dir, &leaf);
  if (code != kOk) return code;
  std::vector<char> bytes(4096);
  const ssize_t n = ::readlinkat(dir.fd(), leaf.c_str(), bytes.data(), bytes.size());
  if (n < 0) return LastErrorCode();
  // readlinkat cuts a long text silently, so a full buffer may hold only part of it. 4095 bytes
  // are accepted, 4096 are refused.
  if (static_cast<size_t>(n) == bytes.size()) return CodeFromErrno(ENAMETOOLONG);
  text->assign(bytes.data(), static_cast<size_t>(n));
  return kOk;
}

int MakeLink(const std::string& text, const std::string& name) {
  // `c_str()` would end the text at the first NUL and make a link to some other place. The text is
  // not otherwise checked, so a link to nothing can be made.
  if (HasNul(text)) return NulNameFailure();
  walk::Directory dir;
  std::string leaf;
  int code = walk::OpenParent(name, &dir, &leaf);
  if (code != kOk) return code;
  return ::symlinkat(text.c_str(), dir.fd(), leaf.c_str()) == 0 ? kOk : LastErrorCode();
}

int ListDirectory(const std::string& path, std::vector<std::string>* names) {
  walk::Directory dir;
  int code = walk::OpenDirectoryPath(path, &dir);
  if (code != kOk) return code;
  int fd = ::openat(dir.fd(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return LastErrorCode();
  // Once this succeeds the listing owns `fd`, and closedir closes it; only the failure branch
  // below closes it directly.
  DIR* listing = ::fdopendir(fd);
  if (listing == nullptr) {
    code = LastErrorCode();
    ::close(fd);
    return code;
  }
  names->clear();
  // readdir returns null both at the end and on failure, and `errno` alone tells them apart. After
  // a failure `names` holds the entries read so far.
  errno = 0;
  while (dirent* entry = ::readdir(listing)) {
    std::string name = entry->d_name;
    if (name != "." && name != "..") names->push_back(std::move(name));
  }
  code = errno != 0 ? LastErrorCode() : kOk;
  ::closedir(listing);
  return code;
}

int CloneData(int from, int to) { return ::ioctl(to, FICLONE, from) == 0 ? kOk : LastErrorCode(); }

namespace {

// A bit counts only if the mask says that the file system reports it. False therefore also means
// that the answer is not known.
bool Barred(int dir, const char* leaf) {
  struct statx stx;
  if (::statx(dir, leaf, AT_SYMLINK_NOFOLLOW, 0, &stx) != 0) return false;  // cannot be told
  const uint64_t bars = STATX_ATTR_IMMUTABLE | STATX_ATTR_APPEND;
  return (stx.stx_attributes & stx.stx_attributes_mask & bars) != 0;
}

}  // namespace

// `*identity` is filled only when `*looked` is kOk, so check that before reading it: kFree is also
// the answer when the look failed.
RenameTarget CheckRenameTarget(const std::string& name, FileIdentity* identity, int* looked) {
  walk::Directory dir;
  std::string leaf;
  struct statx stx;
  *looked = walk::OpenParent(name, &dir, &leaf);
  if (*looked == kOk && ::statx(dir.fd(), leaf.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS, &stx) != 0)
    *looked = LastErrorCode();
  if (*looked != kOk) return RenameTarget::kFree;  // nothing there to stand in the way; the rename tells the rest
  *identity = {makedev(stx.stx_dev_major, stx.stx_dev_minor),
               stx.stx_ino,
               static_cast<int64_t>(stx.stx_size),
               stx.stx_ctime.tv_sec,
               stx.stx_ctime.tv_nsec,
               stx.stx_mtime.tv_sec,
               stx.stx_mtime.tv_nsec};
  // Tested before the bars, so an immutable directory is reported as kDirectory.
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
  // statx can succeed without a birth time, so the returned mask must be checked too. On false the
  // outputs are left untouched.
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
  // 0 stands for "not known", so two zeros don't show that two paths share a file system.
  if (walk::OpenDirectoryPath(path, &dir) != kOk || ::fstat(dir.fd(), &st) != 0) return 0;
  return static_cast<uint64_t>(st.st_dev);
}

// Follows links at the last component until something else, or nothing, stands there. False means
// a link was refused or could not be read, and `*resolved` is then unchanged.
bool ResolveLinks(const std::string& name, std::string* resolved) {
  std::string path = name;
  // A name holding a NUL byte is never handed to the system; its open fails later.
  for (int links = 0; !HasNul(path);) {
    walk::Directory dir;
    std::string leaf;
    int code = walk::OpenParent(path, &dir, &leaf);
    if (code == kRefusedLink) return false;
    struct stat st;
    // Other failures end the loop too, and the path reached so far is the answer: a link to a
    // missing file resolves to that missing name.
    if (code != kOk || ::fstatat(dir.fd(), leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISLNK(st.st_mode)) break;
    std::string next;
    if (walk::ReadCheckedLink(dir.fd(), leaf, &links, &next) != kOk) return false;
    // A relative text counts from the directory that holds the link: with a prefix of "/a/", the
    // text "c/d" gives "/a/c/d". The next pass walks the new path from its start, while `links`
    // carries over.
    path = next[0] == '/' ? next : DirectoryPrefix(path) + next;
  }
  *resolved = path;
  return true;
}

}  // namespace corvak::platform
