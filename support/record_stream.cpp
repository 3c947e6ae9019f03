/*
 * Moves records through a buffer, using the descriptor of an open RecordFile and keeping failures
 * in the reader or writer instead of leaving them pending for the thread. Both take descriptor and
 * record size when they are built, so the file must be open by then and stay open while they work.
 * After a failure they do no more reading or writing.
 */
#include "support/record_stream.h"

#include <cstring>

#include "support/platform.h"

namespace corvak {

namespace {

// Rounds down to whole records but never below one: 4096 bytes for 100-byte records become 4000,
// and 64 bytes become 100.
size_t BufferFor(size_t record_size, size_t buffer_bytes) {
  size_t records = buffer_bytes / record_size;
  return (records == 0 ? 1 : records) * record_size;
}

}  // namespace

RecordReader::RecordReader(RecordFile& file, size_t buffer_bytes)
    : platform_(file.Calls()),
      fd_(file.Descriptor()),
      record_size_(file.RecordSize()),
      buffer_(BufferFor(file.RecordSize(), buffer_bytes)),
      size_(BufferFor(file.RecordSize(), buffer_bytes)),
      left_(file.TakeBytesLeft()) {
  if (fd_ < 0) error_ = FailureInWords(platform::kNotOpen, "not open");
}

bool RecordReader::Refill() {
  // Keep the bytes of a record that the last read cut in two.
  size_t left = count_ - pos_;
  // The two ranges can overlap, which memmove allows and memcpy does not.
  if (left > 0) std::memmove(buffer_.data(), buffer_.data() + pos_, left);
  count_ = left;
  pos_ = 0;
  while (count_ < record_size_ && !at_end_) {
    // No read past an end the file's look told.
    size_t want = size_ - count_;
    if (left_ >= 0 && static_cast<uint64_t>(left_) < want) want = static_cast<size_t>(left_);
    size_t got = 0;
    platform::CallResult code =
        want == 0 ? platform::CallResult{} : platform_.Read(fd_, buffer_.data() + count_, want, &got);
    if (!code.Ok()) {
      error_ = FailureOfCall(code);
      return false;
    }
    if (left_ >= 0) left_ -= static_cast<int64_t>(got);
    // A read that leaves free space in the buffer counts as the end, and so does a known remainder
    // that has reached 0, which spares a last empty read.
    if (got < size_ - count_ || left_ == 0) at_end_ = true;
    count_ += got;
  }
  // Bytes of a partial record at the end are never handed out; the caller gets false with no error
  // set.
  return count_ >= record_size_;
}

bool RecordReader::Next(void* record) {
  if (error_.Code != 0) return false;
  if (count_ - pos_ < record_size_ && !Refill()) return false;
  std::memcpy(record, buffer_.data() + pos_, record_size_);
  pos_ += record_size_;
  return true;
}

// The records stay in the reader's buffer, so the pointer holds only until the next call, which
// may move or overwrite them.
size_t RecordReader::NextRecords(const uint8_t** records) {
  if (error_.Code != 0) return 0;
  if (count_ - pos_ < record_size_ && !Refill()) return 0;
  size_t whole = (count_ - pos_) / record_size_;
  *records = buffer_.data() + pos_;
  pos_ += whole * record_size_;
  return whole;
}

RecordWriter::RecordWriter(RecordFile& file, size_t buffer_bytes)
    : file_(file),
      fd_(file.Descriptor()),
      record_size_(file.RecordSize()),
      buffer_(BufferFor(file.RecordSize(), buffer_bytes)),
      size_(BufferFor(file.RecordSize(), buffer_bytes)) {
  if (fd_ < 0) error_ = FailureInWords(platform::kNotOpen, "not open");
}

bool RecordWriter::Drain() {
  if (error_.Code == 0 && count_ > 0) {
    error_ = FailureOfCall(file_.Calls().Write(fd_, buffer_.data(), count_));
    // These bytes bypass RecordFile::WriteMany, so they must be counted here for WrittenContent to
    // be right.
    if (error_.Code == 0) file_.NoteWritten(buffer_.data(), count_);
  }
  // The buffer is emptied after a failure too; the stored error keeps later calls from writing
  // past the gap.
  count_ = 0;
  return error_.Code == 0;
}

uint8_t* RecordWriter::Room(size_t* room) {
  if (error_.Code != 0) return nullptr;
  if (count_ + record_size_ > size_ && !Drain()) return nullptr;
  *room = (size_ - count_) / record_size_;
  return buffer_.data() + count_;
}

bool RecordWriter::AppendBytes(std::string_view bytes) {
  if (error_.Code != 0) return false;
  if (bytes.empty()) return true;
  if (count_ + bytes.size() > size_ && !Drain()) return false;
  if (bytes.size() > size_) return false;
  std::memcpy(buffer_.data() + count_, bytes.data(), bytes.size());
  count_ += bytes.size();
  return true;
}

bool RecordWriter::Finish() {
  if (!Drain()) return false;
  // The step flushes its file system before it commits; starting the
  // write-back of each finished file now lets it overlap the next files'
  // conversion instead of all of it waiting on that flush.
  error_ = FailureOfCall(file_.Calls().StartWriteBack(fd_));
  return error_.Code == 0;
}

}  // namespace corvak
