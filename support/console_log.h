// The log of a run that the console keeps: every piece of text written to
// standard output and standard error, in the order written, each line
// begun by its time (UTC) and its stream:
//   2027-01-02T16:17:41.123Z stdout Converting users... done
//   2027-01-02T16:17:41.130Z stderr corvak-upgrade: warning: ...
// A line of standard output that is still unfinished when a line of
// standard error comes is ended first. What the console wrote before the
// log had its file is held in memory and written there first. Used by
// console.cpp, under its lock.
#pragma once

#include <string>
#include <string_view>

#include "support/call_result.h"

namespace corvak::console_log {

enum class Stream { kOut, kErr };

// A piece of text the console wrote to `stream`.
void Copy(Stream stream, std::string_view text);
// From now on the log is written to `fd`, the file at `path`, which it
// owns: first a line with `command`, then what was held, then each piece
// as it is written, and the stop line of a signal.
void Begin(int fd, const std::string& path, std::string_view command);
// Ends the log's last line, flushes the file and closes it. What failed
// first, when the log is not whole, and its path; Ok where there was no
// log or nothing failed.
platform::CallResult End(std::string* path);

}  // namespace corvak::console_log
