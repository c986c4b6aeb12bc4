// The clause scanner (ParseStr) with its quote/comment/bracket state
// machine, literals, macros, list splitting and text stuffing.
#include <climits>

#include "db/client/IB_Parse.h"
#include "db/client/IB_ParseChars.h"
#include "rtl/rtlText.h"

namespace lumbro {

namespace {

using namespace parse_chars;

// Blanks, round and square brackets and ';' always end a word; '/' and '-' do so only when
// commentsCount is set, since they may open a comment.
bool IsDelim(char c, bool commentsCount) {
  if (IsBlank(c)) return true;
  switch (c) {
    case '(': case ')': case ';': case '[': case ']': return true;
    case '/': case '-': return commentsCount;
    default: return false;
  }
}

// Set by TTermSet::Prepare from marker characters. A leading '%' gives kLeftPartial and a trailing
// one kRightPartial, so no word boundary is needed on that side. A leading '-' gives kSecondHalf
// and a trailing one kFirstHalf, which pair two terms into one two-word terminator.
constexpr int kLeftPartial = 1;
constexpr int kRightPartial = 2;
constexpr int kSecondHalf = 4;
constexpr int kFirstHalf = 8;

struct TTerm {
  std::string text;
  int flags = 0;
};

// Walks the text one character at a time, keeping the state machine's
// flags for the current position.
struct TScanner {
  // s is only pointed to, so the text must stay alive and unchanged while the scanner is used; pos
  // is 1-based, like At and Len.
  const std::string* s = nullptr;
  int pos = 1;
  bool lit1 = false, lit2 = false, lineC = false, blockC = false;
  int round = 0, square = 0, skip = 0;
  bool prevDelim = true;  // the character before pos delimits a word
  // openedAt and closedAt record where Update last saw a comment open or close, so Step can jump
  // over the opener and over the closer that UpdateState reports through skip.
  int openedAt = 0;
  int closedAt = 0;

  bool InComment() const { return lineC || blockC; }
  bool InLiteral() const { return lit1 || lit2; }
  char Cur() const { return At(*s, pos); }

  void Update() {
    const bool before = InComment();
    UpdateState(*s, pos, lit1, lit2, lineC, blockC, round, square, skip);
    if (!before && InComment()) openedAt = pos;
    if (before && !InComment()) closedAt = pos;
  }
  void Step() {
    prevDelim = InComment() || IsDelim(Cur(), true);
    pos += openedAt == pos ? 2 : 1;  // step over both characters of a comment opener
    Update();
    if (closedAt == pos && skip > 0) {
      pos += skip;
      prevDelim = true;
      Update();
    }
  }
  void StepN(int n) {
    for (int i = 0; i < n; ++i) Step();
  }
  // Used between the words of a keyword and after the first half of a two-word term.
  void EatWhiteSpace() {
    while (pos <= Len(*s) && (InComment() || IsBlank(Cur()))) Step();
  }
  // Whether term t stands at pos (case-insensitive, on word boundaries).
  bool Found(const TTerm& t) const {
    const int n = Len(t.text);
    // Fails on an empty term or one that would run past the end of the text; pos - 1 + n is the
    // last position it would cover.
    if (n == 0 || pos - 1 + n > Len(*s)) return false;
    for (int i = 0; i < n; ++i) {
      if (AnsiUpperChar(At(*s, pos + i)) != AnsiUpperChar(t.text[static_cast<size_t>(i)])) return false;
    }
    // Unless the term ends with '%', the next character must be the end of text or a delimiter, so
    // "ORDER" does not match inside "ORDERS".
    if (!(t.flags & kRightPartial)) {
      const char after = At(*s, pos + n);
      if (after != '\0' && !IsDelim(after, true)) return false;
    }
    // Unless the term starts with '%', it must begin a word; inside a literal this test is
    // skipped.
    if (!(t.flags & kLeftPartial) && !InLiteral() && !prevDelim) return false;
    return true;
  }
};

// Holds the prepared terminators of one ParseStr call and the summary flags that change how the
// scan treats literals, brackets and word starts.
struct TTermSet {
  std::vector<TTerm> terms;
  std::string singleChars;
  // Set by an empty term key: reaching the end of the scanned range then counts as finding the
  // terminator.
  bool endIsTerm = false;
  // Set when isLitCriteria accepts a term for that quote, so ParseStr examines text inside such
  // literals instead of skipping it.
  bool singleQuoted = false;
  bool doubleQuoted = false;
  // Set when a term begins or ends with a bracket; ParseStr then switches that bracket level off
  // so text inside brackets stays visible.
  bool roundOff = false;
  bool squareOff = false;
  // With any '%'-prefixed term, characters in the middle of a word are examined too.
  bool anyLeftPartial = false;

