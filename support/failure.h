// A failure, as it travels from the call that failed to the one place that
// prints it: the console's line, which names a file by the upper-cased base
// name of its path ("UNABLE TO WRITE USERS.NEW"), and the cause for
// standard error, which names the file by its full path and says why: in
// the system's words, taken right after the failing call ("No space left
// on device"), or in the program's ("changed since it was staged").
#pragma once

#include <string>
#include <string_view>

#include "support/platform_calls.h"

namespace corvak {

struct FailureCause {
  std::string Path;  // full path; empty when there is no cause
  std::string Reason;
  bool Known() const { return !Path.empty(); }
};

struct Failure {
  std::string Line;  // empty when no console line of its own stands for it
  FailureCause Cause;
  bool Failed() const { return !Line.empty() || Cause.Known(); }
};

// The cause of a failure at `path` for `reason`, the path made a full one
// through `files`, the calls the failure was met through.
FailureCause CauseAt(Platform& files, std::string_view path, std::string_view reason);

// "UNABLE TO READ USERS.DAT", "UNABLE TO WRITE USERS.NEW", "UNABLE TO
// CREATE CORVAK.JNL.TMP", each with its cause.
Failure UnableToRead(Platform& files, std::string_view path, std::string_view reason);
Failure UnableToWrite(Platform& files, std::string_view path, std::string_view reason);
Failure UnableToCreate(Platform& files, std::string_view path, std::string_view reason);
// The signature of the three.
using UnableTo = Failure (*)(Platform& files, std::string_view path, std::string_view reason);

}  // namespace corvak
