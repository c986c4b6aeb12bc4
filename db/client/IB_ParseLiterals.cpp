// Quoted literals, quote-safe searches and the tokenizer.
#include <cctype>

#include "db/client/IB_Constants.h"
#include "db/client/IB_Error.h"
#include "db/client/IB_Parse.h"
#include "db/client/IB_ParseChars.h"
#include "rtl/rtlText.h"

namespace lumbro {

using namespace parse_chars;

// ---------------------------------------------------------------------------
// Literals

bool isLitCriteria(const std::string& AStr, char Lit) {
  const std::string t = Trim(AStr);
  const int n = Len(t);
  if (n < 2) return false;
  // Blank Lit accepts text that starts and ends with the same quote of either kind; only the first
  // and last characters are compared here.
  if (Lit == ' ') {
    if ((t.front() == '\'' && t.back() == '\'') || (t.front() == '"' && t.back() == '"')) return true;
  } else {
    // '#' uses single quotes; any other Lit is itself the quote character.
    const char q = Lit == '#' ? '\'' : Lit;
    if (t.front() == q && t.back() == q) return true;
  }
  // The #code form is tried only for '#', or for blank Lit when neither end is a double quote.
  if (Lit != '#' && !(Lit == ' ' && t.front() != '"' && t.back() != '"')) return false;
  // Code form: #13#10, 'abc'#13#10, #9'x'.
  int r = n - 1;
  bool rightOk = false;
  // From the right, runs of #digits are stepped over until a single quote or the start is reached;
  // then from the left, #digits runs must lead up to a single quote or the end, so 'abc'#13#10 and
  // #9'x' both pass while the text between the two runs is not examined.
  for (;;) {
    if (r < 0 || t[static_cast<size_t>(r)] == '\'') {
      rightOk = true;
      break;
    }
    if (!IsDigit(t[static_cast<size_t>(r)])) break;
    while (r >= 0 && IsDigit(t[static_cast<size_t>(r)])) --r;
    if (r < 0 || t[static_cast<size_t>(r)] != '#') break;
    --r;
  }
  if (!rightOk) return false;
  int l = 0;
  for (;;) {
    if (l >= n || t[static_cast<size_t>(l)] == '\'') return true;
    if (t[static_cast<size_t>(l)] != '#') return false;
    ++l;
    if (l >= n || !IsDigit(t[static_cast<size_t>(l)])) return false;
    while (l < n && IsDigit(t[static_cast<size_t>(l)])) ++l;
  }
}

std::string mkLitCriteria(const std::string& AStr, char Lit) {
  // Text already in literal form for Lit is returned unchanged, so applying it twice does not
  // quote twice.
  return isLitCriteria(AStr, Lit) ? AStr : cvLitCriteria(AStr, Lit);
}

std::string cvLitCriteria(const std::string& AStr, char Lit) {
  if (Lit != '#') {
    // Blank Lit quotes with single quotes; each quote character inside is doubled, so a'b gives
    // 'a''b'.
    const char q = Lit == ' ' ? '\'' : Lit;
    std::string r(1, q);
    for (char c : AStr) {
      if (c == q) r += q;
      r += c;
    }
    r += q;
    return r;
  }
  // Empty input gives '' so the result is still a literal.
  if (AStr.empty()) return "''";
  std::string r;
  bool inQuote = false;
  for (char c : AStr) {
    const auto code = static_cast<unsigned char>(c);
    // Bytes below a blank leave the quoted run and are written as #code; all others go in
    // single-quoted runs with quotes doubled, so a, CR, LF, b gives 'a'#13#10'b'.
    if (code < ' ') {
      if (inQuote) r += '\'';
      inQuote = false;
      r += '#';
      r += std::to_string(code);
    } else {
      if (!inQuote) r += '\'';
      inQuote = true;
      if (c == '\'') r += '\'';
      r += c;
    }
  }
  if (inQuote) r += '\'';
  return r;
}

bool exLitCriteria(const std::string& AStr, std::string& AValue, int& BegPos, int& EndPos, char Lit,
                   bool AllowWhitespace, bool AllowPlusConcat, bool AllowPipeConcat, bool TolerateHangingChars,
                   bool TolerateHangingConcat) {
  const int n = Len(AStr);
  // BegPos below 1 starts at 1, and EndPos outside 1..n+1 means scan to the end; EndPos is
  // exclusive and on return holds where scanning stopped.
  if (BegPos < 1) BegPos = 1;
  if (EndPos < 1 || EndPos > n + 1) EndPos = n + 1;
  AValue.clear();
  bool hashMode = Lit == '#';
  char quote = hashMode ? '\'' : Lit;  // ' ' until the first quote with Lit blank
  bool inLit = false;
  bool inCode = false;
  std::string digits;
  bool pieceDone = false;   // a piece was completed and no operator followed yet
  bool needOp = false;      // whitespace after a piece: the next piece needs an operator
  bool anyValue = false;
  bool badCode = false;
  int pos = BegPos;

  auto flushCode = [&]() -> bool {
    inCode = false;
    // A code needs 1 to 3 digits with a value of at most 255; the emptiness and length tests come
    // before std::stoi, so an empty or long digit run never reaches it.
    if (digits.empty() || digits.size() > 3 || std::stoi(digits) > 255) return false;
    AValue += static_cast<char>(std::stoi(digits));
    digits.clear();
    anyValue = true;
    pieceDone = true;
    return true;
  };

  while (pos < EndPos) {
    const char c = AStr[static_cast<size_t>(pos - 1)];
    // Past the range, next reads as a blank, so no doubled quote or '||' is seen there.
    const char next = pos + 1 < EndPos ? AStr[static_cast<size_t>(pos)] : ' ';
    if (inLit) {
      if (c == quote) {
        // A doubled quote inside the literal stands for one quote character.
        if (next == quote && pos + 1 < EndPos) {
          AValue += quote;
          pos += 2;
          continue;
        }
        inLit = false;
        pieceDone = true;
        anyValue = true;
        ++pos;
        continue;
      }
      AValue += c;
      ++pos;
      continue;
    }
    if (inCode) {
      if (IsDigit(c)) {
        digits += c;
        ++pos;
        continue;
      }
      if (!flushCode()) {
        badCode = true;
        break;
      }
      // The character that ended the digits is handled again, so #13#10 and #13'x' join without
      // operators.
      continue;  // examine c again
    }
    if (IsBlank(c) && AllowWhitespace) {
      // Whitespace after a piece means the next piece must follow an operator: 'a' 'b' stops after
      // 'a', while 'a''b' reads as one literal a'b.
      if (pieceDone) needOp = true;
      ++pos;
      continue;
    }
    // '+' or '||' is taken only right after a complete piece and only when allowed; it clears
    // needOp, so blanks around it are accepted.
    if (pieceDone && ((c == '+' && AllowPlusConcat) || (c == '|' && next == '|' && AllowPipeConcat))) {
      pos += c == '+' ? 1 : 2;
      pieceDone = false;
      needOp = false;
      continue;
    }
    if (needOp) break;
    if (hashMode && c == '#') {
      inCode = true;
      digits.clear();
      ++pos;
      continue;
    }
    // With blank Lit each piece may open with either quote, and a '#' switches to code mode, after
    // which pieces must use single quotes.
    if (Lit == ' ' && !hashMode) {
      if (c == '\'' || c == '"') {
        quote = c;
      } else if (c == '#') {
        hashMode = true;
        quote = '\'';
        inCode = true;
        digits.clear();
        ++pos;
        continue;
      } else {
        break;
      }
    } else if (c != quote) {
      break;
    }
    inLit = true;
    pieceDone = false;
    ++pos;
  }
  if (inCode && !badCode && !flushCode()) badCode = true;
  // Success needs no open literal or bad code, the scan to reach EndPos unless hanging characters
  // are tolerated, and the text to end on a piece rather than an operator unless that is
  // tolerated; 'ab'+#13 with '+' allowed gives ab and a CR.
  const bool ok = !inLit && !badCode && (pos >= EndPos || TolerateHangingChars) && (pieceDone || TolerateHangingConcat);
  EndPos = pos;
  if (!ok) {
    AValue.clear();
    return false;
  }
  // Returns false when no piece was read, such as for blank text, though '' itself counts as a
  // value.
  return anyValue;
}

std::string stLitCriteria(const std::string& AStr, char Lit, bool AllowWhitespace) {
  std::string value;
  int b = 1;
  int e = 0;
  // The decoded value only when the whole text is one literal with no operators and nothing after
  // it; otherwise the text comes back as it is, quotes included.
  if (exLitCriteria(AStr, value, b, e, Lit, AllowWhitespace, false, false, false, false)) return value;
  return AStr;
}

// ---------------------------------------------------------------------------
// Quote-safe search

int getLitSafePos(char Ch, const std::string& AStr, int StartPos, bool DoubleQuotes, bool SingleQuotes) {
  bool inD = false;
  bool inS = false;
  for (int i = StartPos < 1 ? 1 : StartPos; i <= Len(AStr); ++i) {
    const char c = At(AStr, i);
    // Ch is tested before the quote toggles, so searching for '"' finds the first double quote;
    // single quotes hide characters only when SingleQuotes is set. The result is 1-based, or 0
    // when not found.
    if (c == Ch && !inD && !inS) return i;
    if (c == '"' && DoubleQuotes && !inS) inD = !inD;
    else if (c == '\'' && SingleQuotes && !inD) inS = !inS;
  }
  return 0;
}

int getLitsRoundSafePos(char Ch, const std::string& AStr, int StartPos) {
  bool inD = false;
  bool inS = false;
  int depth = 0;
  for (int i = StartPos < 1 ? 1 : StartPos; i <= Len(AStr); ++i) {
    const char c = At(AStr, i);
    if (!inD && !inS) {
      // Ch is tested before the depth changes, so a search for ')' started just after an '(' finds
      // its matching close: in (a(b)c)d from 2 it returns 7.
      if (c == Ch && depth == 0) return i;
      if (c == '(') ++depth;
      else if (c == ')') --depth;
    }
    if (c == '"' && !inS) inD = !inD;
    else if (c == '\'' && !inD) inS = !inS;
  }
  return 0;
}

int getLitSafePosFromRight(char Ch, const std::string& AStr, int StartPos, bool TokenOnly) {
  bool inD = false;
  // Scans right to left from StartPos, or from the end when StartPos is outside 1..Len; only
  // double quotes are tracked.
  for (int i = (StartPos < 1 || StartPos > Len(AStr)) ? Len(AStr) : StartPos; i >= 1; --i) {
    const char c = At(AStr, i);
    if (c == '"') {
      inD = !inD;
      continue;
    }
    if (inD) continue;
    if (c == Ch) return i;
    // With TokenOnly, a delimiter (colon included, period not) reached before Ch ends the search
    // with 0, so Ch is found only within the token that ends at the start point.
    if (TokenOnly && CharIsDelimiter(c, false, false, false, true)) return 0;
  }
  return 0;
}

int getLitSafeStrPos(const std::string& S, const std::string& AStr, int StartPos, bool IgnoreSingleQuote,
                     bool IgnoreDoubleQuote, bool IgnoreNonQuoteCase) {
  if (S.empty()) return 0;
  // A one-character S goes to getLitSafePos, where double quotes always hide matches and
  // IgnoreSingleQuote decides about single quotes.
  if (S.size() == 1) return getLitSafePos(S[0], AStr, StartPos, true, IgnoreSingleQuote);
  bool inD = false;
  bool inS = false;
  for (int i = StartPos < 1 ? 1 : StartPos; i <= Len(AStr); ++i) {
    // The match is tested before the quote state at i changes, so S may start with the quote that
    // opens a quoted part; case is ignored only outside double quotes.
    if (!(inS && IgnoreSingleQuote) && !(inD && IgnoreDoubleQuote) &&
        MatchAt(AStr, i, S, IgnoreNonQuoteCase && !inD)) {
      return i;
    }
    const char c = At(AStr, i);
    if (c == '"' && !inS) inD = !inD;
    else if (c == '\'' && !inD) inS = !inS;
  }
  return 0;
}

namespace {

// Quote, comment and bracket tracking for the forward searches.
struct TTextState {
  bool trackComments = false;
  bool slashSlashComments = false;
  bool inS = false, inD = false, lineC = false, blockC = false;
  int round = 0, square = 0;

