#include "convert/record_conversion.h"

#include <cstring>
#include <vector>

#include "driver/config_prefix.h"
#include "support/console.h"
#include "support/platform.h"
#include "support/record_stream.h"
#include "support/text.h"

namespace corvak {

std::string CopyRecords(RecordFile& in, RecordFile& out, uint32_t new_size, FillRecord fill,
                        const void* context, bool keep_tail) {
  std::vector<uint8_t> old_record(in.RecordSize());
  std::vector<uint8_t> new_record(new_size);
  RecordReader reader(in);
  RecordWriter writer(out);
  int32_t number = 0;
  bool written = true;
  while (written && reader.Next(old_record.data())) {
    std::memset(new_record.data(), 0, new_record.size());
    fill(old_record.data(), new_record.data(), ++number, context);
    written = writer.Append(new_record.data());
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
  RecordFile in;
  in.Bind(DataFile(texts.OldName));
  in.Open(old_size);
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
  out.Bind(DataFile(texts.NewName));
  out.Create(new_size);
  if (IoResult() != 0) {
    in.Close();
    IoResult();
    PrintLine(texts.CreateFailedText);
    return ConversionOutcome::kFailed;
  }
  step.Stage(out.Name(), in.Name());
  std::string failure = CopyRecords(in, out, new_size, fill);
  if (!failure.empty()) {
    step.Discard(out.Name());
    PrintLine(failure);
    return ConversionOutcome::kFailed;
  }
  PrintLine(texts.DoneWord);
  return ConversionOutcome::kConverted;
}

}  // namespace corvak
