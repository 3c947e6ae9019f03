// TFileBuffer: reads or appends a file of fixed-size records through one
// memory buffer, one system call per refill or flush instead of one per
// record. It serves the file list indexes: each listing is read, and its
// index written, through one. The conversions that stream a whole file use
// the lighter RecordReader and RecordWriter (record_stream.h).
//
// Read and write failures are not reported to the caller of ReadRecord or
// WriteRecord; ReadError() and WriteError() keep the first of each, so that
// a caller can still refuse to use a file that was not read or written in
// full.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "support/io_buffer.h"
#include "support/record_file.h"

namespace corvak {

class TFileBuffer {
 public:
  enum OpenType : uint32_t {
    kOpenExisting = 1,    // fails when the file cannot be opened
    kCreateTruncate = 4,  // creates a new file in place of whatever stood at the name
  };

  TFileBuffer(Platform& platform, int32_t buffer_size);
  virtual ~TFileBuffer();
  TFileBuffer(const TFileBuffer&) = delete;
  TFileBuffer& operator=(const TFileBuffer&) = delete;

  bool Open(const std::string& name, int32_t record_size, uint32_t open_type, uint8_t mode, int64_t start_offset);
  void Close();
  bool ReadRecord(void* record);
  void WriteRecord(const void* record);
  bool EndOfFile() const;

  bool Created() const { return Created_; }
  // The open file's descriptor, or -1.
  int Descriptor() const { return Handle.Descriptor(); }
  // What was written since a create (see RecordFile::WrittenContent).
  const FileContent& WrittenContent() const { return Handle.WrittenContent(); }
  // What the open of an existing file found it to be (RecordFile::Opened).
  const platform::OpenedFile* OpenedFile() const { return Handle.Opened(); }
  bool MadeAsProcess() const { return Handle.MadeAsProcess(); }
  // The first failure since Open of a read (or a position or size query),
  // and of a write, flush or close; 0 when there was none.
  // An Open that failed leaves its failure in the first (kOpenExisting) or
  // the second (kCreateTruncate). The reasons are those of the failing
  // calls.
  int ReadError() const { return ReadError_.Code; }
  int WriteError() const { return WriteError_.Code; }
  std::string ReadReason() const { return ReadError_.Reason(); }
  std::string WriteReason() const { return WriteError_.Reason(); }

 private:
  int32_t ReadBlock(void* destination, int32_t count);
  void WriteBlock(const void* source, int32_t count);
  // Reads what follows the file's position into the buffer, after the
  // last `keep` bytes of the buffer, which move to its start.
  void FillBuffer(int32_t keep);
  void FlushBuffer();
  void NoteRead(const IoFailure& failure);
  void NoteWrite(const IoFailure& failure);
  // The file is at `offset`; its size is the one the open found.
  void StartAt(int64_t offset);
  IoFailure SeekTo(int64_t offset);
  int64_t FilePosition() const { return Position_; }
  int64_t FileSize() const { return Size_; }

  int32_t RecSize = 1;
  int32_t BufSize;
  std::optional<IoBuffer> Buffer;
  int32_t BufCount = 0;
  int32_t BufStart = 0;
  int32_t BufEnd = 0;
  int32_t BufPos = 0;
  RecordFile Handle;
  bool AtEof = false;
  bool Dirty = false;
  bool Opened = false;
  bool Created_ = false;
  int64_t Position_ = 0;  // of the descriptor, where PositionKnown_
  bool PositionKnown_ = false;
  int64_t Size_ = 0;
  IoFailure ReadError_;
  IoFailure WriteError_;
};

}  // namespace corvak