  // Consumes the character(s) at pos; returns how many.
  int Step(const std::string& s, int pos) {
    const char c = At(s, pos);
    const char n = At(s, pos + 1);
    if (lineC) {
      if (c == '\n' || c == '\r') lineC = false;
      return 1;
    }
    if (blockC) {
      if (c == '*' && n == '/') {
        blockC = false;
        return 2;
      }
      return 1;
    }
    // A quoted part ends at its next matching quote, so a doubled quote closes and reopens it;
    // brackets inside quotes are not counted.
    if (inS) {
      if (c == '\'') inS = false;
      return 1;
    }
    if (inD) {
      if (c == '"') inD = false;
      return 1;
    }
    if (trackComments) {
      if ((c == '-' && n == '-') || (slashSlashComments && c == '/' && n == '/')) {
        lineC = true;
        return 2;
      }
      if (c == '/' && n == '*') {
        blockC = true;
        return 2;
      }
    }
    switch (c) {
      case '\'': inS = true; break;
      case '"': inD = true; break;
      case '(': ++round; break;
      case ')': --round; break;
      case '[': ++square; break;
      case ']': --square; break;
      default: break;
    }
    return 1;
  }
  bool InComment() const { return lineC || blockC; }
  // The character at pos opens a comment (checked before Step).
  bool OpensComment(const std::string& s, int pos) const {
    if (!trackComments || lineC || blockC || inS || inD) return false;
    const char c = At(s, pos);
    const char n = At(s, pos + 1);
    return (c == '-' && n == '-') || (c == '/' && n == '*') || (slashSlashComments && c == '/' && n == '/');
  }
};

}  // namespace

int getStrPos(const std::string& S, const std::string& AStr, int StartPos, bool IgnoreCase,
              bool SkipOverSingleQuoteText, bool SkipOverDoubleQuoteText, bool SkipOverRoundBracketedText,
              bool SkipOverSquareBracketedText, bool SkipOverSQLComments) {
  if (S.empty()) return 0;
  TTextState st;
  st.trackComments = SkipOverSQLComments;
  // State is tracked from position 1 even when StartPos is later, so quotes, brackets and comments
  // opened before StartPos still hide matches.
  int i = 1;
  const int start = StartPos < 1 ? 1 : StartPos;
  while (i <= Len(AStr)) {
    if (i >= start) {
      // A match is refused inside skipped quotes or brackets, inside a comment when comments are
      // tracked, or at a comment opener; // is no comment here.
      const bool skipped = (st.inS && SkipOverSingleQuoteText) || (st.inD && SkipOverDoubleQuoteText) ||
                           (st.round != 0 && SkipOverRoundBracketedText) ||
                           (st.square != 0 && SkipOverSquareBracketedText) || st.InComment() ||
                           st.OpensComment(AStr, i);
      if (!skipped && MatchAt(AStr, i, S, IgnoreCase)) return i;
    }
    i += st.Step(AStr, i);
  }
  return 0;
}

int getLitsRoundSafeStrPos(const std::string& S, const std::string& AStr, int StartPos, bool IgnoreComments,
                           bool TokenOnly) {
  if (S.empty()) return 0;
  TTextState st;
  st.trackComments = IgnoreComments;
  st.slashSlashComments = true;
  int i = StartPos < 1 ? 1 : StartPos;
  while (i <= Len(AStr)) {
    // State starts at StartPos here, round brackets and both quotes always hide matches, and the
    // match is case-sensitive.
    const bool candidate = !st.inS && !st.inD && st.round == 0 && !st.InComment() && !st.OpensComment(AStr, i);
    if (candidate && MatchAt(AStr, i, S, false)) {
      const char before = At(AStr, i - 1);
      const char after = At(AStr, i + Len(S));
      // With TokenOnly the match needs a delimiter or the string's edge on both sides, so FROM is
      // found in SELECT a FROM t but not in FROMAGE.
      if (!TokenOnly || ((i == 1 || CharIsDelimiter(before, false, false, false, true)) &&
                         (after == '\0' || CharIsDelimiter(after, false, false, false, true)))) {
        return i;
      }
    }
    i += st.Step(AStr, i);
  }
  return 0;
}

bool CharIsDelimiter(char C, bool UsePeriod, bool UseDash, bool UseMath, bool UseColon) {
  // Blanks and the listed characters always delimit; '.', ':' and '+' only with their flag, and
  // '-' with UseDash or UseMath.
  if (IsBlank(C)) return true;
  switch (C) {
    case '!': case '(': case ')': case '*': case ',': case '/': case ';':
    case '<': case '=': case '>': case '?': case '|':
      return true;
    case '.': return UsePeriod;
    case '-': return UseDash || UseMath;
    case '+': return UseMath;
    case ':': return UseColon;
    default: return false;
  }
}

// ---------------------------------------------------------------------------
// Tokens

bool getNextToken(const std::string& AStr, int& BegPos, int& EndPos, bool& OnNewLine, TIB_ParseOptions ParseOptions) {
  OnNewLine = false;
  const int n = Len(AStr);
  if (n == 0) return false;
  if (BegPos < 1) BegPos = 1;
  // EndPos below 1 or past the text means scan to the end; on return [BegPos, EndPos) is the
  // token, both 1-based.
  const int last = (EndPos < 1 || EndPos > n) ? n : EndPos;
  if (BegPos > n) return false;
  while (BegPos <= last && IsBlank(At(AStr, BegPos))) {
    // OnNewLine reports a line feed among the blanks skipped before the token.
    if (At(AStr, BegPos) == '\n') OnNewLine = true;
    ++BegPos;
  }
  if (BegPos > last) {
    EndPos = BegPos;
    return false;
  }
  const bool wantIdent = (ParseOptions & poWantIdent) != 0;
  // With poWantIdent a bracketed name runs to the next ']' outside double quotes, or to the end
  // when there is none.
  if (wantIdent && At(AStr, BegPos) == '[') {
    const int close = getLitSafePos(']', AStr, BegPos + 1, true, false);
    EndPos = close > 0 ? close + 1 : n + 1;
    return true;
  }
  const bool wantSQ = (ParseOptions & poWantSingleQuoteLit) != 0;
  const bool wantDQ = (ParseOptions & poWantDoubleQuoteLit) != 0;
  // A period ends a token unless poIgnorePeriod is set or identifiers are wanted, so REL.COL stays
  // one identifier.
  const bool usePeriod = !(ParseOptions & poIgnorePeriod) && !wantIdent;
  const bool useDash = !(ParseOptions & poIgnoreDash);
  const bool useColon = !(ParseOptions & poIgnoreColon);
  const bool useMath = (ParseOptions & poWantMath) != 0;
  bool inS = false;
  bool inD = false;
  int p = BegPos;
  while (p <= last) {
    const char c = At(AStr, p);
    if ((c == '\'' && wantSQ && !inD) || (c == '"' && wantDQ && !inS)) {
      bool& in = c == '\'' ? inS : inD;
      if (in) {
        // A doubled quote inside the literal is stepped over as one character of it.
        if (p + 1 <= last && At(AStr, p + 1) == c) {
          p += 2;
          continue;
        }
        in = false;
        ++p;
        continue;
      }
      // A quote opens a literal only at the token's start; met later, it ends the token before it.
      if (p != BegPos) break;
      in = true;
      ++p;
      continue;
    }
    if (inS || inD) {
      ++p;
      continue;
    }
    if (CharIsDelimiter(c, usePeriod, useDash, useMath, useColon)) {
      // A non-blank delimiter at the start is a token of its own, so ( or = is returned alone.
      if (p == BegPos && !IsBlank(c)) ++p;
      break;
    }
    ++p;
  }
  // A literal still open at the end raises an error instead of returning a token.
  if (inS) throw EIB_Error(E_IncompleteSingleQuoteLit);
  if (inD) throw EIB_Error(E_IncompleteDoubleQuoteLit);
  EndPos = p;
  // For identifiers, a word followed by '(' after any blanks extends to the matching ')', so COUNT
  // (*) is one token; NOT is excluded so NOT (x) keeps its parentheses apart.
  if (wantIdent && EndPos > BegPos && !CharIsDelimiter(At(AStr, BegPos), false, false, false, false) &&
      !SameText(AStr.substr(static_cast<size_t>(BegPos - 1), static_cast<size_t>(EndPos - BegPos)), "NOT")) {
    int q = EndPos;
    while (q <= n && IsBlank(At(AStr, q))) ++q;
    if (At(AStr, q) == '(') {
      const int close = getLitsRoundSafePos(')', AStr, q + 1);
      EndPos = close > 0 ? close + 1 : n + 1;
    }
  }
  return EndPos > BegPos;
}

std::string PluckFirstToken(std::string& AStr, TIB_ParseOptions ParseOptions) {
  int b = 1;
  int e = 0;
  bool nl = false;
  // With no token, AStr is only trimmed and an empty string is returned.
  if (!getNextToken(AStr, b, e, nl, ParseOptions)) {
    AStr = Trim(AStr);
    return std::string();
  }
  int stop = e;
  // Unless operators or identifiers are wanted, a lone + or - is joined with the next token, so -5
  // comes back whole, and a token followed by || takes the || and the token after it too.
  if (!(ParseOptions & (poWantOperator | poWantIdent))) {
    const std::string tok = AStr.substr(static_cast<size_t>(b - 1), static_cast<size_t>(e - b));
    int b2 = e;
    int e2 = 0;
    if (tok == "+" || tok == "-") {
      if (getNextToken(AStr, b2, e2, nl, ParseOptions)) stop = e2;
    } else {
      int q = e;
      while (q <= Len(AStr) && IsBlank(At(AStr, q))) ++q;
      if (At(AStr, q) == '|' && At(AStr, q + 1) == '|') {
        b2 = q + 2;
        e2 = 0;
        if (getNextToken(AStr, b2, e2, nl, ParseOptions)) stop = e2;
      }
    }
  }
  std::string token = AStr.substr(static_cast<size_t>(b - 1), static_cast<size_t>(stop - b));
  // The rest of AStr starts at the first character after the token, clamped to the text's end, and
  // is trimmed.
  AStr = Trim(AStr.substr(static_cast<size_t>(stop - 1 < Len(AStr) ? stop - 1 : Len(AStr))));
  // A [name] token is returned without its brackets.
  if ((ParseOptions & poWantIdent) && token.size() >= 2 && token.front() == '[' && token.back() == ']') {
    token = token.substr(1, token.size() - 2);
  }
  return token;
}

}  // namespace lumbro
