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

// Skips blanks and comments (--, // to the line end, /* */) from pos;
// returns the first position after them.
inline int SkipBlanksAndComments(const std::string& s, int pos) {
  const int n = Len(s);
  while (pos <= n) {
    const char c = At(s, pos);
    const char next = At(s, pos + 1);
    if (IsBlank(c)) {
      ++pos;
    } else if ((c == '-' && next == '-') || (c == '/' && next == '/')) {
      while (pos <= n && At(s, pos) != '\n' && At(s, pos) != '\r') ++pos;
    } else if (c == '/' && next == '*') {
      pos += 2;
      while (pos <= n && !(At(s, pos) == '*' && At(s, pos + 1) == '/')) ++pos;
      pos += 2;
    } else {
      break;
    }
  }
  return pos;
}

}  // namespace lumbro::parse_chars
