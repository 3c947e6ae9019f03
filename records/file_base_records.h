// fbases.dat: one record per file base. FileName names the base's listing
// (.dir), index (.dfx) and scan file (.scn) in the data directory.
#pragma once

#include <cstddef>

#include "support/field_types.h"

namespace corvak {

// The old 495-byte and new 640-byte layouts of a file base record. The new one widens two texts,
// changes the date format and adds reserved space, while the named fields keep their order. Only
// WordA and the start of TextA stay at the same offset, so a record has to be converted field by
// field.
struct TFileBaseRecordOld {
  LeU16 WordA;
  ShortStr<40> TextA;
  ShortStr<60> TextB;
  ShortStr<40> FileName;
  ShortStr<20> TextC;
  ShortStr<20> TextD;
  ShortStr<30> TextArray[6];
  ShortStr<80> TextE;
  uint8_t DefaultScan;
  ByteBlock<4> ByteBlockA;
  LeU32 DateA;  // DosDateTime
  uint8_t ByteA;
  ShortStr<30> TextF;
};
static_assert(offsetof(TFileBaseRecordOld, TextA) == 2 && offsetof(TFileBaseRecordOld, TextB) == 43 &&
              offsetof(TFileBaseRecordOld, FileName) == 104 && offsetof(TFileBaseRecordOld, TextC) == 145 &&
              offsetof(TFileBaseRecordOld, TextD) == 166 && offsetof(TFileBaseRecordOld, TextArray) == 187 &&
              offsetof(TFileBaseRecordOld, TextE) == 373 && offsetof(TFileBaseRecordOld, DefaultScan) == 454 &&
              offsetof(TFileBaseRecordOld, ByteBlockA) == 455 && offsetof(TFileBaseRecordOld, DateA) == 459 &&
              offsetof(TFileBaseRecordOld, ByteA) == 463 && offsetof(TFileBaseRecordOld, TextF) == 464 &&
              sizeof(TFileBaseRecordOld) == 495);

struct TFileBaseRecordNew {
  LeU16 WordA;
  // Twenty bytes wider than before, which moves TextB from 43 to 63; old text of up to 40
  // characters still fits.
  ShortStr<60> TextA;
  ShortStr<60> TextB;
  ShortStr<40> FileName;
  ShortStr<20> TextC;
  ShortStr<20> TextD;
  ShortStr<30> TextArray[6];
  // These 31 bytes equal one more ShortStr<30> after TextArray, which still has six elements: 207
  // + 6 * 31 = 393.
  ByteBlock<31> ReservedA;
  ShortStr<80> TextE;
  uint8_t DefaultScan;
  ByteBlock<4> ByteBlockA;
  // Same width as the old DateA but another encoding, so the value must be converted and not
  // copied.
  LeI32 DateA;  // UnixTime
  uint8_t ByteA;
  ShortStr<40> TextF;
  // Pads 556 + 84 = 640; shrink it by the size of any field added.
  ByteBlock<84> ReservedB;
};
static_assert(offsetof(TFileBaseRecordNew, TextA) == 2 && offsetof(TFileBaseRecordNew, TextB) == 63 &&
              offsetof(TFileBaseRecordNew, FileName) == 124 && offsetof(TFileBaseRecordNew, TextC) == 165 &&
              offsetof(TFileBaseRecordNew, TextD) == 186 && offsetof(TFileBaseRecordNew, TextArray) == 207 &&
              offsetof(TFileBaseRecordNew, ReservedA) == 393 && offsetof(TFileBaseRecordNew, TextE) == 424 &&
              offsetof(TFileBaseRecordNew, DefaultScan) == 505 && offsetof(TFileBaseRecordNew, ByteBlockA) == 506 &&
              offsetof(TFileBaseRecordNew, DateA) == 510 && offsetof(TFileBaseRecordNew, ByteA) == 514 &&
              offsetof(TFileBaseRecordNew, TextF) == 515 && offsetof(TFileBaseRecordNew, ReservedB) == 556 &&
              sizeof(TFileBaseRecordNew) == 640);

}  // namespace corvak
