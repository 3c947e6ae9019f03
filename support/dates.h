// Date forms of the data files and their conversions.
//
// DosDateTime packs a local date and time into 32 bits, from the high bit
// down: year - 1980 (7), month (4), day (5), hour (5), minute (6), second / 2
// (5). UnixTime counts seconds since 1970-01-01 from the calendar fields as
// they stand, with no time-zone shift, and wraps at 32 bits. JulianDay is a
// Julian day number. Date texts are MM/DD/YY.
#pragma once

#include <cstdint>
#include <string_view>

namespace corvak {

int32_t DateToJulian(uint16_t year, uint16_t month, uint16_t day);
int32_t DateTimeToUnix(uint16_t year, uint16_t month, uint16_t day, uint16_t hour, uint16_t minute, uint16_t second);
int32_t DosToUnixTime(uint32_t dos);
uint32_t CurrentDosDateTime();
// Month (characters 1-2) from 1 to 12 and day (4-5) from 1 to 31.
bool DateStrValid(std::string_view text);
// Day number of a date text; '00'..'19' are 2000..2019, '20'..'99' are
// 1920..1999. All-zero pieces give 0.
int32_t DateStrToJulian(std::string_view text);

}  // namespace corvak