  // Strips the flag characters and decodes \ escapes and # codes.
  TTerm Prepare(const std::string& raw) {
    TTerm t;
    std::string s = raw;
    // The markers are removed before escapes are decoded. Example: "GROUP-" becomes text GROUP
    // with kFirstHalf.
    while (!s.empty() && (s.front() == '%' || s.front() == '-')) {
      t.flags |= s.front() == '%' ? kLeftPartial : kSecondHalf;
      s.erase(0, 1);
    }
    while (!s.empty() && (s.back() == '%' || s.back() == '-')) {
      t.flags |= s.back() == '%' ? kRightPartial : kFirstHalf;
      s.pop_back();
    }
    for (size_t i = 0; i < s.size(); ++i) {
      const char c = s[i];
      if (c == '\\' && i + 1 < s.size()) {
        t.text += EscapedChar(s[++i]);
      } else if (c == '#' && i + 1 < s.size() && IsDigit(s[i + 1])) {
        int code = 0;
        // i + 2 is the 1-based position of the digit after '#'; i moves on by the count
        // ReadCharCode returns.
        i += static_cast<size_t>(ReadCharCode(s, static_cast<int>(i) + 2, code));
        // Only the low byte of the code becomes the character.
        t.text += static_cast<char>(code & 0xFF);
      } else {
        t.text += c;
      }
    }
    // ParseStr also passes keyword words through Prepare, so they feed these summary flags just as
    // terms do.
    const std::string& x = t.text;
    if (isLitCriteria(x, '\'')) singleQuoted = true;
    if (isLitCriteria(x, '"')) doubleQuoted = true;
    if (!x.empty() && (x.front() == '(' || x.back() == ')')) roundOff = true;
    if (!x.empty() && (x.front() == '[' || x.back() == ']')) squareOff = true;
    if (t.flags & kLeftPartial) anyLeftPartial = true;
    return t;
  }
  // Terms of two or more characters are matched as words by Found; a single character is matched
  // anywhere outside literals; an empty term sets endIsTerm. Example: {"WHERE", ";", ""}.
  void AddTerm(const std::string& raw) {
    TTerm t = Prepare(raw);
    if (t.text.size() >= 2) terms.push_back(t);
    else if (t.text.size() == 1) singleChars += t.text;
    else endIsTerm = true;
  }
};

}  // namespace

// Advances the quote, comment and bracket state for the character at CurPos and reports in
// SkipIncRequest how many characters the construct just opened or closed covers; it is reset to 0
// first, so a plain character asks for no skip.
void UpdateState(const std::string& SQL, int CurPos, bool& Literal1, bool& Literal2, bool& LineComment,
                 bool& BlockComment, int& RoundBracketLevel, int& SquareBracketLevel, int& SkipIncRequest) {
  const int n = Len(SQL);
  // Positions past the end read as '\r', so a line comment running to the end of the text closes
  // there.
  const char c = CurPos <= n ? At(SQL, CurPos) : '\r';
  const char next = CurPos + 1 <= n ? At(SQL, CurPos + 1) : '\r';
  SkipIncRequest = 0;
  if (LineComment) {
    if (c == '\r' || c == '\n') {
      LineComment = false;
      BlockComment = false;
      // A line end followed by another line-end character is skipped as a pair; each of the two
      // positions lying past the end removes one. Example: CurPos = n + 1 gives 2 - 1 - 1 = 0.
      SkipIncRequest = (next == '\r' || next == '\n') ? 2 : 1;
      if (CurPos > n) --SkipIncRequest;
      if (CurPos + 1 > n) --SkipIncRequest;
      if (SkipIncRequest < 0) SkipIncRequest = 0;
    }
    return;
  }
  if (BlockComment) {
    if (c == '*' && next == '/') {
      BlockComment = false;
      SkipIncRequest = 2;
    }
    return;
  }
  // Inside a literal only its own closing quote matters; comment markers and brackets there are
  // ignored.
  if (Literal1 || Literal2) {
    if ((Literal1 && c == '\'') || (Literal2 && c == '"')) {
      Literal1 = Literal2 = false;
      SkipIncRequest = 1;
    }
    return;
  }
  // A level of INT_MIN marks a bracket kind switched off by ParseStr: it never changes and stays
  // below 1.
  auto level = [&](int& l, int delta) {
    if (l != INT_MIN) l += delta;
    SkipIncRequest = 1;
  };
  switch (c) {
    case '\'': Literal1 = true; SkipIncRequest = 1; break;
    case '"': Literal2 = true; SkipIncRequest = 1; break;
    case '(': level(RoundBracketLevel, 1); break;
    case ')': level(RoundBracketLevel, -1); break;
    case '[': level(SquareBracketLevel, 1); break;
    case ']': level(SquareBracketLevel, -1); break;
    case '/':
      if (next == '/') {
        LineComment = true;
        SkipIncRequest = 2;
      } else if (next == '*') {
        BlockComment = true;
        SkipIncRequest = 2;
      }
      break;
    // "--" sets both flags; the line flag is tested first, so it ends at the line end like "//",
    // while callers tell the two apart by blockC.
    case '-':
      if (next == '-') {
        LineComment = true;
        BlockComment = true;
        SkipIncRequest = 2;
      }
      break;
    default: break;
  }
}

// Searches AString between BegPos and EndPos (1-based, inclusive) for KeyWord followed by a term
// from TermKeys. On success BegPos is the keyword's start, EndPos the terminator's start (one past
// the range when the end of text ends the clause) and TermKeyWord the terminator.
bool ParseStr(const std::string& AString, const std::string& KeyWord, TIB_ParseFlagSet ParseFlags,
              const std::vector<std::string>& TermKeys, int& BegPos, int& EndPos, std::string& TermKeyWord) {
  TermKeyWord.clear();
  const int n = Len(AString);
  if (n == 0) return false;
  // An EndPos outside 1..n means scan to the end of the text.
  if (EndPos < 1 || EndPos > n) EndPos = n;
  const int cur = BegPos < 1 ? 1 : BegPos;
  if (cur > EndPos) return false;

  TTermSet set;
  std::vector<TTerm> words;
  {
    // KeyWord may hold several blank-separated words, matched in order with blanks or comments
    // between them, e.g. "ORDER BY".
    const std::string kw = Trim(KeyWord);
    size_t i = 0;
    while (i < kw.size()) {
      while (i < kw.size() && kw[i] == ' ') ++i;
      size_t j = i;
      while (j < kw.size() && kw[j] != ' ') ++j;
      if (j > i) words.push_back(set.Prepare(kw.substr(i, j - i)));
      i = j;
    }
  }
  // An empty KeyWord counts as already found at the start, so only a terminator is searched.
  bool found = words.empty();
  if (found) BegPos = cur;
  for (const auto& t : TermKeys) set.AddTerm(t);
  // A single empty term key together with pfPairedTokens only locates the keyword and returns
  // right after it.
  const bool singleNil = TermKeys.size() == 1 && TermKeys[0].empty();
  const bool paired = (ParseFlags & pfPairedTokens) != 0;
  const bool firstToken = (ParseFlags & pfFirstToken) != 0;
  const bool skipBegEnd = (ParseFlags & pfSkipBegEndBrackets) != 0;

  TScanner sc;
  sc.s = &AString;
  sc.pos = cur;
  // Terms containing brackets need the bracketed text examined, so that level is pinned at
  // INT_MIN.
  if (set.roundOff) sc.round = INT_MIN;
  if (set.squareOff) sc.square = INT_MIN;
  sc.Update();
  int depth = 0;
  static const TTerm kBegin{"BEGIN", 0}, kCase{"CASE", 0}, kEnd{"END", 0};

  while (sc.pos <= EndPos) {
    const char c = sc.Cur();
    // A character is examined only outside comments and blanks, inside a literal only if some term
    // uses that quote, inside round brackets only with pfScanRoundBrackets, and inside square
    // brackets unless pfSkipSquareBrackets.
    const bool examined = !sc.InComment() && !IsBlank(c) && (!sc.lit1 || set.singleQuoted) &&
                          (!sc.lit2 || set.doubleQuoted) &&
                          (sc.round < 1 || (ParseFlags & pfScanRoundBrackets)) &&
                          (!(ParseFlags & pfSkipSquareBrackets) || sc.square < 1);
    if (!examined) {
      sc.Step();
      continue;
    }
    const bool inLit = sc.InLiteral();
    // A single-character term ends the scan wherever it stands outside literals; if the keyword
    // was not yet found, BegPos is set there and the call fails.
    if (!inLit && (!skipBegEnd || depth == 0) && set.singleChars.find(c) != std::string::npos) {
      TermKeyWord = std::string(1, c);
      EndPos = sc.pos;
      if (!found) BegPos = sc.pos;
      return found;
    }
    // A character in the middle of a word cannot start a match unless some term ignores the left
    // boundary.
    if (!inLit && !sc.prevDelim && !set.anyLeftPartial) {
      sc.Step();
      continue;
    }
    // With pfSkipBegEndBrackets, BEGIN or CASE ... END nest like brackets and everything between
    // them is skipped; the scan steps over the whole word, 5, 4 or 3 characters.
    if (skipBegEnd && !inLit) {
      if (sc.Found(kBegin) || sc.Found(kCase) || sc.Found(kEnd)) {
        const bool end = sc.Found(kEnd);
        if (end) {
          if (depth > 0) --depth;
        } else {
          ++depth;
        }
        sc.StepN(end ? 3 : (sc.Found(kCase) ? 4 : 5));
        continue;
      }
      if (depth > 0) {
        sc.Step();
        continue;
      }
    }
    if (!found) {
      // The keyword is tried on a copy of the scanner, so a partial match leaves sc where it was;
      // on success sc continues after the last word.
      TScanner probe = sc;
      bool all = true;
      for (size_t i = 0; i < words.size(); ++i) {
        if (i > 0) probe.EatWhiteSpace();
        if (!probe.Found(words[i])) {
          all = false;
          break;
        }
        probe.StepN(Len(words[i].text));
      }
      if (all) {
        BegPos = sc.pos;
        found = true;
        sc = probe;
        if (singleNil && paired) {
          EndPos = sc.pos;
          return true;
        }
        continue;
      }
      // With pfFirstToken the keyword must be the first examined word.
      if (firstToken) return false;
      sc.Step();
      continue;
    }
    bool moved = false;
    // Terms flagged kSecondHalf are looked for only right after a first half; a plain term ends
    // the clause at its first character.
    for (size_t ti = 0; ti < set.terms.size(); ++ti) {
      const TTerm& t = set.terms[ti];
      if ((t.flags & kSecondHalf) || !sc.Found(t)) continue;
      if (!(t.flags & kFirstHalf)) {
        EndPos = sc.pos;
        TermKeyWord = t.text;
        return true;
      }
      // First half of a two-word term: the second half must follow.
      const int firstPos = sc.pos;
      sc.StepN(Len(t.text));
      sc.EatWhiteSpace();
      moved = true;
      if (sc.pos > EndPos) break;
      // Only terms listed after the first half are tried. Example with {"GROUP-", "-BY",
      // "HAVING"}: "GROUP BY x" gives TermKeyWord "GROUP BY" with EndPos on G, while "GROUP
      // HAVING" ends at HAVING.
      for (size_t tj = ti + 1; tj < set.terms.size(); ++tj) {
        const TTerm& u = set.terms[tj];
        if ((u.flags & kFirstHalf) || !sc.Found(u)) continue;
        if (u.flags & kSecondHalf) {
          EndPos = firstPos;
          TermKeyWord = t.text + " " + u.text;
        } else {
          EndPos = sc.pos;
          TermKeyWord = u.text;
        }
        return true;
      }
      break;
    }
    // A first half without a partner is passed over, and scanning resumes after it and its blanks.
    if (moved) continue;
    // With pfPairedTokens the terminator must be the next examined word after the keyword;
    // anything else fails at once under pfFirstToken, or drops the match so the keyword is
    // searched again.
    if (paired) {
      if (firstToken) {
        TermKeyWord.clear();
        return false;
      }
      found = false;
    }
    sc.Step();
  }
  // EndPos now lies one past the range; running out of text completes the clause only when an
  // empty term key was given.
  EndPos += 1;
  if (set.endIsTerm) return found;
  return false;
}

// Finds the next quoted literal from BegPos, skipping comments; BegPos and EndPos become the
// positions of its quotes and LiteralString its content with doubled quotes made single, e.g.
// 'it''s' gives it's.
bool GetNextLiteral(const std::string& AString, int& BegPos, int& EndPos, bool MustBeEncounteredFirst,
                    std::string& LiteralString) {
  LiteralString.clear();
  const int n = Len(AString);
  const int last = (EndPos < 1 || EndPos > n) ? n : EndPos;
  int i = BegPos < 1 ? 1 : BegPos;
  while (i <= last) {
    const char c = At(AString, i);
    const char next = At(AString, i + 1);
    if ((c == '-' && next == '-') || (c == '/' && next == '/')) {
      while (i <= last && At(AString, i) != '\n' && At(AString, i) != '\r') ++i;
      continue;
    }
    if (c == '/' && next == '*') {
      i += 2;
      while (i <= last && !(At(AString, i) == '*' && At(AString, i + 1) == '/')) ++i;
      i += 2;
      continue;
    }
    // Only the quote kind that opened the literal closes it; an unterminated literal fails the
    // call.
    if (c == '\'' || c == '"') {
      std::string content;
      for (int j = i + 1; j <= last; ++j) {
        const char d = At(AString, j);
        if (d != c) {
          content += d;
        } else if (j + 1 <= last && At(AString, j + 1) == c) {
          content += c;
          ++j;
        } else {
          BegPos = i;
          EndPos = j;
          LiteralString = content;
          return true;
        }
      }
      return false;
    }
    // With MustBeEncounteredFirst, any non-blank text before the literal fails the call, though
    // comments may precede it.
    if (MustBeEncounteredFirst && !IsBlank(c)) return false;
    ++i;
  }
  return false;
}

namespace {

// The blank among these lets a macro name contain spaces.
bool IsMacroNameChar(char c) {
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || IsDigit(c)) return true;
  return std::string(" #%,-.:_|~").find(c) != std::string::npos;
}

// Copies s, replacing each beg NAME end with proc(NAME); level counts nested expansions of
// replacement text.
std::string SubstMacrosAt(const std::string& s, const TIB_GetMacroProc& proc, const std::string& beg,
                          const std::string& end, bool ignoreQuoted, int level) {
  std::string r;
  const size_t n = s.size();
  size_t i = 0;
  while (i < n) {
    const char c = s[i];
    // Double-quoted text is copied unchanged; an unterminated quote runs to the end.
    if (ignoreQuoted && c == '"') {
      size_t j = s.find('"', i + 1);
      j = j == std::string::npos ? n : j + 1;
      r.append(s, i, j - i);
      i = j;
      continue;
    }
    if (!beg.empty() && i + 1 < n && s.compare(i, beg.size(), beg) == 0) {
      size_t j = i + beg.size();
      std::string name;
      bool done = false;
      while (j < n) {
        if (!end.empty() && s.compare(j, end.size(), end) == 0) {
          // The name given to proc keeps any double-quoted parts with their quotes.
          const std::string repl = proc(name);
          // A replacement that keeps producing macros stops being expanded.
          r += level < 16 ? SubstMacrosAt(repl, proc, beg, end, true, level + 1) : repl;
          i = j + end.size();
          done = true;
          break;
        }
        const char d = s[j];
        if (d == '"') {
          size_t k = s.find('"', j + 1);
          k = k == std::string::npos ? n : k + 1;
          name.append(s, j, k - j);
          j = k;
        } else if (IsMacroNameChar(d)) {
          name += d;
          ++j;
        } else {
          break;
        }
      }
      if (!done) {
        // Not a macro (or one left open at the end): keep the text.
        r.append(s, i, j - i);
        i = j;
      }
      continue;
    }
    r += c;
    ++i;
  }
  return r;
}

}  // namespace

