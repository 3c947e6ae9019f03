/*
 * Turns a BackupManifest into one checksummed run of bytes and back, and holds the rules for log
 * names and for telling one root directory from another. EncodeManifest writes just the newest
 * layout, while DecodeManifest also reads four older ones, told apart by their first bytes. The
 * two walk the fields in the same order, so a field added to one needs its place in the other and
 * a new magic. Neither gives a partial result: the encoder returns an empty string and the decoder
 * nullopt.
 */
#include "commit/backup_manifest.h"

#include <algorithm>

#include "commit/journal.h"
#include "support/byte_codec.h"
#include "support/crc64.h"

namespace corvak {

namespace {

// All five magics are eight bytes long, which DecodeManifest relies on: it cuts every one of them
// off by the size of this one.
constexpr std::string_view kMagic = "CVKBAK5\n";
constexpr std::string_view kFourthMagic = "CVKBAK4\n";
constexpr std::string_view kThirdMagic = "CVKBAK3\n";
constexpr std::string_view kSecondMagic = "CVKBAK2\n";
constexpr std::string_view kFirstMagic = "CVKBAK1\n";

uint64_t Checksum(std::string_view body) { return StringCrc64(body); }

// The same bound DecodeManifest gives its cursor, so that what is written can be read back.
bool TooLong(const std::string& text) { return text.size() > kJournalMostNameBytes; }

}  // namespace

bool IsSameDirectory(const BackupRoot& recorded, const BackupRoot& now) {
  if (recorded.Device != now.Device || recorded.Inode != now.Inode) return false;
  // A birth time counts only when both sides have one; otherwise device and inode decide alone,
  // and a reused inode would pass. Backup::Load therefore goes on to compare corvak.dat in some of
  // those cases.
  return !recorded.BirthKnown || !now.BirthKnown ||
         (recorded.BornSeconds == now.BornSeconds && recorded.BornNanoseconds == now.BornNanoseconds);
}

std::string LogName(size_t number) { return "run-" + std::to_string(number) + ".log"; }

bool IsLogName(std::string_view name) {
  constexpr std::string_view kPrefix = "run-", kSuffix = ".log";
  if (!name.starts_with(kPrefix) || !name.ends_with(kSuffix)) return false;
  // The prefix and suffix cannot overlap, so a name that has both is at least eight bytes long and
  // the subtraction cannot wrap; "run-.log" leaves an empty number.
  const std::string_view number = name.substr(kPrefix.size(), name.size() - kPrefix.size() - kSuffix.size());
  // Numbers run from 1 to 999999999 without leading zeros, so "run-12.log" passes and "run-0.log"
  // and "run-012.log" do not.
  return !number.empty() && number.size() < 10 && number[0] != '0' &&
         std::all_of(number.begin(), number.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::string EncodeManifest(const BackupManifest& manifest) {
  // A manifest of thousands of files is made once in its full size rather
  // than grown, which would take twice that at its last step.
  constexpr size_t kFixedBytesOfSaved = 2 * 4 + 2 * 8 + 5 * 4 + 8;
  // Only a reservation: the 256 covers the fixed fields, and a wrong sum costs a reallocation, not
  // a wrong manifest.
  size_t bytes = 256 + manifest.Root.Path.size() + manifest.StartStamp.size() + manifest.PendingStamp.size() +
                 manifest.Configs.size() * 16;
  // Each save takes 52 bytes besides its two texts, so a path of 30 bytes with a copy name of 36
  // adds 118.
  for (const SavedFile& file : manifest.Saved) bytes += kFixedBytesOfSaved + file.Path.size() + file.Copy.size();
  for (const std::vector<std::string>* texts : {&manifest.Created, &manifest.Stamps, &manifest.Logs})
    for (const std::string& text : *texts) bytes += 4 + text.size();
  std::string out;
  out.reserve(bytes);
  out.append(kMagic);
  const BackupRoot& root = manifest.Root;
  // A text that is too long does not stop the writing; it is remembered here and refuses the whole
  // manifest at the end.
  bool fits = !TooLong(root.Path) && !TooLong(manifest.StartStamp) && !TooLong(manifest.PendingStamp);
  PutText(out, root.Path);
  PutU64(out, root.Device);
  PutU64(out, root.Inode);
  PutU32(out, root.BirthKnown ? 1 : 0);
  PutU64(out, static_cast<uint64_t>(root.BornSeconds));
  PutU32(out, root.BornNanoseconds);
  PutText(out, manifest.StartStamp);
  PutU32(out, static_cast<uint32_t>(manifest.Saved.size()));
  for (const SavedFile& file : manifest.Saved) {
    fits = fits && !TooLong(file.Path) && !TooLong(file.Copy);
    PutText(out, file.Path);
    PutText(out, file.Copy);
    PutU64(out, file.Content.Bytes);
    PutU64(out, file.Content.Crc);
    // A link is 2 whatever HasAttributes says. The attribute fields follow in every case, so the
    // layout of an entry does not depend on its kind.
    PutU32(out, file.IsLink ? 2 : file.HasAttributes ? 1 : 0);
    PutU32(out, file.Attributes.Uid);
    PutU32(out, file.Attributes.Gid);
    PutU32(out, file.Attributes.Mode);
    PutU64(out, static_cast<uint64_t>(file.Attributes.ModifiedSeconds));
    PutU32(out, file.Attributes.ModifiedNanoseconds);
  }
  for (const std::vector<std::string>* texts : {&manifest.Created, &manifest.Stamps}) {
    PutU32(out, static_cast<uint32_t>(texts->size()));
    for (const std::string& text : *texts) {
      fits = fits && !TooLong(text);
      PutText(out, text);
    }
  }
  PutText(out, manifest.PendingStamp);
  PutU64(out, manifest.PendingJournal.Bytes);
  PutU64(out, manifest.PendingJournal.Crc);
  PutU32(out, static_cast<uint32_t>(manifest.Configs.size()));
  for (const FileContent& config : manifest.Configs) {
    PutU64(out, config.Bytes);
    PutU64(out, config.Crc);
  }
  PutU32(out, static_cast<uint32_t>(manifest.Logs.size()));
  for (const std::string& log : manifest.Logs) {
    fits = fits && !TooLong(log);
    PutText(out, log);
  }
  // The sum is taken before its own eight bytes are appended, and so covers everything from the
  // magic on.
  PutU64(out, Checksum(out));
  // Backup::WriteManifest takes the empty string as a failure before it writes or renames, which
  // leaves the manifest already on disk in place.
  if (!fits || out.size() > kManifestMostBytes) return {};
  return out;
}

std::optional<BackupManifest> DecodeManifest(std::string_view bytes) {
  std::string_view body;
  const std::string_view magic = bytes.substr(0, kMagic.size());
  // Each flag includes the newer layouts, so "CVKBAK3\n" turns on births and attributes but
  // neither configs nor logs. Input shorter than a magic matches none and is refused below.
  const bool with_logs = magic == kMagic;
  const bool with_configs = with_logs || magic == kFourthMagic;
  const bool with_birth = with_configs || magic == kThirdMagic;
  const bool with_attributes = with_birth || magic == kSecondMagic;
  if (bytes.size() > kManifestMostBytes || (!with_attributes && magic != kFirstMagic) ||
      !SplitChecked(bytes, kMagic.size(), Checksum, &body))
    return std::nullopt;
  ByteCursor cursor(body.substr(kMagic.size()), kJournalMostNameBytes);
  BackupManifest manifest;
  BackupRoot& root = manifest.Root;
  uint32_t count = 0;
  if (!cursor.Text(&root.Path) || !cursor.U64(&root.Device) || !cursor.U64(&root.Inode)) return std::nullopt;
  if (with_birth) {
    uint32_t known = 0;
    uint64_t seconds = 0;
    if (!cursor.U32(&known) || known > 1 || !cursor.U64(&seconds) || !cursor.U32(&root.BornNanoseconds))
      return std::nullopt;
    root.BirthKnown = known == 1;
    root.BornSeconds = static_cast<int64_t>(seconds);
  }
  if (!cursor.Text(&manifest.StartStamp) || !cursor.U32(&count)) return std::nullopt;
  // Nothing is reserved from the count, so the list grows only as entries are really read.
  for (uint32_t i = 0; i < count; ++i) {
    SavedFile file;
    if (!cursor.Text(&file.Path) || !cursor.Text(&file.Copy) || !cursor.U64(&file.Content.Bytes) ||
        !cursor.U64(&file.Content.Crc))
      return std::nullopt;
    uint64_t seconds = 0;
    uint32_t kept = 0;
    // Kind 2, a link, is accepted from the third layout on. In the first layout nothing is read
    // here, and kind 0 leaves the file marked as having no attributes.
    if (with_attributes && (!cursor.U32(&kept) || kept > (with_birth ? 2u : 1u) || !cursor.U32(&file.Attributes.Uid) ||
                            !cursor.U32(&file.Attributes.Gid) || !cursor.U32(&file.Attributes.Mode) ||
                            !cursor.U64(&seconds) || !cursor.U32(&file.Attributes.ModifiedNanoseconds)))
      return std::nullopt;
    file.Attributes.ModifiedSeconds = static_cast<int64_t>(seconds);
    file.HasAttributes = kept == 1;
    file.IsLink = kept == 2;
    manifest.Saved.push_back(std::move(file));
  }
  for (std::vector<std::string>* texts : {&manifest.Created, &manifest.Stamps}) {
    if (!cursor.U32(&count)) return std::nullopt;
    for (uint32_t i = 0; i < count; ++i) {
      std::string text;
      if (!cursor.Text(&text)) return std::nullopt;
      texts->push_back(std::move(text));
    }
  }
  if (!cursor.Text(&manifest.PendingStamp)) return std::nullopt;
  if (with_birth && (!cursor.U64(&manifest.PendingJournal.Bytes) || !cursor.U64(&manifest.PendingJournal.Crc)))
    return std::nullopt;
  if (with_configs) {
    // Fewer configs than stamps is valid, as with three stamps and two configs; Backup::Load
    // compares the last config only when the counts are equal.
    if (!cursor.U32(&count) || count > manifest.Stamps.size()) return std::nullopt;
    for (uint32_t i = 0; i < count; ++i) {
      FileContent config;
      if (!cursor.U64(&config.Bytes) || !cursor.U64(&config.Crc)) return std::nullopt;
      manifest.Configs.push_back(config);
    }
  }
  if (with_logs) {
    if (!cursor.U32(&count)) return std::nullopt;
    for (uint32_t i = 0; i < count; ++i) {
      std::string log;
      if (!cursor.Text(&log) || !IsLogName(log)) return std::nullopt;
      manifest.Logs.push_back(std::move(log));
    }
  }
  // Bytes left over mean that the fields were not laid out as read, even though the checksum
  // agreed.
  if (!cursor.AtEnd()) return std::nullopt;
  return manifest;
}

}  // namespace corvak
