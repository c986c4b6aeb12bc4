// Small string helpers of the converter.
#include "app/decoder/utString.h"

namespace lumbro {

// Compares single bytes, so only ASCII digits pass; a text with no digits, or an empty one, gives
// an empty string.
std::string getOnlyDigits(std::string_view text) {
  std::string digits;
  for (const char c : text) {
    if (c >= '0' && c <= '9') digits += c;
  }
  return digits;
}

std::u16string Latin1ToWide(std::string_view bytes) {
  std::u16string text;
  text.reserve(bytes.size());
  // The cast through unsigned char keeps a byte from 0x80 to 0xFF from going negative where char
  // is signed, so byte 0xE9 becomes U+00E9.
  for (const char c : bytes) text += static_cast<char16_t>(static_cast<unsigned char>(c));
  return text;
}

std::string WideToLatin1(std::u16string_view text) {
  std::string bytes;
  bytes.reserve(text.size());
  // Each character gives exactly one byte, so the result is as long as the input: U+00E9 gives
  // byte 0xE9, U+20AC gives '?'.
  for (const char16_t c : text) bytes += c <= 0xFF ? static_cast<char>(c) : '?';
  return bytes;
}

}  // namespace lumbro
