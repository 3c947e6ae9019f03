// The commit journal of a version step: the renames that put the step's
// staged files in place and the stamp that follows them. A journal under its
// final name means the step is committed and only needs finishing.
//
// Layout: the 8 bytes "CVKJNL1\n"; a 32-bit rename count; for each rename
// the source and destination names, each as a 32-bit length and its bytes
// (names may hold any byte but NUL), then the staged file's length and
// CRC-64 as 64-bit integers; the stamp as a name is; and the CRC-64 of
// everything before it. Integers are little-endian. The journal of a step
// whose run keeps a backup starts "CVKJNB1\n" and has, after its renames,
// the backup directory's full path as a name is. A restore's journal
// starts "CVKRST2\n" and has, after its renames, a 32-bit removal count,
// each removal's name, length and CRC-64, and then the directory of the
// backup it restores from; one that starts "CVKRST1\n" names no directory.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/file_content.h"

namespace corvak {

inline constexpr const char* kJournalName = "corvak.jnl";
inline constexpr const char* kJournalTempName = "corvak.jnl.tmp";
// No name in a journal is longer: a path the system can open is shorter.
inline constexpr size_t kJournalMostNameBytes = 4096;

struct JournalRename {
  std::string From;     // the staged file
  std::string To;       // the file it takes the place of
  FileContent Content;  // what the staged file holds
  bool operator==(const JournalRename&) const = default;
};

// A file that a restore removes: one the upgrade created.
struct JournalRemoval {
  std::string Name;
  FileContent Content;  // what it held when the restore began
  bool operator==(const JournalRemoval&) const = default;
};

struct Journal {
  std::vector<JournalRename> Renames;
  std::string Stamp;
  // A restore's journal ("CVKRST2\n"), which removes files after its
  // renames: a rename's and a removal's name takes the same room.
  bool Restore = false;
  std::vector<JournalRemoval> Removals{};
  // Where the run that wrote it keeps its backup ("CVKJNB1\n"), or the
  // backup a restore restores from; empty for a run without one.
  std::string BackupDirectory{};
};

// The most bytes that a journal of at most `most_renames` renames (and
// removals) takes;
// a larger file at the journal's name is none of ours.
size_t JournalMostBytes(size_t most_renames);

// Empty when a name is longer than kJournalMostNameBytes.
std::string EncodeJournal(const Journal& journal);
// Empty when the bytes are not a whole, undamaged journal.
std::optional<Journal> DecodeJournal(std::string_view bytes);
// True when the journal is one that this program could have written for a
// step that ends at one of `stamps` (a restore's: at a known version):
// every rename is from the staging name of its own destination, and no
// name holds a NUL byte.
bool IsOwnJournal(const Journal& journal, const std::vector<std::string>& stamps);

}  // namespace corvak
