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
// Decimal text (FormatSettings' separator, any number of decimals) to an
// integer with `places` decimals, rounded once from all its digits: half
// to even on an exact tie. Raises "Invalid numeric format :<text>" and
// "Int64 overflow".
int64_t StrToInt64Rounded(std::string_view text, int places);
// n with `scale` implied decimals as text: 5 with scale 2 is "0.05".
std::string Int64ScaledToStr(int64_t n, int scale);

// ---- Numeric literals of SQL text -----------------------------------------
// A numeric literal as SQL writes it (a column's default): an optional sign
// (blanks may follow it), digits with an optional '.', an optional exponent.
// Each answer is the value the server stores for it in a column that a row
// leaves to its default. Without an exponent the literal is exact; with one
// it is the server's double: its digits gathered in a double, then scaled
// by one power of ten. Anything else raises "Invalid numeric format :<text>".

// Into integer storage with `places` decimals: an exact literal rounded
// half away from zero; a double scaled to the places and rounded half away
// from zero after the server's allowance of 1e-14. Beyond the 64-bit range
// raises "Int64 overflow".
int64_t SQLLiteralToInt64Scaled(std::string_view literal, int places);
// Into floating storage: the double (an exact literal's digits divided by
// its power of ten).
double SQLLiteralToDouble(std::string_view literal);

}  // namespace lumbro
