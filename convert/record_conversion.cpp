#include "convert/record_conversion.h"

#include "commit/config_prefix.h"
#include "commit/staging_name.h"
#include "support/failure_cause.h"
#include "support/file_access.h"
#include "support/platform.h"
#include "support/text.h"

namespace corvak {

bool FinishCopy(RecordFile& in, RecordFile& out, RecordReader& reader, RecordWriter& writer, bool written,
                std::string* failure) {
  written = writer.Finish() && written;
  int read_error = reader.Error();
  in.Close();
  out.Close();
  bool closed = IoResult() == 0;
  if (read_error != 0) *failure = UnableToRead(in.Name());
  else if (!written || !closed) *failure = UnableToWrite(out.Name());
  else return true;
  return false;
}

Converted ConvertRecordFile(const ConversionTexts& texts, uint32_t old_size, uint32_t new_size, const CopyStep& copy,
                            Step& step) {
  const ReplacedFile file = ReplacedFileNamed(DataFile(texts.OldName));
  if (!file.Refusal.empty()) {
    KeepFailureCause(file.RefusalCause);
    return Failed(file.Refusal);
  }
  RecordFile in(step.Calls());
  in.Bind(file.Target);
  in.Open(old_size, kReadShareMode);
  int code = IoResult();
  if (code != 0) NoteFailure(file.Target);
  if (code == platform::kNotFound && texts.MissingText != nullptr) return Succeeded(texts.MissingText);
  if (code != 0) return Converted{false, texts.UnopenedEndsRun, {}, texts.OpenFailedText};
  RecordFile out(step.Calls());
  out.Bind(file.Staged);
  out.Create(new_size);
  if (IoResult() != 0) {
    NoteFailure(out.Name());
    in.Close();
    DiscardIoResult();
    return Failed(texts.CreateFailedText);
  }
  step.Track(out.Name());
  out.KeepAttributesOf(in);
  std::string failure;
  bool copied = false;
  if (IoResult() != 0) {
    failure = UnableToWrite(out.Name());
  } else {
    copied = copy(in, out, &failure);
  }
  if (!copied) {
    step.Calls().Unlink(out.Name());
    return Failed(failure);
  }
  // Staged once it is written in full, as the step then knows it.
  step.Stage(out.Name(), in.Name(), out.WrittenContent());
  return Succeeded(texts.DoneWord);
}

}  // namespace corvak
