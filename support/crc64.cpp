#include "support/crc64.h"

#include <array>
#include <cstddef>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace corvak {

namespace {

constexpr uint64_t kReflectedPolynomial = 0x95AC9329AC4BC9B5ULL;

// A bit-reflected remainder times x: bit 63 holds x^0, so multiplying by x
// shifts right, adding the polynomial for the x^64 shifted out.
constexpr uint64_t TimesX(uint64_t v) { return (v & 1) ? (v >> 1) ^ kReflectedPolynomial : v >> 1; }

constexpr std::array<uint64_t, 256> MakeTable() {
  std::array<uint64_t, 256> table{};
  for (uint64_t i = 0; i < 256; ++i) {
    uint64_t v = i;
    for (int bit = 0; bit < 8; ++bit) v = TimesX(v);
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
// into the sixteen some distance on with two such multiplications. The sum
// runs through 128-bit registers that each hold a message's tail up to a
// multiple of the polynomial: carrying a register R over d more bits is
// R x^d, that is R's low half times x^(d+63) and its high half times
// x^(d-1) (mod the polynomial, bit-reflected as the sum is; the exponents
// make up for the bit a reflected product of two 64-bit halves is short).
// Four registers fold each its own sixteen bytes of every 64, so that
// their multiplications overlap; they are then carried into one, which
// folds what is left sixteen bytes at a time. At the end its sixteen bytes
// go through the table from a sum of zero. The sum so far enters by being
// added to the first eight bytes.

// x^n mod P, bit-reflected.
constexpr uint64_t ReflectedPowerOfX(unsigned n) {
  uint64_t r = uint64_t{1} << 63;  // x^0
  for (unsigned i = 0; i < n; ++i) r = TimesX(r);
  return r;
}
static_assert(ReflectedPowerOfX(191) == 0xD9D7BE7D505DA32CULL && ReflectedPowerOfX(127) == 0x381D0015C96F4444ULL);

// The multipliers of a register's low and high halves that carry it over
// `bits` more bits.
struct Carry {
  uint64_t Low, High;
};
constexpr Carry CarryOver(unsigned bits) { return {ReflectedPowerOfX(bits + 63), ReflectedPowerOfX(bits - 1)}; }
constexpr Carry kOver128 = CarryOver(128), kOver256 = CarryOver(256), kOver384 = CarryOver(384),
                kOver512 = CarryOver(512);

__attribute__((target("pclmul,sse2"))) inline __m128i Multipliers(Carry carry) {
  return _mm_set_epi64x(static_cast<long long>(carry.High), static_cast<long long>(carry.Low));
}

__attribute__((target("pclmul,sse2"))) inline __m128i Carried(__m128i sum, __m128i by) {
  return _mm_xor_si128(_mm_clmulepi64_si128(sum, by, 0x00), _mm_clmulepi64_si128(sum, by, 0x11));
}

__attribute__((target("pclmul,sse2"))) inline __m128i Load(const uint8_t* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

__attribute__((target("pclmul,sse2"))) uint64_t ClmulUpdate(uint64_t crc, const uint8_t* p, size_t blocks) {
  const __m128i by128 = Multipliers(kOver128);
  __m128i sum = _mm_xor_si128(Load(p), _mm_set_epi64x(0, static_cast<long long>(crc)));
  size_t i = 1;
  if (blocks >= 8) {
    const __m128i by512 = Multipliers(kOver512);
    __m128i s1 = Load(p + 16), s2 = Load(p + 32), s3 = Load(p + 48);
    for (i = 4; i + 4 <= blocks; i += 4) {
      sum = _mm_xor_si128(Carried(sum, by512), Load(p + 16 * i));
      s1 = _mm_xor_si128(Carried(s1, by512), Load(p + 16 * i + 16));
      s2 = _mm_xor_si128(Carried(s2, by512), Load(p + 16 * i + 32));
      s3 = _mm_xor_si128(Carried(s3, by512), Load(p + 16 * i + 48));
    }
    sum = _mm_xor_si128(_mm_xor_si128(Carried(sum, Multipliers(kOver384)), Carried(s1, Multipliers(kOver256))),
                        _mm_xor_si128(Carried(s2, by128), s3));
  }
  for (; i < blocks; ++i) sum = _mm_xor_si128(Carried(sum, by128), Load(p + 16 * i));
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
