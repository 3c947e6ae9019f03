// event.dat: the system's event records.
#pragma once

#include <cstddef>

#include "support/field_types.h"

namespace corvak {

// Two byte-exact layouts of one event record, 412 bytes in the old form and 640 in the new, so
// that raw file bytes can be read and written field by field. A field with the same name in both
// structs carries over, but none keeps its offset, so values must move by name and not as one
// block.
struct TEventRecordOld {
  uint8_t ByteA;
  ShortStr<40> TextA;
  uint8_t ByteB;
  uint8_t ByteC;
  uint8_t ByteD;
  ByteBlock<7> ByteBlockA;
  ShortStr<160> TextB;
  ShortStr<160> TextC;
  uint8_t ByteE;
  uint8_t ByteF;
  ByteBlock<5> ByteBlockB;
  ByteBlock<31> ByteBlockC;
};
// A ShortStr<N> takes N + 1 bytes: TextA starts at 1, so ByteB lands at 1 + 41 = 42.
static_assert(offsetof(TEventRecordOld, TextA) == 1 && offsetof(TEventRecordOld, ByteB) == 42 &&
              offsetof(TEventRecordOld, ByteC) == 43 && offsetof(TEventRecordOld, ByteD) == 44 &&
              offsetof(TEventRecordOld, ByteBlockA) == 45 && offsetof(TEventRecordOld, TextB) == 52 &&
              offsetof(TEventRecordOld, TextC) == 213 && offsetof(TEventRecordOld, ByteE) == 374 &&
              offsetof(TEventRecordOld, ByteF) == 375 && offsetof(TEventRecordOld, ByteBlockB) == 376 &&
              offsetof(TEventRecordOld, ByteBlockC) == 381 && sizeof(TEventRecordOld) == 412);

struct TEventRecordNew {
  // No old field supplies this number, so a conversion has to provide it.
  LeI32 EventNumber;
  uint8_t ByteA;
  uint8_t ReservedA;
  ShortStr<40> TextA;
  uint8_t ByteB;
  uint8_t ByteC;
  uint8_t ByteD;
  ByteBlock<7> ByteBlockA;
  ShortStr<160> TextB;
  ShortStr<160> TextC;
  ShortStr<160> TextD;
  // The old ByteE and the 31-byte ByteBlockC have no namesake in this layout.
  uint8_t ByteF;
  ByteBlock<6> ReservedB;
  ByteBlock<5> ByteBlockB;
  // Fills the record up to 552 + 88 = 640 bytes; room for a new field must come out of this block.
  ByteBlock<88> ReservedC;
};
static_assert(offsetof(TEventRecordNew, ByteA) == 4 && offsetof(TEventRecordNew, ReservedA) == 5 &&
              offsetof(TEventRecordNew, TextA) == 6 && offsetof(TEventRecordNew, ByteB) == 47 &&
              offsetof(TEventRecordNew, ByteC) == 48 && offsetof(TEventRecordNew, ByteD) == 49 &&
              offsetof(TEventRecordNew, ByteBlockA) == 50 && offsetof(TEventRecordNew, TextB) == 57 &&
              offsetof(TEventRecordNew, TextC) == 218 && offsetof(TEventRecordNew, TextD) == 379 &&
              offsetof(TEventRecordNew, ByteF) == 540 && offsetof(TEventRecordNew, ReservedB) == 541 &&
              offsetof(TEventRecordNew, ByteBlockB) == 547 && offsetof(TEventRecordNew, ReservedC) == 552 &&
              sizeof(TEventRecordNew) == 640);

}  // namespace corvak
