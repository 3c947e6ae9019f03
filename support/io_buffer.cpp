#include "support/io_buffer.h"

#include <vector>

namespace corvak {

namespace {

// The buffers this thread has given back, for the next file.
std::vector<std::unique_ptr<uint8_t[]>>& Spares() {
  thread_local std::vector<std::unique_ptr<uint8_t[]>> spares;
  return spares;
}

}  // namespace

IoBuffer::IoBuffer(size_t bytes) : size_(bytes == 0 ? 1 : bytes), lent_(size_ <= kIoBufferBytes) {
  if (!lent_) {
    bytes_ = std::make_unique_for_overwrite<uint8_t[]>(size_);
    return;
  }
  std::vector<std::unique_ptr<uint8_t[]>>& spares = Spares();
  if (spares.empty()) {
    bytes_ = std::make_unique_for_overwrite<uint8_t[]>(kIoBufferBytes);
  } else {
    bytes_ = std::move(spares.back());
    spares.pop_back();
  }
}

IoBuffer::~IoBuffer() {
  if (!lent_ || !bytes_) return;
  // Kept for the next file, unless memory has run out.
  try {
    Spares().push_back(std::move(bytes_));
  } catch (...) {
  }
}

}  // namespace corvak
