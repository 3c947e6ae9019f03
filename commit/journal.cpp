/*
 * Turns a Journal into bytes and back, and judges whether a decoded one may be acted on. The
 * encoder picks one of four magics by whether the journal is a restore's and whether it names a
 * backup directory; the decoder learns from the magic which optional parts to expect, so both must
 * keep the same field order. DecodeJournal shows only that the bytes are whole, so a caller also
 * needs IsOwnJournal before it follows the names.
 */
#include "commit/journal.h"

#include <cstdint>

#include <algorithm>

#include "commit/staging_name.h"
#include "records/data_versions.h"
#include "support/byte_codec.h"
#include "support/crc64.h"

namespace corvak {

namespace {

constexpr std::string_view kMagic = "CVKJNL1\n";
// A backed-up step's journal: the same, with the backup directory after
// the renames.
constexpr std::string_view kBackedUpMagic = "CVKJNB1\n";
// A restore's journal: the same, with the removals after the renames,
// then its backup directory.
constexpr std::string_view kRestoreMagic = "CVKRST2\n";
// The same without the backup directory.
constexpr std::string_view kFirstRestoreMagic = "CVKRST1\n";

uint64_t Checksum(std::string_view body) { return StringCrc64(body); }

constexpr size_t kMostTextBytes = 4 + kJournalMostNameBytes;

}  // namespace

size_t JournalMostBytes(size_t most_renames) {
  // The terms are the magic, the rename count, the renames with 16 bytes of length and CRC-64
  // each, the removal count, the backup directory and stamp, and the checksum. One rename gives 8
  // + 4 + 8216 + 4 + 8200 + 8 = 16440 bytes.
  return kMagic.size() + 4 + most_renames * (2 * kMostTextBytes + 16) + 4 + 2 * kMostTextBytes + 8;
}

std::string EncodeJournal(const Journal& journal) {
  auto too_long = [](const std::string& name) { return name.size() > kJournalMostNameBytes; };
  if (too_long(journal.Stamp) || too_long(journal.BackupDirectory)) return {};
  const bool backed_up = !journal.BackupDirectory.empty();
  std::string out(journal.Restore ? (backed_up ? kRestoreMagic : kFirstRestoreMagic)
                                  : (backed_up ? kBackedUpMagic : kMagic));
  PutU32(out, static_cast<uint32_t>(journal.Renames.size()));
  for (const JournalRename& rename : journal.Renames) {
    if (too_long(rename.From) || too_long(rename.To)) return {};
    PutText(out, rename.From);
    PutText(out, rename.To);
    PutU64(out, rename.Content.Bytes);
    PutU64(out, rename.Content.Crc);
  }
  if (journal.Restore) {
    // Written even when it is 0, since the decoder expects a count in every restore's journal.
    PutU32(out, static_cast<uint32_t>(journal.Removals.size()));
    for (const JournalRemoval& removal : journal.Removals) {
      if (too_long(removal.Name)) return {};
      PutText(out, removal.Name);
      PutU64(out, removal.Content.Bytes);
      PutU64(out, removal.Content.Crc);
    }
  }
  if (backed_up) PutText(out, journal.BackupDirectory);
  PutText(out, journal.Stamp);
  // The checksum is taken before its own bytes are added, and it covers the magic too.
  PutU64(out, Checksum(out));
  return out;
}

std::optional<Journal> DecodeJournal(std::string_view bytes) {
  std::string_view body;
  Journal journal;
  // Input shorter than 8 bytes gives a shorter piece here, which matches no magic.
  const std::string_view magic = bytes.substr(0, kMagic.size());
  journal.Restore = magic == kRestoreMagic || magic == kFirstRestoreMagic;
  const bool backed_up = magic == kBackedUpMagic || magic == kRestoreMagic;
  if ((!journal.Restore && !backed_up && magic != kMagic) || !SplitChecked(bytes, kMagic.size(), Checksum, &body))
    return std::nullopt;
  ByteCursor cursor(body.substr(kMagic.size()), kJournalMostNameBytes);
  uint32_t count = 0;
  if (!cursor.U32(&count)) return std::nullopt;
  // The count sets no allocation in advance; the loop ends at the first field that cannot be read.
  for (uint32_t i = 0; i < count; ++i) {
    JournalRename rename;
    if (!cursor.Text(&rename.From) || !cursor.Text(&rename.To) || !cursor.U64(&rename.Content.Bytes) ||
        !cursor.U64(&rename.Content.Crc))
      return std::nullopt;
    journal.Renames.push_back(std::move(rename));
  }
  if (journal.Restore) {
    if (!cursor.U32(&count)) return std::nullopt;
    for (uint32_t i = 0; i < count; ++i) {
      JournalRemoval removal;
      if (!cursor.Text(&removal.Name) || !cursor.U64(&removal.Content.Bytes) || !cursor.U64(&removal.Content.Crc))
        return std::nullopt;
      journal.Removals.push_back(std::move(removal));
    }
  }
  // The encoder picks these two magics only for a directory that is not empty, so an empty one
  // here is refused.
  if (backed_up && (!cursor.Text(&journal.BackupDirectory) || journal.BackupDirectory.empty())) return std::nullopt;
  if (!cursor.Text(&journal.Stamp) || !cursor.AtEnd()) return std::nullopt;
  return journal;
}

// With `stamps` empty, only a restore's journal can pass; ReadRestoreRecord relies on that.
bool IsOwnJournal(const Journal& journal, const std::vector<std::string>& stamps) {
  // A restore may put back any version an upgrade started from.
  if (journal.Restore) {
    if (std::find(std::begin(kDataVersions), std::end(kDataVersions), journal.Stamp) == std::end(kDataVersions))
      return false;
  } else if (std::find(stamps.begin(), stamps.end(), journal.Stamp) == stamps.end()) {
    return false;
  }
  auto holds_nul = [](const std::string& name) { return name.find('\0') != std::string::npos; };
  for (const JournalRename& rename : journal.Renames) {
    const std::string& to = rename.To;
    // The staging name is worked out anew from the destination: users.dat must come from users.new
    // in a step, and from users.dat.corvak-restore in a restore.
    const std::string staged = journal.Restore ? RestoreStagingName(to) : StagingName(to);
    if (to.empty() || holds_nul(to) || holds_nul(rename.From) || rename.From != staged) return false;
  }
  for (const JournalRemoval& removal : journal.Removals)
    if (removal.Name.empty() || holds_nul(removal.Name)) return false;
  return !holds_nul(journal.BackupDirectory);
}

}  // namespace corvak
