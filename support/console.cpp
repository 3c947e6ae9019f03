#include "support/console.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <string>

#include "support/console_log.h"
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
// after that line. Read by the stop line's handler too, at any moment.
std::atomic<size_t> drawn{0};
// Whether a line of standard output is unfinished on the terminal that
// standard error writes to: a stop line then starts on a line of its own.
std::atomic<bool> line_open_on_terminal{false};

// The longest progress drawn; a longer text is not drawn.
constexpr size_t kMostDrawn = 64;

// A progress is drawn by whichever thread advanced it; one write at a
// time reaches the screen.
std::recursive_mutex& ConsoleMutex() {
  static std::recursive_mutex mutex;
  return mutex;
}

// Takes the progress off the screen, back to where it began. Allocates
// nothing, so that it works when memory has run out.
void EraseProgress() {
  const size_t n = std::min(drawn.exchange(0), kMostDrawn);
  if (n == 0) return;
  char erase[3 * kMostDrawn];
  for (size_t i = 0; i < n; ++i) {
    erase[i] = '\b';
    erase[n + i] = ' ';
    erase[2 * n + i] = '\b';
  }
  platform::WriteStderr(std::string_view(erase, 3 * n));
}

// Before the stop line, in the signal's handler: the progress taken off,
// and the line it stood on ended.
void ClearLineForStop() {
  EraseProgress();
  if (line_open_on_terminal.exchange(false)) platform::WriteStderr("\n");
}

void WritePending() {
  EraseProgress();
  platform::WriteStdout(Pending());
  console_log::Copy(console_log::Stream::kOut, Pending());
  mid_line = Pending().back() != '\n';
  static const bool same_terminal = !platform::StandardStreamsDiffer() && platform::StderrTerminalColumns() != 0;
  line_open_on_terminal = mid_line && same_terminal;
  size_t line_end = Pending().find_last_of('\n');
  column = line_end == std::string::npos ? column + Pending().size() : Pending().size() - line_end - 1;
  Pending().clear();
  if (!mid_line && !Waiting().empty()) {
    platform::WriteStderr(Waiting());
    console_log::Copy(console_log::Stream::kErr, Waiting());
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
    console_log::Copy(console_log::Stream::kErr, line);
  }
}

void ClearConsoleBeforeStopLines() { platform::BeforeStopLine(ClearLineForStop); }

void DrawProgress(std::string_view text) {
  std::lock_guard<std::recursive_mutex> lock(ConsoleMutex());
  static const size_t columns = platform::StderrTerminalColumns();
  if (columns == 0) return;
  // On a terminal that shows standard output too, the progress follows
  // the label; it never reaches the last column, where it would wrap.
  static const bool after_label = !platform::StandardStreamsDiffer();
  const size_t at = after_label ? column : 0;
  if (at + text.size() + 1 > columns || text.size() > kMostDrawn) text = {};
  // Back over the old text, the new one, and blanks over what is left of
  // the old one, then back to the new one's end.
  const size_t old = std::min(drawn.load(), kMostDrawn);
  char draw[4 * kMostDrawn];
  size_t length = 0;
  for (size_t i = 0; i < old; ++i) draw[length++] = '\b';
  for (char c : text) draw[length++] = c;
  for (size_t i = text.size(); i < old; ++i) draw[length++] = ' ';
  for (size_t i = text.size(); i < old; ++i) draw[length++] = '\b';
  drawn = text.size();
  platform::WriteStderr(std::string_view(draw, length));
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

void KeepConsoleLogIn(int fd, const std::string& path, std::string_view command) {
  std::lock_guard<std::recursive_mutex> lock(ConsoleMutex());
  console_log::Begin(fd, path, command);
}

platform::CallResult EndConsoleLog(std::string* path) {
  std::lock_guard<std::recursive_mutex> lock(ConsoleMutex());
  return console_log::End(path);
}

void Report(const Failure& failure) {
  if (!failure.Line.empty()) PrintLine(failure.Line);
  TellCause(failure.Cause);
}

}  // namespace corvak
