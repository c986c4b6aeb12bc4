// Phonetic keys of text (Soundex, Metaphone).
#include "db/client/IB_Phonetic.h"

#include <cstring>

#include "rtl/rtlText.h"

namespace lumbro {

namespace {

// Gives a letter its Soundex digit from 1 to 6; vowels, H, W and Y give 0. OR-ing with 0x20 turns
// upper-case ASCII letters into lower case, so one set of cases serves both.
int SoundExCode(unsigned char c) {
  switch (c | 0x20) {  // letters only; other characters fall through to 0
    case 'b': case 'f': case 'p': case 'v':
      return 1;
    case 'c': case 'g': case 'j': case 'k': case 'q': case 's': case 'x': case 'z':
      return 2;
    case 'd': case 't':
      return 3;
    case 'l':
      return 4;
    case 'm': case 'n':
      return 5;
    case 'r':
      return 6;
    default:
      return 0;
  }
}

// Key of sourceStr; shift is left at the next free 3-bit position (or -3).
uint32_t SoundExKey(std::string_view sourceStr, int& shift) {
  // The first character takes bits 24 and up, and each later code takes a 3-bit slot at 21, 18,
  // and so on down to 0. That leaves room for eight codes, and the loop stops when the slots run
  // out.
  shift = SoundExMultiplier - 3;
  if (sourceStr.empty()) return 0;
  unsigned char first = static_cast<unsigned char>(sourceStr[0]);
  // Only a lower-case ASCII first letter is folded, so "rob" and "Rob" give the same key; any
  // other first byte is kept as it is.
  if (first >= 'a' && first <= 'z') first = static_cast<unsigned char>(first - 'a' + 'A');
  // A first byte above 127 sets bit 31, so the int32_t result of TC_SoundEx is negative.
  uint32_t key = static_cast<uint32_t>(first) << SoundExMultiplier;
  int previous = 0;
  for (std::size_t i = 1; i < sourceStr.size() && shift >= 0; ++i) {
    const unsigned char c = static_cast<unsigned char>(sourceStr[i]);
    const int code = ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) ? SoundExCode(c) : 0;
    // Only a change of code takes a slot. For "Abba": A is stored, the first b puts 1 at slot 21,
    // the second b is skipped, and the final a puts 0 at slot 18.
    if (code != previous) {
      key += static_cast<uint32_t>(code) << shift;
      shift -= 3;
    }
    previous = code;
  }
  return key;
}

}  // namespace

int32_t TC_SoundEx(std::string_view sourceStr) {
  int shift = 0;
  return static_cast<int32_t>(SoundExKey(sourceStr, shift));
}

int32_t TC_SoundExMax(std::string_view sourceStr) {
  int shift = 0;
  uint32_t key = SoundExKey(sourceStr, shift);
  // An empty text gives 0 here, not a range.
  if (sourceStr.empty()) return 0;
  // Codes never exceed 6, so filling the free slots with 7 gives the highest key of any longer
  // text. For "R", slots 21 down to 0 all become 7, which gives ('R' << 24) | 0xFFFFFF.
  for (; shift >= 0; shift -= 3) key |= 7u << shift;
  return static_cast<int32_t>(key);
}

namespace {

// strchr also matches the terminating '\0', so without the c != 0 test a missing neighbour would
// count as a vowel.
bool IsVowel(char c) { return c != 0 && std::strchr("AEIOU", c) != nullptr; }
bool IsFrontVowel(char c) { return c != 0 && std::strchr("EIY", c) != nullptr; }
bool IsVarson(char c) { return c != 0 && std::strchr("CSPTG", c) != nullptr; }  // change a following H

}  // namespace

