// The checked walk of the platform layer, for its own use: every path the
// program hands the system is walked one component at a time, each opened
// with O_PATH | O_NOFOLLOW, so that no symbolic link is followed that has
// not been checked. A link is followed only when it belongs to this
// process's user or to root; its target is walked the same way. An
// operation then acts on the directory descriptor the walk ended at, never
// on the name again, so a link swapped in meanwhile is never followed.
#pragma once

#include <cerrno>
#include <string>
#include <string_view>

namespace corvak::platform::walk {

// A directory reached by the walk, as an O_PATH descriptor. Closed at the
// end of its life unless the walk's cache keeps it.
class Directory {
 public:
  Directory() = default;
  ~Directory() { Reset(); }
  Directory(const Directory&) = delete;
  Directory& operator=(const Directory&) = delete;

  int fd() const { return fd_; }
  // Takes `fd`, to close it (`owned`) or to leave it to the cache.
  void Take(int fd, bool owned);
  // Takes what `other` holds, which is left empty.
  void TakeFrom(Directory& other);
  void Reset();

 private:
  int fd_ = -1;
  bool owned_ = false;
};

// A path that leads through a file that is no directory: nothing can be
// there, so it counts as missing where missing files are skipped.
constexpr int kThroughNonDirectory = 1000 + ENOTDIR;

// The most links followed for one name, as the system itself follows.
constexpr int kMostLinks = 40;

// Walks to the directory that holds the last component of `name`, and
// gives that component in `*leaf` ("." for a name that ends in a slash).
// Intermediate links are followed by the link rule. Returns a file-access
// code.
int OpenParent(const std::string& name, Directory* dir, std::string* leaf);
// The same, from the directory `start` (a link's target is walked from
// the directory that holds the link).
int OpenParentFrom(int start, std::string_view name, Directory* dir, std::string* leaf);
// Walks to the directory `path` itself.
int OpenDirectoryPath(const std::string& path, Directory* dir);

// When `leaf` in `*dir` is a symbolic link that may be followed, moves
// `*dir` and `*leaf` to what it points to and returns kOk; `*links`
// counts the links followed. kRefusedLink for a link of another user, or
// too many links; kDanglingLink when the directory it points into is
// missing.
int FollowLink(Directory* dir, std::string* leaf, int* links);
// Whether the link `leaf` in `dir` may be followed, and its target.
int ReadCheckedLink(int dir, const std::string& leaf, int* links, std::string* target);

// Forgets the directories the walk keeps open; needed when the current
// directory changes, since relative names then mean other directories.
// Pinned directories stay.
void ForgetDirectories();
// The group of the directory that holds `name`, when the walk keeps that
// directory (known from when it was kept; no call is made): false for one
// it does not keep, or a pinned one.
bool KeptGroupOfParent(const std::string& name, uint32_t* gid);
// From now on the absolute `path` is reached through the open directory
// `fd` (the caller's, held until it unpins it with -1), whatever is
// mounted or renamed at `path` later.
void PinDirectory(const std::string& path, int fd);

}  // namespace corvak::platform::walk
