// Exact numerics between scaled integers and TBcd, and decimal rounding.
#include "db/client/uRounding.h"

#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

#include "db/client/IB_Constants.h"
#include "db/client/IB_Utils.h"
#include "rtl/rtlFormat.h"

namespace lumbro {

namespace {

constexpr const char* kNegativePlaces = "Decimal places must be zero or more.";
constexpr const char* kPrecisionTooLarge = "Rounding precision too large";
constexpr int kMaxRoundingPlaces = 12;

// Rejects negative places for every conversion and for RoundNear; zero places is allowed.
void CheckNotNegative(int places) {
  if (places < 0) throw std::runtime_error(kNegativePlaces);
}

// Range check before narrowing a 64-bit result, so an out-of-range value raises the integer
// overflow message instead of wrapping.
template <typename T>
T Narrow(int64_t v) {
  if (v < std::numeric_limits<T>::min() || v > std::numeric_limits<T>::max())
    throw std::runtime_error(E_IntegerOverflow);
  return static_cast<T>(v);
}

}  // namespace

// Works on the decimal text of the BCD. Example: "-12.345" with places 2 keeps "-12.34", sees the
// dropped '5', reads 1234, rounds to 1235 and returns -1235. With places 4 it pads the text to
// "-12.3450" and returns -123450.
int64_t BCDToInt64Scaled(const TBcd& bcd, int places) {
  CheckNotNegative(places);
  const char sep = FormatSettings().DecimalSeparator;
  std::string text = BcdToStr(bcd);
  size_t pos = text.find(sep);
  // A whole number gets a separator, so the decimals count below is 0.
  if (pos == std::string::npos) {
    pos = text.size();
    text += sep;
  }
  const size_t decimals = text.size() - pos - 1;
  const auto wanted = static_cast<size_t>(places);
  bool roundAway = false;
  if (wanted >= decimals) {
    text.append(wanted - decimals, '0');
  } else {
    // Only the first dropped digit decides. Digits always follow any '-', so '5' or more rounds
    // the magnitude up, away from zero for either sign.
    roundAway = text[pos + 1 + wanted] >= '5';
    text.resize(pos + 1 + wanted);
  }
  // Without the separator the text is the value x 10^places as digits.
  text.erase(pos, 1);
  const bool negative = !text.empty() && text[0] == '-';
  // Read as a magnitude below 2^63 (+1 for a negative value).
  const uint64_t limit = static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) + (negative ? 1 : 0);
  uint64_t magnitude = 0;
  for (size_t i = negative ? 1 : 0; i < text.size(); ++i) {
    const auto d = static_cast<uint64_t>(text[i] - '0');
    // Same as magnitude * 10 + d > limit, tested without overflowing uint64.
    if (magnitude > (limit - d) / 10) throw std::runtime_error(E_Int64Overflow);
    magnitude = magnitude * 10 + d;
  }
  if (roundAway) {
    // Rounding up past the limit would leave the range.
    if (magnitude == limit) throw std::runtime_error(E_Int64Overflow);
    ++magnitude;
  }
  // The unsigned negation turns a magnitude of 2^63 into the int64 minimum.
  return negative ? static_cast<int64_t>(0 - magnitude) : static_cast<int64_t>(magnitude);
}

int32_t BCDToIntScaled(const TBcd& bcd, int places) {
  return Narrow<int32_t>(BCDToInt64Scaled(bcd, places));
}

int16_t BCDToSmallIntScaled(const TBcd& bcd, int places) {
  return Narrow<int16_t>(BCDToInt64Scaled(bcd, places));
}

// Goes through the scaled-integer text, so n = 12345 with places 2 gives the BCD of 123.45.
TBcd Int64ToBCDScaled(int64_t n, int places) {
  CheckNotNegative(places);
  return StrToBcd(Int64ScaledToStr(n, places));
}

TBcd IntToBCDScaled(int32_t n, int places) { return Int64ToBCDScaled(n, places); }

TBcd SmallIntToBCDScaled(int16_t n, int places) { return Int64ToBCDScaled(n, places); }

long double RoundNear(long double value, int places) {
  CheckNotNegative(places);
  CheckPlaces(places);
  long double factor = 1;
  for (int i = 0; i < places; ++i) factor *= 10;
  // std::round rounds halves away from zero. Example: 1.25 with places 1 gives 12.5, then 13, then
  // 1.3.
  return std::round(value * factor) / factor;
}

void CheckPlaces(int places) {
  if (places > kMaxRoundingPlaces) throw std::runtime_error(kPrecisionTooLarge);
}

}  // namespace lumbro
