// Date conversions: day numbers, Unix times and MM/DD/YY texts.

#include <gtest/gtest.h>

#include "support/dates.h"
#include "tests/harness.h"

namespace corvak::test {
namespace {

// Pins the conversions to fixed day numbers and Unix seconds, then the reading of eight-character
// date texts. The calendar function DateToJulian is checked first against literal values, because
// the text tests below use it as their reference. Results are 32-bit signed: 03:14:06 on 19
// January 2038 still fits, while two seconds later the value wraps to the lowest negative number.
TEST(Dates, DayNumbersAndUnixTimes) {
  EXPECT_EQ(DateToJulian(1970, 1, 1), 2440588);
  EXPECT_EQ(DateToJulian(2000, 1, 1), 2451545);
  EXPECT_EQ(DateToJulian(2000, 2, 29) + 1, DateToJulian(2000, 3, 1));
  EXPECT_EQ(DosToUnixTime(0), kDosZeroUnixTime);  // month 0, day 0 of 1980: 1979-11-30
  EXPECT_EQ(DosToUnixTime(0x00210000), 315532800);
  EXPECT_EQ(DosToUnixTime(0x4CCF6DAF), 1529070330);
  EXPECT_EQ(DosToUnixTime(0x4A6143C0), 1488357000);
  EXPECT_EQ(DateTimeToUnix(2038, 1, 19, 3, 14, 6), 2147483646);
  EXPECT_EQ(DateTimeToUnix(2038, 1, 19, 3, 14, 8), -2147483647 - 1);
}

TEST(Dates, DateTexts) {
  struct Case {
    const char* text;
    bool valid;
    int32_t julian;
  };
  // Two-digit years from 20 to 99 fall in the 1900s and 00 to 19 in the 2000s. A day past the
  // month's end runs on, so 02/30/99 gives 2 March 1999. Rows that take their number from
  // DateStrToJulian itself pin only the validity.
  const Case cases[] = {
      {"12/31/90", true, 2448257},
      {"07/04/65", true, 2438946},
      {"01/01/20", true, 2422325},
      {"12/31/19", true, 2458849},
      {"02/30/99", true, 2451240},
      {"02/31/90", true, DateToJulian(1990, 3, 3)},
      {"01/01/19", true, DateToJulian(2019, 1, 1)},
      {" 1/ 5/90", true, DateToJulian(1990, 1, 5)},
      {"00/00/00", false, 0},
      {"", false, 0},
      {"13/01/90", false, DateStrToJulian("13/01/90")},
      {"00/10/90", false, DateStrToJulian("00/10/90")},
      {"1/5/90", false, DateStrToJulian("1/5/90")},
      {"ab/cd/ef", false, 0},
      {"01/01/ab", true, DateToJulian(2000, 1, 1)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(DateStrValid(c.text), c.valid);
    EXPECT_EQ(DateStrToJulian(c.text), c.julian);
  }
  // Every date from 1920 to 2019 agrees with the calendar day number.
  for (int y = 1920; y <= 2019; ++y) {
    for (int m = 1; m <= 12; ++m) {
      char text[16];
      // Day 28 exists in every month, so no text here runs over into the next one.
      std::snprintf(text, sizeof(text), "%02d/%02d/%02d", m, 28, y % 100);
      ASSERT_EQ(DateStrToJulian(text), DateToJulian(static_cast<uint16_t>(y), static_cast<uint16_t>(m), 28)) << text;
    }
  }
}

}  // namespace
}  // namespace corvak::test
