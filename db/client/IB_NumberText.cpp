// Unsigned integers as text and exact numerics held as scaled integers.
#include "db/client/IB_NumberText.h"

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

// ---- Unsigned integers ----------------------------------------------------

uint32_t StrToUInt(std::string_view text) {
  const auto v = TryStrToInt64(text);
  if (!v || *v < 0 || *v > std::numeric_limits<uint32_t>::max())
    throw std::runtime_error(std::string(E_InvalidLongword) + ": " + std::string(text));
  return static_cast<uint32_t>(*v);
}

std::string UIntToStr(uint32_t value) { return std::to_string(value); }

// ---- Scaled numerics ------------------------------------------------------

namespace {

using i128 = __int128;

constexpr int64_t kInt64Max = std::numeric_limits<int64_t>::max();
constexpr int64_t kInt64Min = std::numeric_limits<int64_t>::min();

[[noreturn]] void Raise(const char* message) { throw std::runtime_error(message); }

// 10^k for 0 <= k <= 38 (the largest that __int128 holds).
i128 Pow10(int k) {
  i128 p = 1;
  for (int i = 0; i < k; ++i) p *= 10;
  return p;
}

int64_t CheckedInt64(i128 v) {
  if (v > kInt64Max || v < kInt64Min) Raise(E_Int64Overflow);
  return static_cast<int64_t>(v);
}

enum class Rounding { Truncate, HalfEven };

// v x 10^k exactly; a division (k < 0) rounds as asked.
int64_t ScaleInt64(int64_t v, int k, Rounding rounding) {
  if (k == 0 || v == 0) return v;
  if (k > 0) {
    if (k > 18) Raise(E_Int64Overflow);
    return CheckedInt64(static_cast<i128>(v) * Pow10(k));
  }
  if (-k > 38) return 0;
  const i128 divisor = Pow10(-k);
  i128 q = v / divisor;
  if (rounding == Rounding::HalfEven) {
    const i128 r = v % divisor;
    const i128 absR = r < 0 ? -r : r;
    const i128 half = divisor / 2;
    if (absR > half || (absR == half && q % 2 != 0)) q += v < 0 ? -1 : 1;
  }
  return static_cast<int64_t>(q);
}

// value x 10^scale, rounded half to even; NaN and values outside [lo, hi]
// raise `message`.
int64_t RoundScaled(Extended value, int scale, Extended lo, Extended hi, const char* message) {
  const Extended v = std::nearbyint(ScaleExtended(value, scale));
  if (!(v >= lo && v <= hi)) Raise(message);
  return static_cast<int64_t>(v);
}

// The currency's value x 10^scale, unrounded.
Extended ScaledCurrency(Currency value, int scale) {
  return ScaleExtended(static_cast<Extended>(value.Raw()), scale - 4);
}

}  // namespace

Extended ScaleExtended(Extended value, int scale) {
  if (scale == 0 || value == 0) return value;
  Extended factor = 1;
  for (int i = 0; i < (scale < 0 ? -scale : scale); ++i) factor *= 10;
  return scale > 0 ? value * factor : value / factor;
}

Currency IntegerToCurrency(int32_t n, int scale) {
  return Currency::FromRaw(ScaleInt64(n, scale + 4, Rounding::HalfEven));
}

Currency Int64ToCurrency(int64_t n, int scale) {
  return Currency::FromRaw(ScaleInt64(n, scale + 4, Rounding::Truncate));
}

int64_t ExtendedToInt64(Extended value, int scale) {
  // 2^63 is exact as a long double; the upper limit is one below it.
  const Extended v = std::nearbyint(ScaleExtended(value, scale));
  if (!(v >= -9223372036854775808.0L && v < 9223372036854775808.0L)) Raise(E_Int64Overflow);
  return static_cast<int64_t>(v);
}

int32_t ExtendedToInteger(Extended value, int scale) {
  return static_cast<int32_t>(RoundScaled(value, scale, std::numeric_limits<int32_t>::min(),
                                          std::numeric_limits<int32_t>::max(), E_IntegerOverflow));
}

int16_t ExtendedToSmallint(Extended value, int scale) {
  return static_cast<int16_t>(RoundScaled(value, scale, std::numeric_limits<int16_t>::min(),
                                          std::numeric_limits<int16_t>::max(), E_SmallintOverflow));
}

int64_t CurrencyToInt64(Currency value, int scale) {
  return ScaleInt64(value.Raw(), scale - 4, Rounding::HalfEven);
}

int32_t CurrencyToInteger(Currency value, int scale) {
  const Extended v = ScaledCurrency(value, scale);
  if (!(v >= std::numeric_limits<int32_t>::min() && v <= std::numeric_limits<int32_t>::max()))
    Raise(E_IntegerOverflow);
  return static_cast<int32_t>(CurrencyToInt64(value, scale));
}

int16_t CurrencyToSmallint(Currency value, int scale) {
  const Extended v = ScaledCurrency(value, scale);
  if (!(v >= std::numeric_limits<int16_t>::min() && v <= std::numeric_limits<int16_t>::max()))
    Raise(E_SmallintOverflow);
  return static_cast<int16_t>(CurrencyToInt64(value, scale));
}

