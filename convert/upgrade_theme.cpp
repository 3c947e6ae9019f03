// theme.dat: 768-byte theme records, to 576 bytes.

#include <cstring>

#include "convert/conversions.h"
#include "convert/record_conversion.h"
#include "records/theme_records.h"

namespace corvak {

namespace {

// Entry 1 of BlockArrayB spreads the old BlockB (b0..b9) over 16 bytes;
// entries 3 and 4 copy it; entry 2 keeps bytes 1, 6, 7 and 10 of it and
// holds fixed values elsewhere.
void FillColorEntries(const ByteBlock<10>& b, ByteBlock<16> (&entries)[4]) {
  const uint8_t* v = b.Bytes;
  // With b0..b9 as 10 to 19 this gives 10, 0, 11, 12, 13, 14, 15, 16, 17, 0, 18, 19, then the four
  // fixed bytes.
  const uint8_t first[16] = {v[0], 0, v[1], v[2], v[3], v[4], v[5], v[6], v[7], 0, v[8], v[9], 113, 127, 30, 31};
  // The indexes refer to the spread array, not to the old block: first[6], first[7] and first[10]
  // are b5, b6 and b8, and first[1] is the inserted 0. It must therefore come after first.
  const uint8_t second[16] = {1, first[1], 9, 1, 9, 9, first[6], first[7], 11, 0, first[10], 7, 7, 15, 31, 27};
  std::memcpy(entries[0].Bytes, first, 16);
  std::memcpy(entries[1].Bytes, second, 16);
  std::memcpy(entries[2].Bytes, first, 16);
  std::memcpy(entries[3].Bytes, first, 16);
}

void FillTheme(const TThemeRecordOld& old, TThemeRecordNew& out, int32_t) {
  out.ValueA = old.ValueA;
  out.TextA.Assign(old.TextA);
  out.TextB.Assign(old.TextB);
  out.TextC.Assign(old.TextC);
  out.TextD.Assign(old.TextD);
  out.TextE.Assign(old.TextE);
  out.TextF.Assign(old.TextF);
  out.ByteBlockA = old.ByteBlockA;
  // These five bytes are the same for every theme and take nothing from the old record.
  out.ByteBlockF = ByteBlock<5>{{0, ']', 9, '[', 9}};
  out.ByteBlockB = old.ByteBlockB;
  for (int i = 0; i < 4; ++i) out.BlockArrayA[i] = old.BlockArrayA[i];
  // Entries 0 to 3 keep their places and old entry 5 moves down to 4, so old entry 4 is not
  // carried over. Extending the loop to 5 would put the wrong entry here.
  out.BlockArrayA[4] = old.BlockArrayA[5];
  out.ByteBlockD = old.ByteBlockD;
  out.ByteB = old.ByteB;
  FillColorEntries(old.BlockB, out.BlockArrayB);
}

// Unlike the other record conversions' texts, these have no MissingText and set UnopenedEndsRun.
const ConversionTexts kTexts = {
    .Label = "Updating Theme definitions: 1.10 -> 1.12 : ",
    .MissingText = nullptr,
    .OpenFailedText = "Unable to open theme.dat",
    .CreateFailedText = "UNABLE TO CREATE THEME.NEW",
    .DoneWord = "DONE",
    .UnopenedEndsRun = true,
};

}  // namespace

const Conversion UpgradeTheme{kTexts.Label,
                              [](Step& step, const ConversionFiles& files) {
                                return ConvertRecordFile<TThemeRecordOld, TThemeRecordNew>(kTexts, files, step,
                                                                                           FillTheme);
                              },
                              OneDataFile("theme.dat")};

}  // namespace corvak