std::string SubstMacros(const std::string& AStr, const TIB_GetMacroProc& GetMacroProc, const std::string& MacroBeginStr,
                        const std::string& MacroEndStr, bool IgnoreQuotedText) {
  // Without a callback the result is empty, not AStr.
  if (!GetMacroProc) return std::string();
  // A one-character delimiter is doubled: "<" and ">" make "<<NAME>>" the macro form.
  const std::string beg = MacroBeginStr.size() == 1 ? MacroBeginStr + MacroBeginStr : MacroBeginStr;
  const std::string end = MacroEndStr.size() == 1 ? MacroEndStr + MacroEndStr : MacroEndStr;
  return SubstMacrosAt(AStr, GetMacroProc, beg, end, IgnoreQuotedText, 0);
}

// Returns the next item from the 1-based aPos and moves aPos to where the following item begins.
// Space, CR or LF in CustomDelimiters switch on the matching separator flag instead of acting as
// delimiters.
std::string ExtractListItems(const std::string& SrcString, int& aPos, bool SpaceAsSeparator, bool CRLFAsSeparator,
                             bool SingleQuotes, bool TrimResult, const std::string& CustomDelimiters) {
  std::string delims;
  for (char c : CustomDelimiters) {
    if (c == ' ') SpaceAsSeparator = true;
    else if (c == '\r' || c == '\n') CRLFAsSeparator = true;
    else delims += c;
  }
  auto isDelim = [&](char c) { return c != '\0' && delims.find(c) != std::string::npos; };
  auto isSpace = [](char c) { return c == ' ' || c == '\t'; };
  // Quotes and brackets keep separators inside them from splitting an item, but only when those
  // characters are not delimiters themselves; single quotes group only with SingleQuotes.
  const bool square = !isDelim('[') && !isDelim(']');
  const bool curly = !isDelim('(') && !isDelim(')');
  const bool singleLit = SingleQuotes && !isDelim('\'');
  const bool doubleLit = !isDelim('"');
  const int n = Len(SrcString);
  if (aPos < 1) aPos = 1;
  // Past the end, aPos is pinned at n + 1 and the item is empty.
  if (aPos > n) {
    aPos = n + 1;
    return std::string();
  }
  if (SpaceAsSeparator) {
    while (aPos <= n && isSpace(At(SrcString, aPos))) ++aPos;
  }
  const int start = aPos;
  int i = aPos;
  int depth = 0;
  char quote = '\0';
  for (; i <= n; ++i) {
    const char c = At(SrcString, i);
    if (quote != '\0') {
      if (c == quote) quote = '\0';
      continue;
    }
    if ((c == '\'' && singleLit) || (c == '"' && doubleLit)) {
      quote = c;
      continue;
    }
    if ((square && c == '[') || (curly && c == '{')) ++depth;
    else if ((square && c == ']') || (curly && c == '}')) --depth;
    if (depth != 0) continue;
    if (isDelim(c) || (SpaceAsSeparator && isSpace(c)) || (CRLFAsSeparator && (c == '\r' || c == '\n'))) break;
  }
  std::string item = SrcString.substr(static_cast<size_t>(start - 1), static_cast<size_t>(i - start));
  if (i <= n) {
    // One delimiter is consumed after the item, then blanks. Example: "a, b" with ',' and
    // SpaceAsSeparator yields "a" and leaves aPos at 4, on b.
    if (isDelim(At(SrcString, i))) ++i;
    if (SpaceAsSeparator) {
      while (i <= n && isSpace(At(SrcString, i))) ++i;
      // "a , b": the delimiter after the blanks belongs to this separator.
      if (!isDelim(At(SrcString, i - 1)) && isDelim(At(SrcString, i))) {
        ++i;
        while (i <= n && isSpace(At(SrcString, i))) ++i;
      }
    }
    // A CR, then an LF, are consumed, so a CR LF pair splits once.
    if (CRLFAsSeparator) {
      if (At(SrcString, i) == '\r') ++i;
      if (At(SrcString, i) == '\n') ++i;
    }
  }
  aPos = i;
  return TrimResult ? Trim(item) : item;
}

