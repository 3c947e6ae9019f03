#include "support/console.h"

#include <string>

#include "support/platform.h"
#include "support/text.h"

namespace corvak {

namespace {

// A line is put together here and written with one call. The room is kept
// from the start, so that a line can still be printed when memory runs out.
std::string& Pending() {
  static std::string pending = [] {
    std::string room;
    room.reserve(4096);
    return room;
  }();
  return pending;
}

// Lines for standard error that wait for the console line to end.
std::string& Waiting() {
  static std::string waiting;
  return waiting;
}

bool mid_line = false;

void WritePending() {
  platform::WriteStdout(Pending());
  mid_line = Pending().back() != '\n';
  Pending().clear();
  if (!mid_line && !Waiting().empty()) {
    platform::WriteStderr(Waiting());
    Waiting().clear();
  }
}

}  // namespace

void Print(std::string_view text) {
  if (text.empty()) return;
  Pending().append(text);
  WritePending();
}

void PrintLine(std::string_view text) {
  Pending().append(text);
  Pending().push_back('\n');
  WritePending();
}

void TellAtLineEnd(std::string_view line) {
  if (mid_line) {
    Waiting().append(line);
  } else {
    platform::WriteStderr(line);
  }
}

void PrintRefusal(std::string_view line) {
  PrintLine(line);
  static const bool streams_differ = platform::StandardStreamsDiffer();
  if (streams_differ) TellOperator(Printable(line));
}

void TellOperator(std::string_view text) { TellAtLineEnd("corvak-upgrade: " + std::string(text) + "\n"); }

void TellCause(const FailureCause& cause) {
  if (cause.Known()) TellOperator(Printable(cause.Path) + ": " + Printable(cause.Reason));
}

void TellWarning(const FailureCause& cause) {
  if (cause.Known()) TellOperator("warning: " + Printable(cause.Path) + ": " + Printable(cause.Reason));
}

void Report(const Failure& failure) {
  if (!failure.Line.empty()) PrintLine(failure.Line);
  TellCause(failure.Cause);
}

}  // namespace corvak
