// The record of a restore's staged copies: before a restore stages its
// first copy, it names beside corvak.dat every file it will stage, so that
// a run after a restore stopped before its journal removes those copies
// and nothing else, also in a directory that another installation's files
// share. The restore removes the record once its copies are in place or
// gone.
//
// Layout: that of a restore's journal (journal.h), at its own name: one
// rename for each file the restore puts back, from its staging name, with
// no content recorded, the stamp the restore puts back, and the backup
// directory.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "support/failure.h"
#include "support/platform_calls.h"

namespace corvak {

inline constexpr const char* kRestoreRecordName = "corvak.rst";
inline constexpr const char* kRestoreRecordTempName = "corvak.rst.tmp";

// Writes the record of a restore from `backup_directory` to `stamp` that
// stages a copy for each of `targets`, flushed, with its directory.
bool WriteRestoreRecord(Platform& platform, const std::vector<std::string>& targets, const std::string& stamp,
                        const std::string& backup_directory, Failure* failure);

enum class RestoreRecord { kNone, kFound, kDamaged };
// The record a stopped restore left, with the names it staged copies
// under (`*staged`) and the files they were for (`*targets`); kDamaged
// for one that cannot be trusted, larger than a record of `most_files`
// files included.
RestoreRecord ReadRestoreRecord(Platform& platform, size_t most_files, std::vector<std::string>* staged,
                                std::vector<std::string>* targets);

// Removes the record, and flushes its directory.
bool RemoveRestoreRecord(Platform& platform, Failure* failure);

}  // namespace corvak