void ExtractItemsIntoList(const std::string& ItemsString, TStringList& ItemsList, bool SpaceAsSeparator,
                          bool CRLFAsSeparator, bool SingleQuotes, bool TrimResult,
                          const std::string& CustomDelimiters) {
  TUpdateGuard guard(ItemsList);
  ItemsList.Clear();
  int pos = 1;
  // A trailing delimiter yields no empty last item: "a," gives one item, since pos then passes the
  // end.
  while (pos <= Len(ItemsString)) {
    const int before = pos;
    ItemsList.Add(ExtractListItems(ItemsString, pos, SpaceAsSeparator, CRLFAsSeparator, SingleQuotes, TrimResult,
                                   CustomDelimiters));
    // Stops if a call does not move pos forward, so the loop cannot repeat forever.
    if (pos <= before) break;
  }
}

std::string CompactListIntoItems(const TStringList& aList, const std::string& ASeparator) {
  std::string r;
  for (int i = 0; i < aList.Count(); ++i) {
    if (i > 0) r += ASeparator;
    r += aList.Strings(i);
  }
  return r;
}

// Line ends separate names, single quotes do not group, and items are trimmed.
std::string ExtractFieldName(const std::string& FieldNames, int& aPos, bool SpaceAsSeparator) {
  return ExtractListItems(FieldNames, aPos, SpaceAsSeparator, true, false, true);
}

