// Console output. Every message goes to standard output; a line ends with a
// single line feed. On a terminal each write is shown at once, so a label
// stands on screen before the work it announces; otherwise output is
// collected and written in large pieces.
#pragma once

#include <string_view>

namespace corvak {

void Print(std::string_view text);
void PrintLine(std::string_view text = {});
void FlushConsole();

}  // namespace corvak
