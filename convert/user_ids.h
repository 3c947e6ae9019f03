// The UserId of every whole record of users.dat, read once, for the
// conversions that turn user record numbers into UserIds: 4 bytes a user.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "support/record_file.h"

namespace corvak {

class UserIdTable {
 public:
  // Reads users.dat, opened for reading with retries while access is
  // denied. No users.dat, or a directory in its place, gives an empty
  // table; false when one that is there cannot be opened or read.
  bool Load(Platform& platform);
  // Reads the open `users` from its start and closes it; false when a read
  // fails part way.
  bool LoadFrom(RecordFile& users);

  // The UserId of record `number` (from 1), or -1 when there is none.
  int32_t IdOfRecord(int32_t number) const {
    if (number < 1 || static_cast<uint64_t>(number) > ids_.size()) return -1;
    return ids_[static_cast<size_t>(number) - 1];
  }
  size_t Count() const { return ids_.size(); }
  // Why the last Load or LoadFrom that failed failed.
  const std::string& Reason() const { return reason_; }
  int32_t IdAt(size_t index) const { return ids_[index]; }

 private:
  std::vector<int32_t> ids_;
  std::string reason_;
};

}  // namespace corvak
