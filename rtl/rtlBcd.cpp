// Packed binary-coded decimal numbers.
#include "rtl/rtlBcd.h"

#include <stdexcept>

#include "rtl/rtlFormat.h"
#include "rtl/rtlText.h"

namespace lumbro {

namespace {
// Places share a byte with the 0x80 sign bit, hence at most 63.
constexpr size_t kMaxDigits = 64;
constexpr size_t kMaxPlaces = 63;

// Two digits per byte, the first in the high nibble: "12" is stored as 0x12.
int DigitAt(const TBcd& bcd, size_t i) {
  const uint8_t b = bcd.Fraction[i / 2];
  return i % 2 == 0 ? b >> 4 : b & 0x0F;
}
}  // namespace

std::optional<TBcd> TryStrToBcd(std::string_view text) {
  const std::string t = Trim(text);
  const char sep = FormatSettings().DecimalSeparator;
  size_t i = 0;
  bool negative = false;
  if (i < t.size() && (t[i] == '-' || t[i] == '+')) negative = t[i++] == '-';
  std::string digits;
  size_t places = 0;
  bool seenSep = false;
  bool anyDigit = false;
  for (; i < t.size(); ++i) {
    const char c = t[i];
    if (c >= '0' && c <= '9') {
      anyDigit = true;
      if (seenSep) ++places;
      // Zeros are dropped before the first significant digit only while no separator was seen:
      // "007.50" keeps "750" with 2 places, precision 3.
      if (!digits.empty() || c != '0' || seenSep) digits += c;  // drop leading zeros
    } else if (c == sep && !seenSep) {
      seenSep = true;
    } else {
      return std::nullopt;
    }
  }
  // An empty text or a lone separator fails.
  if (!anyDigit || digits.size() > kMaxDigits || places > kMaxPlaces) return std::nullopt;
  // For example "000" keeps no digits and is stored as one zero digit.
  if (digits.empty()) digits = "0";
  TBcd r;
  r.Precision = static_cast<uint8_t>(digits.size());
  r.SignSpecialPlaces = static_cast<uint8_t>(places | (negative ? 0x80 : 0));
  for (size_t k = 0; k < digits.size(); ++k) {
    const auto d = static_cast<uint8_t>(digits[k] - '0');
    r.Fraction[k / 2] |= k % 2 == 0 ? static_cast<uint8_t>(d << 4) : d;
  }
  return r;
}

TBcd StrToBcd(std::string_view text) {
  auto r = TryStrToBcd(text);
  if (!r) throw std::runtime_error("'" + std::string(text) + "' is not a valid BCD value");
  return *r;
}

std::string BcdToStr(const TBcd& bcd) {
  // A corrupt header is clamped: precision to 64 digits, places to precision.
  const size_t precision = bcd.Precision > kMaxDigits ? kMaxDigits : bcd.Precision;
  const size_t places = static_cast<size_t>(bcd.Places()) > precision ? precision : bcd.Places();
  std::string whole;
  std::string frac;
  for (size_t i = 0; i < precision; ++i) {
    // The modulo maps nibbles above 9 to some decimal digit.
    const char c = static_cast<char>('0' + DigitAt(bcd, i) % 10);
    if (i < precision - places) {
      if (!whole.empty() || c != '0') whole += c;
    } else {
      frac += c;
    }
  }
  while (!frac.empty() && frac.back() == '0') frac.pop_back();
  if (whole.empty()) whole = "0";
  std::string r;
  // A negative zero prints without "-".
  if (bcd.IsNegative() && (whole != "0" || !frac.empty())) r = "-";
  r += whole;
  if (!frac.empty()) {
    r += FormatSettings().DecimalSeparator;
    r += frac;
  }
  return r;
}

}  // namespace lumbro
