// Bytes as hexadecimal text and back.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace lumbro {

// Two upper-case hexadecimal digits per byte; a null buffer gives "".
std::string BinaryToHexText(const void* aBufPtr, std::size_t aBufLen);
std::string RawStringToHexText(std::string_view aRawString);
// Writes exactly aBufLen bytes: the text must hold 2 x aBufLen digits, else
// std::runtime_error "Invalid text in HexTextToBinary". Digits are 0-9 and
// A-F; any other character adds nothing for its half of the byte.
void HexTextToBinary(std::string_view aHexText, void* aBufPtr, std::ptrdiff_t aBufLen);
// Strict form for text from outside (bookmarks, stored criteria): true and
// aOut holding aLength bytes only when the text is exactly 2 x aLength
// digits 0-9, A-F or a-f; false (aOut unspecified) otherwise.
bool TryHexTextToBytes(std::string_view aHexText, std::size_t aLength, std::string& aOut);
// A string of half the text's length filled the same way.
std::string HexTextToRawString(std::string_view aHexText);

}  // namespace lumbro
