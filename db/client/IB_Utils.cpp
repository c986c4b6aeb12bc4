// Timestamps, ids and identifier fields of the client API, the date-time text
// form and the thin string wrappers.
#include "db/client/IB_Utils.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>
#include <optional>
#include <memory>
#include <stdexcept>
#include <vector>

#include "db/client/IB_Constants.h"
#include "rtl/rtlDateTime.h"
#include "rtl/rtlFormat.h"
#include "rtl/rtlText.h"

namespace lumbro {

// ---- Timestamps, ids and identifiers --------------------------------------

namespace {
constexpr int64_t kTimeUnitsPerDay = 864000000;  // 1/10000 s
constexpr int64_t kMSecsPerDay = 86400000;
}  // namespace

TDateTime isc_decode_TDateTime(const ISC_TIMESTAMP& ts) {
  const double d = static_cast<double>(static_cast<int64_t>(ts.timestamp_date) - ServerDateOffset);
  const int64_t time = ts.timestamp_time;
  // A time of a whole day or more is dropped, and the result is the day alone.
  if (time >= kTimeUnitsPerDay) return d;
  // Whole milliseconds, as the client API writes them.
  const double t = static_cast<double>(time / 10) / kMSecsPerDay;
  // A day before 0 takes its time as a fraction subtracted: day -1 at 6:00 gives -1.25.
  return d >= 0 ? d + t : d - t;
}

void isc_encode_TDateTime(TDateTime value, ISC_TIMESTAMP& ts) {
  // Rounded to the millisecond first, so that 23:59:59.9996 becomes the next day.
  const int64_t ms = std::llround(static_cast<long double>(value) * kMSecsPerDay);
  const int64_t days = ms / kMSecsPerDay;
  // The time of day is the remainder's magnitude: -1.25 gives ms = -108000000, days = -1 and
  // msOfDay = 21600000 (6:00), which decodes back to -1.25.
  const int64_t msOfDay = ms < 0 ? -(ms % kMSecsPerDay) : ms % kMSecsPerDay;
  ts.timestamp_date = static_cast<ISC_DATE>(days + ServerDateOffset);
  // Milliseconds times 10 gives the client API's 1/10000 s unit.
  ts.timestamp_time = static_cast<ISC_TIME>(msOfDay * 10);
}

bool isc_quad_equal(const ISC_QUAD& a, const ISC_QUAD& b) {
  return a.isc_quad_high == b.isc_quad_high && a.isc_quad_low == b.isc_quad_low;
}

bool isc_quad_is_zero(const ISC_QUAD& q) { return q.isc_quad_high == 0 && q.isc_quad_low == 0; }

std::string isc_ident_to_string(const TIB_Identifier& field, int length) {
  size_t n = static_cast<size_t>(METADATALENGTH);
  // With a length, at most METADATALENGTH bytes are taken; without one, the text ends at the first
  // zero, or at METADATALENGTH when there is none.
  if (length >= 0) {
    if (static_cast<size_t>(length) < n) n = static_cast<size_t>(length);
  } else {
    const void* zero = std::memchr(field, 0, n);
    if (zero) n = static_cast<size_t>(static_cast<const char*>(zero) - field);
  }
  return std::string(field, n);
}

void isc_ident_from_string(std::string_view text, TIB_Identifier& field, ISC_SHORT& length) {
  const size_t n = text.size() < static_cast<size_t>(METADATALENGTH) ? text.size() : METADATALENGTH;
  // The field is zero-filled first, so bytes after the text are always zero; longer text is cut to
  // METADATALENGTH.
  std::memset(field, 0, sizeof(field));
  std::memcpy(field, text.data(), n);
  length = static_cast<ISC_SHORT>(n);
}

bool isc_ident_is_match(std::string_view text, const TIB_Identifier& field, int length) {
  // The bytes are compared exactly, so the match is case-sensitive.
  return text == isc_ident_to_string(field, length);
}

// ---- Date-time text and string wrappers -------------------------------------

namespace {

int DigitsAt(const std::string& s, std::size_t pos, std::size_t count) {
  if (pos + count > s.size()) throw std::invalid_argument("Invalid date-time text: " + s);
  int v = 0;
  for (std::size_t i = pos; i < pos + count; ++i) {
    if (s[i] < '0' || s[i] > '9') throw std::invalid_argument("Invalid date-time text: " + s);
    v = v * 10 + (s[i] - '0');
  }
  return v;
}

}  // namespace

std::string DateTimeToEncodeString(TDateTime aDateTime) {
  // Day part and time of day as the clock values have them: for a value
  // before day 0 the fraction still counts forward from midnight.
  const double dayPart = std::trunc(aDateTime);
  // Example: 0.9999999999 rounds to 86400000 ms, which carries into day 1 at 00:00:00.000.
  int64_t ms = std::llround(std::fabs(aDateTime - dayPart) * 86400000.0);
  double day = dayPart;
  if (ms >= 86400000) {
    ms -= 86400000;
    day += aDateTime >= 0 ? 1 : -1;
  }
  int y = 0, m = 0, d = 0;
  DecodeDate(day, y, m, d);
  // Three millisecond digits plus a literal 0 give four fraction digits, as in 2020/01/02
  // 03:04:05.0060.
  return Format("%.4u/%.2u/%.2u %.2u:%.2u:%.2u.%.3u0", static_cast<unsigned>(y), static_cast<unsigned>(m),
                static_cast<unsigned>(d), static_cast<unsigned>(ms / 3600000), static_cast<unsigned>(ms / 60000 % 60),
                static_cast<unsigned>(ms / 1000 % 60), static_cast<unsigned>(ms % 1000));
}

TDateTime EncodeStringToDateTime(const std::string& aValue) {
  // This exact text gives 0.0 without going through the fixed-position parse.
  if (aValue == "12/30/1899 00:00") return 0.0;
  // Fields are read at fixed positions; the separators between them are not checked.
  const int year = DigitsAt(aValue, 0, 4);
  const int month = DigitsAt(aValue, 5, 2);
  const int day = DigitsAt(aValue, 8, 2);
  const int hour = DigitsAt(aValue, 11, 2);
  const int minute = DigitsAt(aValue, 14, 2);
  const int second = DigitsAt(aValue, 17, 2);
  // Milliseconds: the first three digits of characters 21-24, padded.
  std::string frac = Trim(aValue.size() > 20 ? std::string_view(aValue).substr(20, 4) : std::string_view());
  // Example: a fraction of 1234 gives 123 ms, 5 gives 500, and none gives 0.
  frac = (frac + "0000").substr(0, 3);
  const int msec = DigitsAt(frac, 0, 3);
  TDateTime date = 0, time = 0;
  if (!TryEncodeDate(year, month, day, date) || !TryEncodeTime(hour, minute, second, msec, time)) {
    throw std::invalid_argument("Invalid date-time text: " + aValue);
  }
  return date >= 0 ? date + time : date - time;
}

// 1-based like the other wrappers: 0 when the text is not found or substr is empty.
int zurPos(std::string_view substr, std::string_view s) {
  if (substr.empty()) return 0;
  const std::size_t p = s.find(substr);
  return p == std::string_view::npos ? 0 : static_cast<int>(p) + 1;
}

std::string zurCopy(std::string_view s, int index, int count) {
  if (index < 1) index = 1;
  // An index below 1 counts as 1; a count running past the end is cut at the end.
  if (count <= 0 || static_cast<std::size_t>(index) > s.size()) return std::string();
  return std::string(s.substr(static_cast<std::size_t>(index - 1), static_cast<std::size_t>(count)));
}

void zurDelete(std::string& s, int index, int count) {
  // An index outside the string, or a count of 0 or less, leaves s unchanged.
  if (index < 1 || count <= 0 || static_cast<std::size_t>(index) > s.size()) return;
  s.erase(static_cast<std::size_t>(index - 1), static_cast<std::size_t>(count));
}

void zurInsert(std::string_view source, std::string& s, int index) {
  if (index < 1) index = 1;
  // An index past the end appends the source.
  const std::size_t at = std::min(static_cast<std::size_t>(index - 1), s.size());
  s.insert(at, source);
}

std::string zurLowerCase(std::string_view s) { return AnsiLowerCase(s); }
std::string zurUpperCase(std::string_view s) { return AnsiUpperCase(s); }

}  // namespace lumbro