namespace {

struct TSQLNumericLiteral {
  bool Negative = false;
  std::string Digits;  // without the point, leading zeros dropped
  int Decimals = 0;    // digits after the point
  bool Approximate = false;
  int64_t Exponent = 0;
};

// A decimal number's text: an optional sign (blanks may follow it when
// ABlankAfterSign), digits with an optional separator, an optional exponent.
TSQLNumericLiteral ReadDecimalText(std::string_view text, char separator, bool ABlankAfterSign) {
  const auto invalid = [&] {
    throw std::runtime_error(std::string(E_InvalidNumericFormat) + " :" + std::string(text));
  };
  const std::string t = Trim(text);
  TSQLNumericLiteral l;
  size_t i = 0;
  if (i < t.size() && (t[i] == '-' || t[i] == '+')) {
    l.Negative = t[i] == '-';
    ++i;
    while (ABlankAfterSign && i < t.size() && (t[i] == ' ' || t[i] == '\t' || t[i] == '\r' || t[i] == '\n')) ++i;
  }
  size_t digits = 0;
  bool point = false;
  for (; i < t.size(); ++i) {
    const char c = t[i];
    if (c == separator && !point) {
      point = true;
    } else if (c >= '0' && c <= '9') {
      ++digits;
      if (point) ++l.Decimals;
      if (c != '0' || !l.Digits.empty()) l.Digits.push_back(c);
    } else {
      break;
    }
  }
  if (digits == 0) invalid();
  if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
    l.Approximate = true;
    ++i;
    bool negative = false;
    if (i < t.size() && (t[i] == '-' || t[i] == '+')) negative = t[i++] == '-';
    if (i == t.size()) invalid();
    for (; i < t.size() && t[i] >= '0' && t[i] <= '9'; ++i)
      l.Exponent = std::min<int64_t>(l.Exponent * 10 + (t[i] - '0'), 100000);
    if (negative) l.Exponent = -l.Exponent;
  }
  if (i != t.size()) invalid();
  return l;
}

// 10^k as a double: exact up to 10^22, the nearest beyond.
double PowerOfTen(int64_t k) {
  static constexpr double kExact[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                      1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
  if (k >= 0 && k <= 22) return kExact[k];
  return std::pow(10.0, static_cast<double>(k));
}

// The server's double of an approximate literal: each digit taken into a
// double in turn (rounding as it goes past 2^53), then one multiplication
// or division by the power of ten.
double ServerDouble(const TSQLNumericLiteral& l) {
  double v = 0;
  for (const char c : l.Digits) v = v * 10 + (c - '0');
  const int64_t scale = l.Decimals - l.Exponent;
  v = scale > 0 ? v / PowerOfTen(scale) : v * PowerOfTen(-scale);
  return l.Negative ? -v : v;
}

constexpr int kRestNone = 0, kRestBelowHalf = 1, kRestHalf = 2, kRestAboveHalf = 3;

// A number's magnitude x 10^places cut towards zero, and what the cut took
// away: nothing, less than a half, a half, more than a half.
struct TScaledDigits {
  bool Negative = false;
  bool Overflow = false;  // the whole part has more than 38 digits
  i128 Whole = 0;
  int Rest = kRestNone;
  i128 Signed(i128 n) const { return Negative ? -n : n; }
};

TScaledDigits ScaleDigits(const TSQLNumericLiteral& l, int places) {
  TScaledDigits r;
  r.Negative = l.Negative;
  const int64_t shift = static_cast<int64_t>(places) - (l.Decimals - l.Exponent);
  const int64_t count = static_cast<int64_t>(l.Digits.size());
  int64_t kept = count + std::min<int64_t>(shift, 0);
  if (kept + std::max<int64_t>(shift, 0) > 38) {
    r.Overflow = l.Digits.size() > 0;
    return r;
  }
  kept = std::max<int64_t>(kept, 0);
  for (int64_t i = 0; i < kept; ++i) r.Whole = r.Whole * 10 + (l.Digits[static_cast<size_t>(i)] - '0');
  if (shift > 0) r.Whole *= Pow10(static_cast<int>(shift));
  if (kept == count) return r;
  // The digits cut off; a cut that reaches past the first digit has
  // zeros before them: less than a half.
  const std::string_view rest = std::string_view(l.Digits).substr(static_cast<size_t>(kept));
  if (rest.find_first_not_of('0') == std::string_view::npos) {
    r.Rest = kRestNone;
  } else if (-shift > count) {
    r.Rest = kRestBelowHalf;
  } else if (rest[0] != '5') {
    r.Rest = rest[0] > '5' ? kRestAboveHalf : kRestBelowHalf;
  } else {
    r.Rest = rest.find_first_not_of('0', 1) != std::string_view::npos ? kRestAboveHalf : kRestHalf;
  }
  return r;
}

}  // namespace

