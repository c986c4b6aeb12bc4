// Character and 1-based position helpers shared by the SQL text modules.
#pragma once

#include <string>

namespace lumbro::parse_chars {

inline bool IsBlank(char c) { return static_cast<unsigned char>(c) <= ' '; }
inline bool IsDigit(char c) { return c >= '0' && c <= '9'; }
inline int Len(const std::string& s) { return static_cast<int>(s.size()); }
// The character at a 1-based position; '\0' outside the text.
inline char At(const std::string& s, int pos) {
  return pos >= 1 && pos <= Len(s) ? s[static_cast<size_t>(pos - 1)] : '\0';
}

}  // namespace lumbro::parse_chars
