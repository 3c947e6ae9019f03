#include "support/console.h"

#include <string>

#include "support/platform.h"

namespace corvak {

namespace {

constexpr size_t kRoomKept = 32 * 1024;

std::string& Pending() {
  // Room kept from the start, so that a line can still be printed when
  // memory runs out.
  static std::string pending = [] {
    std::string room;
    room.reserve(kRoomKept);
    return room;
  }();
  return pending;
}

bool Immediate() {
  static const bool immediate = platform::StdoutIsTerminal();
  return immediate;
}

}  // namespace

void Print(std::string_view text) {
  Pending().append(text);
  if (Immediate() || Pending().size() >= kRoomKept / 2) FlushConsole();
}

void PrintLine(std::string_view text) {
  Pending().append(text);
  Print("\n");
}

void FlushConsole() {
  if (Pending().empty()) return;
  platform::WriteStdout(Pending());
  Pending().clear();
}

}  // namespace corvak
