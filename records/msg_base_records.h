// mbases.dat: one record per message base. The base's lastread (.jlr) and
// scan (.scn) files are named Path + FileName + extension.
#pragma once

#include <cstddef>

#include "support/field_types.h"

namespace corvak {

// The old 640-byte and new 768-byte layouts of a message base record. Between them fields are
// widened, dropped, moved and swapped, and the date changes its encoding, so like-named fields
// must be assigned one by one. A file's length does not always tell which layout it holds: 3840
// bytes are six old records or five new ones. The static_asserts tie each field name to its place
// in the file.
struct TMsgBaseRecordOld {
  ShortStr<40> TextA;
  ShortStr<13> TextB;
  ShortStr<60> TextC;
  ShortStr<40> FileName;
  ShortStr<80> Path;  // ends with the path separator
  // Has no namesake in the new record, where ByteBlockA follows Path directly.
  uint8_t ByteA;
  ByteBlock<3> ByteBlockA;
  ShortStr<30> TextD;
  ShortStr<30> TextE;
  ShortStr<30> TextF;
  ShortStr<30> TextG;
  ShortStr<30> TextH;
  ByteBlock<31> ByteBlockB;
  ByteBlock<6> ByteBlockC;
  ShortStr<50> TextI;
  uint8_t DefaultScanA;
  uint8_t DefaultScanB;
  LeU16 ValueA;
  uint8_t ByteB;
  uint8_t ByteC;
  ShortStr<20> TextJ;
  ShortStr<20> TextK;
  ShortStr<20> TextL;
  // Sits near the end here, but opens the new record at offset 0.
  LeU16 WordA;
  ByteBlock<4> ByteBlockD;
  LeU32 DateA;  // DosDateTime
  ShortStr<40> TextM;
  ByteBlock<6> ByteBlockE;
  ByteBlock<29> ByteBlockF;
};
// Offsets are asserted as well as the size, because exchanging two fields of equal width would
// leave the size at 640.
static_assert(offsetof(TMsgBaseRecordOld, TextB) == 41 && offsetof(TMsgBaseRecordOld, TextC) == 55 &&
              offsetof(TMsgBaseRecordOld, FileName) == 116 && offsetof(TMsgBaseRecordOld, Path) == 157 &&
              offsetof(TMsgBaseRecordOld, ByteA) == 238 && offsetof(TMsgBaseRecordOld, ByteBlockA) == 239 &&
              offsetof(TMsgBaseRecordOld, TextD) == 242 && offsetof(TMsgBaseRecordOld, TextE) == 273 &&
              offsetof(TMsgBaseRecordOld, TextF) == 304 && offsetof(TMsgBaseRecordOld, TextG) == 335 &&
              offsetof(TMsgBaseRecordOld, TextH) == 366 && offsetof(TMsgBaseRecordOld, ByteBlockB) == 397 &&
              offsetof(TMsgBaseRecordOld, ByteBlockC) == 428 && offsetof(TMsgBaseRecordOld, TextI) == 434 &&
              offsetof(TMsgBaseRecordOld, DefaultScanA) == 485 && offsetof(TMsgBaseRecordOld, DefaultScanB) == 486 &&
              offsetof(TMsgBaseRecordOld, ValueA) == 487 && offsetof(TMsgBaseRecordOld, ByteB) == 489 &&
              offsetof(TMsgBaseRecordOld, ByteC) == 490 && offsetof(TMsgBaseRecordOld, TextJ) == 491 &&
              offsetof(TMsgBaseRecordOld, TextK) == 512 && offsetof(TMsgBaseRecordOld, TextL) == 533 &&
              offsetof(TMsgBaseRecordOld, WordA) == 554 && offsetof(TMsgBaseRecordOld, ByteBlockD) == 556 &&
              offsetof(TMsgBaseRecordOld, DateA) == 560 && offsetof(TMsgBaseRecordOld, TextM) == 564 &&
              offsetof(TMsgBaseRecordOld, ByteBlockE) == 605 && offsetof(TMsgBaseRecordOld, ByteBlockF) == 611 &&
              sizeof(TMsgBaseRecordOld) == 640);

struct TMsgBaseRecordNew {
  // Its two bytes and the 20 extra bytes of TextA move TextB from 41 to 63.
  LeU16 WordA;
  ShortStr<60> TextA;
  ShortStr<13> TextB;
  ShortStr<60> TextC;
  ShortStr<40> FileName;
  ShortStr<80> Path;
  ByteBlock<3> ByteBlockA;
  ShortStr<30> TextD;
  ShortStr<30> TextE;
  ShortStr<30> TextF;
  // TextH now comes before TextG, the reverse of the old order. Both take 31 bytes, so copying
  // TextD to TextH as one block would fit exactly and still exchange the two texts.
  ShortStr<30> TextH;
  ShortStr<30> TextG;
  // As wide as the old ByteBlockB and likewise placed before ByteBlockC, but under a reserved
  // name.
  ByteBlock<31> ReservedA;
  ByteBlock<6> ByteBlockC;
  ShortStr<50> TextI;
  uint8_t DefaultScanA;
  uint8_t DefaultScanB;
  // Widened from 16 to 32 bits; both are unsigned, so each old value up to 65535 is kept. The two
  // extra bytes move ByteB to 508 + 4 = 512.
  LeU32 ValueA;
  uint8_t ByteB;
  uint8_t ByteC;
  ShortStr<20> TextJ;
  ShortStr<20> TextK;
  ShortStr<20> TextL;
  ByteBlock<4> ByteBlockD;
  // Needs a real conversion although both forms take four bytes. Midnight on 1 January 1980 is
  // 0x00210000 in packed DOS form; read as Unix seconds, those 2162688 would fall in January 1970.
  LeI32 DateA;  // UnixTime
  ShortStr<40> TextM;
  ByteBlock<6> ByteBlockE;
  // Completes the record: 632 + 136 = 768.
  ByteBlock<136> ReservedB;
};
static_assert(offsetof(TMsgBaseRecordNew, TextA) == 2 && offsetof(TMsgBaseRecordNew, TextB) == 63 &&
              offsetof(TMsgBaseRecordNew, TextC) == 77 && offsetof(TMsgBaseRecordNew, FileName) == 138 &&
              offsetof(TMsgBaseRecordNew, Path) == 179 && offsetof(TMsgBaseRecordNew, ByteBlockA) == 260 &&
              offsetof(TMsgBaseRecordNew, TextD) == 263 && offsetof(TMsgBaseRecordNew, TextE) == 294 &&
              offsetof(TMsgBaseRecordNew, TextF) == 325 && offsetof(TMsgBaseRecordNew, TextH) == 356 &&
              offsetof(TMsgBaseRecordNew, TextG) == 387 && offsetof(TMsgBaseRecordNew, ReservedA) == 418 &&
              offsetof(TMsgBaseRecordNew, ByteBlockC) == 449 && offsetof(TMsgBaseRecordNew, TextI) == 455 &&
              offsetof(TMsgBaseRecordNew, DefaultScanA) == 506 && offsetof(TMsgBaseRecordNew, DefaultScanB) == 507 &&
              offsetof(TMsgBaseRecordNew, ValueA) == 508 && offsetof(TMsgBaseRecordNew, ByteB) == 512 &&
              offsetof(TMsgBaseRecordNew, ByteC) == 513 && offsetof(TMsgBaseRecordNew, TextJ) == 514 &&
              offsetof(TMsgBaseRecordNew, TextK) == 535 && offsetof(TMsgBaseRecordNew, TextL) == 556 &&
              offsetof(TMsgBaseRecordNew, ByteBlockD) == 577 && offsetof(TMsgBaseRecordNew, DateA) == 581 &&
              offsetof(TMsgBaseRecordNew, TextM) == 585 && offsetof(TMsgBaseRecordNew, ByteBlockE) == 626 &&
              offsetof(TMsgBaseRecordNew, ReservedB) == 632 && sizeof(TMsgBaseRecordNew) == 768);

}  // namespace corvak
