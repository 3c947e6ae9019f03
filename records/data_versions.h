// The data versions, as corvak.dat stamps them: each upgrade step leads
// from one to the next, and the last is the current one.
#pragma once

#include <cstddef>

namespace corvak {

inline constexpr const char* kDataVersions[] = {"1.10 A11", "1.12 A3", "1.12 A19", "1.12 A37", "1.12 A39"};
inline constexpr size_t kDataVersionCount = sizeof(kDataVersions) / sizeof(kDataVersions[0]);
inline constexpr const char* kCurrentVersion = kDataVersions[kDataVersionCount - 1];

}  // namespace corvak
