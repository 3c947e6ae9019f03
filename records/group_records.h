// groups_g.dat and groups_f.dat: group records; 1.12 numbers them.
#pragma once

#include <cstddef>

#include "support/field_types.h"

namespace corvak {

struct TGroupRecordOld {
  ShortStr<30> TextA;
  ShortStr<30> TextB;
  uint8_t ByteA;
};
static_assert(offsetof(TGroupRecordOld, TextB) == 31 && offsetof(TGroupRecordOld, ByteA) == 62 &&
              sizeof(TGroupRecordOld) == 63);

struct TGroupRecordNew {
  LeI32 GroupNumber;  // 1-based position in the file
  ShortStr<30> TextA;
  ShortStr<30> TextB;
  uint8_t ByteA;
};
static_assert(offsetof(TGroupRecordNew, TextA) == 4 && offsetof(TGroupRecordNew, TextB) == 35 &&
              offsetof(TGroupRecordNew, ByteA) == 66 && sizeof(TGroupRecordNew) == 67);

}  // namespace corvak
