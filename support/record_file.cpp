/*
 * Reads and writes fixed-size records through a Platform, turning record numbers into byte
 * offsets, and keeps the first unread failure of each thread pending. Open or Create comes first;
 * the reading, writing and seeking methods then pass through Ready, which stops them while a
 * failure is pending or no file is open, and leave their own failure through SetFromCall. The size
 * and position known since Open are kept beside the descriptor, to spare system calls.
 */
#include "support/record_file.h"

#include <string>

#include "support/file_access.h"
#include "support/platform.h"
#include "support/platform_calls.h"

namespace corvak {

namespace {
// Each thread has its own pending code, and the reason of the call that
// failed with it.
thread_local int g_io_error = 0;
thread_local platform::FailureNote g_io_note;

// A short read of a whole record: the read itself succeeded.
constexpr const char kShortRead[] = "shorter than its records";
constexpr const char kNotOpenWords[] = "not open";
}  // namespace

IoFailure FailureOfCall(const platform::CallResult& result) {
  if (result.Ok()) return {};
  return {result.Code, result.Note};
}

IoFailure FailureInWords(int code, const char* words) { return {code, {0, words}}; }

int IoResult() { return TakeIoFailure().Code; }

IoFailure TakeIoFailure() {
  IoFailure failure{g_io_error, g_io_note};
  g_io_error = 0;
  g_io_note = {};
  return failure;
}

void DiscardIoResult() {
  g_io_error = 0;
  g_io_note = {};
}

void ExpectNoPendingIoResult(const char* where) {
#ifdef CORVAK_SANITIZED_BUILD
  if (g_io_error != 0)
    platform::Abort("error code " + std::to_string(g_io_error) + " left pending after " + std::string(where));
#else
  (void)where;
#endif
}

bool IoErrorPending() { return g_io_error != 0; }

void SetIoError(const IoFailure& failure) {
  // The first failure wins, since later ones often follow from it. A code of 0 returns here too,
  // so a success never clears a failure that nobody has read.
  if (g_io_error != 0 || failure.Code == 0) return;
  g_io_error = failure.Code;
  g_io_note = failure.Note;
}

namespace {
// The outcome of a platform call, left pending when it failed.
void SetFromCall(const platform::CallResult& result) { SetIoError(FailureOfCall(result)); }
}  // namespace

RecordFile::~RecordFile() {
  // The result is dropped: a failure left pending by a destructor would silently stop the thread's
  // next file operation.
  if (fd_ >= 0) platform_.Close(fd_);
}

void RecordFile::ForgetLook() {
  opened_known_ = false;
  known_size_ = -1;
  known_offset_ = -1;
}

void RecordFile::Bind(std::string name) { name_ = std::move(name); }

bool RecordFile::Ready() {
  if (IoErrorPending()) return false;
  if (fd_ < 0) {
    SetIoError(FailureInWords(platform::kNotOpen, kNotOpenWords));
    return false;
  }
  return true;
}

void RecordFile::Open(uint32_t record_size) { Open(record_size, OpenMode); }

void RecordFile::Open(uint32_t record_size, uint8_t mode) {
  if (IoErrorPending()) return;
  if (fd_ >= 0) Close();
  // Position, Size and ReadMany divide by the record size, so 0 is turned into 1, which makes the
  // records single bytes.
  record_size_ = record_size == 0 ? 1 : record_size;
  const platform::CallResult opened = platform_.OpenExisting(name_, mode, &fd_, &opened_);
  opened_known_ = opened.Ok();
  known_size_ = opened.Ok() ? opened_.Size : -1;
  known_offset_ = opened.Ok() ? 0 : -1;
  SetFromCall(opened);
}

void RecordFile::Create(uint32_t record_size) {
  if (IoErrorPending()) return;
  if (fd_ >= 0) Close();
  record_size_ = record_size == 0 ? 1 : record_size;
  // The content count starts again with the new file; otherwise bytes written to an earlier one
  // would be part of its length and checksum.
  written_ = FileContent{};
  ForgetLook();
  const platform::CallResult created = platform_.CreateNew(name_, &fd_);
  made_as_process_ = created.Ok() && platform_.MadeAsProcess(name_);
  SetFromCall(created);
}

void RecordFile::Close() {
  // Only the descriptor is tested, not the pending code, so a file is still closed after a failure
  // and its descriptor does not leak.
  if (fd_ < 0) return;
  platform::CallResult code = platform_.Close(fd_);
  // The descriptor is given up even when closing failed. On Linux its number is normally free
  // again by then, and a second close could hit a file that another thread has just opened.
  fd_ = -1;
  ForgetLook();
  SetFromCall(code);
}

int RecordFile::Release() {
  const int fd = fd_;
  fd_ = -1;
  ForgetLook();
  return fd;
}

void RecordFile::Read(void* record) {
  uint32_t done = 0;
  ReadMany(record, 1, &done);
}

void RecordFile::ReadMany(void* records, uint32_t count, uint32_t* done) {
  *done = 0;
  if (!Ready()) return;
  size_t want = static_cast<size_t>(count) * record_size_;
  size_t got = 0;
  platform::CallResult code = platform_.Read(fd_, records, want, &got);
  *done = static_cast<uint32_t>(got / record_size_);
  // The position moves by the bytes that arrived, part of a record included; after a failed read
  // it is unknown.
  known_offset_ = code.Ok() && known_offset_ >= 0 ? known_offset_ + static_cast<int64_t>(got) : -1;
  // With three records of 100 bytes wanted and 250 bytes received, `*done` is 2 and the failure is
  // kReadPastEnd, so the two whole records can still be used.
  if (code.Ok() && got < want) {
    SetIoError(FailureInWords(platform::kReadPastEnd, kShortRead));
    return;
  }
  SetFromCall(code);
}

void RecordFile::WriteMany(const void* records, uint32_t count) {
  if (!Ready()) return;
  size_t length = static_cast<size_t>(count) * record_size_;
  platform::CallResult code = platform_.Write(fd_, records, length);
  if (code.Ok()) written_.Add(records, length);
  // The write may have made the file longer, so Size must ask the system from now on and
  // TakeBytesLeft gives -1.
  known_size_ = -1;
  SetFromCall(code);
}

void RecordFile::Seek(int64_t record) {
  if (!Ready()) return;
  const platform::CallResult sought = platform_.Seek(fd_, record * static_cast<int64_t>(record_size_));
  known_offset_ = sought.Ok() ? record * static_cast<int64_t>(record_size_) : -1;
  SetFromCall(sought);
}

int64_t RecordFile::Position() {
  if (!Ready()) return 0;
  int64_t offset = 0;
  SetFromCall(platform_.Tell(fd_, &offset));
  return offset / record_size_;
}

int64_t RecordFile::Size() {
  if (!Ready()) return 0;
  if (known_size_ >= 0) return known_size_ / record_size_;
  int64_t size = 0;
  SetFromCall(platform_.FileSize(fd_, &size));
  return size / record_size_;
}

void RecordFile::Flush() {
  if (!Ready()) return;
  SetFromCall(platform_.FlushFile(fd_));
}

void RecordFile::KeepAttributesOf(const RecordFile& model) {
  if (!Ready()) return;
  // Its owner, group and mode as Open found them, where they are known.
  SetFromCall(platform_.CopyAttributes(model.fd_, model.Opened(), fd_, made_as_process_, true, 0));
}

int64_t RecordFile::TakeBytesLeft() {
  // A size of 1000 and a position of 300 leave 700. A position beyond the end gives a negative
  // number, which is returned as -1, the same as unknown.
  const int64_t left = known_size_ >= 0 && known_offset_ >= 0 ? known_size_ - known_offset_ : -1;
  known_offset_ = -1;
  return left < 0 ? -1 : left;
}

void RecordFile::GiveDefaultMode() {
  if (!Ready()) return;
  SetFromCall(platform_.GiveDefaultMode(fd_));
}

}  // namespace corvak
