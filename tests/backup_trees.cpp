#include "tests/backup_trees.h"

#include <sys/stat.h>
#include <sys/xattr.h>

#include <cstring>

namespace corvak::test {

// Each file's modification time, to the nanosecond: what rsync and tar
// compare.
std::string TimesOf(const Installation& bbs) {
  std::string times;
  for (const auto& [name, bytes] : bbs.Snapshot()) {
    struct stat st;
    if (::stat(bbs.Path(name).c_str(), &st) != 0) continue;
    times += name + " " + std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec) + "\n";
  }
  return times;
}

// Every extended attribute of `path`, by name and value.
std::string ExtendedAttributesOf(const std::string& path) {
  std::vector<char> names(4096);
  ssize_t n = ::listxattr(path.c_str(), names.data(), names.size());
  std::string all;
  for (ssize_t at = 0; at < n; at += static_cast<ssize_t>(std::strlen(names.data() + at)) + 1) {
    const char* name = names.data() + at;
    char value[256] = {};
    ssize_t got = ::getxattr(path.c_str(), name, value, sizeof(value));
    all += std::string(name) + "=" + (got > 0 ? std::string(value, static_cast<size_t>(got)) : "") + ";";
  }
  return all.empty() ? "-" : all;
}

Tree TreeOf(const Installation& bbs) {
  Tree tree{bbs.Snapshot(), "", TimesOf(bbs)};
  for (const auto& [name, bytes] : tree.Files) {
    struct stat st;
    if (::stat(bbs.Path(name).c_str(), &st) != 0) continue;
    tree.Attributes += name + " " + std::to_string(st.st_mode & 07777) + " " + std::to_string(st.st_uid) + ":" +
                       std::to_string(st.st_gid) + " " + ExtendedAttributesOf(bbs.Path(name)) + "\n";
  }
  return tree;
}

// The same but the times, for trees upgraded apart, whose new files were
// written at different moments.
Tree Untimed(Tree tree) {
  tree.Times.clear();
  return tree;
}

std::ostream& operator<<(std::ostream& out, const Tree& tree) { return out << tree.Attributes << tree.Times; }

// An installation with modes and an attribute of its own on some files.
void GenerateMarked(const Installation& bbs, const char* version) {
  bbs.Generate(version, kTwoBaseOptions);
  ::chmod(bbs.Path("data/users.dat").c_str(), 0640);
  ::chmod(bbs.Path("corvak.dat").c_str(), 0600);
  const std::string note = "kept";
  for (const char* name : {"corvak.dat", "data/users.dat", "msgs/msgbase1.scn"})
    ::setxattr(bbs.Path(name).c_str(), "user.note", note.data(), note.size(), 0);
}

std::string Quoted(const std::string& path) { return "'" + path + "'"; }

RunResult Upgrade(const Installation& bbs, const std::string& backup, const std::string& wrapper) {
  return bbs.Run(wrapper, "--backup " + Quoted(backup));
}

RunResult Restore(const Installation& bbs, const std::string& backup, const std::string& wrapper) {
  return bbs.Run(wrapper, "--restore " + Quoted(backup));
}

}  // namespace corvak::test
