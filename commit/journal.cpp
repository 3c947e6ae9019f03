#include "commit/journal.h"

#include <cstdint>

#include <algorithm>

#include "commit/staging_name.h"
#include "support/crc64.h"

namespace corvak {

namespace {

constexpr std::string_view kMagic = "CVKJNL1\n";

void PutU32(std::string& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>(v >> (8 * i)));
}

void PutU64(std::string& out, uint64_t v) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>(v >> (8 * i)));
}

void PutText(std::string& out, std::string_view text) {
  PutU32(out, static_cast<uint32_t>(text.size()));
  out.append(text);
}

class Cursor {
 public:
  explicit Cursor(std::string_view bytes) : bytes_(bytes) {}
  bool U32(uint32_t* v) {
    if (bytes_.size() < 4) return false;
    *v = 0;
    for (int i = 3; i >= 0; --i) *v = (*v << 8) | static_cast<uint8_t>(bytes_[i]);
    bytes_.remove_prefix(4);
    return true;
  }
  bool U64(uint64_t* v) {
    uint32_t low = 0, high = 0;
    if (!U32(&low) || !U32(&high)) return false;
    *v = (static_cast<uint64_t>(high) << 32) | low;
    return true;
  }
  bool Text(std::string* text) {
    uint32_t n = 0;
    if (!U32(&n) || n > kJournalMostNameBytes || bytes_.size() < n) return false;
    text->assign(bytes_.substr(0, n));
    bytes_.remove_prefix(n);
    return true;
  }
  bool AtEnd() const { return bytes_.empty(); }

 private:
  std::string_view bytes_;
};

uint64_t Checksum(std::string_view body) { return StringCrc64(body); }

constexpr size_t kMostTextBytes = 4 + kJournalMostNameBytes;

}  // namespace

size_t JournalMostBytes(size_t most_renames) {
  return kMagic.size() + 4 + most_renames * (2 * kMostTextBytes + 16) + kMostTextBytes + 8;
}

std::string EncodeJournal(const Journal& journal) {
  auto too_long = [](const std::string& name) { return name.size() > kJournalMostNameBytes; };
  if (too_long(journal.Stamp)) return {};
  std::string out(kMagic);
  PutU32(out, static_cast<uint32_t>(journal.Renames.size()));
  for (const JournalRename& rename : journal.Renames) {
    if (too_long(rename.From) || too_long(rename.To)) return {};
    PutText(out, rename.From);
    PutText(out, rename.To);
    PutU64(out, rename.Content.Bytes);
    PutU64(out, rename.Content.Crc);
  }
  PutText(out, journal.Stamp);
  PutU64(out, Checksum(out));
  return out;
}

std::optional<Journal> DecodeJournal(std::string_view bytes) {
  if (bytes.size() < kMagic.size() + 8 || bytes.substr(0, kMagic.size()) != kMagic) return std::nullopt;
  std::string_view body = bytes.substr(0, bytes.size() - 8);
  uint64_t stored = 0;
  for (int i = 7; i >= 0; --i) stored = (stored << 8) | static_cast<uint8_t>(bytes[bytes.size() - 8 + i]);
  if (stored != Checksum(body)) return std::nullopt;

  Cursor cursor(body.substr(kMagic.size()));
  Journal journal;
  uint32_t count = 0;
  if (!cursor.U32(&count)) return std::nullopt;
  for (uint32_t i = 0; i < count; ++i) {
    JournalRename rename;
    if (!cursor.Text(&rename.From) || !cursor.Text(&rename.To) || !cursor.U64(&rename.Content.Bytes) ||
        !cursor.U64(&rename.Content.Crc))
      return std::nullopt;
    journal.Renames.push_back(std::move(rename));
  }
  if (!cursor.Text(&journal.Stamp) || !cursor.AtEnd()) return std::nullopt;
  return journal;
}

bool IsOwnJournal(const Journal& journal, const std::vector<std::string>& stamps) {
  if (std::find(stamps.begin(), stamps.end(), journal.Stamp) == stamps.end()) return false;
  auto holds_nul = [](const std::string& name) { return name.find('\0') != std::string::npos; };
  for (const JournalRename& rename : journal.Renames) {
    const std::string& to = rename.To;
    if (to.empty() || holds_nul(to) || holds_nul(rename.From) || rename.From != StagingName(to)) return false;
  }
  return true;
}

}  // namespace corvak
