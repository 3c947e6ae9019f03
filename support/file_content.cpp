/*
 * Sums up file contents as a length and a running CRC-64, and puts small files on disk so that
 * they survive a crash. Copying and plain reading share one loop, which feeds each piece to the
 * sum. The writing side builds on exclusive creation: bytes are flushed under a temporary name
 * before a rename gives them the final one. Descriptors opened here are closed here, and a failed
 * close counts as a failure.
 */
#include "support/file_content.h"

#include "support/crc64.h"
#include "support/io_buffer.h"
#include "support/platform.h"
#include "support/platform_calls.h"

namespace corvak {

void FileContent::Add(const void* data, size_t length) {
  const auto* bytes = static_cast<const uint8_t*>(data);
  Bytes += length;
  // Crc64Update takes at most 4 GiB at a time.
  constexpr size_t kMostAtOnce = size_t{1} << 30;
  while (length > 0) {
    // 2.5 GiB goes in as parts of 1, 1 and 0.5 GiB, each continuing from the previous CRC.
    size_t part = length < kMostAtOnce ? length : kMostAtOnce;
    Crc = Crc64Update(Crc, bytes, static_cast<uint32_t>(part));
    bytes += part;
    length -= part;
  }
}

namespace {

// Closes `fd` after work that gave `result`; the first failure counts.
platform::CallResult ClosedAfter(Platform& platform, int fd, const platform::CallResult& result) {
  const platform::CallResult closed = platform.Close(fd);
  return result.Ok() ? closed : result;
}

}  // namespace

platform::CallResult CopyFileContent(Platform& platform, int from, int to, FileContent* content) {
  IoBuffer buffer;  // the thread's own, not cleared for each file
  platform::CallResult code;
  for (;;) {
    size_t got = 0;
    code = platform.Read(from, buffer.data(), buffer.size(), &got);
    if (!code.Ok()) break;
    content->Add(buffer.data(), got);
    if (to >= 0 && got > 0) code = platform.Write(to, buffer.data(), got);
    // A short read means the end: 300 KiB arrives as 128, 128 and 44. Exactly 256 KiB needs a
    // third read that gets 0 bytes, hence the got > 0 test above.
    if (!code.Ok() || got < buffer.size()) break;
  }
  return code;
}

platform::CallResult ReadFileContent(Platform& platform, const std::string& name, FileContent* content) {
  *content = FileContent{};
  int fd = -1;
  platform::CallResult code = platform.OpenExisting(name, 0, &fd, nullptr);
  if (!code.Ok()) return code;
  code = CopyFileContent(platform, fd, -1, content);
  return ClosedAfter(platform, fd, code);
}

platform::CallResult WriteNewFile(Platform& platform, const std::string& name, std::string_view bytes) {
  int fd = -1;
  platform::CallResult code = platform.CreateNew(name, &fd);
  if (!code.Ok()) return code;
  code = platform.Write(fd, bytes.data(), bytes.size());
  if (code.Ok()) code = platform.FlushFile(fd);
  return ClosedAfter(platform, fd, code);
}

platform::CallResult PutRecordFile(Platform& platform, const std::string& name, const std::string& temp_name,
                                   std::string_view bytes) {
  platform::CallResult written = WriteNewFile(platform, temp_name, bytes);
  if (written.Ok()) written = platform.Rename(temp_name, name);
  if (written.Ok()) written = platform.FlushDirectory(".");
  // If only the directory flush failed, the rename has already happened: `name` holds the new
  // bytes and nothing is left here to unlink.
  if (!written.Ok()) platform.Unlink(temp_name);
  return written;
}

platform::CallResult RemoveRecordFile(Platform& platform, const std::string& name) {
  const platform::CallResult removed = platform.Unlink(name);
  if (removed.IsNothingThere()) return {};
  return removed.Ok() ? platform.FlushDirectory(".") : removed;
}

}  // namespace corvak
