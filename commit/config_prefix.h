// The configuration prefix: the first 341 bytes of corvak.dat, read once at
// start, with the data version stamp and the two directory paths.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "records/config_records.h"
#include "support/failure.h"
#include "support/platform_calls.h"

namespace corvak {

// corvak.dat lives in the current directory, the installation's root.
inline constexpr const char* kConfigFileName = "corvak.dat";

extern TConfigPrefix ConfigPrefix;

// Fills ConfigPrefix from corvak.dat. False, with the cause in `*cause`,
// when the file cannot be opened for reading and writing, holds fewer than
// 341 bytes, or is a symbolic link that may not be followed.
bool ReadConfigPrefix(Platform& platform, FailureCause* cause);
// The file that corvak.dat's chain of links ends at (corvak.dat itself when
// it is no link), known once ReadConfigPrefix has succeeded: the file that
// every later read and write of the configuration uses.
const std::string& ConfigFilePath();

// Writes `stamp` (cut to 8 characters) over the stamp field, bytes 0 to 8 of
// corvak.dat; the rest of the file stays as it is. corvak.dat is never
// written in place: a new copy is made and renamed over it, flushed, so
// that a hard link to it (a backup made with cp -al) keeps its old content.
// False, with "UNABLE TO READ CORVAK.DAT" or "UNABLE TO WRITE CORVAK.DAT" in
// `*failure`, when it failed.
bool SetDataVersion(Platform& platform, std::string_view stamp, Failure* failure);

// Writes `size` bytes as the new content of corvak.dat under its staging
// name, which it returns in `*staged`, with the attributes of the file it
// replaces, and flushes it. False, with the reason of the call that failed
// in `*why`, when any of it failed; the staging file is then removed.
bool StageConfigFile(Platform& platform, const void* bytes, size_t size, std::string* staged, std::string* why);

// A failure of corvak.dat, made by `unable` (UnableToRead, UnableToWrite):
// its console line names CORVAK.DAT, its cause the file the name ends at.
Failure ConfigFileFailure(Platform& platform, UnableTo unable, std::string_view reason);

// DataPath followed directly by `base_name`, cut at 255 characters.
std::string DataFile(std::string_view base_name);

}  // namespace corvak
