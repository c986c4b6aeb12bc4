// Exact numerics between scaled integers and TBcd, and decimal rounding.
// Failures raise std::runtime_error.
#pragma once

#include <cstdint>

#include "rtl/rtlBcd.h"

namespace lumbro {

// The value x 10^places as an integer; digits beyond `places` decimals are
// rounded half away from zero. Raises "Int64 overflow" (or "Integer
// overflow" for the 32- and 16-bit forms) when the result does not fit, and
// "Decimal places must be zero or more." for negative places.
int64_t BCDToInt64Scaled(const TBcd& bcd, int places);
int32_t BCDToIntScaled(const TBcd& bcd, int places);
int16_t BCDToSmallIntScaled(const TBcd& bcd, int places);

// n x 10^-places as TBcd.
TBcd Int64ToBCDScaled(int64_t n, int places);
TBcd IntToBCDScaled(int32_t n, int places);
TBcd SmallIntToBCDScaled(int16_t n, int places);

// Value rounded to `places` decimals, half away from zero.
long double RoundNear(long double value, int places);
// Raises "Rounding precision too large" for 13 or more places.
void CheckPlaces(int places);

}  // namespace lumbro
