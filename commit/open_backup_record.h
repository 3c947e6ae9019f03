// The record of an open backup: a backed-up run names its backup
// directory beside corvak.dat before its first change, and the record
// goes once that backup is finished (the data reach the current version)
// or restored. A run that finds it knows that the installation has a
// backup that only a run with that directory may go on with.
//
// Layout: the backup directory's full path, then a newline.
#pragma once

#include <string>

#include "support/failure.h"
#include "support/platform_calls.h"

namespace corvak {

inline constexpr const char* kOpenBackupRecordName = "corvak.open-backup";
inline constexpr const char* kOpenBackupRecordTempName = "corvak.open-backup.tmp";

// Writes the record of the open backup in `directory`, flushed with its
// directory.
bool WriteOpenBackupRecord(Platform& platform, const std::string& directory, Failure* failure);
// The backup directory the record names; false when there is none, or it
// cannot be read (`*failure` then says why).
bool ReadOpenBackupRecord(Platform& platform, std::string* directory, Failure* failure);
// Removes the record, and flushes its directory; true when none is there.
bool RemoveOpenBackupRecord(Platform& platform, Failure* failure);

}  // namespace corvak
