// Clock values and their encoding, decoding and text.
#include "rtl/rtlDateTime.h"

#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <stdexcept>

#include "rtl/rtlFormat.h"

namespace lumbro {

namespace {

using namespace std::chrono;

// Values count days from this date: 1899-12-31 encodes as 1 and 1970-01-01 as 25569.
constexpr sys_days kDayZero = sys_days{year{1899} / December / 30};

// Rounds to the nearest millisecond, so the date and the time come from one rounded count, and a
// carry into the next day moves both.
int64_t MillisOf(TDateTime value) { return static_cast<int64_t>(std::llround(value * MSecsPerDay)); }

// Rounds the quotient down instead of toward zero, so the remainder is never negative:
// FloorDiv(-1, 86400000) is -1, which puts a value just before day 0 on day -1 with 86399999 ms
// left.
int64_t FloorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

void DecodeDays(int64_t days, int& y, int& m, int& d) {
  const year_month_day ymd{kDayZero + std::chrono::days{days}};
  y = static_cast<int>(ymd.year());
  m = static_cast<int>(static_cast<unsigned>(ymd.month()));
  d = static_cast<int>(static_cast<unsigned>(ymd.day()));
}

}  // namespace

bool TryEncodeDate(int y, int m, int d, TDateTime& result) {
  if (y < 1 || y > 9999 || m < 1 || m > 12 || d < 1) return false;
  const year_month_day ymd{year{y}, month{static_cast<unsigned>(m)}, day{static_cast<unsigned>(d)}};
  // ok() rejects a day past the month's end, such as 2023-02-29 or 2024-04-31, which the range
  // checks above let through.
  if (!ymd.ok()) return false;
  result = static_cast<double>((sys_days{ymd} - kDayZero).count());
  return true;
}

TDateTime EncodeDate(int y, int m, int d) {
  TDateTime r = 0;
  if (!TryEncodeDate(y, m, d, r)) throw std::invalid_argument("Invalid argument to date encode");
  return r;
}

bool TryEncodeTime(int h, int n, int s, int ms, TDateTime& result) {
  if (h < 0 || h > 23 || n < 0 || n > 59 || s < 0 || s > 59 || ms < 0 || ms > 999) return false;
  result = ((h * 3600.0 + n * 60.0 + s) * 1000.0 + ms) / MSecsPerDay;
  return true;
}

TDateTime EncodeTime(int h, int n, int s, int ms) {
  TDateTime r = 0;
  if (!TryEncodeTime(h, n, s, ms, r)) throw std::invalid_argument("Invalid argument to time encode");
  return r;
}

void DecodeDate(TDateTime value, int& y, int& m, int& d) {
  // Takes the floor without rounding to the millisecond, so 23:59:59.9996 stays on its own day
  // here while DecodeDateTime moves it to the next day.
  DecodeDays(static_cast<int64_t>(std::floor(value)), y, m, d);
}

void DecodeDateTime(TDateTime value, int& y, int& m, int& d, int& h, int& n, int& s, int& ms) {
  const int64_t total = MillisOf(value);
  const int64_t days = FloorDiv(total, 86400000);
  // rest is 0..86399999 because FloorDiv rounds down, which also holds for values before day 0:
  // -0.25 gives day -1 at 18:00.
  int64_t rest = total - days * 86400000;
  DecodeDays(days, y, m, d);
  h = static_cast<int>(rest / 3600000);
  rest %= 3600000;
  n = static_cast<int>(rest / 60000);
  rest %= 60000;
  s = static_cast<int>(rest / 1000);
  ms = static_cast<int>(rest % 1000);
}

TDateTime WithoutMilliseconds(TDateTime value) {
  // The days of 0001-01-01 and 9999-12-31.
  constexpr int64_t kFirstDay = -693593, kLastDay = 2958465;
  const int64_t total = MillisOf(value);
  const int64_t days = FloorDiv(total, 86400000);
  // Out of range, the parts go through EncodeDate, which raises std::invalid_argument for the
  // decoded year.
  if (days < kFirstDay || days > kLastDay) {
    int y = 0, m = 0, d = 0, h = 0, n = 0, s = 0, ms = 0;
    DecodeDateTime(value, y, m, d, h, n, s, ms);
    return EncodeDate(y, m, d) + EncodeTime(h, n, s, 0);
  }
  // What EncodeDate and EncodeTime give for the decoded parts, without
  // taking the date apart into its year, month and day.
  const int64_t seconds = (total - days * 86400000) / 1000;
  // Integer division above drops the milliseconds: a total of 129600456 (day 1, 12:00:00.456)
  // gives 43200 seconds and the value 1.5.
  return static_cast<double>(days) + static_cast<double>(seconds) * 1000.0 / MSecsPerDay;
}

void DecodeTime(TDateTime value, int& h, int& n, int& s, int& ms) {
  int y = 0, m = 0, d = 0;
  DecodeDateTime(value, y, m, d, h, n, s, ms);
}

int DayOfWeek(TDateTime value) {
  const int64_t days = static_cast<int64_t>(std::floor(value));
  // The shift keeps the result in 1..7 for negative days too: day 0 gives ((-1) % 7 + 7) % 7 + 1 =
  // 7, Saturday, and day 1 gives 1, Sunday.
  return static_cast<int>(((days - 1) % 7 + 7) % 7) + 1;
}

TDateTime DateOf(TDateTime value) { return std::floor(value); }

TDateTime IncMonth(TDateTime value, int months) {
  int y = 0, m = 0, d = 0;
  DecodeDate(value, y, m, d);
  const TDateTime time = value - std::floor(value);
  // Counts months from year 0 so that a carry crosses years: 2024-12 plus 1 gives total 24300,
  // which is year 2025, month 1.
  int total = y * 12 + (m - 1) + months;
  y = total / 12;
  m = total % 12 + 1;
  const int lastDay = static_cast<int>(static_cast<unsigned>(
      year_month_day_last{year{y}, month_day_last{month{static_cast<unsigned>(m)}}}.day()));
  // Cuts the day to the target month's length: 2024-01-31 plus one month gives 2024-02-29.
  if (d > lastDay) d = lastDay;
  return EncodeDate(y, m, d) + time;
}

// The division is done in double, so a part day stays as the time fraction: 43200 seconds gives
// 25569.5.
TDateTime UnixToDateTime(int64_t seconds) { return seconds / SecsPerDay + UnixDateDelta; }

int64_t DateTimeToUnix(TDateTime value) { return std::llround((value - UnixDateDelta) * SecsPerDay); }

TDateTime Now() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  std::tm local{};
  localtime_r(&ts.tv_sec, &local);
  return EncodeDate(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday) +
         EncodeTime(local.tm_hour, local.tm_min, local.tm_sec > 59 ? 59 : local.tm_sec,
                    static_cast<int>(ts.tv_nsec / 1000000));
}

