// corvak.dat: the configuration record keeps its 5282 bytes; a few ranges
// are cleared or set. Converting a converted record changes nothing, so the
// new record is put in place at once.

#include <cstring>
#include <string>

#include "commit/config_prefix.h"
#include "convert/conversions.h"
#include "records/config_records.h"
#include "support/failure_cause.h"
#include "support/file_access.h"
#include "support/platform.h"
#include "support/text.h"

namespace corvak {

namespace {

template <int N>
void Clear(ByteBlock<N>& block) {
  std::memset(block.Bytes, 0, N);
}

void ConvertConfig(TConfigRecord& record) {
  record.Prefix.ValueB.Set(0);
  Clear(record.BlockA);
  Clear(record.BlockB);
  Clear(record.BlockC);
  Clear(record.BlockD);
  Clear(record.BlockE);
  record.ByteA = 0;
  record.TextB.Assign(record.TextA);
  Clear(record.BlockF);
  record.ByteB = 1;
  record.ByteC = 0;
  Clear(record.BlockG);
  Clear(record.BlockH);
}

Converted Fail(const std::string& text) {
  DiscardIoResult();
  return Failed(text);
}

Converted ConvertConfigFile(Step& step) {
  OpenMode = kShareMode;
  RecordFile file(step.Calls());
  file.Bind(ConfigFilePath());
  file.Open(1, kReadShareMode);
  if (IoResult() != 0) {
    NoteFailure(ConfigFilePath());
    return Fail("CANNOT OPEN CORVAK.DAT");
  }

  // A shorter file comes out 5282 bytes long, zero past its old end.
  TConfigRecord record{};
  uint32_t got = 0;
  file.ReadMany(&record, sizeof(record), &got);
  int code = IoResult();
  if (code != 0 && code != platform::kReadPastEnd) return Fail(UnableToRead(kConfigFileName));
  ConvertConfig(record);

  file.Close();
  DiscardIoResult();
  // Staged beside the file itself, which corvak.dat may be a link to.
  std::string staged;
  if (!StageConfigFile(step.Calls(), &record, sizeof(record), &staged)) return Fail(UnableToWrite(kConfigFileName));
  if (!step.PutInPlaceNow(staged, ConfigFilePath())) {
    std::string failure = UnableToWrite(kConfigFileName);  // before the removal's own outcome
    step.Calls().Unlink(staged);
    return Fail(failure);
  }
  return Succeeded("Success");
}

}  // namespace

const Conversion UpgradeConfig{"Updating Base configuration to 1.12 : ", ConvertConfigFile};

}  // namespace corvak
