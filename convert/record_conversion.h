// The loop that most conversions share: read every whole record of an old
// file, clear a new record, fill it from the old one, append it.
#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>

#include "commit/step_commit.h"
#include "convert/conversions.h"
#include "support/failure.h"
#include "support/progress.h"
#include "support/record_file.h"
#include "support/record_stream.h"

namespace corvak {

// Ends a copy: closes both files and tells whether the copy succeeded,
// with the console text of a failed read or write in `*failure`. With
// `kept_open`, `in` is not closed: its descriptor goes there, to the
// caller, who closes it.
bool FinishCopy(RecordFile& in, RecordFile& out, RecordReader& reader, RecordWriter& writer, bool written,
                Failure* failure, int* kept_open);

// Copies every whole record of the open `in` into the created `out`, each
// new record cleared to zero bytes and then filled by
// `fill(const Old& old, New& out, int32_t number)`, `number` counting the
// records from 1; then closes both files. When `keep_tail` is set, the
// bytes of a trailing partial record follow the last record unchanged;
// otherwise they are left out, as the BBS leaves them out, and their
// count goes to `*left_out` when it is given.
// False, with "UNABLE TO READ X" or "UNABLE TO WRITE Y" in `*failure`,
// when a read or write failed.
// `progress`, when given, is told of each batch of records done. With
// `kept_open`, `in` stays open and its descriptor goes there (FinishCopy).
template <typename Old, typename New, typename Fill>
bool CopyRecords(RecordFile& in, RecordFile& out, Fill fill, Failure* failure, bool keep_tail = false,
                 Progress* progress = nullptr, size_t* left_out = nullptr, int* kept_open = nullptr) {
  RecordReader reader(in);
  RecordWriter writer(out);
  int32_t number = 0;
  bool written = true;
  const uint8_t* old_bytes = nullptr;
  size_t pending = 0;  // old records in hand, not yet converted
  while (written && (pending > 0 || (pending = reader.NextRecords(&old_bytes)) > 0)) {
    size_t room = 0;
    uint8_t* new_bytes = writer.Room(&room);
    if (new_bytes == nullptr) {
      written = false;
      break;
    }
    size_t batch = pending < room ? pending : room;
    std::memset(new_bytes, 0, batch * sizeof(New));
    // The layouts are one-byte-aligned structs of byte fields.
    const Old* old_records = reinterpret_cast<const Old*>(old_bytes);
    New* new_records = reinterpret_cast<New*>(new_bytes);
    for (size_t i = 0; i < batch; ++i) fill(old_records[i], new_records[i], ++number);
    writer.Wrote(batch);
    old_bytes += batch * sizeof(Old);
    pending -= batch;
    if (progress != nullptr) progress->Advance(batch);
  }
  if (written && keep_tail && reader.Error() == 0) written = writer.AppendBytes(reader.Remainder());
  if (!keep_tail && left_out != nullptr && reader.Error() == 0) *left_out = reader.Remainder().size();
  return FinishCopy(in, out, reader, writer, written, failure, kept_open);
}

struct ConversionTexts {
  const char* Label;
  const char* MissingText;     // when the old file does not exist, and the step goes on
  const char* OpenFailedText;  // when it cannot be opened (or is missing, without MissingText)
  const char* CreateFailedText;
  const char* DoneWord;
  bool UnopenedEndsRun = false;  // an old file that cannot be opened ends the run
};

// Copies the records of the open old file into its created staging file,
// and tells how many bytes of a trailing partial record it left out.
using CopyStep = std::function<bool(RecordFile& in, RecordFile& out, Failure* failure, size_t* left_out)>;

// The warning for `name`, which ends with `bytes` of a partial record that
// the conversion left out.
FailureCause PartialRecordWarning(Platform& files, const std::string& name, size_t bytes);

// Converts the one data file that `files` declares (e.g. "users.dat")
// into its staging name beside it (e.g. "users.new"), staged to replace it
// when the step commits, leaving the text that completes the label's line.
// When the file is a symbolic link, the file it ends at is converted and
// replaced, and the link stays.
Converted ConvertRecordFile(const ConversionTexts& texts, const ConversionFiles& files, uint32_t old_size,
                            uint32_t new_size, const CopyStep& copy, Step& step);

template <typename Old, typename New, typename Fill>
Converted ConvertRecordFile(const ConversionTexts& texts, const ConversionFiles& files, Step& step, Fill fill) {
  auto copy = [&](RecordFile& in, RecordFile& out, Failure* failure, size_t* left_out) {
    return CopyRecords<Old, New>(in, out, fill, failure, false, &step.Meter(), left_out);
  };
  return ConvertRecordFile(texts, files, sizeof(Old), sizeof(New), copy, step);
}

// The declaration of a conversion that writes the one data file `name`.
constexpr ConversionFiles OneDataFile(const char* name) { return ConversionFiles{{name, nullptr}}; }

}  // namespace corvak
