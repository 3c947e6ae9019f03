#include "support/console.h"

#include <string>

#include "support/platform.h"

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

void WritePending() {
  platform::WriteStdout(Pending());
  Pending().clear();
}

}  // namespace

void Print(std::string_view text) {
  Pending().append(text);
  WritePending();
}

void PrintLine(std::string_view text) {
  Pending().append(text);
  Pending().push_back('\n');
  WritePending();
}

}  // namespace corvak
