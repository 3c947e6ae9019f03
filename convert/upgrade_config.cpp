// corvak.dat: the configuration record keeps its 5282 bytes; a few ranges
// are cleared or set. Converting a converted record changes nothing, so the
// new record is put in place at once.

#include <cstring>
#include <string>

#include "commit/config_prefix.h"
#include "convert/conversions.h"
#include "records/config_records.h"
#include "support/failure.h"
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

Converted Fail(Failure failure) {
  DiscardIoResult();
  return Failed(std::move(failure));
}

Converted ConvertConfigFile(Step& step, const ConversionFiles&) {
  OpenMode = kShareMode;
  RecordFile file(step.Calls());
  file.Bind(ConfigFilePath());
  file.Open(1, kReadShareMode);
  if (IoFailure opened = TakeIoFailure(); opened.Code != 0)
    return Fail({"CANNOT OPEN CORVAK.DAT", CauseAt(step.Calls(), ConfigFilePath(), opened.Reason())});

  // A shorter file comes out 5282 bytes long, zero past its old end.
  TConfigRecord record{};
  uint32_t got = 0;
  file.ReadMany(&record, sizeof(record), &got);
  IoFailure read = TakeIoFailure();
  if (read.Code != 0 && read.Code != platform::kReadPastEnd)
    return Fail(ConfigFileFailure(step.Calls(), UnableToRead, read.Reason()));
  ConvertConfig(record);

  file.Close();
  DiscardIoResult();
  // Staged beside the file itself, which corvak.dat may be a link to.
  std::string staged;
  std::string why;
  if (!StageConfigFile(step.Calls(), &record, sizeof(record), &staged, &why))
    return Fail(ConfigFileFailure(step.Calls(), UnableToWrite, why));
  if (const platform::CallResult put = step.PutInPlaceNow(staged, ConfigFilePath()); !put.Ok()) {
    step.Calls().Unlink(staged);
    return Fail(ConfigFileFailure(step.Calls(), UnableToWrite, put.Reason()));
  }
  return Succeeded("Success");
}

}  // namespace

// corvak.dat, its only file, is in every plan.
const Conversion UpgradeConfig{"Updating Base configuration to 1.12 : ", ConvertConfigFile, {}};

}  // namespace corvak
