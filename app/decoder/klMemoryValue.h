// How a measurement record's bytes become its value and time, inline, so
// that walking a data block costs no call per record: the rounding to
// significant digits without the library's rounding call, and a
// measurement's seconds in days.
#pragma once

#include <array>
#include <bit>
#include <cfloat>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <iterator>

namespace lumbro::memory_value {

constexpr double SecsPerDay = 86400.0;

// 10^n for n >= 0: exact up to 10^22 (ExactPowerOf10); beyond, the
// products of further factors 10.
inline double PowerOf10(int n) {
  static constexpr double powers[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                      1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
  if (n < static_cast<int>(std::size(powers))) return powers[n];
  double p = powers[std::size(powers) - 1];
  for (int i = static_cast<int>(std::size(powers)) - 1; i < n; ++i) p *= 10.0;
  return p;
}

// std::nearbyint in the default rounding mode (to nearest, a half to even),
// without the library call: below 2^52, adding 2^52 leaves no fraction bits,
// so the addition itself rounds. The sign is put back, so -0.3 gives -0.0.
static_assert(FLT_EVAL_METHOD == 0, "doubles must be computed as doubles");
inline double RoundHalfEven(double x) {
  constexpr double TwoTo52 = 4503599627370496.0;
  const double magnitude = std::fabs(x);
  if (!(magnitude < TwoTo52)) return x;  // already whole (or not a number)
  return std::copysign((magnitude + TwoTo52) - TwoTo52, x);
}

// The largest n for which 10^n is a double.
constexpr int ExactPowerOf10 = 22;

// x (v scaled by p: multiplied, or divided when Divided) is exactly halfway
// between two integers and r is its even neighbour. A true half keeps r; a
// half that the scaling's own rounding made (99.99995 * 10^4 is
// 999999.49999999998, rounded to 999999.5) goes to the side where the
// scaled value lies, which the scaling's exact remainder (one fused
// multiply-add) tells. Rare, so kept out of the caller's loop.
[[gnu::noinline, gnu::cold]] inline double SettleHalf(double v, double p, double x, double r, bool Divided) {
  // v - x * p has the sign of (v / p - x), p being positive.
  const double error = Divided ? std::fma(-x, p, v) : std::fma(v, p, -x);
  if (error > 0.0) return std::copysign(x + 0.5, x);
  if (error < 0.0) return std::copysign(x - 0.5, x);
  return r;
}

// round(v / 10^k) * 10^k with a half going to the even neighbour, of the
// value v itself while 10^|k| is a double (|k| <= 22; beyond, of v scaled
// by the double nearest 10^|k|). The scaling rounds once; the rounded value
// decides unless it is a half (SettleHalf). A negative k multiplies and
// divides by the exact 10^-k, so the result is the double nearest to the
// decimal value.
inline double RoundTo(double v, int k) {
  if (k < 0) {
    const double p = PowerOf10(-k);
    const double x = v * p;
    const double r = RoundHalfEven(x);
    if (std::fabs(x - r) == 0.5 && -k <= ExactPowerOf10) [[unlikely]] return SettleHalf(v, p, x, r, false) / p;
    return r / p;
  }
  const double p = PowerOf10(k);
  const double x = v / p;
  const double r = RoundHalfEven(x);
  if (std::fabs(x - r) == 0.5 && k <= ExactPowerOf10) [[unlikely]] return SettleHalf(v, p, x, r, true) * p;
  return r * p;
}

// The number of decimal digits of m (1 for 0): from its binary length
// times log10(2) (1233 / 4096, never too high), which is one short below
// the next power of ten.
inline int DecimalDigits(uint64_t m) {
  static constexpr auto powers = [] {
    std::array<uint64_t, 20> p{};
    p[0] = 1;
    for (size_t n = 1; n < p.size(); ++n) p[n] = p[n - 1] * 10;
    return p;
  }();
  const int guess = std::bit_width(m) * 1233 >> 12;
  return guess + (m >= powers[static_cast<size_t>(guess)]) + (m == 0);
}

// TMemoryData::KFloat_RoundTo without the exception (a measurement that is
// no usable number is common enough not to pay for one): false where it
// raises, and then rounded is left alone.
inline bool RoundToDigits(double value, int digits, double& rounded) {
  // Truncating to a signed 64-bit integer must be possible.
  if (!std::isfinite(value) || value >= 9223372036854775808.0 || value < -9223372036854775808.0) return false;
  const int64_t m = static_cast<int64_t>(value);
  if (value == 0.0) {
    rounded = 0.0;
    return true;
  }
  // Below 1 the digits are decimal places; else they count from the
  // integer part's first digit.
  const uint64_t magnitude = m < 0 ? uint64_t{0} - static_cast<uint64_t>(m) : static_cast<uint64_t>(m);
  rounded = RoundTo(value, (m == 0 ? 0 : DecimalDigits(magnitude)) - digits);
  return true;
}

// n / SecsPerDay for the 16 values of a measurement's seconds (a nibble),
// worked out once: the same doubles as the division.
inline constexpr auto NibbleSecondsAsDays = [] {
  std::array<double, 16> days{};
  for (int n = 0; n < 16; ++n) days[static_cast<size_t>(n)] = n / SecsPerDay;
  return days;
}();

}  // namespace lumbro::memory_value
