// fbases.dat: 495-byte file base records, to 640 bytes.

#include "convert/conversions.h"
#include "convert/record_conversion.h"
#include "records/file_base_records.h"
#include "support/dates.h"

namespace corvak {

namespace {

// Carries file base records over to the larger layout field by field, with one real change of
// value, the date. UpgradeFileBases passes FillFileBase to ConvertRecordFile, and the record
// number it receives is ignored.
void FillFileBase(const TFileBaseRecordOld& old, TFileBaseRecordNew& out, int32_t) {
  out.WordA = old.WordA;
  out.TextA.Assign(old.TextA);
  out.TextB.Assign(old.TextB);
  out.FileName.Assign(old.FileName);
  out.TextC.Assign(old.TextC);
  out.TextD.Assign(old.TextD);
  for (int i = 0; i < 6; ++i) out.TextArray[i].Assign(old.TextArray[i]);
  out.TextE.Assign(old.TextE);
  // A 2 stays a 2 here; MakeScanRecord turns it into 1 for a user without an old scan record.
  out.DefaultScan = old.DefaultScan;
  out.ByteBlockA = old.ByteBlockA;
  // DOS packs calendar fields counted from 1980, while Unix time counts seconds from 1970, so the
  // bits cannot be copied as they are.
  out.DateA.Set(DosToUnixTime(old.DateA.Get()));
  out.ByteA = old.ByteA;
  out.TextF.Assign(old.TextF);
}

const ConversionTexts kTexts = {
    .Label = "Updating File Base records to 1.12 : ",
    .MissingText = "No database found",
    .OpenFailedText = "UNABLE TO OPEN FBASES.DAT",
    .CreateFailedText = "UNABLE TO CREATE FBASES.NEW",
    .DoneWord = "Success",
};

}  // namespace

const Conversion UpgradeFileBases{kTexts.Label,
                                  [](Step& step, const ConversionFiles& files) {
                                    return ConvertRecordFile<TFileBaseRecordOld, TFileBaseRecordNew>(
                                        kTexts, files, step, FillFileBase);
                                  },
                                  OneDataFile("fbases.dat")};

}  // namespace corvak
