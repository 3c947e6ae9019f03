#include "support/crc64.h"

#include <array>
#include <cstddef>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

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

uint64_t TableUpdate(uint64_t crc, const uint8_t* p, size_t length) {
  while (length >= 16) {
    crc = Fold(LittleEndianWord(p) ^ crc, 8) ^ Fold(LittleEndianWord(p + 8), 0);
    p += 16;
    length -= 16;
  }
  // Short texts (the names an index keys) fold eight bytes at once too.
  if (length >= 8) {
    crc = Fold(LittleEndianWord(p) ^ crc, 0);
    p += 8;
    length -= 8;
  }
  while (length > 0) {
    crc = Step(crc, *p++);
    --length;
  }
  return crc;
}

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define CORVAK_CRC64_CLMUL 1

// Where the processor multiplies without carries, sixteen bytes are folded
// into the next sixteen with two such multiplications. The sum runs
// through a 128-bit register R that holds the message's tail up to a
// multiple of the polynomial: the next sixteen bytes B are R x^128 + B,
// that is R's low half times x^191 and its high half times x^127 (mod the
// polynomial, bit-reflected as the sum is), added to B. At the end R's
// sixteen bytes go through the table from a sum of zero. The sum so far
// enters by being added to the first eight bytes.
constexpr uint64_t kFoldLow = 0xD9D7BE7D505DA32CULL;   // x^191 mod P, reflected
constexpr uint64_t kFoldHigh = 0x381D0015C96F4444ULL;  // x^127 mod P, reflected

__attribute__((target("pclmul,sse2"))) uint64_t ClmulUpdate(uint64_t crc, const uint8_t* p, size_t blocks) {
  const __m128i fold = _mm_set_epi64x(static_cast<long long>(kFoldHigh), static_cast<long long>(kFoldLow));
  __m128i sum = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)),
                              _mm_set_epi64x(0, static_cast<long long>(crc)));
  for (size_t i = 1; i < blocks; ++i) {
    __m128i low = _mm_clmulepi64_si128(sum, fold, 0x00);
    __m128i high = _mm_clmulepi64_si128(sum, fold, 0x11);
    sum = _mm_xor_si128(_mm_xor_si128(low, high), _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * i)));
  }
  alignas(16) uint8_t tail[16];
  _mm_store_si128(reinterpret_cast<__m128i*>(tail), sum);
  return TableUpdate(0, tail, sizeof(tail));
}

bool HasClmul() {
  static const bool has = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse2");
  return has;
}
#endif

}  // namespace

uint64_t Crc64Update(uint64_t crc, const void* data, uint32_t length) {
  if (data == nullptr) return ~uint64_t{0};
  const auto* p = static_cast<const uint8_t*>(data);
#ifdef CORVAK_CRC64_CLMUL
  if (length >= 64 && HasClmul()) {
    size_t blocks = length / 16;
    crc = ClmulUpdate(crc, p, blocks);
    return TableUpdate(crc, p + 16 * blocks, length - 16 * blocks);
  }
#endif
  return TableUpdate(crc, p, length);
}

uint64_t StringCrc64(std::string_view text) {
  // An empty text still has an address, so it yields the initial value.
  return Crc64Update(~uint64_t{0}, text.data() ? text.data() : "", static_cast<uint32_t>(text.size()));
}

}  // namespace corvak
