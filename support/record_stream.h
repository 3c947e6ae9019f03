// Sequential, buffered record access for the conversions: a reader that
// delivers the whole records of an open file and stops before a trailing
// partial record, and a writer that appends records to a created file.
// Both make one system call per buffer, not per record, and keep the first
// failure so that the caller can tell a failed read or write from the end.
// They serve the conversions that stream a whole file: the shared record
// loop, the lastread and scan files, the base lists. TFileBuffer
// (file_buffer.h) serves the file list indexes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "support/io_buffer.h"
#include "support/record_file.h"

namespace corvak {

constexpr size_t kStreamBufferBytes = kIoBufferBytes;

class RecordReader {
 public:
  // Reads `file` (open) from its current position on.
  explicit RecordReader(RecordFile& file, size_t buffer_bytes = kStreamBufferBytes);

  // Copies the next whole record; false at the end or after a failed read.
  bool Next(void* record);
  // Points `*records` at the next whole records in the buffer, without
  // copying them, and returns how many there are (at least one), or 0 at
  // the end or after a failed read. They stay valid until the next call.
  size_t NextRecords(const uint8_t** records);
  // The code of a failed read, or 0, and why it failed.
  int Error() const { return error_.Code; }
  std::string ErrorReason() const { return error_.Reason(); }
  // After the end: the bytes of a trailing partial record.
  std::string_view Remainder() const {
    return std::string_view(reinterpret_cast<const char*>(buffer_.data()) + pos_, count_ - pos_);
  }

 private:
  bool Refill();

  Platform& platform_;
  int fd_;
  size_t record_size_;
  IoBuffer buffer_;
  size_t size_;  // of the buffer's bytes, whole records
  size_t count_ = 0;
  size_t pos_ = 0;
  int64_t left_;  // the bytes not read yet, where known; -1 otherwise
  bool at_end_ = false;
  IoFailure error_;
};

class RecordWriter {
 public:
  explicit RecordWriter(RecordFile& file, size_t buffer_bytes = kStreamBufferBytes);

  // Room in the buffer for `*room` (at least one) records, to be filled and
  // then appended with Wrote(); null once a write has failed.
  uint8_t* Room(size_t* room);
  void Wrote(size_t records) { count_ += records * record_size_; }
  // Appends bytes that are not a whole record (at most one record's worth).
  bool AppendBytes(std::string_view bytes);
  // Writes what is buffered. False when any write failed.
  bool Finish();
  int Error() const { return error_.Code; }
  std::string ErrorReason() const { return error_.Reason(); }

 private:
  bool Drain();

  RecordFile& file_;
  int fd_;
  size_t record_size_;
  IoBuffer buffer_;
  size_t size_;  // of the buffer's bytes, whole records
  size_t count_ = 0;
  IoFailure error_;
};

}  // namespace corvak
