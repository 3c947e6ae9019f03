#include "support/console_log.h"

#include <atomic>
#include <cerrno>
#include <new>

#include "support/platform.h"

namespace corvak::console_log {

namespace {

// Before the log has its file: what the console wrote, from the time of
// its first piece, the run's start.
std::string held;
std::string start_prefix;
// Once it has: its descriptor, kept here for the stop line's handler too.
std::atomic<int> log_fd{-1};
std::string log_path;
// Whether its last line is unfinished, and of which stream.
std::atomic<bool> mid_line{false};
Stream mid_line_stream = Stream::kOut;
// The first failure: the log is written no further.
platform::CallResult failed;
bool lost = false;

const char* NameOf(Stream stream) { return stream == Stream::kOut ? "stdout" : "stderr"; }

std::string LinePrefix(const char* stream) {
  char time[platform::kUtcTimeTextBytes];
  platform::UtcTimeText(time);
  return std::string(time) + " " + stream + " ";
}

void Put(const std::string& text) {
  const int fd = log_fd.load();
  if (fd < 0) {
    held.append(text);
  } else if (!lost) {
    if (const int code = platform::Write(fd, text.data(), text.size()); code != platform::kOk) {
      failed = {code, platform::LastFailureNote()};
      lost = true;
    }
  }
}

// In the handler of a stop by a signal: its line, as standard error got it.
void CopyStopLine(const char* signal_name, const char* line) {
  const int fd = log_fd.load();
  if (fd < 0) return;
  auto write = [fd](std::string_view text) { platform::WriteInSignalHandler(fd, text); };
  if (mid_line.exchange(false)) write("\n");
  char time[platform::kUtcTimeTextBytes];
  platform::UtcTimeText(time);
  write(time);
  write(" stderr corvak-upgrade: stopped by ");
  write(signal_name);
  write("; ");
  write(line);
}

}  // namespace

void Copy(Stream stream, std::string_view text) {
  if (text.empty() || lost) return;
  // Out of memory, the console still writes its lines; the log loses them.
  try {
    std::string out;
    if (mid_line && mid_line_stream != stream) {
      out.push_back('\n');
      mid_line = false;
    }
    const std::string prefix = LinePrefix(NameOf(stream));
    if (start_prefix.empty()) start_prefix = prefix.substr(0, platform::kUtcTimeTextBytes - 1);
    for (size_t at = 0; at < text.size();) {
      const size_t end = text.find('\n', at);
      const size_t next = end == std::string_view::npos ? text.size() : end + 1;
      if (!mid_line) out.append(prefix);
      out.append(text.substr(at, next - at));
      mid_line = end == std::string_view::npos;
      at = next;
    }
    mid_line_stream = stream;
    Put(out);
  } catch (const std::bad_alloc&) {
    failed = platform::FailureOfErrno(ENOMEM);
    lost = true;
  }
}

void Begin(int fd, const std::string& path, std::string_view command) {
  if (log_fd.load() >= 0) return;
  log_path = path;
  // The command, at the time the run began.
  std::string first = LinePrefix("command");
  if (!start_prefix.empty()) first.replace(0, start_prefix.size(), start_prefix);
  first.append(command).push_back('\n');
  std::string pending;
  pending.swap(held);
  log_fd = fd;
  Put(first);
  Put(pending);
  platform::AfterStopLine(CopyStopLine);
}

platform::CallResult End(std::string* path) {
  *path = log_path;
  held.clear();
  const int fd = log_fd.exchange(-1);
  platform::AfterStopLine(nullptr);
  if (fd < 0) return {};
  if (!lost && mid_line.exchange(false) && platform::Write(fd, "\n", 1) != platform::kOk) {
    failed = {platform::kWriteFailed, platform::LastFailureNote()};
    lost = true;
  }
  // What is on disk is the log: a failed flush is a failed write.
  if (!lost && platform::FlushFile(fd) != platform::kOk) {
    failed = {platform::kWriteFailed, platform::LastFailureNote()};
    lost = true;
  }
  platform::Close(fd);
  return failed;
}

}  // namespace corvak::console_log
