// Number and date texts by the layer's format settings.
#include "db/client/IB_ColumnConvert.h"

#include <charconv>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <stdexcept>
#include <vector>

#include "db/client/IB_Utils.h"
#include "rtl/rtlFormat.h"
#include "rtl/rtlText.h"

namespace lumbro {

// NaN and the infinities are caught before snprintf, so the %G text below only ever holds digits,
// a sign, one point and an E. A NaN of either sign comes out as plain "NAN".
std::string FloatToStr(double value) {
  if (std::isnan(value)) return "NAN";
  if (std::isinf(value)) return value < 0 ? "-INF" : "INF";
  char buf[64];
  // %.15G keeps 15 significant digits, drops trailing zeros and switches to exponent form for
  // large or tiny values: 1e20 gives "1E+20", 0.00001 gives "1E-05", 0.1 gives "0.1".
  std::snprintf(buf, sizeof buf, "%.15G", value);
  std::string s(buf);
  // "1E+20" -> "1E20", "1E-05" -> "1E-5".
  const auto e = s.find('E');
  if (e != std::string::npos) {
    std::string mantissa = s.substr(0, e);
    std::string exponent = s.substr(e + 1);
    bool negative = false;
    if (!exponent.empty() && (exponent[0] == '+' || exponent[0] == '-')) {
      negative = exponent[0] == '-';
      exponent.erase(0, 1);
    }
    // Leading zeros of the exponent go, but the min with size-1 keeps at least its last digit:
    // "05" becomes "5", while "20" stays as it is.
    exponent.erase(0, std::min(exponent.find_first_not_of('0'), exponent.size() - 1));
    s = mantissa + "E" + (negative ? "-" : "") + exponent;
  }
  const char sep = FormatSettings().DecimalSeparator;
  for (char& c : s)
    if (c == '.') c = sep;
  return s;
}

double StrToFloat(std::string_view text) {
  const std::string t = Trim(text);
  auto fail = [&]() -> double {
    throw std::invalid_argument("'" + std::string(text) + "' is not a valid floating point value");
  };
  if (t.empty()) return fail();
  // Digits, one separator, a sign and an exponent only: no "nan" or "inf".
  std::string s;
  const char sep = FormatSettings().DecimalSeparator;
  // Any character outside this set fails, which keeps "nan", "inf" and hex forms away from
  // from_chars. With a comma separator, a point in the text fails too.
  for (char c : t) {
    if (c == sep) s += '.';
    else if (std::isdigit(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == 'e' || c == 'E') s += c;
    else return fail();
  }
  const char* begin = s.data();
  // from_chars rejects a leading plus, so it is stepped over: "+2.5" reads as 2.5.
  if (*begin == '+') ++begin;
  double v = 0;
  const auto [end, ec] = std::from_chars(begin, s.data() + s.size(), v);
  // The whole text must be consumed and in range: "1.5e" stops before the e and fails, and "1e999"
  // gives an out-of-range error and fails.
  if (ec != std::errc() || end != s.data() + s.size()) return fail();
  return v;
}

int64_t StrToInt64(std::string_view text) {
  const auto v = TryStrToInt64(Trim(text));
  if (!v) throw std::invalid_argument("'" + std::string(text) + "' is not a valid integer value");
  return *v;
}

int32_t StrToInt(std::string_view text) {
  const auto v = TryStrToInt64(Trim(text));
  // The text is read as 64 bits first, so "2147483648" parses but is then refused for leaving the
  // 32-bit range, with the same message as bad text.
  if (!v || *v < INT32_MIN || *v > INT32_MAX)
    throw std::invalid_argument("'" + std::string(text) + "' is not a valid integer value");
  return static_cast<int32_t>(*v);
}

Currency StrToCurr(std::string_view text) { return Currency::FromRaw(StrToInt64Scaled(Trim(text), 4)); }

std::string CurrToStr(Currency value) {
  std::string s = Int64ScaledToStr(value.Raw(), 4);
  const char sep = FormatSettings().DecimalSeparator;
  // Only a text that holds the separator is trimmed, so "100" keeps its zeros; "1.5000" becomes
  // "1.5", and "2.0000" becomes "2." and then "2".
  if (s.find(sep) != std::string::npos) {
    s.erase(s.find_last_not_of('0') + 1);
    if (!s.empty() && s.back() == sep) s.pop_back();
  }
  return s;
}

std::string DateToStr(TDateTime value) { return FormatDateTime(FormatSettings().ShortDateFormat, value); }

std::string TimeToStr(TDateTime value) { return FormatDateTime(FormatSettings().LongTimeFormat, value); }

namespace {

// Unsigned numbers separated by one character; false on anything else.
bool SplitNumbers(std::string_view s, char sep, std::vector<int>& out) {
  out.clear();
  std::size_t i = 0;
  // Looping while i <= size lets a separator at the end start an empty field, which fails at j ==
  // i: "12:" and "12::30" fail, while "12:30" gives {12, 30}.
  while (i <= s.size()) {
    std::size_t j = i;
    while (j < s.size() && std::isdigit(static_cast<unsigned char>(s[j]))) ++j;
    // At most nine digits per field, so stoi never leaves int range.
    if (j == i || j - i > 9) return false;
    out.push_back(std::stoi(std::string(s.substr(i, j - i))));
    if (j == s.size()) return true;
    if (s[j] != sep) return false;
    i = j + 1;
  }
  return false;
}

bool ParseTime(std::string_view s, TDateTime& out) {
  int msec = 0;
  const auto dot = s.find('.');
  if (dot != std::string_view::npos) {
    std::vector<int> ms;
    std::string_view frac = s.substr(dot + 1);
    if (frac.size() > 3 || !SplitNumbers(frac, '.', ms) || ms.size() != 1) return false;
    // Up to three fraction digits are scaled to milliseconds: ".5" gives 500, ".05" gives 50 and
    // ".123" gives 123. A second point makes more than one part and fails.
    msec = ms[0] * (frac.size() == 1 ? 100 : frac.size() == 2 ? 10 : 1);
    s = s.substr(0, dot);
  }
  std::vector<int> parts;
  // Hours and minutes are required and seconds are optional; TryEncodeTime decides whether the
  // values are in range.
  if (!SplitNumbers(s, FormatSettings().TimeSeparator, parts) || parts.size() < 2 || parts.size() > 3) return false;
  return TryEncodeTime(parts[0], parts[1], parts.size() > 2 ? parts[2] : 0, msec, out);
}

bool ParseDate(std::string_view s, TDateTime& out) {
  std::vector<int> parts;
  if (!SplitNumbers(s, FormatSettings().DateSeparator, parts) || parts.size() != 3) return false;
  // The order of year, month and day in the short date format.
  std::string order;
  // The first Y, M and D of the upper-cased format fix the order, and repeats are ignored:
  // "dd/mm/yyyy" gives "DMY", so parts {1, 2, 3} set day 1, month 2, year 3.
  for (char c : AnsiUpperCase(FormatSettings().ShortDateFormat))
    if ((c == 'Y' || c == 'M' || c == 'D') && order.find(c) == std::string::npos) order += c;
  if (order.size() != 3) order = "YMD";
  int y = 0, m = 0, d = 0;
  for (int k = 0; k < 3; ++k) (order[k] == 'Y' ? y : order[k] == 'M' ? m : d) = parts[static_cast<std::size_t>(k)];
  return TryEncodeDate(y, m, d, out);
}

}  // namespace

TDateTime StrToDateTime(std::string_view text) {
  const std::string t = Trim(text);
  auto fail = [&]() -> TDateTime {
    throw std::invalid_argument("'" + std::string(text) + "' is not a valid date and time");
  };
  TDateTime date = 0, time = 0;
  const auto blank = t.find(' ');
  if (blank == std::string::npos) {
    if (ParseDate(t, date)) return date;
    if (ParseTime(t, time)) return time;
    return fail();
  }
  if (!ParseDate(std::string_view(t).substr(0, blank), date)) return fail();
  // Only the first blank splits; the time part is trimmed again, so several blanks between date
  // and time are allowed.
  if (!ParseTime(Trim(std::string_view(t).substr(blank + 1)), time)) return fail();
  // For dates before day zero the whole part is negative, so the time is subtracted to keep the
  // fraction as the time of day: date -2 and time 0.25 give -2.25.
  return date < 0 ? date - time : date + time;
}

TDateTime StrToTime(std::string_view text) {
  TDateTime time = 0;
  if (!ParseTime(Trim(text), time)) throw std::invalid_argument("'" + std::string(text) + "' is not a valid time");
  return time;
}

}  // namespace lumbro
