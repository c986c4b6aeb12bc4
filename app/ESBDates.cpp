// Calendar helpers on clock values.
#include "app/ESBDates.h"

#include <cmath>

namespace lumbro {

bool IsLeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

void OptDecodeDateW(TDateTime value, uint16_t& year, uint16_t& month, uint16_t& day) {
  // Day numbers shifted to count from 1 March of year 0, then split into
  // 400-year cycles, 4-year cycles and five-month blocks with March first.
  int64_t j = static_cast<int64_t>(std::floor(value)) + 693900;
  int64_t y = (4 * j - 1) / 146097;
  j = 4 * j - 1 - 146097 * y;
  int64_t d = j / 4;
  j = (4 * d + 3) / 1461;
  d = 4 * d + 3 - 1461 * j;
  d = (d + 4) / 4;
  int64_t m = (5 * d - 3) / 153;
  d = 5 * d - 3 - 153 * m;
  d = (d + 5) / 5;
  y = 100 * y + j;
  if (m < 10) {
    m += 3;
  } else {
    m -= 9;
    y += 1;
  }
  year = static_cast<uint16_t>(y);
  month = static_cast<uint16_t>(m);
  day = static_cast<uint16_t>(d);
}

int Date2Year(TDateTime value) {
  uint16_t y = 0, m = 0, d = 0;
  OptDecodeDateW(value, y, m, d);
  return y;
}

int Date2Month(TDateTime value) {
  uint16_t y = 0, m = 0, d = 0;
  OptDecodeDateW(value, y, m, d);
  return m;
}

bool DateIsLeapYear(TDateTime value) { return IsLeapYear(Date2Year(value)); }

int DaysInMonth(TDateTime value) {
  uint16_t y = 0, m = 0, d = 0;
  OptDecodeDateW(value, y, m, d);
  switch (m) {
    case 2: return IsLeapYear(y) ? 29 : 28;
    case 4: case 6: case 9: case 11: return 30;
    default: return 31;
  }
}

}  // namespace lumbro
