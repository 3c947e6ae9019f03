#include "support/record_file.h"

#include <string>

#include "support/file_access.h"
#include "support/platform.h"
#include "support/platform_calls.h"

namespace corvak {

namespace {
// Each thread has its own pending code.
thread_local int g_io_error = 0;
}  // namespace

int IoResult() {
  int code = g_io_error;
  g_io_error = 0;
  return code;
}

void DiscardIoResult() { g_io_error = 0; }

void ExpectNoPendingIoResult(const char* where) {
#ifdef CORVAK_SANITIZED_BUILD
  if (g_io_error != 0)
    platform::Abort("error code " + std::to_string(g_io_error) + " left pending after " + std::string(where));
#else
  (void)where;
#endif
}

bool IoErrorPending() { return g_io_error != 0; }

void SetIoError(int code) {
  if (g_io_error == 0) g_io_error = code;
}

RecordFile::~RecordFile() {
  if (fd_ >= 0) platform_.Close(fd_);
}

void RecordFile::Bind(std::string name) { name_ = std::move(name); }

bool RecordFile::Ready() {
  if (IoErrorPending()) return false;
  if (fd_ < 0) {
    SetIoError(platform::kNotOpen);
    return false;
  }
  return true;
}

void RecordFile::Open(uint32_t record_size) { Open(record_size, OpenMode); }

void RecordFile::Open(uint32_t record_size, uint8_t mode) {
  if (IoErrorPending()) return;
  if (fd_ >= 0) Close();
  record_size_ = record_size == 0 ? 1 : record_size;
  SetIoError(platform_.OpenExisting(name_, mode, &fd_));
}

void RecordFile::Create(uint32_t record_size) {
  if (IoErrorPending()) return;
  if (fd_ >= 0) Close();
  record_size_ = record_size == 0 ? 1 : record_size;
  written_ = FileContent{};
  SetIoError(platform_.CreateNew(name_, &fd_));
}

void RecordFile::Close() {
  if (fd_ < 0) return;
  int code = platform_.Close(fd_);
  fd_ = -1;
  SetIoError(code);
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
  int code = platform_.Read(fd_, records, want, &got);
  *done = static_cast<uint32_t>(got / record_size_);
  if (code == 0 && got < want) code = platform::kReadPastEnd;
  SetIoError(code);
}

void RecordFile::WriteMany(const void* records, uint32_t count) {
  if (!Ready()) return;
  size_t length = static_cast<size_t>(count) * record_size_;
  int code = platform_.Write(fd_, records, length);
  if (code == 0) written_.Add(records, length);
  SetIoError(code);
}

void RecordFile::Seek(int64_t record) {
  if (!Ready()) return;
  SetIoError(platform_.Seek(fd_, record * static_cast<int64_t>(record_size_)));
}

int64_t RecordFile::Position() {
  if (!Ready()) return 0;
  int64_t offset = 0;
  SetIoError(platform_.Tell(fd_, &offset));
  return offset / record_size_;
}

int64_t RecordFile::Size() {
  if (!Ready()) return 0;
  int64_t size = 0;
  SetIoError(platform_.FileSize(fd_, &size));
  return size / record_size_;
}

void RecordFile::Flush() {
  if (!Ready()) return;
  SetIoError(platform_.FlushFile(fd_));
}

void RecordFile::KeepAttributesOf(const RecordFile& model) {
  if (!Ready()) return;
  SetIoError(platform_.CopyAttributes(model.fd_, fd_, true, 0));
}

void RecordFile::GiveDefaultMode() {
  if (!Ready()) return;
  SetIoError(platform_.GiveDefaultMode(fd_));
}

}  // namespace corvak
