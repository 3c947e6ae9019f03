/*
 * Keeps one window of a file in memory for both reading and writing. The window starts at file
 * offset BufStart, holds BufCount bytes and is used up to BufPos; reads refill it, and writes mark
 * it Dirty until it is flushed when full, before a refill or at Close. Position_ and Size_ follow
 * the descriptor in memory, which saves seeks. Reads and writes do not return failures but note
 * them, so ReadError_ and WriteError_ tell how the work went. The buffer exists only between a
 * successful Open and Close.
 */
#include "support/file_buffer.h"

#include <algorithm>
#include <cstring>

#include "support/file_access.h"

namespace corvak {

TFileBuffer::TFileBuffer(Platform& platform, int32_t buffer_size)
    : BufSize(buffer_size > 0 ? buffer_size : 1), Handle(platform) {}

TFileBuffer::~TFileBuffer() {
  if (Opened) Close();
}

// The first failure is kept, as later ones may merely follow from it.
void TFileBuffer::NoteRead(const IoFailure& failure) {
  if (ReadError_.Code == 0) ReadError_ = failure;
}

void TFileBuffer::NoteWrite(const IoFailure& failure) {
  if (WriteError_.Code == 0) WriteError_ = failure;
}

// The file's position and size are known from the open and then followed
// in memory: nothing else changes the file while it is open.
void TFileBuffer::StartAt(int64_t offset) {
  Position_ = offset;
  PositionKnown_ = true;
  Size_ = Created_ ? 0 : Handle.Size();
  NoteRead(TakeIoFailure());
}

IoFailure TFileBuffer::SeekTo(int64_t offset) {
  // Where the descriptor already is, no seek is asked for.
  if (PositionKnown_ && offset == Position_) return {};
  Handle.Seek(offset);
  IoFailure failure = TakeIoFailure();
  // After a failed seek the position is unknown, so the next SeekTo asks for a real seek even to
  // the same offset.
  PositionKnown_ = failure.Code == 0;
  if (failure.Code == 0) Position_ = offset;
  return failure;
}

bool TFileBuffer::Open(const std::string& name, int32_t record_size, uint32_t open_type, uint8_t mode,
                       int64_t start_offset) {
  RecSize = record_size > 0 ? record_size : 1;
  Created_ = false;
  if (Opened) Close();
  // Cleared after the Close above, whose flush may still note a failure of the previous file.
  ReadError_ = {};
  WriteError_ = {};
  Handle.Bind(name);
  switch (open_type) {
    case kOpenExisting:
      if (!OpenRetry(Handle, 1, mode, &ReadError_)) return false;
      break;
    case kCreateTruncate:
      if (!CreateRetry(Handle, 1, mode, &WriteError_)) return false;
      Created_ = true;
      break;
    default: return false;
  }
  if (start_offset != 0 && !SeekRetry(Handle, static_cast<int32_t>(start_offset), &ReadError_)) {
    Handle.Close();
    DiscardIoResult();
    return false;
  }
  StartAt(start_offset);
  Buffer.emplace(static_cast<size_t>(BufSize));
  // The first window is read at once, so AtEof is already right for an empty file. A failure here
  // shows in ReadError_ only; Open still succeeds.
  FillBuffer(0);
  Dirty = false;
  Opened = true;
  return true;
}

void TFileBuffer::FillBuffer(int32_t keep) {
  // The `keep` bytes at the buffer's end, not consumed yet, move to its
  // start; what is read next follows them.
  if (keep > 0) std::memmove(Buffer->data(), Buffer->data() + BufCount - keep, static_cast<size_t>(keep));
  // The kept bytes lie just before the descriptor. With a 100-byte buffer, the file at 100 and 10
  // bytes kept, the window starts at 90; if the file has 150 bytes, 50 are read and BufCount
  // becomes 60.
  int64_t position = FilePosition() - keep;
  uint32_t got = 0;
  // No read past the end the open found.
  const int64_t left = std::max<int64_t>(FileSize() - FilePosition(), 0);
  const uint32_t want = static_cast<uint32_t>(std::min<int64_t>(BufSize - keep, left));
  if (want > 0) Handle.ReadMany(Buffer->data() + keep, want, &got);
  Position_ += got;
  IoFailure failure = TakeIoFailure();
  if (failure.Code != 0) PositionKnown_ = false;
  if (failure.Code != 0 && failure.Code != 100) NoteRead(failure);  // a short read is not an error
  // Record size 1: `got` counts bytes.
  BufCount = keep + static_cast<int32_t>(got);
  BufStart = static_cast<int32_t>(position);
  BufEnd = BufStart + BufCount;
  BufPos = 0;
  AtEof = FileSize() <= FilePosition();
}

void TFileBuffer::FlushBuffer() {
  // Filling the window left the descriptor at its end, so writing it back usually needs a seek to
  // its start.
  IoFailure failure = SeekTo(BufStart);
  if (failure.Code == 0) {
    Handle.WriteMany(Buffer->data(), static_cast<uint32_t>(BufCount));
    failure = TakeIoFailure();
    if (failure.Code != 0) PositionKnown_ = false;
  }
  NoteWrite(failure);
  if (failure.Code == 0) {
    Position_ += BufCount;
    // Growth is followed here, since AtEof is judged against this size.
    if (Position_ > Size_) Size_ = Position_;
  }
  // Cleared even when the write failed, so the flush is not repeated; the failure stays in
  // WriteError_.
  Dirty = false;
}

// Returns the bytes delivered, at most BufSize a call, and fewer than asked near the end of the
// file.
int32_t TFileBuffer::ReadBlock(void* destination, int32_t count) {
  int32_t n = count;
  if (BufPos + n > BufCount) {
    // Changes must reach the file before a refill overwrites them in the buffer.
    if (Dirty) FlushBuffer();
    if (AtEof) {
      n = BufPos < BufCount ? BufCount - BufPos : 0;
    } else {
      n = std::min(n, BufSize);
      // The bytes not yet consumed begin the new buffer: kept, where the
      // file stands right after the buffer, or else read again.
      const int32_t keep = BufCount - BufPos;
      if (PositionKnown_ && Position_ == BufEnd && keep >= 0 && keep < BufSize) {
        FillBuffer(keep);
      } else {
        NoteRead(SeekTo(BufStart + BufPos));
        FillBuffer(0);
      }
      n = std::min(n, BufCount);
    }
  }
  if (n > 0) std::memcpy(destination, Buffer->data() + BufPos, static_cast<size_t>(n));
  BufPos += n;
  return n;
}

// A partial record at the end gives false, though its bytes are copied and consumed.
bool TFileBuffer::ReadRecord(void* record) { return ReadBlock(record, RecSize) == RecSize; }

void TFileBuffer::WriteBlock(const void* source, int32_t count) {
  const auto* bytes = static_cast<const uint8_t*>(source);
  if (BufPos + count > BufSize) {
    // With a 100-byte buffer at BufPos 90, writing 30 bytes puts 10 here, flushes the full window
    // and starts the next with the other 20.
    int32_t k = BufSize - BufPos;
    if (k > 0) std::memcpy(Buffer->data() + BufPos, bytes, static_cast<size_t>(k));
    BufCount = BufSize;
    FlushBuffer();
    std::memcpy(Buffer->data(), bytes + k, static_cast<size_t>(count - k));
    BufStart = static_cast<int32_t>(FilePosition());
    BufPos = count - k;
    BufEnd = BufStart + BufPos;
    AtEof = FileSize() <= FilePosition();
    // The new window holds only bytes just written, none read from the file; a read past them
    // flushes it and refills from behind it.
    BufCount = BufPos;
  } else {
    if (count > 0) std::memcpy(Buffer->data() + BufPos, bytes, static_cast<size_t>(count));
    BufPos += count;
  }
  if (BufStart + BufPos > BufEnd) BufEnd = BufStart + BufPos;
  if (BufPos > BufCount) BufCount = BufPos;
  Dirty = true;
}

void TFileBuffer::WriteRecord(const void* record) { WriteBlock(record, RecSize); }

// AtEof alone says that the window reaches the file's end; the bytes in it must be used up as
// well.
bool TFileBuffer::EndOfFile() const { return BufStart + BufPos >= BufEnd && AtEof; }

void TFileBuffer::Close() {
  if (Opened) {
    // The last changes may reach the file only here, so a writer should look at WriteError_ after
    // Close.
    if (Dirty) FlushBuffer();
    Handle.Close();
    NoteWrite(TakeIoFailure());
  }
  Buffer.reset();
  Opened = false;
}

}  // namespace corvak
