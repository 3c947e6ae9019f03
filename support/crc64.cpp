#include "support/crc64.h"

#include <array>

namespace corvak {

namespace {

constexpr uint64_t kReflectedPolynomial = 0x95AC9329AC4BC9B5ULL;

constexpr std::array<uint64_t, 256> MakeTable() {
  std::array<uint64_t, 256> table{};
  for (uint64_t i = 0; i < 256; ++i) {
    uint64_t v = i;
    for (int bit = 0; bit < 8; ++bit) v = (v & 1) ? (v >> 1) ^ kReflectedPolynomial : v >> 1;
    table[i] = v;
  }
  return table;
}

constexpr std::array<uint64_t, 256> kTable = MakeTable();
static_assert(kTable[1] == 0x7AD870C830358979ULL && kTable[128] == 0x95AC9329AC4BC9B5ULL &&
              kTable[255] == 0x29B7D047EFEC8728ULL);

// kSlices[k][i] is the CRC contribution of byte i followed by k zero bytes,
// so that sixteen bytes are folded in with sixteen independent look-ups.
constexpr size_t kSliceCount = 16;
constexpr std::array<std::array<uint64_t, 256>, kSliceCount> MakeSlices() {
  std::array<std::array<uint64_t, 256>, kSliceCount> slices{};
  slices[0] = kTable;
  for (size_t k = 1; k < kSliceCount; ++k)
    for (size_t i = 0; i < 256; ++i) slices[k][i] = kTable[slices[k - 1][i] & 0xFF] ^ (slices[k - 1][i] >> 8);
  return slices;
}

constexpr std::array<std::array<uint64_t, 256>, kSliceCount> kSlices = MakeSlices();

// Eight bytes as a little-endian word, whatever the host's order.
inline uint64_t LittleEndianWord(const uint8_t* p) {
  uint64_t word = 0;
  for (int i = 7; i >= 0; --i) word = (word << 8) | p[i];
  return word;
}

// The contribution of the eight bytes of `word`, the last of them followed
// by `after` more bytes (0 or 8).
inline uint64_t Fold(uint64_t word, size_t after) {
  const auto& s = kSlices;
  return s[after + 7][word & 0xFF] ^ s[after + 6][(word >> 8) & 0xFF] ^ s[after + 5][(word >> 16) & 0xFF] ^
         s[after + 4][(word >> 24) & 0xFF] ^ s[after + 3][(word >> 32) & 0xFF] ^ s[after + 2][(word >> 40) & 0xFF] ^
         s[after + 1][(word >> 48) & 0xFF] ^ s[after][word >> 56];
}

inline uint64_t Step(uint64_t crc, uint8_t byte) { return kTable[(crc ^ byte) & 0xFF] ^ (crc >> 8); }

}  // namespace

uint64_t Crc64Update(uint64_t crc, const void* data, uint32_t length) {
  if (data == nullptr) return ~uint64_t{0};
  const auto* p = static_cast<const uint8_t*>(data);
  while (length >= 16) {
    crc = Fold(LittleEndianWord(p) ^ crc, 8) ^ Fold(LittleEndianWord(p + 8), 0);
    p += 16;
    length -= 16;
  }
  while (length > 0) {
    crc = Step(crc, *p++);
    --length;
  }
  return crc;
}

uint64_t StringCrc64(std::string_view text) {
  // An empty text still has an address, so it yields the initial value.
  return Crc64Update(~uint64_t{0}, text.data() ? text.data() : "", static_cast<uint32_t>(text.size()));
}

uint64_t Crc64TableEntry(uint8_t i) { return kTable[i]; }

}  // namespace corvak
