// Calendar helpers on clock values (day 0 = 30 December 1899).
#pragma once

#include <cstdint>

#include "rtl/rtlDateTime.h"

namespace lumbro {

bool IsLeapYear(int year);
int Date2Year(TDateTime value);
int Date2Month(TDateTime value);
bool DateIsLeapYear(TDateTime value);
int DaysInMonth(TDateTime value);
// Gregorian year, month and day of the clock value's day.
void OptDecodeDateW(TDateTime value, uint16_t& year, uint16_t& month, uint16_t& day);

}  // namespace lumbro