void ExtractFieldsIntoList(const std::string& FieldNames, TStringList& Links, bool SpaceAsSeparator) {
  ExtractItemsIntoList(FieldNames, Links, SpaceAsSeparator, true, false, true);
}

// EndPos is exclusive; 0 or anything past n + 1 means the end. Example: "abcdef" with 2 and 4
// gives "bc"; an empty or invalid range clears Dest.
void SubStrings(const std::string& Source, std::string& Dest, int BegPos, int EndPos) {
  const int n = Len(Source);
  if (EndPos == 0 || EndPos > n + 1) EndPos = n + 1;
  if (BegPos < 1 || EndPos <= BegPos || BegPos > n) {
    Dest.clear();
    return;
  }
  Dest = Source.substr(static_cast<size_t>(BegPos - 1), static_cast<size_t>(EndPos - BegPos));
}

// Replaces Target[BegPos, EndPos) with Source, setting it apart from the text before and after
// with CR LF and trimming at the seams.
void StuffStrings(std::string& Target, const std::string& Source, int BegPos, int EndPos, bool AppendIfPosInvalid) {
  const int n = Len(Target);
  if (BegPos >= 1 && BegPos <= EndPos && BegPos <= n + 1) {
    if (EndPos > n + 1) EndPos = n + 1;
    const std::string before = Trim(Target.substr(0, static_cast<size_t>(BegPos - 1)));
    const std::string after = Trim(Target.substr(static_cast<size_t>(EndPos - 1)));
    Target = before + "\r\n" + Trim(Trim(Source) + "\r\n" + after);
  } else if (AppendIfPosInvalid) {
    Target = Trim(Target) + "\r\n" + Source;
  } else {
    Target = Trim(Trim(Source) + "\r\n" + Trim(Target));
  }
}

}  // namespace lumbro
