// Bytes as hexadecimal text and back.
#include "db/client/IB_HexText.h"

#include <stdexcept>

#include "db/client/IB_Constants.h"

namespace lumbro {

// Each byte becomes two upper-case digits, high half first, so bytes 0x0A 0xFF give "0AFF"; a zero
// length also gives an empty string.
std::string BinaryToHexText(const void* aBufPtr, std::size_t aBufLen) {
  static const char digits[] = "0123456789ABCDEF";
  if (!aBufPtr) return std::string();
  const auto* p = static_cast<const unsigned char*>(aBufPtr);
  std::string out(aBufLen * 2, '0');
  for (std::size_t i = 0; i < aBufLen; ++i) {
    out[2 * i] = digits[p[i] >> 4];
    out[2 * i + 1] = digits[p[i] & 0x0F];
  }
  return out;
}

std::string RawStringToHexText(std::string_view aRawString) {
  return BinaryToHexText(aRawString.data(), aRawString.size());
}

namespace {

// Only 0-9 and upper-case A-F count; any other character, lower-case a-f included, yields 0.
int HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return 0;
}

// Reads exactly 2 x count characters; each caller makes sure the text holds that many.
void HexPairsToBytes(std::string_view hex, unsigned char* out, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    out[i] = static_cast<unsigned char>(HexDigitValue(hex[2 * i]) * 16 + HexDigitValue(hex[2 * i + 1]));
  }
}

}  // namespace

void HexTextToBinary(std::string_view aHexText, void* aBufPtr, std::ptrdiff_t aBufLen) {
  // The destination is always bounded: the text must fill it exactly.
  if (aBufLen < 0 || aHexText.size() != static_cast<std::size_t>(aBufLen) * 2 || (aBufLen > 0 && !aBufPtr)) {
    throw std::runtime_error(E_InvalidHexText);
  }
  // An empty text with length 0 passes the check even with a null buffer, and then nothing is
  // written.
  HexPairsToBytes(aHexText, static_cast<unsigned char*>(aBufPtr), static_cast<std::size_t>(aBufLen));
}

bool TryHexTextToBytes(std::string_view aHexText, std::size_t aLength, std::string& aOut) {
  if (aHexText.size() != aLength * 2) return false;
  // A copy is folded to upper case so that HexDigitValue, which knows only A-F, reads lower-case
  // digits too; any other character returns false before aOut is touched.
  std::string upper(aHexText);
  for (char& c : upper) {
    if (c >= 'a' && c <= 'f') c = static_cast<char>(c - 'a' + 'A');
    if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) return false;
  }
  aOut.assign(aLength, '\0');
  HexPairsToBytes(upper, reinterpret_cast<unsigned char*>(aOut.data()), aLength);
  return true;
}

std::string HexTextToRawString(std::string_view aHexText) {
  // With an odd length the last digit is left out, e.g. "ABC" gives the one byte 0xAB.
  std::string out(aHexText.size() / 2, '\0');
  HexPairsToBytes(aHexText, reinterpret_cast<unsigned char*>(out.data()), out.size());
  return out;
}

}  // namespace lumbro
