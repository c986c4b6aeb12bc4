// Packed binary-coded decimal numbers of up to 64 digits.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace lumbro {

struct TBcd {
  uint8_t Precision = 1;          // digits held in Fraction, 1..64
  uint8_t SignSpecialPlaces = 0;  // bit 7: negative; bit 6: special; bits 0-5: decimal places
  uint8_t Fraction[32] = {};      // the digits as nibbles, most significant first

  int Places() const { return SignSpecialPlaces & 0x3F; }
  bool IsNegative() const { return (SignSpecialPlaces & 0x80) != 0; }
};

// Text of the form [-|+]digits[<sep>digits] (leading and trailing blanks
// allowed), <sep> being the decimal separator of FormatSettings().
std::optional<TBcd> TryStrToBcd(std::string_view text);
// As TryStrToBcd; invalid text raises std::runtime_error.
TBcd StrToBcd(std::string_view text);
// Shortest text of the value: no leading zeros before the separator but one,
// no trailing zeros after it, no separator for whole numbers.
std::string BcdToStr(const TBcd& bcd);

}  // namespace lumbro
