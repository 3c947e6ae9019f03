// <Path><FileName>.jlr: a message base's lastread pointers, one per user.
#pragma once

#include <cstddef>

#include "support/field_types.h"

namespace corvak {

struct TLastReadRecord {
  ByteBlock<4> ByteBlockA;
  LeI32 UserRef;  // before 1.12: users.dat record number from 1; after: UserId
  ByteBlock<8> ByteBlockB;
};
static_assert(offsetof(TLastReadRecord, UserRef) == 4 && offsetof(TLastReadRecord, ByteBlockB) == 8 &&
              sizeof(TLastReadRecord) == 16);

}  // namespace corvak
