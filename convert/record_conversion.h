// The loop that most conversions share: read every whole record of an old
// file, clear a new record, fill it from the old one, append it.
#pragma once

#include <cstdint>
#include <string>

#include "commit/step_commit.h"
#include "support/record_file.h"

namespace corvak {

// Fills `new_record` (cleared to zero bytes) from `old_record`, the
// `number`-th record of its file, counted from 1.
using FillRecord = void (*)(const void* old_record, void* new_record, int32_t number, const void* context);

// Copies every whole record of the open `in` through `fill` into the
// created `out` and closes both. Returns the console text of a failed read
// or write ("UNABLE TO READ X", "UNABLE TO WRITE Y"), or "" on success.
// When `keep_tail` is set, the bytes of a trailing partial record are
// copied unchanged after the last record.
std::string CopyRecords(RecordFile& in, RecordFile& out, uint32_t new_size, FillRecord fill,
                        const void* context = nullptr, bool keep_tail = false);

struct ConversionTexts {
  const char* Label;
  const char* OldName;         // in the data directory, e.g. "users.dat"; its new
                               // copy is written beside it, e.g. "users.new"
  const char* MissingText;     // printed when the old file does not exist
  const char* OpenFailedText;  // printed when it exists but cannot be opened
  const char* CreateFailedText;
  const char* DoneWord;
};

enum class ConversionOutcome { kConverted, kOldFileMissing, kOpenFailed, kFailed };

// Prints the label, converts OldName into its staging name (staged to
// replace OldName when the step commits) and completes the line. When
// OldName is a symbolic link, the file it ends at is converted and replaced,
// and the link stays.
ConversionOutcome ConvertRecordFile(const ConversionTexts& texts, uint32_t old_size, uint32_t new_size,
                                    FillRecord fill, Step& step);

template <typename Old, typename New, void (*Fill)(const Old&, New&, int32_t)>
ConversionOutcome ConvertRecordFile(const ConversionTexts& texts, Step& step) {
  FillRecord fill = [](const void* old_record, void* new_record, int32_t number, const void*) {
    Fill(*static_cast<const Old*>(old_record), *static_cast<New*>(new_record), number);
  };
  return ConvertRecordFile(texts, sizeof(Old), sizeof(New), fill, step);
}

// The result of one of the five conversions whose new file the 1.12 A37
// step puts in place: true when the step may go on.
inline bool MayContinue(ConversionOutcome outcome) {
  return outcome == ConversionOutcome::kConverted || outcome == ConversionOutcome::kOldFileMissing;
}

}  // namespace corvak
