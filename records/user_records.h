// users.dat: one 1536-byte record per user. Other files name a user by
// UserId, or (before 1.12) by the user's 1-based record number.
#pragma once

#include <cstddef>

#include "support/field_types.h"

namespace corvak {

// Two byte-exact layouts of one user's record, the old one and the new one, both 1536 bytes long
// so that a record number gives the same file position in either. Fields that live on keep their
// name across the two structs, but only UserId and ValueA also keep their offset. A record must
// therefore be carried over field by field, since a copy of the raw bytes would put nearly all of
// it in the wrong place.
struct TUserRecordOld {
  LeI32 UserId;
  ByteBlock<4> ValueA;
  ShortStr<30> TextA;
  ShortStr<30> TextB;
  ShortStr<15> TextC;
  ShortStr<30> TextD;
  ShortStr<25> TextE;
  ShortStr<9> TextF;
  ShortStr<15> TextG;
  ShortStr<15> TextH;
  ByteBlock<5> ByteBlockA;
  ShortStr<60> TextI;
  // Ten texts of 61 bytes each, a length byte and 60 characters, so the array fills 610 bytes,
  // from 251 up to TextJ at 861.
  ShortStr<60> TextArray[10];
  ShortStr<30> TextJ;
  ShortStr<20> TextK;
  ByteBlock<10> ByteBlockB;
  // Takes 9 bytes as text; the new record holds the day as a 4-byte number, which moves the fields
  // after it.
  ShortStr<8> DayA;  // MM/DD/YY
  uint8_t ByteA;
  ShortStr<8> DayB;  // MM/DD/YY
  ShortStr<20> TextL;
  ShortStr<4> TextM;
  ByteBlock<4> ByteBlockC;
  ShortStr<20> TextN;
  ShortStr<50> TextO;
  // Unsigned, because the year fills the top 7 bits: from 2044 on (year - 1980 = 64) the highest
  // bit is set.
  LeU32 DateA;  // DosDateTime
  LeU32 DateB;  // DosDateTime
  ByteBlock<36> ByteBlockD;
  // The Dropped fields have no counterpart in TUserRecordNew. They stay declared here because they
  // hold the later fields at their offsets.
  ByteBlock<2> DroppedA;
  uint8_t ByteB;
  uint8_t ByteC;
  ByteBlock<8> DroppedB;
  ByteBlock<8> ByteBlockE;
  uint8_t ByteArrayA[20];
  ByteBlock<14> ByteBlockF;
  ByteBlock<4> DroppedC;
  uint8_t ByteD;
  uint8_t DroppedD;
  ByteBlock<5> ByteBlockG;
  ByteBlock<383> DroppedE;
};
// Pins every offset to the file's bytes. Each field begins where the one before it ends, as with
// TextA at 8 plus 31 bytes giving TextB at 39, so a changed width or a padding byte stops the
// build instead of shifting what is read.
static_assert(offsetof(TUserRecordOld, TextA) == 8 && offsetof(TUserRecordOld, TextB) == 39 &&
              offsetof(TUserRecordOld, TextC) == 70 && offsetof(TUserRecordOld, TextD) == 86 &&
              offsetof(TUserRecordOld, TextE) == 117 && offsetof(TUserRecordOld, TextF) == 143 &&
              offsetof(TUserRecordOld, TextG) == 153 && offsetof(TUserRecordOld, TextH) == 169 &&
              offsetof(TUserRecordOld, ByteBlockA) == 185 && offsetof(TUserRecordOld, TextI) == 190 &&
              offsetof(TUserRecordOld, TextArray) == 251 && offsetof(TUserRecordOld, TextJ) == 861 &&
              offsetof(TUserRecordOld, TextK) == 892 && offsetof(TUserRecordOld, ByteBlockB) == 913 &&
              offsetof(TUserRecordOld, DayA) == 923 && offsetof(TUserRecordOld, ByteA) == 932 &&
              offsetof(TUserRecordOld, DayB) == 933 && offsetof(TUserRecordOld, TextL) == 942 &&
              offsetof(TUserRecordOld, TextM) == 963 && offsetof(TUserRecordOld, ByteBlockC) == 968 &&
              offsetof(TUserRecordOld, TextN) == 972 && offsetof(TUserRecordOld, TextO) == 993 &&
              offsetof(TUserRecordOld, DateA) == 1044 && offsetof(TUserRecordOld, DateB) == 1048 &&
              offsetof(TUserRecordOld, ByteBlockD) == 1052 && offsetof(TUserRecordOld, DroppedA) == 1088 &&
              offsetof(TUserRecordOld, ByteB) == 1090 && offsetof(TUserRecordOld, ByteC) == 1091 &&
              offsetof(TUserRecordOld, DroppedB) == 1092 && offsetof(TUserRecordOld, ByteBlockE) == 1100 &&
              offsetof(TUserRecordOld, ByteArrayA) == 1108 && offsetof(TUserRecordOld, ByteBlockF) == 1128 &&
              offsetof(TUserRecordOld, DroppedC) == 1142 && offsetof(TUserRecordOld, ByteD) == 1146 &&
              offsetof(TUserRecordOld, DroppedD) == 1147 && offsetof(TUserRecordOld, ByteBlockG) == 1148 &&
              offsetof(TUserRecordOld, DroppedE) == 1153 && sizeof(TUserRecordOld) == 1536);

// The new layout. TextP and ValueB have no source in the old record, TextN and TextO are wider (45
// and 80 characters instead of 20 and 50), and TextC has moved from behind TextB to near the end.
struct TUserRecordNew {
  LeI32 UserId;
  ByteBlock<4> ValueA;
  ShortStr<100> TextP;
  ShortStr<30> TextA;
  ShortStr<30> TextB;
  ShortStr<30> TextD;
  ShortStr<25> TextE;
  ShortStr<9> TextF;
  ShortStr<15> TextG;
  ShortStr<15> TextH;
  ByteBlock<5> ByteBlockA;
  ShortStr<60> TextI;
  ShortStr<60> TextArray[10];
  ShortStr<30> TextJ;
  ShortStr<20> TextK;
  ByteBlock<10> ByteBlockB;
  // A number where the old record has MM/DD/YY text; DateStrToJulian gives this form, with 0 for
  // an all-zero date.
  LeI32 DayA;  // JulianDay
  uint8_t ByteA;
  LeI32 DayB;  // JulianDay
  ShortStr<20> TextL;
  ShortStr<4> TextM;
  ByteBlock<4> ByteBlockC;
  ShortStr<45> TextN;
  ShortStr<80> TextO;
  // The three Reserved blocks, 61 + 79 + 108 = 248 bytes, have no old counterpart and fill the
  // record up to its fixed size.
  ByteBlock<61> ReservedA;
  // Signed seconds, where the old field is a packed DosDateTime of the same width. The bits mean
  // different things, so the value has to go through a conversion such as DosToUnixTime.
  LeI32 DateA;  // UnixTime
  LeI32 DateB;  // UnixTime
  ByteBlock<36> ByteBlockD;
  uint8_t ByteB;
  uint8_t ByteC;
  ByteBlock<8> ByteBlockE;
  uint8_t ByteArrayA[20];
  ByteBlock<79> ReservedB;
  // Stands behind ReservedB here, while in the old record it directly follows ByteArrayA.
  ByteBlock<14> ByteBlockF;
  uint8_t ByteD;
  ByteBlock<5> ByteBlockG;
  LeI32 ValueB;
  ShortStr<15> TextC;
  ByteBlock<108> ReservedC;
};
// The same check for the new layout. It also relies on the integer types needing no alignment:
// DayB stands at the odd offset 1013.
static_assert(offsetof(TUserRecordNew, TextP) == 8 && offsetof(TUserRecordNew, TextA) == 109 &&
              offsetof(TUserRecordNew, TextB) == 140 && offsetof(TUserRecordNew, TextD) == 171 &&
              offsetof(TUserRecordNew, TextE) == 202 && offsetof(TUserRecordNew, TextF) == 228 &&
              offsetof(TUserRecordNew, TextG) == 238 && offsetof(TUserRecordNew, TextH) == 254 &&
              offsetof(TUserRecordNew, ByteBlockA) == 270 && offsetof(TUserRecordNew, TextI) == 275 &&
              offsetof(TUserRecordNew, TextArray) == 336 && offsetof(TUserRecordNew, TextJ) == 946 &&
              offsetof(TUserRecordNew, TextK) == 977 && offsetof(TUserRecordNew, ByteBlockB) == 998 &&
              offsetof(TUserRecordNew, DayA) == 1008 && offsetof(TUserRecordNew, ByteA) == 1012 &&
              offsetof(TUserRecordNew, DayB) == 1013 && offsetof(TUserRecordNew, TextL) == 1017 &&
              offsetof(TUserRecordNew, TextM) == 1038 && offsetof(TUserRecordNew, ByteBlockC) == 1043 &&
              offsetof(TUserRecordNew, TextN) == 1047 && offsetof(TUserRecordNew, TextO) == 1093 &&
              offsetof(TUserRecordNew, ReservedA) == 1174 && offsetof(TUserRecordNew, DateA) == 1235 &&
              offsetof(TUserRecordNew, DateB) == 1239 && offsetof(TUserRecordNew, ByteBlockD) == 1243 &&
              offsetof(TUserRecordNew, ByteB) == 1279 && offsetof(TUserRecordNew, ByteC) == 1280 &&
              offsetof(TUserRecordNew, ByteBlockE) == 1281 && offsetof(TUserRecordNew, ByteArrayA) == 1289 &&
              offsetof(TUserRecordNew, ReservedB) == 1309 && offsetof(TUserRecordNew, ByteBlockF) == 1388 &&
              offsetof(TUserRecordNew, ByteD) == 1402 && offsetof(TUserRecordNew, ByteBlockG) == 1403 &&
              offsetof(TUserRecordNew, ValueB) == 1408 && offsetof(TUserRecordNew, TextC) == 1412 &&
              offsetof(TUserRecordNew, ReservedC) == 1428 && sizeof(TUserRecordNew) == 1536);

}  // namespace corvak
