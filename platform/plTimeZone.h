// Time-zone records in the form the converter's rule-based conversion
// expects, filled from the system's own rules: the POSIX rule in TZ, or the
// rule at the end of the zone file (TZ naming a file, else /etc/localtime).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace lumbro {

// Calendar time record: day of week 0 = Sunday.
struct TSystemTime {
  uint16_t wYear = 0;
  uint16_t wMonth = 0;
  uint16_t wDayOfWeek = 0;
  uint16_t wDay = 0;
  uint16_t wHour = 0;
  uint16_t wMinute = 0;
  uint16_t wSecond = 0;
  uint16_t wMilliseconds = 0;
};

// Bias in minutes with UTC = local + Bias; StandardBias and DaylightBias are
// added to Bias in their periods. A transition record with year 0 is a rule
// (day 1..4 = first..fourth, 5 = last given day of week of the month); with
// a year it is one absolute date of that year; month 0 = no daylight saving.
struct TTimeZoneInformation {
  int32_t Bias = 0;
  char16_t StandardName[32] = {};
  TSystemTime StandardDate;
  int32_t StandardBias = 0;
  char16_t DaylightName[32] = {};
  TSystemTime DaylightDate;
  int32_t DaylightBias = 0;
};

// Fills tzi from a POSIX TZ rule such as "CET-1CEST,M3.5.0,M10.5.0/3".
// A rule of the form Mm.w.d with a time of day from 0 to 24 hours maps onto a
// year-0 transition record. Other forms (Jn, n, times beyond the day) have
// no such record: they are given as absolute dates of the given year.
// False (tzi untouched) when the text is not a valid rule.
bool ParsePosixTZ(std::string_view rule, int year, TTimeZoneInformation& tzi);

// The POSIX rule of the process's time zone: TZ (a zone file name, with or
// without a leading ":", relative to $TZDIR or /usr/share/zoneinfo, or a rule
// itself), else the zone file /etc/localtime. "UTC0" when none is readable.
std::string SystemTZRule();

// The rule that ends a TZif file (version 2 or later); empty when none.
std::string ReadTZifRule(const std::string& path);

// The current system time zone, with absolute transition dates of the given
// year where the rule has no year-independent record. Returns false and a
// UTC record when the system's rule cannot be read.
bool GetTimeZoneInformationForYear(int year, TTimeZoneInformation& tzi);
// The same for the current year.
bool GetTimeZoneInformation(TTimeZoneInformation& tzi);

}  // namespace lumbro
