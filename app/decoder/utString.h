// Small string helpers of the converter.
#pragma once

#include <string>
#include <string_view>

namespace lumbro {

// The characters "0" to "9" of the text, in order; all others are dropped.
std::string getOnlyDigits(std::string_view text);

// Byte text to wide text one byte per character (Latin-1), and back. A
// character above 255 becomes "?". For the mail body this keeps every byte
// as it came, so the values that reach the log keep their bytes too.
std::u16string Latin1ToWide(std::string_view bytes);
std::string WideToLatin1(std::u16string_view text);

}  // namespace lumbro
