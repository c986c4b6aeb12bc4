// Clock values: day numbers with the time of day as fraction, day 0 being
// 30 December 1899. Local clock values follow the process's time zone.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>

namespace lumbro {

using TDateTime = double;

constexpr double MSecsPerDay = 86400000.0;
constexpr double SecsPerDay = 86400.0;
constexpr TDateTime UnixDateDelta = 25569.0;  // 1970-01-01

// Raise std::invalid_argument when the date or time does not exist.
TDateTime EncodeDate(int year, int month, int day);
TDateTime EncodeTime(int hour, int minute, int second, int msec);
bool TryEncodeDate(int year, int month, int day, TDateTime& result);
bool TryEncodeTime(int hour, int minute, int second, int msec, TDateTime& result);

void DecodeDate(TDateTime value, int& year, int& month, int& day);
// The time of day, rounded to the millisecond.
void DecodeTime(TDateTime value, int& hour, int& minute, int& second, int& msec);
// Date and time together, rounded to the millisecond (23:59:59.9996 gives
// the next day's 00:00:00.000).
void DecodeDateTime(TDateTime value, int& year, int& month, int& day, int& hour, int& minute, int& second,
                    int& msec);

// The value decoded as DecodeDateTime decodes it and encoded again without
// its milliseconds. Raises std::invalid_argument outside the years 1 to 9999.
TDateTime WithoutMilliseconds(TDateTime value);

int DayOfWeek(TDateTime value);  // 1 = Sunday .. 7 = Saturday
TDateTime DateOf(TDateTime value);  // the day part
TDateTime IncMonth(TDateTime value, int months);  // the day is cut to the month's length

TDateTime Now();   // local
TDateTime Date();  // local, day part only

TDateTime UnixToDateTime(int64_t seconds);  // no zone conversion
int64_t DateTimeToUnix(TDateTime value);    // whole seconds, rounded

// Format codes: yyyy yy mm m dd d hh h nn n ss s zzz; text in double or
// single quotes is copied; any other character is copied as it is.
std::string FormatDateTime(const std::string& format, TDateTime value);
// Short date format, a blank, long time format (FormatSettings()).
std::string DateTimeToStr(TDateTime value);

}  // namespace lumbro