TDateTime Date() { return std::floor(Now()); }

std::string FormatDateTime(const std::string& format, TDateTime value) {
  int y = 0, m = 0, d = 0, h = 0, n = 0, s = 0, ms = 0;
  DecodeDateTime(value, y, m, d, h, n, s, ms);
  std::string out;
  char buf[16];
  auto count = [&](size_t i, char c) {
    size_t k = i;
    while (k < format.size() && (format[k] == c || format[k] == c - 'a' + 'A')) ++k;
    return k - i;
  };
  auto num = [&](int v, int width) {
    if (v < 0) {
      std::snprintf(buf, sizeof buf, "%0*d", width, v);
      out += buf;
      return;
    }
    // Zero-padded to the width, as "%0*d" has it.
    const auto end = std::to_chars(buf, buf + sizeof buf, v).ptr;
    const int digits = static_cast<int>(end - buf);
    if (digits < width) out.append(static_cast<size_t>(width - digits), '0');
    out.append(buf, end);
  };
  for (size_t i = 0; i < format.size();) {
    // OR with 0x20 lower-cases ASCII letters; the letter test below keeps other characters out of
    // the code switch.
    const char c = static_cast<char>(format[i] | 0x20);
    if (format[i] == '"' || format[i] == '\'') {
      const size_t close = format.find(format[i], i + 1);
      const size_t end = close == std::string::npos ? format.size() : close;
      out.append(format, i + 1, end - i - 1);
      i = close == std::string::npos ? end : end + 1;
      continue;
    }
    const size_t k = (c >= 'a' && c <= 'z') ? count(i, c) : 0;
    // A letter run with no code, such as "ab", is copied whole; a character that is not a letter
    // is copied alone.
    switch (k == 0 ? '\0' : c) {
      // One or two y's give the last two digits of the year, three or more give four digits: 2024
      // gives "24" or "2024".
      case 'y': num(k <= 2 ? y % 100 : y, k <= 2 ? 2 : 4); break;
      case 'm': num(m, k >= 2 ? 2 : 1); break;
      case 'd': num(d, k >= 2 ? 2 : 1); break;
      case 'h': num(h, k >= 2 ? 2 : 1); break;
      case 'n': num(n, k >= 2 ? 2 : 1); break;
      case 's': num(s, k >= 2 ? 2 : 1); break;
      case 'z': num(ms, k >= 3 ? 3 : 1); break;
      default: out.append(format, i, k == 0 ? 1 : k); break;
    }
    i += k == 0 ? 1 : k;
  }
  return out;
}

std::string DateTimeToStr(TDateTime value) {
  return FormatDateTime(FormatSettings().ShortDateFormat + " " + FormatSettings().LongTimeFormat, value);
}

}  // namespace lumbro
