/*
 * Sums up a file's bytes as a length and a running CRC, while reading it, copying it or both.
 * CopyFileContent does the work on open descriptors and leaves them open; ReadFileContent opens
 * and closes the file around it. WriteNewFile stands apart: it writes and flushes given bytes and
 * computes no sum.
 */
#include "support/file_content.h"

#include <vector>

#include "support/crc64.h"
#include "support/platform.h"
#include "support/platform_calls.h"

namespace corvak {

void FileContent::Add(const void* data, size_t length) {
  const auto* bytes = static_cast<const uint8_t*>(data);
  Bytes += length;
  // Crc64Update takes at most 4 GiB at a time.
  constexpr size_t kMostAtOnce = size_t{1} << 30;
  // 2.5 GiB takes three rounds, of 1, 1 and 0.5 GiB, each carrying the CRC on.
  while (length > 0) {
    size_t part = length < kMostAtOnce ? length : kMostAtOnce;
    Crc = Crc64Update(Crc, bytes, static_cast<uint32_t>(part));
    bytes += part;
    length -= part;
  }
}

namespace {

// Closes `fd` after work that gave `code`; the first failure counts, and
// its reason stays this thread's last one whatever the close gives.
int ClosedAfter(Platform& platform, int fd, int code) {
  // Taken before the close, which may record a failure of its own.
  platform::FailureNote failed = platform::LastFailureNote();
  int closed = platform.Close(fd);
  if (code == 0) return closed;
  return platform::KeptAsLastFailure(failed.Errno, code, failed.Words);
}

}  // namespace

int CopyFileContent(Platform& platform, int from, int to, FileContent* content) {
  std::vector<char> buffer(256 * 1024);
  int code = 0;
  for (;;) {
    size_t got = 0;
    code = platform.Read(from, buffer.data(), buffer.size(), &got);
    if (code != 0) break;
    // Counted before the write, so after a failed write the content covers bytes that `to` may
    // lack.
    content->Add(buffer.data(), got);
    if (to >= 0 && got > 0) code = platform.Write(to, buffer.data(), got);
    // A short read means the end. A file of exactly 256 KiB needs a second read, which gets 0
    // bytes and writes nothing.
    if (code != 0 || got < buffer.size()) break;
  }
  return code;
}

int ReadFileContent(Platform& platform, const std::string& name, FileContent* content) {
  *content = FileContent{};
  int fd = -1;
  int code = platform.OpenExisting(name, 0, &fd);
  if (code != 0) return code;
  code = CopyFileContent(platform, fd, -1, content);
  return ClosedAfter(platform, fd, code);
}

int WriteNewFile(Platform& platform, const std::string& name, std::string_view bytes) {
  int fd = -1;
  int code = platform.CreateNew(name, &fd);
  if (code != 0) return code;
  code = platform.Write(fd, bytes.data(), bytes.size());
  if (code == 0) code = platform.FlushFile(fd);
  // After a failed write or flush the file is closed but stays at its name.
  return ClosedAfter(platform, fd, code);
}

}  // namespace corvak
