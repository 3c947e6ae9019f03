// RecordFile: a file of fixed-size records, and the last-I/O-error code.
//
// Positions, sizes and counts are in records of the size given at open, so
// a trailing partial record lies beyond the end and is never read.
//
// A failing operation leaves its code pending. While a code is pending,
// every further RecordFile operation does nothing, until someone reads the
// code with IoResult() or drops it with DiscardIoResult().
#pragma once

#include <cstdint>
#include <string>

#include "support/file_content.h"
#include "support/platform.h"
#include "support/platform_calls.h"

namespace corvak {

// A failed file operation: its code, and why it failed as noted right
// after the failing call, so that calls made since cannot change it.
struct IoFailure {
  int Code = 0;
  platform::FailureNote Note;
  std::string Reason() const { return platform::ReasonOf(Note); }
};
// What a platform call gave: its code, and, when it failed, its reason.
IoFailure FailureOfCall(const platform::CallResult& result);
// What gave `code` without a system call failing: the program's `words`.
IoFailure FailureInWords(int code, const char* words);

// Returns the pending error code and resets it to 0.
[[nodiscard]] int IoResult();
// Returns the pending failure, with its reason, and resets it.
[[nodiscard]] IoFailure TakeIoFailure();
// Resets the pending code, for a caller to whom the failure makes no
// difference (it has failed already, or the file is being let go of).
void DiscardIoResult();
// In the sanitized build, ends the program when a code is still pending
// where every failure must have been read: an unread code would make the
// next file operations do nothing. `where` names the place.
void ExpectNoPendingIoResult(const char* where);
// True while an error code waits to be read.
bool IoErrorPending();
// Leaves `failure` pending unless another code already is.
void SetIoError(const IoFailure& failure);

class RecordFile {
 public:
  // A file reached through `platform`'s calls.
  explicit RecordFile(Platform& platform) : platform_(platform) {}
  ~RecordFile();
  RecordFile(const RecordFile&) = delete;
  RecordFile& operator=(const RecordFile&) = delete;

  void Bind(std::string name);
  const std::string& Name() const { return name_; }

  // Opens the existing file with the access bits of the current open mode.
  void Open(uint32_t record_size);
  // Opens the existing file with the access bits of `mode`.
  void Open(uint32_t record_size, uint8_t mode);
  // Makes a new file in place of whatever non-directory stood at the name
  // and opens it for reading and writing.
  void Create(uint32_t record_size);
  void Close();
  // Gives up the open descriptor, to a caller who closes it; -1 when the
  // file is not open.
  int Release();

  // One whole record, or error 100.
  void Read(void* record);
  // Reads up to `count` records; `*done` tells how many whole ones arrived.
  void ReadMany(void* records, uint32_t count, uint32_t* done);
  void WriteMany(const void* records, uint32_t count);

  void Seek(int64_t record);
  int64_t Position();
  int64_t Size();

  // Flushes the file's data to disk.
  void Flush();
  // Gives this file, which replaces `model`, its owner, group, extended
  // attributes and permission bits, as far as the file system keeps them.
  void KeepAttributesOf(const RecordFile& model);
  // Gives this new file, which replaces none, 0666 less the creation mask.
  void GiveDefaultMode();

  // The length and CRC-64 of what was written since Create: the whole file
  // when every write appended, as the conversions' writes do.
  const FileContent& WrittenContent() const { return written_; }
  // Counts bytes that a writer wrote through Descriptor().
  void NoteWritten(const void* data, size_t length) { written_.Add(data, length); }
  // The bytes from the file's position to its end, as known without asking
  // the system (from the look of Open), or -1. A reader that goes on
  // through Descriptor() takes them, and they are then unknown.
  int64_t TakeBytesLeft();
  // What Open found the file to be, or null (a created file, a closed one).
  const platform::OpenedFile* Opened() const { return opened_known_ ? &opened_ : nullptr; }
  // Whether the created file belongs to this process's user and group
  // (platform::MadeAsProcess).
  bool MadeAsProcess() const { return made_as_process_; }

  uint32_t RecordSize() const { return record_size_; }
  int Descriptor() const { return fd_; }
  // The calls the file is reached through, for a reader or writer of it.
  Platform& Calls() const { return platform_; }

 private:
  bool Ready();  // no pending code and the file is open
  // What Open found is no longer known: the file is closed, given up or new.
  void ForgetLook();

  Platform& platform_;
  std::string name_;
  int fd_ = -1;
  uint32_t record_size_ = 1;
  FileContent written_;
  // What Open found, while the file's size is known to be as it found it;
  // and the position, where it is known: -1 where either is not.
  platform::OpenedFile opened_;
  bool opened_known_ = false;
  bool made_as_process_ = false;  // a created file that is this process's user's and group's
  int64_t known_size_ = -1;
  int64_t known_offset_ = -1;
};

}  // namespace corvak
