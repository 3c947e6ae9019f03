// The CRC-64 of the file list indexes: Jones polynomial 0xAD93D23594C935A9,
// reflected, initial value all ones, no final XOR.
#pragma once

#include <cstdint>
#include <string_view>

namespace corvak {

// Continues `crc` over `length` bytes at `data`. A null `data` restarts the
// sum: the result is then all ones whatever the other arguments.
uint64_t Crc64Update(uint64_t crc, const void* data, uint32_t length);

// The CRC of a text's characters, started from all ones.
uint64_t StringCrc64(std::string_view text);

}  // namespace corvak
