// Character and 1-based position helpers shared by the SQL text modules.
#pragma once

#include <string>

#include "rtl/rtlStringList.h"
#include "rtl/rtlText.h"

namespace lumbro::parse_chars {

inline bool IsBlank(char c) { return static_cast<unsigned char>(c) <= ' '; }
inline bool IsDigit(char c) { return c >= '0' && c <= '9'; }
inline bool SameChar(char a, char b, bool ignoreCase) {
  return ignoreCase ? AnsiUpperChar(a) == AnsiUpperChar(b) : a == b;
}
inline int Len(const std::string& s) { return static_cast<int>(s.size()); }
// The character at a 1-based position; '\0' outside the text.
inline char At(const std::string& s, int pos) {
  return pos >= 1 && pos <= Len(s) ? s[static_cast<size_t>(pos - 1)] : '\0';
}

// Whether sub stands in s at the 1-based position pos.
inline bool MatchAt(const std::string& s, int pos, const std::string& sub, bool ignoreCase) {
  if (pos < 1 || pos - 1 + Len(sub) > Len(s)) return false;
  for (int i = 0; i < Len(sub); ++i) {
    if (!SameChar(s[static_cast<size_t>(pos - 1 + i)], sub[static_cast<size_t>(i)], ignoreCase)) return false;
  }
  return true;
}

// The character that "\x" stands for in a term or a link value: \A..\[
// are the control characters 0..26, any other character stands for itself.
inline char EscapedChar(char x) { return (x >= 'A' && x <= '[') ? static_cast<char>(x - 'A') : x; }

// Reads the decimal code of a "#nnn" character (at most 3 digits) starting
// at the 1-based position pos; returns how many digits were read.
inline int ReadCharCode(const std::string& s, int pos, int& code) {
  code = 0;
  int digits = 0;
  while (digits < 3 && IsDigit(At(s, pos + digits))) {
    code = code * 10 + (At(s, pos + digits) - '0');
    ++digits;
  }
  return digits;
}

// The position after the quoted text that starts at pos (doubled quotes
// stay inside); one past the text when it is not closed.
inline int SkipQuoted(const std::string& s, int pos) {
  const char q = At(s, pos);
  const int n = Len(s);
  int i = pos + 1;
  while (i <= n) {
    if (At(s, i) == q) {
      if (At(s, i + 1) == q) {
        i += 2;
        continue;
      }
      return i + 1;
    }
    ++i;
  }
  return n + 1;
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
