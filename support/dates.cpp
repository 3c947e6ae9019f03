/*
 * Converts between the date forms of the data files by plain integer arithmetic. Packed DOS values
 * are split into calendar fields, turned into a day number by DateToJulian and then into seconds,
 * while date texts are cut by Piece and go through a day formula of their own. The numeric
 * conversions check no ranges.
 */
#include "support/dates.h"

#include "support/platform.h"
#include "support/text.h"

namespace corvak {

namespace {

// Characters `first` and `first + 1` (counted from 1) of a date text.
std::string_view Piece(std::string_view text, size_t first) {
  // A short text gives an empty piece instead of making substr throw.
  if (text.size() < first) return {};
  return text.substr(first - 1, 2);
}

}  // namespace

int32_t DateToJulian(uint16_t year, uint16_t month, uint16_t day) {
  int32_t y = year;
  int32_t m = month;
  // The year is counted from March, so a leap day falls at its end and (153 * m + 2) / 5 gives the
  // days before each month: 0 for March, 31 for April, 61 for May.
  if (m <= 2) {
    y -= 1;
    m += 12;
  }
  m -= 3;
  int32_t c = y / 100;
  int32_t ya = y % 100;
  return (146097 * c) / 4 + (1461 * ya) / 4 + (153 * m + 2) / 5 + day + 1721119;
}

int32_t DateTimeToUnix(uint16_t year, uint16_t month, uint16_t day, uint16_t hour, uint16_t minute, uint16_t second) {
  // 2440588 is DateToJulian(1970, 1, 1). Unsigned arithmetic lets earlier dates and overflow wrap
  // without undefined behaviour.
  uint32_t days = static_cast<uint32_t>(DateToJulian(year, month, day) - 2440588);
  uint32_t seconds = days * 86400u + hour * 3600u + minute * 60u + second;
  return static_cast<int32_t>(seconds);
}

// A zero value has month 0 and day 0, which comes out as 1979-11-30, not as 0.
int32_t DosToUnixTime(uint32_t dos) {
  uint16_t second = static_cast<uint16_t>(2 * (dos & 31));
  uint16_t minute = static_cast<uint16_t>((dos >> 5) & 63);
  uint16_t hour = static_cast<uint16_t>((dos >> 11) & 31);
  uint16_t day = static_cast<uint16_t>((dos >> 16) & 31);
  uint16_t month = static_cast<uint16_t>((dos >> 21) & 15);
  uint16_t year = static_cast<uint16_t>(1980 + (dos >> 25));
  return DateTimeToUnix(year, month, day, hour, minute, second);
}

uint32_t CurrentDosDateTime() {
  platform::LocalTime now = platform::Now();
  // The mask keeps the year in its 7 bits.
  uint32_t years = static_cast<uint32_t>(now.Year - 1980) & 127;
  return (years << 25) | (static_cast<uint32_t>(now.Month) << 21) | (static_cast<uint32_t>(now.Day) << 16) |
         (static_cast<uint32_t>(now.Hour) << 11) | (static_cast<uint32_t>(now.Minute) << 5) |
         (static_cast<uint32_t>(now.Second) / 2);
}

bool DateStrValid(std::string_view text) {
  int64_t m = StrToNum(Piece(text, 1));
  int64_t d = StrToNum(Piece(text, 4));
  return m >= 1 && m <= 12 && d >= 1 && d <= 31;
}

int32_t DateStrToJulian(std::string_view text) {
  int64_t m = static_cast<int32_t>(StrToNum(Piece(text, 1)));
  int64_t d = static_cast<int32_t>(StrToNum(Piece(text, 4)));
  int64_t yy = static_cast<int32_t>(StrToNum(Piece(text, 7)));
  // Must come before the century is chosen, or 00/00/00 would count as a date in 2000.
  if (m == 0 && d == 0 && yy == 0) return 0;
  int64_t y = yy < 20 ? yy + 2000 : yy + 1900;
  // Division truncates toward zero: -1 for January and February, 0 from March on.
  int64_t a = (m - 14) / 12;
  int64_t jd =
      (1461 * (y + 4800 + a)) / 4 + (367 * (m - 2 - 12 * a)) / 12 - (3 * ((y + 4900 + a) / 100)) / 4 + d - 32075;
  return static_cast<int32_t>(jd);
}

}  // namespace corvak
