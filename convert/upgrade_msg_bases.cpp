// mbases.dat: 640-byte message base records, to 768 bytes.

#include "convert/conversions.h"
#include "convert/record_conversion.h"
#include "records/msg_base_records.h"
#include "support/dates.h"

namespace corvak {

namespace {

// Carries message base records over to the larger layout, matching fields by name, so the order of
// the assignments does not matter. Only DateA changes its meaning on the way. UpgradeMsgBases
// passes FillMsgBase to ConvertRecordFile, and the record number it receives goes unused.
void FillMsgBase(const TMsgBaseRecordOld& old, TMsgBaseRecordNew& out, int32_t) {
  out.WordA = old.WordA;
  out.TextA.Assign(old.TextA);
  out.TextB.Assign(old.TextB);
  out.TextC.Assign(old.TextC);
  out.FileName.Assign(old.FileName);
  out.Path.Assign(old.Path);
  out.ByteBlockA = old.ByteBlockA;
  out.TextD.Assign(old.TextD);
  out.TextE.Assign(old.TextE);
  out.TextF.Assign(old.TextF);
  out.TextH.Assign(old.TextH);
  out.TextG.Assign(old.TextG);
  out.ByteBlockC = old.ByteBlockC;
  out.TextI.Assign(old.TextI);
  // Both defaults keep their old numbers, 2 included, which MakeScanRecord treats as a setting
  // imposed on every user.
  out.DefaultScanA = old.DefaultScanA;
  out.DefaultScanB = old.DefaultScanB;
  out.ValueA.Set(old.ValueA.Get());
  out.ByteB = old.ByteB;
  out.ByteC = old.ByteC;
  out.TextJ.Assign(old.TextJ);
  out.TextK.Assign(old.TextK);
  out.TextL.Assign(old.TextL);
  out.ByteBlockD = old.ByteBlockD;
  // The old field holds a packed DOS date and time and the new one a Unix time; a plain copy would
  // yield an unrelated date.
  out.DateA.Set(DosToUnixTime(old.DateA.Get()));
  out.TextM.Assign(old.TextM);
  out.ByteBlockE = old.ByteBlockE;
}

const ConversionTexts kTexts = {
    .Label = "Updating Message Base records to 1.12 : ",
    .MissingText = "No database found",
    .OpenFailedText = "UNABLE TO OPEN MBASES.DAT",
    .CreateFailedText = "UNABLE TO CREATE MBASES.NEW",
    .DoneWord = "Success",
};

}  // namespace

const Conversion UpgradeMsgBases{kTexts.Label,
                                 [](Step& step, const ConversionFiles& files) {
                                   return ConvertRecordFile<TMsgBaseRecordOld, TMsgBaseRecordNew>(kTexts, files, step,
                                                                                                  FillMsgBase);
                                 },
                                 OneDataFile("mbases.dat")};

}  // namespace corvak
