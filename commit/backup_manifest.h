// The manifest of a backup directory: what the backup holds and where each
// file came from, checked as the journal is before anything trusts it.
//
// Layout: the 8 bytes "CVKBAK5\n"; the installation's root as a full path,
// with its device and inode, a 32-bit 1 when its birth time follows (0
// where its file system keeps none) and that time (64-bit seconds, 32-bit
// nanoseconds); the stamp the backup starts from; a 32-bit
// count of saved files, each with its path as the upgrade names it, the
// name of its copy in the backup directory, its length and CRC-64, a
// 32-bit 1 when what follows was recorded (0 for a file saved by a run
// that wrote the first layout, 2 for a symbolic link saved as a link,
// whose length and CRC-64 are those of the text it holds), and its owner, group and mode (32 bits
// each) and modification time (64-bit seconds, 32-bit nanoseconds) as it
// was saved; a
// 32-bit count of the files the upgrade created, each a path; a 32-bit
// count of the stamps that runs left, in order; the stamp a commit in
// progress leaves (empty when none is), with the length and CRC-64 of its
// journal (64 bits each; from the third layout on); a 32-bit count of
// the corvak.dat files that runs left, each its length and CRC-64 (64 bits
// each), recorded only where the root's file system keeps no birth time
// and zero where a run recorded none (from the fourth layout on); a
// 32-bit count of the logs that runs kept in the backup directory, each
// its name there (in the fifth layout only); and the CRC-64 of everything
// before it. Texts are a 32-bit length and the
// bytes; integers are little-endian. A manifest of the third layout,
// "CVKBAK3\n", also no corvak.dat files; one of the second, "CVKBAK2\n",
// also no birth time of its root; one of the first, "CVKBAK1\n", also no
// owner, group, mode or time for its files. Each is read as it was
// written.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/file_content.h"
#include "support/platform.h"

namespace corvak {

inline constexpr const char* kManifestName = "manifest";
inline constexpr const char* kManifestTempName = "manifest.tmp";
// A manifest is never larger: room for tens of thousands of files.
inline constexpr size_t kManifestMostBytes = 64u << 20;

struct SavedFile {
  std::string Path;  // as the upgrade names it, relative to the root or absolute
  std::string Copy;  // its name in the backup directory
  FileContent Content;
  bool HasAttributes = false;  // false in a manifest of the first layout
  platform::FileAttributes Attributes;
  // A symbolic link, saved as a link: Content is that of the text it
  // holds, and it has no attributes of its own.
  bool IsLink = false;
  bool operator==(const SavedFile&) const = default;
};

// The installation's root directory as the backup knows it.
struct BackupRoot {
  std::string Path;  // in full
  uint64_t Device = 0, Inode = 0;
  // When the directory was made, where its file system keeps that: a
  // directory removed and made anew may get the same inode.
  bool BirthKnown = false;
  int64_t BornSeconds = 0;
  uint32_t BornNanoseconds = 0;
  bool operator==(const BackupRoot&) const = default;
};
// Whether `recorded` and `now` are one directory: the same device and
// inode, and the same birth where both tell it.
bool IsSameDirectory(const BackupRoot& recorded, const BackupRoot& now);

struct BackupManifest {
  BackupRoot Root;
  std::string StartStamp;
  std::vector<SavedFile> Saved;
  std::vector<std::string> Created;
  std::vector<std::string> Stamps;  // the stamp each run left
  std::string PendingStamp;         // the stamp a committed step goes on to
  FileContent PendingJournal;       // what that step's journal holds
  // What corvak.dat held as each run left it, where the root's birth time
  // cannot tell a directory from a later one with the same inode: one for
  // each of Stamps at most, empty for a run that recorded none.
  std::vector<FileContent> Configs;
  // The log each run that wrote to the backup kept, by its name in the
  // backup directory (see IsLogName).
  std::vector<std::string> Logs;
  bool operator==(const BackupManifest&) const = default;
};

// A run's log is "run-N.log" in the backup directory, N from 1.
std::string LogName(size_t number);
bool IsLogName(std::string_view name);

// Empty when a text is too long for a later run to trust, or the whole is
// larger than kManifestMostBytes.
std::string EncodeManifest(const BackupManifest& manifest);
// Empty when the bytes are not a whole, undamaged manifest.
std::optional<BackupManifest> DecodeManifest(std::string_view bytes);

}  // namespace corvak
