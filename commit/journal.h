// The commit journal of a version step: the renames that put the step's
// staged files in place and the stamp that follows them. A journal under its
// final name means the step is committed and only needs finishing.
//
// Layout: the 8 bytes "CVKJNL1\n"; a 32-bit rename count; for each rename
// the source and destination names, each as a 32-bit length and its bytes
// (names may hold any byte but NUL); the stamp the same way; and the CRC-64
// of everything before it. Integers are little-endian.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace corvak {

inline constexpr const char* kJournalName = "corvak.jnl";
inline constexpr const char* kJournalTempName = "corvak.jnl.tmp";
// No journal of this program is larger: a thousand bases' renames take well
// under one MiB. A larger file at the journal's name is none of ours.
inline constexpr size_t kJournalMostBytes = 16 << 20;

struct Journal {
  std::vector<std::pair<std::string, std::string>> Renames;  // staged -> target
  std::string Stamp;
};

std::string EncodeJournal(const Journal& journal);
// Empty when the bytes are not a whole, undamaged journal.
std::optional<Journal> DecodeJournal(std::string_view bytes);
// True when the journal is one that this program could have written for a
// step that ends at one of `stamps`: every rename is from the staging name
// of its own destination, and no name holds a NUL byte.
bool IsOwnJournal(const Journal& journal, const std::vector<std::string>& stamps);

}  // namespace corvak
