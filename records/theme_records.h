// theme.dat: theme definitions.
#pragma once

#include <cstddef>

#include "support/field_types.h"

namespace corvak {

// The old 768-byte and new 576-byte layouts of a theme record. Everything before offset 397 is
// placed alike in both; from there on fields are dropped, resized or moved. The new record is the
// shorter one, so record n, counted from 0, moves from n * 768 to n * 576 in the file.
struct TThemeRecordOld {
  ByteBlock<4> ValueA;
  ShortStr<20> TextA;
  ShortStr<40> TextB;
  ShortStr<80> TextC;
  ShortStr<80> TextD;
  ShortStr<80> TextE;
  ShortStr<80> TextF;
  ByteBlock<7> ByteBlockA;
  uint8_t ByteA;
  ByteBlock<5> ByteBlockB;
  // Six blocks of 13 bytes: 403 + 78 = 481.
  ByteBlock<13> BlockArrayA[6];
  ByteBlock<78> ByteBlockC;
  ByteBlock<10> ByteBlockD;
  uint8_t ByteB;
  ByteBlock<10> BlockB;
  ByteBlock<188> ByteBlockE;
};
static_assert(offsetof(TThemeRecordOld, TextA) == 4 && offsetof(TThemeRecordOld, TextB) == 25 &&
              offsetof(TThemeRecordOld, TextC) == 66 && offsetof(TThemeRecordOld, TextD) == 147 &&
              offsetof(TThemeRecordOld, TextE) == 228 && offsetof(TThemeRecordOld, TextF) == 309 &&
              offsetof(TThemeRecordOld, ByteBlockA) == 390 && offsetof(TThemeRecordOld, ByteA) == 397 &&
              offsetof(TThemeRecordOld, ByteBlockB) == 398 && offsetof(TThemeRecordOld, BlockArrayA) == 403 &&
              offsetof(TThemeRecordOld, ByteBlockC) == 481 && offsetof(TThemeRecordOld, ByteBlockD) == 559 &&
              offsetof(TThemeRecordOld, ByteB) == 569 && offsetof(TThemeRecordOld, BlockB) == 570 &&
              offsetof(TThemeRecordOld, ByteBlockE) == 580 && sizeof(TThemeRecordOld) == 768);

struct TThemeRecordNew {
  ByteBlock<4> ValueA;
  ShortStr<20> TextA;
  ShortStr<40> TextB;
  ShortStr<80> TextC;
  ShortStr<80> TextD;
  ShortStr<80> TextE;
  ShortStr<80> TextF;
  ByteBlock<7> ByteBlockA;
  // Five bytes stand where the old record has the single ByteA, so ByteBlockB moves from 398 to
  // 402.
  ByteBlock<5> ByteBlockF;
  ByteBlock<5> ByteBlockB;
  // One element fewer than before; a loop over six would run into ByteBlockD at 407 + 65 = 472.
  ByteBlock<13> BlockArrayA[5];
  ByteBlock<10> ByteBlockD;
  uint8_t ByteB;
  // Four blocks of 16 bytes, while the old BlockB is one block of 10.
  ByteBlock<16> BlockArrayB[4];
  ByteBlock<29> ReservedA;
};
static_assert(offsetof(TThemeRecordNew, ByteBlockA) == 390 && offsetof(TThemeRecordNew, ByteBlockF) == 397 &&
              offsetof(TThemeRecordNew, ByteBlockB) == 402 && offsetof(TThemeRecordNew, BlockArrayA) == 407 &&
              offsetof(TThemeRecordNew, ByteBlockD) == 472 && offsetof(TThemeRecordNew, ByteB) == 482 &&
              offsetof(TThemeRecordNew, BlockArrayB) == 483 && offsetof(TThemeRecordNew, ReservedA) == 547 &&
              sizeof(TThemeRecordNew) == 576);

}  // namespace corvak
