// Field types of the on-disk record layouts.
//
// Every type here is an array of bytes with alignment 1, so a record struct
// built from them has no padding and its layout is the same on every host.
// Integers are stored least significant byte first and are encoded and
// decoded explicitly, never reinterpreted.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace corvak {

// The types below do not depend on byte order, but the tools and tests that
// look at raw records assume the usual little-endian host.
static_assert(std::endian::native == std::endian::little, "little-endian host expected");

template <int N>
struct ByteBlock {
  uint8_t Bytes[N];
};

struct LeU16 {
  uint8_t Bytes[2];
  uint16_t Get() const { return static_cast<uint16_t>(Bytes[0] | (Bytes[1] << 8)); }
  void Set(uint16_t v) {
    Bytes[0] = static_cast<uint8_t>(v);
    Bytes[1] = static_cast<uint8_t>(v >> 8);
  }
};

struct LeU32 {
  uint8_t Bytes[4];
  uint32_t Get() const {
    return static_cast<uint32_t>(Bytes[0]) | (static_cast<uint32_t>(Bytes[1]) << 8) |
           (static_cast<uint32_t>(Bytes[2]) << 16) | (static_cast<uint32_t>(Bytes[3]) << 24);
  }
  void Set(uint32_t v) {
    for (int i = 0; i < 4; ++i) Bytes[i] = static_cast<uint8_t>(v >> (8 * i));
  }
};

// A signed 32-bit integer (longint), two's complement.
struct LeI32 {
  LeU32 Raw;
  int32_t Get() const { return static_cast<int32_t>(Raw.Get()); }
  void Set(int32_t v) { Raw.Set(static_cast<uint32_t>(v)); }
};

struct LeU64 {
  uint8_t Bytes[8];
  uint64_t Get() const {
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = (v << 8) | Bytes[i];
    return v;
  }
  void Set(uint64_t v) {
    for (int i = 0; i < 8; ++i) Bytes[i] = static_cast<uint8_t>(v >> (8 * i));
  }
};

// A length-prefixed 8-bit string of capacity N: byte 0 holds the length,
// bytes 1..N the characters. Bytes past the length belong to the field but
// not to its value, and assignment leaves them as they are.
template <int N>
struct ShortStr {
  static_assert(N >= 1 && N <= 255, "a ShortStr holds 1 to 255 characters");
  static constexpr int Capacity = N;

  uint8_t Len;
  uint8_t Chars[N];

  // The value, with a damaged length byte bounded by the capacity.
  std::string_view View() const {
    int n = Len < N ? Len : N;
    return std::string_view(reinterpret_cast<const char*>(Chars), static_cast<size_t>(n));
  }

  // Copies min(length, N) characters and the new length byte, nothing else.
  void Assign(std::string_view text) {
    size_t n = text.size() < static_cast<size_t>(N) ? text.size() : static_cast<size_t>(N);
    if (n > 0) std::memcpy(Chars, text.data(), n);
    Len = static_cast<uint8_t>(n);
  }

  template <int M>
  void Assign(const ShortStr<M>& other) {
    Assign(other.View());
  }

  // Whether the length byte is within the capacity.
  bool Fits() const { return Len <= N; }
  bool Equals(std::string_view text) const { return Fits() && View() == text; }
};

static_assert(alignof(LeU16) == 1 && alignof(LeU32) == 1 && alignof(LeI32) == 1 && alignof(LeU64) == 1 &&
              alignof(ShortStr<8>) == 1 && alignof(ByteBlock<3>) == 1);
static_assert(sizeof(LeU16) == 2 && sizeof(LeU32) == 4 && sizeof(LeI32) == 4 && sizeof(LeU64) == 8 &&
              sizeof(ShortStr<80>) == 81);

}  // namespace corvak
