// Console output: the lines the program prints for the operator, on
// standard output. A line ends with a single line feed. Every piece is
// passed to the system at once, whatever standard output is (a terminal, a
// file, a pipe), so a label stands before the work it announces and the log
// of a run that is stopped holds every line printed before the stop.
#pragma once

#include <string>
#include <string_view>

#include "support/call_result.h"

#include "support/failure.h"

namespace corvak {

void Print(std::string_view text);
void PrintLine(std::string_view text = {});

// Writes `line` to standard error: now, or, while a console line is
// unfinished, as soon as it ends, so that on a screen it never splits one.
void TellAtLineEnd(std::string_view line);

// Draws `text` (a progress, "120/500") on standard error when it is a
// terminal, in place of the one drawn before: after the label on the line
// when standard output shows on the same terminal, and never wider than
// it. The next write to either stream first erases it, back to where it
// began, with backspaces. Nothing reaches a standard error that is not a
// terminal.
// A stop by a signal writes its line after the progress is taken off and
// the unfinished line of standard output is ended.
void ClearConsoleBeforeStopLines();
void DrawProgress(std::string_view text);

// Prints a line that refuses the run; when standard error is another file
// than standard output, it is written there too, as "corvak-upgrade:
// <line>", so that either stream read alone tells why the run ended.
void PrintRefusal(std::string_view line);

// Writes "corvak-upgrade: <text>" and a line end to standard error, after
// the console line in progress.
void TellOperator(std::string_view text);
// Writes "corvak-upgrade: <path>: <reason>" for a known cause.
void TellCause(const FailureCause& cause);
// Writes "corvak-upgrade: warning: <path>: <reason>" for a known cause.
void TellWarning(const FailureCause& cause);
// Prints the failure's console line, when it has one, then its cause.
void Report(const Failure& failure);

// Keeps the log of the run (support/console_log.h) in `fd`, the new file
// at `path`, which it owns from now on: a line with `command`, then every
// line written to either stream so far, then each as it comes.
void KeepConsoleLogIn(int fd, const std::string& path, std::string_view command);
// Ends the log, when one is kept: what failed first, where it is not whole,
// with its path.
platform::CallResult EndConsoleLog(std::string* path);

}  // namespace corvak
