// event.dat: 412-byte event records, to 640 bytes, numbered from 1.

#include "convert/conversions.h"
#include "convert/record_conversion.h"
#include "records/event_records.h"

namespace corvak {

namespace {

// Renumbers and widens the event records. UpgradeEvents gives ConvertRecordFile both record
// layouts, the texts and FillEvent, which fills one new record from one old one. The number comes
// in from the caller, since nothing in the old record supplies it, and fields not assigned here
// keep what the caller left in them.
void FillEvent(const TEventRecordOld& old, TEventRecordNew& out, int32_t number) {
  out.EventNumber.Set(number);
  out.ByteA = old.ByteA;
  out.TextA.Assign(old.TextA);
  out.ByteB = old.ByteB;
  out.ByteC = old.ByteC;
  out.ByteD = old.ByteD;
  out.ByteBlockA = old.ByteBlockA;
  out.TextB.Assign(old.TextB);
  out.TextC.Assign(old.TextC);
  out.TextD.Assign(old.TextC);
  out.ByteF = old.ByteF;
  out.ByteBlockB = old.ByteBlockB;
}

const ConversionTexts kTexts = {
    .Label = "Updating Event records to 1.12 : ",
    .MissingText = "File not found",
    .OpenFailedText = "UNABLE TO OPEN DATA FILE",
    .CreateFailedText = "UNABLE TO CREATE EVENT.NEW",
    .DoneWord = "Success",
};

}  // namespace

// The label is read out of kTexts, which therefore stays defined above: objects in one source file
// are initialized from top to bottom.
const Conversion UpgradeEvents{kTexts.Label,
                               [](Step& step, const ConversionFiles& files) {
                                 return ConvertRecordFile<TEventRecordOld, TEventRecordNew>(kTexts, files, step,
                                                                                            FillEvent);
                               },
                               OneDataFile("event.dat")};

}  // namespace corvak