int64_t StrToInt64Scaled(std::string_view text, int scale) {
  const auto invalid = [&] {
    throw std::runtime_error(std::string(E_InvalidNumericFormat) + " :" + std::string(text));
  };
  std::string t = Trim(text);
  if (t.find('-', 1) != std::string::npos) invalid();
  int decimals = 0;
  const size_t sep = t.find(FormatSettings().DecimalSeparator);
  if (sep != std::string::npos) {
    decimals = static_cast<int>(t.size() - sep - 1);
    t.erase(sep, 1);
  }
  size_t start = 0;
  const bool negative = !t.empty() && t[0] == '-';
  if (!t.empty() && (t[0] == '-' || t[0] == '+')) start = 1;
  if (start == t.size()) invalid();
  for (size_t i = start; i < t.size(); ++i)
    if (t[i] < '0' || t[i] > '9') invalid();
  std::string digits = t.substr(start);
  // Excess decimals are cut off before the number is read, so that they
  // cannot overflow it.
  const int excess = decimals - scale;
  if (excess > 0) digits.erase(digits.size() - std::min(digits.size(), static_cast<size_t>(excess)));
  i128 n = 0;
  for (const char c : digits) {
    n = n * 10 + (c - '0');
    if (n > static_cast<i128>(kInt64Max) + 1) Raise(E_Int64Overflow);
  }
  const int64_t v = CheckedInt64(negative ? -n : n);
  return excess < 0 ? ScaleInt64(v, -excess, Rounding::Truncate) : v;
}

int64_t StrToInt64Rounded(std::string_view text, int places) {
  const TScaledDigits d = ScaleDigits(ReadDecimalText(text, FormatSettings().DecimalSeparator, false), places);
  return CheckedInt64(d.Signed(d.Whole + (d.Rest >= kRestHalf ? 1 : 0)));
}

TScaledDecimal DecimalTextAtPlaces(std::string_view text, int places, char separator) {
  const TScaledDigits d = ScaleDigits(ReadDecimalText(text, separator, separator == '.'), places);
  const int sign = d.Negative ? -1 : 1;
  TScaledDecimal r;
  if (d.Overflow || d.Whole > static_cast<i128>(kInt64Max) + (d.Negative ? 1 : 0)) {
    // Beyond the 64-bit range: past its end, on the value's side.
    r.Value = d.Negative ? std::numeric_limits<int64_t>::min() : kInt64Max;
    r.Cut = sign;
    return r;
  }
  r.Value = static_cast<int64_t>(d.Signed(d.Whole));
  r.Cut = d.Rest != kRestNone ? sign : 0;
  return r;
}

bool SQLLiteralIsApproximate(std::string_view literal) {
  const TSQLNumericLiteral l = ReadDecimalText(literal, '.', true);
  // An exact literal too long for 64 bits is a double to the server too.
  return l.Approximate || l.Digits.size() > 19 ||
         (l.Digits.size() == 19 && l.Digits > (l.Negative ? "9223372036854775808" : "9223372036854775807"));
}

double ScaledToServerDouble(int64_t n, int places) {
  return places > 0 ? static_cast<double>(n) / PowerOfTen(places) : static_cast<double>(n);
}

std::string Int64ScaledToStr(int64_t n, int scale) {
  if (scale <= 0) return std::to_string(n);
  const uint64_t magnitude = n < 0 ? 0 - static_cast<uint64_t>(n) : static_cast<uint64_t>(n);
  std::string digits = std::to_string(magnitude);
  if (digits.size() <= static_cast<size_t>(scale))
    digits.insert(0, static_cast<size_t>(scale) + 1 - digits.size(), '0');
  digits.insert(digits.size() - static_cast<size_t>(scale), 1, FormatSettings().DecimalSeparator);
  return n < 0 ? "-" + digits : digits;
}

// ---- Numeric literals of SQL text -----------------------------------------

int64_t SQLLiteralToInt64Scaled(std::string_view literal, int places) {
  const TSQLNumericLiteral l = ReadDecimalText(literal, '.', true);
  if (l.Approximate) {
    // The server's rounding of a double into a scaled integer.
    constexpr double kAllowance = 1e-14;
    double d = ServerDouble(l) * PowerOfTen(places);
    d = d > 0 ? d + (0.5 + kAllowance) : d - (0.5 + kAllowance);
    if (!(d >= -9223372036854775808.0 && d < 9223372036854775808.0)) Raise(E_Int64Overflow);
    return static_cast<int64_t>(d);
  }
  // Exact: rounded half away from zero.
  const TScaledDigits d = ScaleDigits(l, places);
  if (d.Overflow) Raise(E_Int64Overflow);
  return CheckedInt64(d.Signed(d.Whole + (d.Rest >= kRestHalf ? 1 : 0)));
}

double SQLLiteralToDouble(std::string_view literal) {
  const TSQLNumericLiteral l = ReadDecimalText(literal, '.', true);
  if (l.Approximate) return ServerDouble(l);
  if (l.Digits.size() > 38) return l.Negative ? -HUGE_VAL : HUGE_VAL;
  i128 n = 0;
  for (const char c : l.Digits) n = n * 10 + (c - '0');
  const double v = static_cast<double>(n) / PowerOfTen(l.Decimals);
  return l.Negative ? -v : v;
}

}  // namespace lumbro
