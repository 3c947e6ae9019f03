// <FileName>.dir, a file base's listing, and <FileName>.dfx, its index of
// CRC-64 keys of the upper-cased listed names, record for record.
#pragma once

#include <cstddef>

#include "support/field_types.h"

namespace corvak {

struct TFileListRecord {
  ShortStr<120> ListedName;  // only the name is read; what follows it is not
};
static_assert(sizeof(TFileListRecord) == 121);

struct TFileIndexRecord {
  LeU64 NameCrc;
};
static_assert(sizeof(TFileIndexRecord) == 8);

}  // namespace corvak
