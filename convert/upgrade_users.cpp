// users.dat: 1536-byte records, to the 1.12 layout of the same size.

#include <algorithm>
#include <cstring>

#include "convert/conversions.h"
#include "convert/record_conversion.h"
#include "records/user_records.h"
#include "support/dates.h"

namespace corvak {

namespace {

// Date texts that are not valid dates become 0.
int32_t DayNumber(const ShortStr<8>& text) { return DateStrValid(text.View()) ? DateStrToJulian(text.View()) : 0; }

// Handed to ConvertRecordFile below as the callback that fills one new record from one old. Fields
// are copied one by one because several change type between the layouts.
void FillUser(const TUserRecordOld& old, TUserRecordNew& out, int32_t) {
  out.UserId = old.UserId;
  out.ValueA = old.ValueA;
  // TextP: length 0, with the characters of the old TextC behind it.
  std::string_view text_c = old.TextC.View();
  // Copies just the characters in use, as View() leaves out the length. Nothing here writes
  // TextP's length, so it stays as `out` arrived.
  std::memcpy(out.TextP.Chars, text_c.data(), text_c.size());
  out.TextA.Assign(old.TextA);
  out.TextB.Assign(old.TextB);
  out.TextD.Assign(old.TextD);
  out.TextE.Assign(old.TextE);
  out.TextF.Assign(old.TextF);
  out.TextG.Assign(old.TextG);
  out.TextH.Assign(old.TextH);
  out.ByteBlockA = old.ByteBlockA;
  out.TextI.Assign(old.TextI);
  for (int i = 0; i < 10; ++i) out.TextArray[i].Assign(old.TextArray[i]);
  out.TextJ.Assign(old.TextJ);
  out.TextK.Assign(old.TextK);
  out.ByteBlockB = old.ByteBlockB;
  // The new layout holds a number here where the old one held eight characters of text, hence the
  // detour through DayNumber.
  out.DayA.Set(DayNumber(old.DayA));
  out.ByteA = old.ByteA;
  out.DayB.Set(DayNumber(old.DayB));
  out.TextL.Assign(old.TextL);
  out.TextM.Assign(old.TextM);
  out.ByteBlockC = old.ByteBlockC;
  out.TextN.Assign(old.TextN);
  out.TextO.Assign(old.TextO);
  out.DateA.Set(DosToUnixTime(old.DateA.Get()));
  out.DateB.Set(DosToUnixTime(old.DateB.Get()));
  out.ByteBlockD = old.ByteBlockD;
  out.ByteB = old.ByteB;
  out.ByteC = old.ByteC;
  out.ByteBlockE = old.ByteBlockE;
  // Built-in arrays cannot be assigned; the old array's size sets how many elements are copied.
  std::copy(std::begin(old.ByteArrayA), std::end(old.ByteArrayA), out.ByteArrayA);
  out.ByteBlockF = old.ByteBlockF;
  out.ByteD = old.ByteD;
  out.ByteBlockG = old.ByteBlockG;
  // No old field feeds ValueB, so each converted record starts with 0.
  out.ValueB.Set(0);
  out.TextC.Assign(old.TextC);
}

// Must stay above UpgradeUsers, whose initializer reads kTexts.Label: objects in one source file
// are initialized in order of definition.
const ConversionTexts kTexts = {
    .Label = "Updating User records to 1.12 : ",
    .MissingText = "No database found",
    .OpenFailedText = "UNABLE TO OPEN USERS.DAT",
    .CreateFailedText = "UNABLE TO CREATE USERS.NEW",
    .DoneWord = "Success",
};

}  // namespace

const Conversion UpgradeUsers{kTexts.Label,
                              [](Step& step, const ConversionFiles& files) {
                                return ConvertRecordFile<TUserRecordOld, TUserRecordNew>(kTexts, files, step, FillUser);
                              },
                              OneDataFile("users.dat")};

}  // namespace corvak
