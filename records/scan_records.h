// .scn files: per-user scan settings of a base. Before 1.12 record n
// belongs to the n-th user record; from 1.12 on each names its UserId.
#pragma once

#include <cstddef>

#include "support/field_types.h"

namespace corvak {

struct TMsgScanRecordOld {
  uint8_t ScanSettingA;
  uint8_t ScanSettingB;
};
static_assert(sizeof(TMsgScanRecordOld) == 2);

struct TMsgScanRecordNew {
  LeI32 UserId;
  uint8_t ScanSettingA;
  uint8_t ScanSettingB;
};
static_assert(offsetof(TMsgScanRecordNew, ScanSettingA) == 4 && sizeof(TMsgScanRecordNew) == 6);

struct TFileScanRecordOld {
  uint8_t ScanSetting;
  LeU32 ScanDate;  // DosDateTime
};
static_assert(offsetof(TFileScanRecordOld, ScanDate) == 1 && sizeof(TFileScanRecordOld) == 5);

struct TFileScanRecordNew {
  LeI32 UserId;
  uint8_t ScanSetting;
  LeU32 ScanDate;  // DosDateTime
};
static_assert(offsetof(TFileScanRecordNew, ScanSetting) == 4 && offsetof(TFileScanRecordNew, ScanDate) == 5 &&
              sizeof(TFileScanRecordNew) == 9);

}  // namespace corvak
