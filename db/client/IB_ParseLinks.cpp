// Link entries: name/value splitting, identifier comparison and the
// ';'-separated parameters inside a link value.
#include "db/client/IB_Constants.h"
#include "db/client/IB_Error.h"
#include "db/client/IB_Parse.h"
#include "db/client/IB_ParseChars.h"
#include "rtl/rtlText.h"

namespace lumbro {

namespace {

using namespace parse_chars;

// Returns the part's content when the whole part is one double-quoted literal, such as "Order"
// giving Order; any other text comes back as it is.
std::string Unquote(const std::string& part) { return stLitCriteria(part, '"', true); }

// Trimmed; outside quotes upper-cased, control characters as blanks; the
// relation and column parts unquoted.
std::string NormalizeIdentifier(const std::string& s) {
  std::string t = Trim(s);
  NonLitsUpperCase(t);
  bool inS = false;
  bool inD = false;
  size_t dot = std::string::npos;
  for (size_t i = 0; i < t.size(); ++i) {
    const char c = t[i];
    if (c == '\'' && !inD) {
      inS = !inS;
    } else if (c == '"' && !inS) {
      inD = !inD;
    } else if (!inS && !inD) {
      // Only the first dot outside both kinds of quotes splits relation from column, so "a.b".c
      // becomes a.b and C joined by a dot; a dot inside quotes never splits.
      if (c == '.' && dot == std::string::npos) dot = i;
    }
  }
  if (dot == std::string::npos) return Unquote(t);
  return Unquote(t.substr(0, dot)) + "." + Unquote(t.substr(dot + 1));
}

// Reads a parameter value starting at pos (just after '='). Returns the
// position after the item (after its ';' when it has one).
int ReadParamValue(const std::string& s, int pos, std::string& value, bool& hadTerminator) {
  const int n = Len(s);
  const int start = pos;
  value.clear();
  hadTerminator = false;
  // Positions are 1-based, so the loop runs through the last character n; a value with no ';' ends
  // at n + 1.
  while (pos <= n) {
    const char c = At(s, pos);
    if (c == ';') {
      hadTerminator = true;
      return pos + 1;
    }
    if (c == '\\') {
      // A backslash as the last character is kept as it is; otherwise it and the next character
      // become the one character EscapedChar gives for it.
      if (pos == n) {
        value += c;
        return pos + 1;
      }
      value += EscapedChar(At(s, pos + 1));
      pos += 2;
      continue;
    }
    // A single quote opens a quoted literal only as the first character of the value; later quotes
    // are plain characters.
    bool literal = c == '\'' && pos == start;
    if (c == '#') {
      int code = 0;
      const int digits = ReadCharCode(s, pos + 1, code);
      const int q = pos + 1 + digits;
      if (digits == 0) {
        value += c;
        ++pos;
        continue;
      }
      // A code written after other characters, or a code for '-', '%' or a byte of 128 or more, is
      // added as that single byte, so a#9 gives a and a tab; a code at the start with any other
      // value is read by exLitCriteria as a literal that may go on, such as #13#10'x'.
      if (code == '-' || code == '%' || code >= 128 || !value.empty()) {
        value += static_cast<char>(code & 0xFF);
        pos = q;
        continue;
      }
      literal = true;
    }
    if (literal) {
      int b = pos;
      int e = 0;
      std::string lit;
      // Blank Lit lets the literal open with either quote or a #code, with whitespace, '+' and
      // '||' joining pieces; hanging characters are tolerated, so e marks where the literal stops,
      // while an unclosed quote or a bad code raises E_InvalidParamValueFormat.
      if (!exLitCriteria(s, lit, b, e, ' ', true, true, true, true, false)) {
        throw EIB_Error(E_InvalidParamValueFormat);
      }
      value = lit;
      // A ';' right after the literal is consumed as the item's terminator; any other following
      // character is left for the caller.
      if (At(s, e) == ';') {
        hadTerminator = true;
        return e + 1;
      }
      return e;
    }
    value += c;
    ++pos;
  }
  return pos;
}

}  // namespace

void SplitLinkEntry(const std::string& AEntry, std::string& AName, std::string& AValue) {
  // Only an '=' outside double quotes separates, so "A=B".C=x gives name "A=B".C and value x; the
  // name is trimmed, the value kept as written, and an entry with no '=' is all name with an empty
  // value.
  const int p = getLitSafePos('=', AEntry, 1, true, false);
  if (p == 0) {
    AName = Trim(AEntry);
    AValue.clear();
  } else {
    AName = Trim(AEntry.substr(0, static_cast<size_t>(p - 1)));
    AValue = AEntry.substr(static_cast<size_t>(p));
  }
}

std::string SplitLinkEntry(const std::string& AEntry) {
  std::string name;
  std::string value;
  SplitLinkEntry(AEntry, name, value);
  return name;
}

void SplitLinkRelCol(const std::string& AName, std::string& ARel, std::string& ACol) {
  // Splits at the first dot outside double quotes; with no dot the whole name becomes both
  // relation and column, so ID gives ID and ID.
  const int p = getLitSafePos('.', AName, 1, true, false);
  if (p == 0) {
    ARel = AName;
    ACol = AName;
  } else {
    ARel = AName.substr(0, static_cast<size_t>(p - 1));
    ACol = AName.substr(static_cast<size_t>(p));
  }
}

int CompareIdentifierNames(const std::string& S1, const std::string& S2) {
  // Names compare after normalizing, so rel.col, REL.COL and "REL"."COL" are equal, while a quoted
  // "Col" keeps its case.
  return AnsiCompareStr(NormalizeIdentifier(S1), NormalizeIdentifier(S2));
}

std::string IdentifierCompareKey(const std::string& S) { return NormalizeIdentifier(S); }

int CompareIdentifierLinks(const std::string& S1, const std::string& S2) {
  // Only the name parts of the two link entries are compared; their values are ignored.
  return CompareIdentifierNames(SplitLinkEntry(S1), SplitLinkEntry(S2));
}

bool IdentsMatch(const std::string& S1, const std::string& S2) { return CompareIdentifierNames(S1, S2) == 0; }

bool ExtractListLinkParam(const std::string& AStr, const std::string& AParam, int& BegPos, int& EndPos,
                          std::string& Value, bool& HadTerminator) {
  // On success BegPos is the 1-based start of the parameter name and EndPos the position just
  // after its item, past its ';' when it has one, so EndPos - BegPos is the item's length.
  const int n = Len(AStr);
  const int plen = Len(AParam);
  Value.clear();
  HadTerminator = false;
  BegPos = -1;
  EndPos = -1;
  if (Trim(AParam).empty() || Trim(AStr).empty()) return false;
  // Walk the items in order, so that a ';' or a name inside a quoted value
  // of an earlier item is never taken for an item of its own.
  int pos = 1;
  while (pos <= n) {
    while (pos <= n && IsBlank(At(AStr, pos))) ++pos;
    if (pos > n) break;
    if (At(AStr, pos) == ';') {
      ++pos;
      continue;
    }
    const int nameStart = pos;
    // A name matches only when the parameter, ignoring case, is followed by the end, ';', '=' or a
    // blank, so CH does not match an item CHARSET.
    const char follow = At(AStr, pos + plen);
    const bool match = MatchAt(AStr, pos, AParam, true) &&
                       (follow == '\0' || follow == ';' || follow == '=' || IsBlank(follow));
    if (match) {
      pos += plen;
    } else {
      while (pos <= n && !IsBlank(At(AStr, pos)) && At(AStr, pos) != ';' && At(AStr, pos) != '=') ++pos;
    }
    const int nameEnd = pos;
    int q = pos;
    while (q <= n && IsBlank(At(AStr, q))) ++q;
    std::string value;
    bool hadTerm = false;
    int itemEnd;
    if (q > n) {
      itemEnd = n + 1;
    } else if (At(AStr, q) == ';') {
      hadTerm = true;
      itemEnd = q + 1;
    } else if (At(AStr, q) == '=') {
      // Example: in A=1;B='x;y';C the quoted ';' stays inside B's value, and asking for C gives
      // BegPos 13, EndPos 14, an empty value and no terminator.
      itemEnd = ReadParamValue(AStr, q + 1, value, hadTerm);
    } else {
      itemEnd = nameEnd;  // the next item starts after the blanks
    }
    if (match) {
      BegPos = nameStart;
      EndPos = itemEnd;
      Value = value;
      HadTerminator = hadTerm;
      return true;
    }
    // When the item ended at its name, pos moves to q past the blanks, so the loop always
    // advances.
    pos = itemEnd > nameEnd ? itemEnd : q;
  }
  return false;
}

bool SetListLinkParamValue(std::string& AString, const std::string& AParam, const std::string& AValue) {
  // An empty value writes the bare name; otherwise the value is quoted by cvLitCriteria with '#',
  // so control characters appear as #codes.
  const std::string item = AValue.empty() ? AParam : AParam + "=" + cvLitCriteria(AValue, '#');
  int b = 0;
  int e = 0;
  std::string old;
  bool hadTerm = false;
  if (ExtractListLinkParam(AString, AParam, b, e, old, hadTerm)) {
    // An unchanged value returns false and leaves AString as it is.
    if (old == AValue) return false;
    // BegPos and EndPos are 1-based, hence b - 1; the old item's ';' is kept only if it had one.
    AString.replace(static_cast<size_t>(b - 1), static_cast<size_t>(e - b), hadTerm ? item + ";" : item);
    return true;
  }
  const size_t n = AString.size();
  // A new item is appended after a ';' unless the string is empty or already ends with one not
  // escaped by a backslash; for example A=1 with B set to x gives A=1;B='x'.
  const bool endsWithSeparator = n > 0 && AString[n - 1] == ';' && !(n > 1 && AString[n - 2] == '\\');
  if (n > 0 && !endsWithSeparator) AString += ';';
  AString += item;
  return true;
}

}  // namespace lumbro
