#include "convert/record_conversion.h"

#include <cstring>

#include "commit/config_prefix.h"
#include "commit/staging_name.h"
#include "support/console.h"
#include "support/file_access.h"
#include "support/platform.h"
#include "support/record_stream.h"
#include "support/text.h"

namespace corvak {

std::string CopyRecords(RecordFile& in, RecordFile& out, uint32_t new_size, FillRecord fill,
                        const void* context, bool keep_tail) {
  const size_t old_size = in.RecordSize();
  RecordReader reader(in);
  RecordWriter writer(out);
  int32_t number = 0;
  bool written = true;
  const uint8_t* old_records = nullptr;
  size_t pending = 0;  // old records in hand, not yet converted
  while (written && (pending > 0 || (pending = reader.NextRecords(&old_records)) > 0)) {
    size_t room = 0;
    uint8_t* new_records = writer.Room(&room);
    if (new_records == nullptr) {
      written = false;
      break;
    }
    size_t batch = pending < room ? pending : room;
    std::memset(new_records, 0, batch * new_size);
    for (size_t i = 0; i < batch; ++i) fill(old_records + i * old_size, new_records + i * new_size, ++number, context);
    writer.Wrote(batch);
    old_records += batch * old_size;
    pending -= batch;
  }
  if (written && keep_tail && reader.Error() == 0) written = writer.AppendBytes(reader.Remainder());
  written = writer.Finish() && written;
  int read_error = reader.Error();
  in.Close();
  out.Close();
  bool closed = IoResult() == 0;
  if (read_error != 0) return "UNABLE TO READ " + MessageName(in.Name());
  if (!written || !closed) return "UNABLE TO WRITE " + MessageName(out.Name());
  return "";
}

ConversionOutcome ConvertRecordFile(const ConversionTexts& texts, uint32_t old_size, uint32_t new_size,
                                    FillRecord fill, Step& step) {
  Print(texts.Label);
  const std::string old_name = DataFile(texts.OldName);
  std::string target;
  if (!platform::ResolveLinks(old_name, &target)) {
    PrintLine("UNABLE TO WRITE " + MessageName(old_name));
    return ConversionOutcome::kFailed;
  }
  RecordFile in;
  in.Bind(target);
  in.Open(old_size, kReadShareMode);
  int code = IoResult();
  if (code == platform::kNotFound && texts.MissingText != nullptr) {
    PrintLine(texts.MissingText);
    return ConversionOutcome::kOldFileMissing;
  }
  if (code != 0) {
    PrintLine(texts.OpenFailedText);
    return ConversionOutcome::kOpenFailed;
  }
  RecordFile out;
  out.Bind(StagingName(target));
  out.Create(new_size);
  if (IoResult() != 0) {
    in.Close();
    IoResult();
    PrintLine(texts.CreateFailedText);
    return ConversionOutcome::kFailed;
  }
  step.Stage(out.Name(), in.Name());
  out.KeepAttributesOf(in);
  std::string failure = IoResult() == 0 ? CopyRecords(in, out, new_size, fill) : "UNABLE TO WRITE " + MessageName(out.Name());
  if (!failure.empty()) {
    step.Discard(out.Name());
    PrintLine(failure);
    return ConversionOutcome::kFailed;
  }
  PrintLine(texts.DoneWord);
  return ConversionOutcome::kConverted;
}

}  // namespace corvak
