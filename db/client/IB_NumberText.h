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
// Decimal text (FormatSettings' separator, any number of decimals, an
// optional exponent: "1.5E-1") to an integer with `places` decimals,
// rounded once from its exact value, half away from zero as the server
// rounds a literal ("0.125" to 2 places is 13). Raises "Invalid numeric
// format :<text>" and "Int64 overflow".
int64_t StrToInt64Rounded(std::string_view text, int places);

// A decimal text's exact value at `places` decimals, for comparing it with
// scaled integers: Value is the value x 10^places cut towards zero (held at
// the 64-bit ends beyond them); Cut is 0 when that is the whole value, else
// the side the rest lies on (+1 above Value, -1 below).
struct TScaledDecimal {
  int64_t Value = 0;
  int Cut = 0;
  // How a scaled integer n compares with the text's value: <0, 0, >0.
  int CompareWith(int64_t n) const { return n != Value ? (n < Value ? -1 : 1) : -Cut; }
};
// The text as StrToInt64Rounded reads it, with the given separator (with
// '.', blanks may follow the sign as in SQL). Raises "Invalid numeric
// format :<text>".
TScaledDecimal DecimalTextAtPlaces(std::string_view text, int places, char separator);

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
// Whether the server takes the literal as a double: it has an exponent, or
// more digits than 64 bits hold.
bool SQLLiteralIsApproximate(std::string_view literal);
// The server's double of a scaled integer: n divided by 10^places.
double ScaledToServerDouble(int64_t n, int places);

}  // namespace lumbro
