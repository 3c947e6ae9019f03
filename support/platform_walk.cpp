#include "support/platform_walk.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "support/platform.h"
#include "support/platform_internal.h"

namespace corvak::platform::walk {

namespace {

constexpr int kPathFlags = O_PATH | O_NOFOLLOW | O_CLOEXEC;

// The directories walked to, by the name they were walked by: a thousand
// bases' files in a few directories cost a few walks. At most a sixteenth
// of the open files' limit is kept; past that, each walk is made anew.
// Entries stay for the run: a kept descriptor is the directory that was
// checked, whatever happens to its name later.
std::mutex cache_mutex;
std::unordered_map<std::string, int> cache;   // guarded by cache_mutex
std::unordered_map<std::string, int> pinned;  // the same; their callers' descriptors
// The group of each kept directory, asked once when it was kept.
std::unordered_map<int, uint32_t> kept_groups;  // guarded by cache_mutex

size_t MostKept() { return std::min<size_t>(OpenFileLimit() / 16, 256); }

int Lookup(const std::string& path) {
  std::lock_guard<std::mutex> lock(cache_mutex);
  if (auto pin = pinned.find(path); pin != pinned.end()) return pin->second;
  auto found = cache.find(path);
  return found == cache.end() ? -1 : found->second;
}

// Keeps `fd` for `path` when there is room; true when the cache took it.
bool Keep(const std::string& path, int fd) {
  std::lock_guard<std::mutex> lock(cache_mutex);
  if (cache.size() >= MostKept() || cache.count(path) != 0) return false;
  cache.emplace(path, fd);
  if (struct stat st; ::fstat(fd, &st) == 0) kept_groups[fd] = st.st_gid;
  return true;
}

// Walks every component of `path` from `start` (ignored for an absolute
// path) and stores the directory it ends at in `*out`.
int WalkComponents(int start, std::string_view path, int* links, int* out) {
  bool absolute = !path.empty() && path.front() == '/';
  int current = absolute ? ::open("/", kPathFlags | O_DIRECTORY) : ::openat(start, ".", kPathFlags | O_DIRECTORY);
  if (current < 0) return LastErrorCode();
  size_t at = 0;
  while (at < path.size()) {
    size_t end = std::min(path.find('/', at), path.size());
    std::string component(path.substr(at, end - at));
    at = end + 1;
    if (component.empty() || component == ".") continue;
    int next = ::openat(current, component.c_str(), kPathFlags);
    struct stat st;
    int code = next < 0 ? LastErrorCode() : ::fstat(next, &st) != 0 ? LastErrorCode() : kOk;
    if (code == kOk && S_ISLNK(st.st_mode)) {
      std::string target;
      code = ReadCheckedLink(next, "", links, &target);
      ::close(next);
      next = -1;
      if (code == kOk) code = WalkComponents(current, target, links, &next);
    } else if (code == kOk && !S_ISDIR(st.st_mode)) {
      code = KeptAsLastFailure(ENOTDIR, kThroughNonDirectory, "a part of the path is not a directory");
    }
    ::close(current);
    current = next;
    if (code != kOk) {
      if (current >= 0) ::close(current);
      return code;
    }
  }
  *out = current;
  return kOk;
}

// The directory part of `name` (without its last slash) and the last
// component, "." when the name ends in a slash.
void Split(std::string_view name, std::string_view* directory, std::string* leaf) {
  size_t slash = name.find_last_of('/');
  if (slash == std::string_view::npos) {
    *directory = {};
    *leaf = std::string(name);
  } else {
    *directory = name.substr(0, slash == 0 ? 1 : slash);
    *leaf = std::string(name.substr(slash + 1));
  }
  if (leaf->empty()) leaf->assign(1, '.');
}

int OpenCached(std::string_view path, Directory* dir) {
  std::string key(path);
  int fd = Lookup(key);
  if (fd >= 0) {
    dir->Take(fd, false);
    return kOk;
  }
  int links = 0;
  int code = WalkComponents(AT_FDCWD, path, &links, &fd);
  if (code != kOk) return code;
  dir->Take(fd, !Keep(key, fd));
  return kOk;
}

}  // namespace

void Directory::Take(int fd, bool owned) {
  Reset();
  fd_ = fd;
  owned_ = owned;
}

void Directory::TakeFrom(Directory& other) {
  Take(other.fd_, other.owned_);
  other.fd_ = -1;
  other.owned_ = false;
}

void Directory::Reset() {
  if (owned_ && fd_ >= 0) ::close(fd_);
  fd_ = -1;
  owned_ = false;
}

int ReadCheckedLink(int dir, const std::string& leaf, int* links, std::string* target) {
  struct stat st;
  if (::fstatat(dir, leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW | AT_EMPTY_PATH) != 0) return LastErrorCode();
  if (++*links > kMostLinks) return KeptAsLastFailure(ELOOP, kRefusedLink);
  uint32_t uid = 0, gid = 0;
  bool mounts = false;
  OwnerAsMounted(st, &uid, &gid, &mounts);
  if (uid != ::geteuid() && uid != 0)
    return KeptAsLastFailure(ELOOP, kRefusedLink, "a link that belongs to another user");
  std::vector<char> text(std::max<size_t>(static_cast<size_t>(st.st_size), 4095) + 1);
  ssize_t n = ::readlinkat(dir, leaf.c_str(), text.data(), text.size());
  if (n < 0) return LastErrorCode();
  if (static_cast<size_t>(n) >= text.size())
    return KeptAsLastFailure(ELOOP, kRefusedLink, "a link that changed while it was read");
  target->assign(text.data(), static_cast<size_t>(n));
  if (target->empty()) return CodeFromErrno(ENOENT);
  return kOk;
}

int OpenParent(const std::string& name, Directory* dir, std::string* leaf) {
  if (name.find('\0') != std::string::npos) return NulNameFailure();
  if (name.empty()) return kNotFound;
  std::string_view directory;
  Split(name, &directory, leaf);
  return OpenCached(directory, dir);
}

int OpenParentFrom(int start, std::string_view name, Directory* dir, std::string* leaf) {
  std::string_view directory;
  Split(name, &directory, leaf);
  int links = 0;
  int fd = -1;
  int code = WalkComponents(start, directory, &links, &fd);
  if (code == kOk) dir->Take(fd, true);
  return code;
}

int OpenDirectoryPath(const std::string& path, Directory* dir) {
  if (path.find('\0') != std::string::npos) return NulNameFailure();
  if (path.empty()) return kNotFound;
  return OpenCached(path, dir);
}

int FollowLink(Directory* dir, std::string* leaf, int* links) {
  std::string target;
  int code = ReadCheckedLink(dir->fd(), *leaf, links, &target);
  if (code != kOk) return code;
  Directory next;
  code = OpenParentFrom(dir->fd(), target, &next, leaf);
  // A link whose target's directory is missing points at nothing, as one
  // whose target alone is missing does: the file is there, as a link, and
  // cannot be opened; it must never pass for a file that does not exist.
  if (code == kNotFound || code == kThroughNonDirectory)
    return KeptAsLastFailure(ENOENT, kDanglingLink, "a link to nothing");
  if (code != kOk) return code;
  dir->TakeFrom(next);
  return kOk;
}

void PinDirectory(const std::string& path, int fd) {
  std::lock_guard<std::mutex> lock(cache_mutex);
  if (fd < 0) pinned.erase(path);
  else if (!path.empty() && path.front() == '/') pinned[path] = fd;
}

void ForgetDirectories() {
  std::lock_guard<std::mutex> lock(cache_mutex);
  for (const auto& [path, fd] : cache) ::close(fd);
  cache.clear();
  kept_groups.clear();
}

bool KeptGroupOfParent(const std::string& name, uint32_t* gid) {
  if (name.empty() || name.find('\0') != std::string::npos) return false;
  std::string_view directory;
  std::string leaf;
  Split(name, &directory, &leaf);
  std::lock_guard<std::mutex> lock(cache_mutex);
  auto kept = cache.find(std::string(directory));
  if (kept == cache.end()) return false;
  auto found = kept_groups.find(kept->second);
  if (found == kept_groups.end()) return false;
  *gid = found->second;
  return true;
}

}  // namespace corvak::platform::walk
