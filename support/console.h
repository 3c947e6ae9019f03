// Console output: the lines the program prints for the operator, on
// standard output. A line ends with a single line feed. Every piece is
// passed to the system at once, whatever standard output is (a terminal, a
// file, a pipe), so a label stands before the work it announces and the log
// of a run that is stopped holds every line printed before the stop.
#pragma once

#include <string_view>

namespace corvak {

void Print(std::string_view text);
void PrintLine(std::string_view text = {});

// Writes `line` to standard error: now, or, while a console line is
// unfinished, as soon as it ends, so that on a screen it never splits one.
void TellAtLineEnd(std::string_view line);

}  // namespace corvak
