// What a file holds, in brief: its length and the CRC-64 of its bytes. The
// commit journal records it for every staged file, so that a later run can
// tell a staged or renamed file from any other.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "support/call_result.h"

namespace corvak {
class Platform;
}  // namespace corvak

namespace corvak {

struct FileContent {
  uint64_t Bytes = 0;
  uint64_t Crc = ~uint64_t{0};

  // Adds the next `length` bytes at `data`.
  void Add(const void* data, size_t length);
  bool operator==(const FileContent&) const = default;
};

// Reads the open file `from` from where it stands to its end into
// `*content`, writing each piece to the open file `to` as well unless `to`
// is -1; the failure of a read or write.
platform::CallResult CopyFileContent(Platform& platform, int from, int to, FileContent* content);
// Reads the regular file `name` from start to end into `*content`; a
// the failure when it cannot be opened or read.
platform::CallResult ReadFileContent(Platform& platform, const std::string& name, FileContent* content);
// Makes `name` a new file that holds `bytes`, flushed to disk and closed;
// the failure when any of that failed.
platform::CallResult WriteNewFile(Platform& platform, const std::string& name, std::string_view bytes);
// A small record of the current directory's (a file beside corvak.dat):
// `bytes` written new under `temp_name`, flushed, renamed to `name` and
// the directory flushed; or `name` removed (nothing there is no failure)
// and the directory flushed. The failure of the first call that failed.
platform::CallResult PutRecordFile(Platform& platform, const std::string& name, const std::string& temp_name,
                                   std::string_view bytes);
platform::CallResult RemoveRecordFile(Platform& platform, const std::string& name);

}  // namespace corvak
