#include "support/console.h"

#include <string>

#include "support/platform.h"

namespace corvak {

namespace {

std::string& Pending() {
  static std::string pending;
  return pending;
}

bool Immediate() {
  static const bool immediate = platform::StdoutIsTerminal();
  return immediate;
}

}  // namespace

void Print(std::string_view text) {
  Pending().append(text);
  if (Immediate() || Pending().size() >= 16 * 1024) FlushConsole();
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
