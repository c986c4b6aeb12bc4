/*
 * Checks the `TDateTime` helpers, where a date is a day count from 1899-12-30 and the fraction is
 * the time of day. The tests compare encode and decode against `std::chrono`'s civil calendar, and
 * cover refused inputs, rounding to the millisecond, the weekday numbering, month arithmetic,
 * format codes and Unix seconds.
 */
#include "rtl/rtlDateTime.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <stdexcept>

namespace lumbro {
namespace {

TEST(DateTime, EncodeAndDecodeAgreeWithTheCivilCalendar) {
  using namespace std::chrono;
  // Day 0 of `TDateTime` is 1899-12-30, so `zero + days{n}` is the civil date for serial n.
  const sys_days zero = sys_days{year{1899} / December / 30};
  // Steps by 97 days from far before day 0 to past 9999-12-31. Dates before year 1 are skipped.
  for (int n = -700000; n <= 2958465; n += 97) {  // 0001-01-01 .. 9999-12-31 and beyond day 0
    const year_month_day ymd{zero + days{n}};
    if (!ymd.ok() || static_cast<int>(ymd.year()) < 1) continue;
    const int y = static_cast<int>(ymd.year());
    const int m = static_cast<int>(static_cast<unsigned>(ymd.month()));
    const int d = static_cast<int>(static_cast<unsigned>(ymd.day()));
    ASSERT_EQ(EncodeDate(y, m, d), n) << y << "-" << m << "-" << d;
    int dy = 0, dm = 0, dd = 0;
    // A time of 0.75 is added to every day. For n = -1 the value is -0.25, which must still decode
    // to 1899-12-29, so the day is the floor of the value, not its truncation.
    DecodeDate(n + 0.75, dy, dm, dd);
    ASSERT_EQ(dy * 10000 + dm * 100 + dd, y * 10000 + m * 100 + d) << n;
  }
}

TEST(DateTime, InvalidDatesAndTimesAreRefused) {
  // February 29 is refused in 2023 and accepted in 2024. Hour 24 and minute 60 are out of range.
  EXPECT_THROW(EncodeDate(2023, 2, 29), std::invalid_argument);
  EXPECT_THROW(EncodeDate(2024, 13, 1), std::invalid_argument);
  EXPECT_THROW(EncodeTime(24, 0, 0, 0), std::invalid_argument);
  EXPECT_THROW(EncodeTime(1, 60, 0, 0), std::invalid_argument);
  EXPECT_NO_THROW(EncodeDate(2024, 2, 29));
}

TEST(DateTime, DecodeRoundsToTheMillisecond) {
  int y, m, d, h, n, s, ms;
  DecodeDateTime(EncodeDate(2024, 3, 7) + EncodeTime(14, 5, 33, 250), y, m, d, h, n, s, ms);
  EXPECT_EQ((std::array{y, m, d, h, n, s, ms}), (std::array{2024, 3, 7, 14, 5, 33, 250}));
  // 0.4 ms before midnight rounds to the next millisecond, which carries through the day, month
  // and year: 2024-12-31 becomes 2025-01-01 00:00:00.000.
  DecodeDateTime(EncodeDate(2024, 12, 31) + (86400000.0 - 0.4) / MSecsPerDay, y, m, d, h, n, s, ms);
  EXPECT_EQ((std::array{y, m, d, h, n, s, ms}), (std::array{2025, 1, 1, 0, 0, 0, 0}));
}

// Weekdays run from 1 for Sunday to 7 for Saturday. The time fraction is ignored, and day -1, a
// Friday, gives 6.
TEST(DateTime, DayOfWeekStartsOnSunday) {
  EXPECT_EQ(DayOfWeek(0), 7);                          // 1899-12-30, a Saturday
  EXPECT_EQ(DayOfWeek(EncodeDate(2024, 3, 31)), 1);    // Sunday
  EXPECT_EQ(DayOfWeek(EncodeDate(2024, 3, 29) + 0.9), 6);
  EXPECT_EQ(DayOfWeek(-1), 6);
}

// The day is cut to the target month's length: 31 March minus one month is 29 February in 2024 and
// 28 February in 2023. 31 May plus 13 months is 30 June 2025. The 0.5 time of day is kept.
TEST(DateTime, IncMonthCutsTheDayToTheMonth) {
  struct Case { int y, m, d, months, ey, em, ed; };
  for (const Case c : {Case{2024, 3, 31, -1, 2024, 2, 29}, Case{2024, 1, 15, -1, 2023, 12, 15},
                       Case{2023, 3, 31, -1, 2023, 2, 28}, Case{2024, 12, 5, 1, 2025, 1, 5},
                       Case{2024, 5, 31, 13, 2025, 6, 30}}) {
    const TDateTime r = IncMonth(EncodeDate(c.y, c.m, c.d) + 0.5, c.months);
    EXPECT_EQ(r, EncodeDate(c.ey, c.em, c.ed) + 0.5) << c.y << "-" << c.m << "-" << c.d << " " << c.months;
  }
}

// "mm" is the month and "nn" the minute. Single letters print without padding, "yy" gives two
// digits and "zzz" milliseconds. Text in double or single quotes is copied as written, and other
// characters such as '_' pass through.
TEST(DateTime, FormatCodes) {
  const TDateTime v = EncodeDate(2024, 3, 7) + EncodeTime(4, 5, 6, 7);
  EXPECT_EQ(FormatDateTime("yyyy-mm-dd hh:nn:ss", v), "2024-03-07 04:05:06");
  EXPECT_EQ(FormatDateTime("yyyy_mm", v), "2024_03");
  EXPECT_EQ(FormatDateTime("d.m.yy h:n:s.zzz", v), "7.3.24 4:5:6.007");
  EXPECT_EQ(FormatDateTime("\"at\" hh 'h'", v), "at 04 h");
  EXPECT_EQ(DateTimeToStr(v), "2024-03-07 04:05:06");
}

TEST(DateTime, UnixSeconds) {
  // Unix second 0 is 1970-01-01 00:00. 2024-03-31 01:00 UTC is 1711846800 seconds.
  EXPECT_EQ(UnixToDateTime(0), EncodeDate(1970, 1, 1));
  EXPECT_EQ(DateTimeToUnix(EncodeDate(2024, 3, 31) + EncodeTime(1, 0, 0, 0)), 1711846800);
}

}  // namespace
}  // namespace lumbro
