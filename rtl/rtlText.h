// Byte-string helpers with one fixed Latin-1 case table. Case folding never
// depends on the environment's locale, so sorted lists stay consistent.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace lumbro {

char AnsiUpperChar(char c);
char AnsiLowerChar(char c);
std::string AnsiUpperCase(std::string_view s);
std::string AnsiLowerCase(std::string_view s);
// <0, 0, >0 like strcmp, over the upper-cased bytes (unsigned).
int AnsiCompareText(std::string_view a, std::string_view b);
// Byte-wise comparison (unsigned).
int AnsiCompareStr(std::string_view a, std::string_view b);
bool SameText(std::string_view a, std::string_view b);

std::string Trim(std::string_view s);       // blanks and control characters, both ends
std::string TrimLeft(std::string_view s);
std::string TrimRight(std::string_view s);

// Decimal (optional sign) or hexadecimal with "$" or "0x"; leading blanks allowed.
std::optional<int64_t> TryStrToInt64(std::string_view s);
int StrToIntDef(std::string_view s, int def);

// Case of UTF-16 code units by the same fixed rules: the Latin-1 table above
// below U+0100, and the simple letter pairs of Latin Extended-A, Greek and
// Cyrillic; every other unit is left as it is.
char16_t WideUpperChar(char16_t c);
char16_t WideLowerChar(char16_t c);

// printf-style formatting into a std::string.
std::string Format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

}  // namespace lumbro
