// The little-endian integers and length-prefixed texts that the program's
// own files (the commit journal, a backup's manifest) are made of.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace corvak {

inline void PutU32(std::string& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>(v >> (8 * i)));
}

inline void PutU64(std::string& out, uint64_t v) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>(v >> (8 * i)));
}

// A 32-bit length and the bytes.
inline void PutText(std::string& out, std::string_view text) {
  PutU32(out, static_cast<uint32_t>(text.size()));
  out.append(text);
}

// Reads what the Put functions wrote; each read is false past the end, and
// a text longer than the cursor's bound is false too.
class ByteCursor {
 public:
  ByteCursor(std::string_view bytes, size_t most_text_bytes) : bytes_(bytes), most_text_bytes_(most_text_bytes) {}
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
    if (!U32(&n) || n > most_text_bytes_ || bytes_.size() < n) return false;
    text->assign(bytes_.substr(0, n));
    bytes_.remove_prefix(n);
    return true;
  }
  bool AtEnd() const { return bytes_.empty(); }

 private:
  std::string_view bytes_;
  size_t most_text_bytes_;
};

// Splits `bytes` into the body before its last 8 bytes and tells whether
// those hold `checksum(body)`; false when there are not 8 bytes past
// `header_bytes`.
template <typename Checksum>
bool SplitChecked(std::string_view bytes, size_t header_bytes, Checksum checksum, std::string_view* body) {
  if (bytes.size() < header_bytes + 8) return false;
  *body = bytes.substr(0, bytes.size() - 8);
  uint64_t stored = 0;
  for (int i = 7; i >= 0; --i) stored = (stored << 8) | static_cast<uint8_t>(bytes[bytes.size() - 8 + i]);
  return stored == checksum(*body);
}

}  // namespace corvak
