#include "support/console.h"

#include <mutex>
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
// How long the unfinished line of standard output is.
size_t column = 0;
// How many characters of progress stand on standard error's terminal,
// after that line.
size_t drawn = 0;

// Lines may come from several threads (a backup's failure, a progress
// drawn by the thread that advanced it); one at a time reaches the screen.
std::recursive_mutex& ConsoleMutex() {
  static std::recursive_mutex mutex;
  return mutex;
}

// Takes the progress off the screen, back to where it began.
void EraseProgress() {
  if (drawn == 0) return;
  std::string erase(drawn, '\b');
  erase.append(drawn, ' ');
  erase.append(drawn, '\b');
  drawn = 0;
  platform::WriteStderr(erase);
}

void WritePending() {
  EraseProgress();
  platform::WriteStdout(Pending());
  mid_line = Pending().back() != '\n';
  size_t line_end = Pending().find_last_of('\n');
  column = line_end == std::string::npos ? column + Pending().size() : Pending().size() - line_end - 1;
  Pending().clear();
  if (!mid_line && !Waiting().empty()) {
    platform::WriteStderr(Waiting());
    Waiting().clear();
  }
}

}  // namespace

void Print(std::string_view text) {
  std::lock_guard<std::recursive_mutex> lock(ConsoleMutex());
  if (text.empty()) return;
  Pending().append(text);
  WritePending();
}

void PrintLine(std::string_view text) {
  std::lock_guard<std::recursive_mutex> lock(ConsoleMutex());
  Pending().append(text);
  Pending().push_back('\n');
  WritePending();
}

void TellAtLineEnd(std::string_view line) {
  std::lock_guard<std::recursive_mutex> lock(ConsoleMutex());
  if (mid_line) {
    Waiting().append(line);
  } else {
    EraseProgress();
    platform::WriteStderr(line);
  }
}

void DrawProgress(std::string_view text) {
  std::lock_guard<std::recursive_mutex> lock(ConsoleMutex());
  static const size_t columns = platform::StderrTerminalColumns();
  if (columns == 0) return;
  // On a terminal that shows standard output too, the progress follows
  // the label; it never reaches the last column, where it would wrap.
  static const bool after_label = !platform::StandardStreamsDiffer();
  const size_t at = after_label ? column : 0;
  if (at + text.size() + 1 > columns) text = {};
  std::string draw(drawn, '\b');
  draw.append(text);
  if (text.size() < drawn) {
    draw.append(drawn - text.size(), ' ');
    draw.append(drawn - text.size(), '\b');
  }
  drawn = text.size();
  platform::WriteStderr(draw);
}

void PrintRefusal(std::string_view line) {
  std::lock_guard<std::recursive_mutex> lock(ConsoleMutex());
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
