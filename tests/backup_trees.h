// What the tests of backups and restores compare: an installation's files
// with their modes, owners, attributes and times, and the runs that keep
// and use a backup.
#pragma once

#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "tests/harness.h"

namespace corvak::test {

using Snapshot = std::vector<std::pair<std::string, Bytes>>;

// Each file's modification time, to the nanosecond: what rsync and tar
// compare.
std::string TimesOf(const Installation& bbs);

// Every extended attribute of `path`, by name and value.
std::string ExtendedAttributesOf(const std::string& path);

// Every file below the root with its bytes, and each one's mode, owner,
// group, extended attributes and modification time.
struct Tree {
  Snapshot Files;
  std::string Attributes;
  std::string Times;
  bool operator==(const Tree&) const = default;
};
Tree TreeOf(const Installation& bbs);
// The same but the times, for trees upgraded apart, whose new files were
// written at different moments.
Tree Untimed(Tree tree);
std::ostream& operator<<(std::ostream& out, const Tree& tree);

// An installation with modes and an attribute of its own on some files.
void GenerateMarked(const Installation& bbs, const char* version);

std::string Quoted(const std::string& path);
RunResult Upgrade(const Installation& bbs, const std::string& backup, const std::string& wrapper = "");
RunResult Restore(const Installation& bbs, const std::string& backup, const std::string& wrapper = "");

}  // namespace corvak::test
