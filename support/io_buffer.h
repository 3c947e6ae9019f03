// The memory a file's reads or writes go through: 128 KiB, so that most of
// the installation's files are read and written with a call or two, while
// a conversion's reader and writer both stay in the processor's
// second-level cache (measured: buffers of a megabyte made the copy into
// the file system slower on files of hundreds of kilobytes, and took more
// memory). Each thread keeps the buffers it has used and lends them again;
// they are never cleared, so a file of a few records costs no more than
// its records.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace corvak {

inline constexpr size_t kIoBufferBytes = size_t{1} << 17;

class IoBuffer {
 public:
  // At least `bytes` (at most kIoBufferBytes is lent from the thread's
  // own; a larger one is made and let go of).
  explicit IoBuffer(size_t bytes = kIoBufferBytes);
  ~IoBuffer();
  IoBuffer(const IoBuffer&) = delete;
  IoBuffer& operator=(const IoBuffer&) = delete;

  uint8_t* data() const { return bytes_.get(); }
  size_t size() const { return size_; }

 private:
  std::unique_ptr<uint8_t[]> bytes_;
  size_t size_;
  bool lent_;
};

}  // namespace corvak
