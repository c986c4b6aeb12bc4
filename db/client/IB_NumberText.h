// Numbers as text and exact numerics held as scaled integers.
// Failures raise std::runtime_error with the message table's texts.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "rtl/rtlCurrency.h"

namespace lumbro {

using Extended = long double;

// ---- Unsigned integers ----------------------------------------------------

// Raises "Invalid longword: <text>" unless the text is an integer in
// 0 .. 4294967295.
uint32_t StrToUInt(std::string_view text);
std::string UIntToStr(uint32_t value);

// ---- Scaled numerics ------------------------------------------------------
// Reading a column passes its (negative) sqlscale: n x 10^scale. Writing one
// passes the positive number of decimal places. Overflows raise
// "Smallint overflow", "Integer overflow" or "Int64 overflow"; rounding is
// half to even.

Extended ScaleExtended(Extended value, int scale);
Currency IntegerToCurrency(int32_t n, int scale);
Currency Int64ToCurrency(int64_t n, int scale);
int64_t ExtendedToInt64(Extended value, int scale);
int32_t ExtendedToInteger(Extended value, int scale);
int16_t ExtendedToSmallint(Extended value, int scale);
int64_t CurrencyToInt64(Currency value, int scale);
int32_t CurrencyToInteger(Currency value, int scale);
int16_t CurrencyToSmallint(Currency value, int scale);

// Decimal text (FormatSettings' separator) to an integer with `scale`
// decimals; excess decimals are cut off. Raises
// "Invalid numeric format :<text>".
int64_t StrToInt64Scaled(std::string_view text, int scale);
// n with `scale` implied decimals as text: 5 with scale 2 is "0.05".
std::string Int64ScaledToStr(int64_t n, int scale);

}  // namespace lumbro