std::string metaph(std::string_view a, int lg) {
  // Letters only, upper case.
  std::string w;
  // Non-letters are dropped, so "O'Brien" is coded as OBRIEN.
  for (char ch : a) {
    const char u = AnsiUpperChar(ch);
    if (u >= 'A' && u <= 'Z') w += u;
  }
  std::string key;
  if (w.empty() || lg <= 0) return key;

  // Initial letter pairs that lose their first letter; initial X and WH.
  static const char firstLetters[] = "AGKPWP";
  static const char secondLetters[] = "ENNNRS";
  // firstLetters[i] and secondLetters[i] form one pair. For "KNIGHT" the pair K,N matches and the
  // word becomes NIGHT.
  if (w.size() >= 2) {
    for (int i = 0; i < 6; ++i) {
      if (w[0] == firstLetters[i] && w[1] == secondLetters[i]) {
        w.erase(0, 1);
        break;
      }
    }
  }
  if (w[0] == 'X') {
    w[0] = 'S';
  } else if (w.size() >= 2 && w[0] == 'W' && w[1] == 'H') {
    w.erase(1, 1);
  }

  const std::size_t n = w.size();
  // Reading past either end gives '\0', which matches no letter test, so lookahead and lookbehind
  // stay in range.
  auto at = [&](std::size_t i) -> char { return i < n ? w[i] : '\0'; };
  auto before = [&](std::size_t i) -> char { return i > 0 ? w[i - 1] : '\0'; };

  // X adds two characters, so key can end one longer than lg; it is cut back after the loop.
  for (std::size_t i = 0; i < n && static_cast<int>(key.size()) < lg; ++i) {
    const char c = w[i];
    // Doubled letters sound once, except C.
    if (c != 'C' && i > 0 && before(i) == c) continue;
    const char next = at(i + 1);
    const char after = at(i + 2);
    switch (c) {
      case 'A': case 'E': case 'I': case 'O': case 'U':
        if (i == 0) key += c;
        break;
      case 'B':
        if (!(i == n - 1 && before(i) == 'M')) key += 'B';  // silent in a final MB
        break;
      case 'C':
        if (before(i) == 'S' && IsFrontVowel(next)) break;  // SCE, SCI, SCY
        if (next == 'I' && after == 'A') {
          key += 'X';  // CIA
        } else if (IsFrontVowel(next)) {
          key += 'S';
        } else if (next == 'H') {
          key += before(i) == 'S' ? 'K' : 'X';  // SCH sounds K
        } else {
          key += 'K';
        }
        break;
      case 'D':
        if (next == 'G' && IsFrontVowel(after)) {
          key += 'J';
          // For "EDGE": E is kept at the start, DG before E gives J and skips the G, and the last
          // E is dropped, which gives "EJ".
          ++i;  // the G is part of the J
        } else {
          key += 'T';
        }
        break;
      case 'G':
        // Traced for "NIGHT": the G is silent because T follows the H, and the H then adds nothing
        // because T is not a vowel. The key is "NT".
        if (next == 'H' && !(i + 2 >= n || IsVowel(after))) break;        // GH not at the end nor before a vowel
        if (next == 'N' && (i + 2 == n || (after == 'E' && at(i + 3) == 'D' && i + 4 == n))) break;  // GN, GNED
        if (IsFrontVowel(next) && before(i) != 'G') {
          key += 'J';
        } else {
          key += 'K';
        }
        break;
      case 'H':
        // H sounds only after a letter other than C, S, P, T or G, and only when a vowel follows.
        if (!IsVarson(before(i)) && IsVowel(next)) key += 'H';
        break;
      case 'K':
        if (before(i) != 'C') key += 'K';
        break;
      case 'P':
        key += next == 'H' ? 'F' : 'P';
        break;
      case 'Q':
        key += 'K';
        break;
      case 'S':
        if (next == 'H' || (next == 'I' && (after == 'O' || after == 'A'))) {
          key += 'X';
        } else {
          key += 'S';
        }
        break;
      case 'T':
        if (next == 'I' && (after == 'O' || after == 'A')) {
          key += 'X';
        } else if (next == 'H') {
          // '0' is the key letter that stands for TH.
          key += '0';
        } else if (!(next == 'C' && after == 'H')) {
          key += 'T';
        }
        break;
      case 'V':
        key += 'F';
        break;
      case 'W':
      case 'Y':
        if (IsVowel(next)) key += c;
        break;
      case 'X':
        key += "KS";
        break;
      case 'Z':
        key += 'S';
        break;
      default:  // F J L M N R
        key += c;
        break;
    }
  }
  if (static_cast<int>(key.size()) > lg) key.resize(static_cast<std::size_t>(lg));
  return key;
}

}  // namespace lumbro
