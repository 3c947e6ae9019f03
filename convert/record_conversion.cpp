/*
 * Converts one data file by opening the old file, creating the staging file, giving it the old
 * one's attributes and handing both to a copy step. That step ends in FinishCopy when it is built
 * on CopyRecords. Only a complete copy is staged for the commit; a failure after creation removes
 * the staging file.
 */
#include "convert/record_conversion.h"

#include <algorithm>

#include "commit/config_prefix.h"
#include "commit/staging_name.h"
#include "support/failure.h"
#include "support/file_access.h"
#include "support/platform.h"
#include "support/text.h"

namespace corvak {

bool FinishCopy(RecordFile& in, RecordFile& out, RecordReader& reader, RecordWriter& writer, bool written,
                Failure* failure, int* kept_open) {
  // Finish stands first so that it runs even after a failed write; the other order would skip it.
  written = writer.Finish() && written;
  if (kept_open != nullptr) *kept_open = in.Release();
  else in.Close();
  // Taken before out is closed, so that each close's failure is blamed on its own file.
  IoFailure in_closed = TakeIoFailure();
  out.Close();
  IoFailure out_closed = TakeIoFailure();
  // A failed read ends the copy loop just as the end of the file does, with written still true, so
  // it has to be asked for here.
  if (reader.Error() != 0) *failure = UnableToRead(in.Calls(), in.Name(), reader.ErrorReason());
  else if (in_closed.Code != 0) *failure = UnableToRead(in.Calls(), in.Name(), in_closed.Reason());
  else if (!written) *failure = UnableToWrite(out.Calls(), out.Name(), writer.ErrorReason());
  else if (out_closed.Code != 0) *failure = UnableToWrite(out.Calls(), out.Name(), out_closed.Reason());
  else return true;
  return false;
}

FailureCause PartialRecordWarning(Platform& files, const std::string& name, size_t bytes) {
  return CauseAt(files, name,
                 "ends with " + std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes") +
                     " of a partial record, left out as the BBS leaves them out");
}

Converted ConvertRecordFile(const ConversionTexts& texts, const ConversionFiles& files, uint32_t old_size,
                            uint32_t new_size, const CopyStep& copy, Step& step) {
  const ReplacedFile file = step.FileNamed(DataFile(files.DataFiles[0]));
  if (file.Refusal.Failed()) return Failed(file.Refusal);
  RecordFile in(step.Calls());
  in.Bind(file.Target);
  in.Open(old_size, kReadShareMode);
  IoFailure opened = TakeIoFailure();
  // Without MissingText a missing file falls through to the open failure below, which may end the
  // whole run.
  if (opened.Code == platform::kNotFound && texts.MissingText != nullptr) return Succeeded(texts.MissingText);
  if (opened.Code != 0) {
    Converted failed = FailedWith(texts.OpenFailedText, CauseAt(step.Calls(), file.Target, opened.Reason()));
    failed.EndsProgram = texts.UnopenedEndsRun;
    return failed;
  }
  RecordFile out(step.Calls());
  out.Bind(file.Staged);
  out.Create(new_size);
  if (IoFailure created = TakeIoFailure(); created.Code != 0) {
    in.Close();
    // The result of closing in must not stay pending and be taken for that of a later call.
    DiscardIoResult();
    return FailedWith(texts.CreateFailedText, CauseAt(step.Calls(), out.Name(), created.Reason()));
  }
  step.Track(out.Name());
  step.Meter().Begin(static_cast<uint64_t>(std::max<int64_t>(in.Size(), 0)), "records");
  DiscardIoResult();  // a size that cannot be told only leaves the progress without a total
  out.KeepAttributesOf(in);
  Failure failure;
  bool copied = false;
  size_t left_out = 0;
  // Without the old file's attributes no record is copied, and the staging file goes the same way
  // as after a failed copy.
  if (IoFailure kept = TakeIoFailure(); kept.Code != 0) {
    failure = UnableToWrite(step.Calls(), out.Name(), kept.Reason());
  } else {
    copied = copy(in, out, &failure, &left_out);
  }
  if (!copied) {
    step.Calls().Unlink(out.Name());
    return Failed(failure);
  }
  // Staged once it is written in full, as the step then knows it.
  step.Stage(out.Name(), in.Name(), out.WrittenContent());
  Converted converted = Succeeded(texts.DoneWord);
  // The conversion still succeeds: with 100-byte old records, a file of 250 bytes gives two new
  // records and a warning about 50 bytes.
  if (left_out > 0) converted.Warnings.push_back(PartialRecordWarning(step.Calls(), in.Name(), left_out));
  return converted;
}

}  // namespace corvak
