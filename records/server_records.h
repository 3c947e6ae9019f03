// servers.dat: the server records.
#pragma once

#include <cstddef>

#include "support/field_types.h"

namespace corvak {

// The old 128-byte and new 384-byte layouts of a server record. The fields up to ByteBlockA keep
// their offsets; after that TextC grows and the single bytes are reordered, so they must be
// assigned by name. One new record is as long as three old ones, so file length alone cannot
// identify the new layout.
struct TServerRecordOld {
  uint8_t ByteA;
  ShortStr<19> TextA;
  ShortStr<39> TextB;
  ByteBlock<5> ByteBlockA;
  ShortStr<6> TextC;
  uint8_t ByteB, ByteC, ByteD, ByteE, ByteF, ByteG, ByteH, ByteI, ByteJ, ByteK, ByteL;
  uint8_t ByteM, ByteN, ByteO, ByteP, ByteQ, ByteR, ByteS, ByteT, ByteU, ByteV;
  ByteBlock<34> ByteBlockB;
};
static_assert(offsetof(TServerRecordOld, TextA) == 1 && offsetof(TServerRecordOld, TextB) == 21 &&
              offsetof(TServerRecordOld, ByteBlockA) == 61 && offsetof(TServerRecordOld, TextC) == 66 &&
              offsetof(TServerRecordOld, ByteB) == 73 && offsetof(TServerRecordOld, ByteJ) == 81 &&
              offsetof(TServerRecordOld, ByteM) == 84 && offsetof(TServerRecordOld, ByteU) == 92 &&
              offsetof(TServerRecordOld, ByteV) == 93 && offsetof(TServerRecordOld, ByteBlockB) == 94 &&
              sizeof(TServerRecordOld) == 128);

// The single-byte fields from offset 75 on follow a new order.
struct TServerRecordNew {
  uint8_t ByteA;
  ShortStr<19> TextA;
  ShortStr<39> TextB;
  ByteBlock<5> ByteBlockA;
  // Two bytes longer, which moves ByteB from 73 to 75.
  ShortStr<8> TextC;
  uint8_t ByteB, ByteC, ByteD, ByteE, ByteF, ByteG, ByteH, ByteI;
  // The order changes here: a block copy of the old bytes would put ByteJ into ByteM. ByteU moves
  // up from behind ByteT, and ByteV stays last.
  uint8_t ByteM, ByteN, ByteO, ByteU, ByteJ, ByteK, ByteL;
  uint8_t ByteP, ByteQ, ByteR, ByteS, ByteT, ByteV;
  ShortStr<80> WebRoot;
  // Fills 177 + 207 = 384.
  ByteBlock<207> ReservedA;
};
static_assert(offsetof(TServerRecordNew, TextC) == 66 && offsetof(TServerRecordNew, ByteB) == 75 &&
              offsetof(TServerRecordNew, ByteI) == 82 && offsetof(TServerRecordNew, ByteM) == 83 &&
              offsetof(TServerRecordNew, ByteU) == 86 && offsetof(TServerRecordNew, ByteJ) == 87 &&
              offsetof(TServerRecordNew, ByteP) == 90 && offsetof(TServerRecordNew, ByteV) == 95 &&
              offsetof(TServerRecordNew, WebRoot) == 96 && offsetof(TServerRecordNew, ReservedA) == 177 &&
              sizeof(TServerRecordNew) == 384);

}  // namespace corvak
