// corvak.dat: one configuration record of 5282 bytes, whose first 341 bytes
// are the prefix that the upgrade itself reads: the data version stamp and
// the two directory paths.
#pragma once

#include <cstddef>

#include "support/field_types.h"

namespace corvak {

struct TConfigPrefix {
  ShortStr<8> DataVersion;
  LeU32 ValueA;
  LeU32 ValueB;
  ShortStr<80> BasePath;
  ShortStr<80> DataPath;  // ends with the path separator
  ByteBlock<162> PrefixTail;
};
static_assert(offsetof(TConfigPrefix, ValueA) == 9 && offsetof(TConfigPrefix, ValueB) == 13 &&
              offsetof(TConfigPrefix, BasePath) == 17 && offsetof(TConfigPrefix, DataPath) == 98 &&
              offsetof(TConfigPrefix, PrefixTail) == 179 && sizeof(TConfigPrefix) == 341);

// The 1.12 configuration record keeps the old layout and changes a few
// ranges, so one layout serves as old and new.
struct TConfigRecord {
  TConfigPrefix Prefix;
  ByteBlock<162> KeptA;
  ShortStr<80> TextA;
  ByteBlock<553> KeptB;
  ByteBlock<21> BlockA;
  ByteBlock<1428> KeptC;
  ByteBlock<210> BlockB;
  ByteBlock<1595> KeptD;
  ByteBlock<22> BlockC;
  ByteBlock<1> KeptE;
  ByteBlock<22> BlockD;
  ByteBlock<35> KeptF;
  ByteBlock<33> BlockE;
  ByteBlock<21> KeptG;
  uint8_t ByteA;
  ByteBlock<32> KeptH;
  ShortStr<80> TextB;
  ByteBlock<7> BlockF;
  ByteBlock<81> KeptI;
  uint8_t ByteB;
  uint8_t ByteC;
  ByteBlock<6> KeptJ;
  ByteBlock<31> BlockG;
  ByteBlock<117> KeptK;
  ByteBlock<399> BlockH;
};
using TConfigRecordOld = TConfigRecord;
using TConfigRecordNew = TConfigRecord;
static_assert(offsetof(TConfigRecord, TextA) == 503 && offsetof(TConfigRecord, BlockA) == 1137 &&
              offsetof(TConfigRecord, BlockB) == 2586 && offsetof(TConfigRecord, BlockC) == 4391 &&
              offsetof(TConfigRecord, BlockD) == 4414 && offsetof(TConfigRecord, BlockE) == 4471 &&
              offsetof(TConfigRecord, ByteA) == 4525 && offsetof(TConfigRecord, TextB) == 4558 &&
              offsetof(TConfigRecord, BlockF) == 4639 && offsetof(TConfigRecord, ByteB) == 4727 &&
              offsetof(TConfigRecord, ByteC) == 4728 && offsetof(TConfigRecord, BlockG) == 4735 &&
              offsetof(TConfigRecord, BlockH) == 4883 && sizeof(TConfigRecord) == 5282);

}  // namespace corvak
