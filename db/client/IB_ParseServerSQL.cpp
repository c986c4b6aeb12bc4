// Client SQL (named parameters) to server SQL (? markers that carry their
// names in a comment) and back, comment stripping and small text helpers.
#include "db/client/IB_Constants.h"
#include "db/client/IB_Error.h"
#include "db/client/IB_Parse.h"
#include "db/client/IB_ParseChars.h"
#include "db/client/IB_Utils.h"
#include "rtl/rtlText.h"

namespace lumbro {

namespace {

using namespace parse_chars;

// The scanner state machine walked one character at a time.
struct TWalker {
  const std::string& s;
  bool lit1 = false, lit2 = false, lineC = false, blockC = false;
  int round = 0, square = 0, skip = 0;

  bool InComment() const { return lineC || blockC; }
  bool InLiteral() const { return lit1 || lit2; }
  void Update(int pos) { UpdateState(s, pos, lit1, lit2, lineC, blockC, round, square, skip); }
};

// The name of an existing "?/* NAME */" marker comment starting at pos (just
// after the ?); on success nameEnd is the position after the "*/". Only that
// form, with one blank inside each end, names a marker: any other comment
// after a "?" is an ordinary comment.
bool MarkerComment(const std::string& s, int pos, std::string& name, int& nameEnd) {
  if (At(s, pos) != '/' || At(s, pos + 1) != '*' || At(s, pos + 2) != ' ') return false;
  const size_t close = s.find("*/", static_cast<size_t>(pos + 1));
  if (close == std::string::npos || s[close - 1] != ' ') return false;
  name = Trim(s.substr(static_cast<size_t>(pos + 1), close - static_cast<size_t>(pos + 1)));
  if (name.empty()) return false;
  nameEnd = static_cast<int>(close) + 3;
  return true;
}

// Reads a parameter name after its prefix: up to the first delimiter, a
// double-quoted part kept with its quotes, a quoted part followed by '.'
// continuing the name. With stopAtComment, a "--" ends the name: it starts
// a comment, which must not be taken into the name (nor its text out of
// the comment).
int ReadParamName(const std::string& s, int pos, std::string& name, bool stopAtComment = false) {
  const int n = Len(s);
  while (pos <= n) {
    const char c = At(s, pos);
    if (stopAtComment && c == '-' && At(s, pos + 1) == '-') break;
    if (c == '"') {
      const int end = SkipQuoted(s, pos);
      name.append(s, static_cast<size_t>(pos - 1), static_cast<size_t>(end - pos));
      pos = end;
      continue;
    }
    if (CharIsDelimiter(c, false, false, false, true)) break;
    name += c;
    ++pos;
  }
  return pos;
}

// The select list where fields are collected: from after SELECT and its
// DISTINCT/ALL/FIRST/SKIP prefix up to the end of the select section.
void SelectListRange(const std::string& sql, int& listBeg, int& listEnd) {
  listBeg = listEnd = 0;
  int b = 0;
  int e = 0;
  if (!FindSQLSelect(sql, b, e, true)) return;
  listEnd = e;
  int fb = 0, fe = 0, sb = 0, se = 0;
  const bool firstSkip = FindSQLFirstAndSkip(sql, fb, fe, sb, se, b, e);
  int pos = b + 6;
  for (;;) {
    pos = SkipBlanksAndComments(sql, pos);
    if (pos >= e) {
      pos = e;
      break;
    }
    if (firstSkip && (pos == fb || pos == sb)) {
      pos = pos == fb ? fe : se;
      continue;
    }
    bool stepped = false;
    for (const char* w : {"DISTINCT", "ALL"}) {
      const int len = static_cast<int>(std::string(w).size());
      if (MatchAt(sql, pos, w, true) &&
          CharIsDelimiter(At(sql, pos + len), true, true, true, true)) {
        pos += len;
        stepped = true;
      }
    }
    if (!stepped) break;
  }
  listBeg = pos;
}

}  // namespace

int MakeServerSQL(const std::string& ClientSQL, TStringList* Params, TStringList* Fields, TStringList* Tables,
                  std::string& ServerSQL, char ParamChar, bool Comments, int& CommentLen, TStringList* TokensList,
                  int TokensWanted, bool OldParamOrder) {
  ServerSQL.clear();
  CommentLen = 0;
  if (Params) Params->Clear();
  if (Fields) Fields->Clear();
  if (Tables) Tables->Clear();
  if (ClientSQL.empty()) return 0;

  const std::string& s = ClientSQL;
  int limit = Len(s);
  std::string codePart;
  int listBeg = 0;
  int listEnd = 0;
  {
    int b = 0, e = 0, rb = 0, re = 0, cb = 0, ce = 0;
    if (FindExecuteBlock(s, b, e, rb, re, cb, ce)) {
      if (cb > 0) {
        limit = cb - 1;
        codePart = s.substr(static_cast<size_t>(cb - 1));
      }
    } else {
      SelectListRange(s, listBeg, listEnd);
    }
  }

  TStringList selectParams;
  int ordinal = 0;
  auto addParam = [&](const std::string& name, bool inSelectList) {
    if (Params) {
      if (OldParamOrder && inSelectList) selectParams.Add(name);
      else Params->Add(name);
    }
    ++ordinal;
  };
  auto inList = [&](int pos) { return listBeg > 0 && pos >= listBeg && pos < listEnd; };

  // Field collection: the pieces of the current item between comments.
  std::vector<std::string> pieces(1);
  auto flushField = [&] {
    std::string item;
    for (const auto& p : pieces) {
      const std::string t = Trim(p);
      if (t.empty()) continue;
      if (!item.empty()) item += ' ';
      item += t;
    }
    pieces.assign(1, std::string());
    if (!Fields || item.empty()) return;
    Fields->Add(cvLitCriteria(item == "*" ? "<*>" : item, '#'));
  };
  // Token collection.
  std::string token;
  auto wantTokens = [&] { return TokensList && TokensList->Count() < TokensWanted; };
  auto flushToken = [&] {
    if (!token.empty() && wantTokens()) TokensList->Add(token);
    token.clear();
  };
  bool pendingBlank = false;
  auto put = [&](char c, int pos) {
    if (pendingBlank && !ServerSQL.empty() && !IsBlank(ServerSQL.back()) && !IsBlank(c)) ServerSQL += ' ';
    pendingBlank = false;
    ServerSQL += c;
    if (inList(pos)) pieces.back() += c;
  };
  auto putText = [&](const std::string& text, int pos) {
    for (char c : text) put(c, pos);
  };

  TWalker w{s};
  int i = 1;
  while (i <= limit) {
    const char c = At(s, i);
    if (w.InComment()) {
      const bool line = w.lineC;
      w.Update(i);
      if (line && !w.InComment()) {
        // The line end that closed a line comment is ordinary text.
        if (TokensList) flushToken();
        put(c, i);
        ++i;
        continue;
      }
      const int n = !w.InComment() ? 2 : 1;  // "*/" closes a block comment
      if (Comments) {
        ServerSQL.append(s, static_cast<size_t>(i - 1), static_cast<size_t>(n));
        CommentLen += n;
      }
      i += n;
      continue;
    }
    const bool outside = !w.InLiteral() && w.square < 1;
    if (outside && (c == '?' || (ParamChar != '\0' && c == ParamChar))) {
      const bool select = inList(i);
      put('?', i);
      std::string name;
      int after = 0;
      if (c == '?' && MarkerComment(s, i + 1, name, after)) {
        putText(s.substr(static_cast<size_t>(i), static_cast<size_t>(after - i - 1)), i);
        i = after;
      } else {
        i = ReadParamName(s, i + 1, name, true);
        if (name.find("*/") != std::string::npos) throw EIB_Error(Format(E_InvalidParamName, name.c_str()));
        if (name.empty()) name = "PRM_" + std::to_string(ordinal);
        putText("/* " + name + " */", i);
      }
      addParam(name, select);
      if (TokensList) flushToken();
      continue;
    }
    w.Update(i);
    if (w.InComment()) {
      // A comment starts here: its two opening characters.
      if (TokensList) flushToken();
      if (Comments) {
        ServerSQL.append(s, static_cast<size_t>(i - 1), 2);
        CommentLen += 2;
      } else {
        pendingBlank = true;
      }
      if (inList(i)) pieces.emplace_back();
      i += 2;
      continue;
    }
    if (Fields && inList(i) && c == ',' && !w.InLiteral() && w.round == 0) {
      flushField();
      if (TokensList) flushToken();
      ServerSQL += c;
      pendingBlank = false;
      ++i;
      continue;
    }
    if (wantTokens()) {
      const bool plain = !w.InLiteral() && w.round == 0 && w.square == 0 && c != '\'' && c != '"' && c != ')' &&
                         c != ']';
      if (plain && !CharIsDelimiter(c, false, false, false, true)) token += c;
      else flushToken();
    }
    put(c, i);
    ++i;
  }
  if (listBeg > 0) flushField();
  if (TokensList) flushToken();
  ServerSQL += codePart;
  const int moved = selectParams.Count();
  if (Params) {
    for (int k = 0; k < moved; ++k) Params->Add(selectParams[k]);
  }
  return moved;
}

int MakeServerSQL(const std::string& ClientSQL, TStringList* Params, TStringList* Fields, TStringList* Tables,
                  std::string& ServerSQL, char ParamChar, bool Comments, int& CommentLen, bool OldParamOrder) {
  return MakeServerSQL(ClientSQL, Params, Fields, Tables, ServerSQL, ParamChar, Comments, CommentLen, nullptr, 0,
                       OldParamOrder);
}

void MakeClientSQL(const std::string& ServerSQL, std::string& ClientSQL, char ParamChar) {
  ClientSQL.clear();
  const std::string& s = ServerSQL;
  const int n = Len(s);
  TWalker w{s};
  int i = 1;
  while (i <= n) {
    const char c = At(s, i);
    if (w.InComment()) {
      const bool line = w.lineC;
      const bool slashes = w.lineC && !w.blockC;
      w.Update(i);
      if (line && !w.InComment()) {
        ClientSQL += c;  // the line end that closed a line comment
        ++i;
        continue;
      }
      const int len = w.InComment() ? 1 : 2;  // "*/" closes a block comment
      if (!slashes) ClientSQL.append(s, static_cast<size_t>(i - 1), static_cast<size_t>(len));
      i += len;
      continue;
    }
    if (!w.InLiteral() && w.square < 1 && c == '?') {
      ClientSQL += ParamChar != '\0' ? ParamChar : '?';
      int p = i + 1;
      while (p <= n && IsBlank(At(s, p))) ++p;
      if (!(At(s, p) == '/' && At(s, p + 1) == '*')) {
        ++i;
        continue;
      }
      p += 2;
      while (p <= n && IsBlank(At(s, p))) ++p;
      std::string name;
      p = ReadParamName(s, p, name);
      ClientSQL += name;
      int q = p;
      while (q <= n && IsBlank(At(s, q))) ++q;
      if (At(s, q) == '*' && At(s, q + 1) == '/') {
        q += 2;
        while (q <= n && IsBlank(At(s, q)) && At(s, q) != '\r' && At(s, q) != '\n') ++q;
        ClientSQL += ' ';
        p = q;
      }
      i = p;
      continue;
    }
    w.Update(i);
    if (w.InComment()) {
      if (w.lineC && !w.blockC) {
        // A // comment: dropped up to its line end.
        i += 2;
        continue;
      }
      ClientSQL.append(s, static_cast<size_t>(i - 1), 2);
      i += 2;
      continue;
    }
    ClientSQL += c;
    ++i;
  }
}

std::string StripComments(const std::string& ASQL) {
  std::string server;
  int commentLen = 0;
  MakeServerSQL(ASQL, nullptr, nullptr, nullptr, server, '\0', false, commentLen, false);
  return server;
}

std::string StripLitsAndRounds(const std::string& AStr, bool AllowDoubleQuotes, bool NonLitsUpperCase) {
  std::string r;
  int depth = 0;
  char quote = '\0';
  // The kept text outside quotes is upper-cased a run at a time, so that a
  // multi-byte character is cased whole.
  size_t run = std::string::npos;
  const auto endRun = [&] {
    if (run != std::string::npos && NonLitsUpperCase) r.replace(run, r.size() - run, CodePageUpperCase(r.substr(run)));
    run = std::string::npos;
  };
  for (char c : AStr) {
    if (depth == 0 && quote == '\0' && c != '\'' && c != '"' && c != '(' && c != ')') {
      if (run == std::string::npos) run = r.size();
      r += c;
      continue;
    }
    endRun();
    if (quote != '\0') {
      if (quote == '"' && AllowDoubleQuotes && depth == 0) r += c;
      if (c == quote) quote = '\0';
      continue;
    }
    if (c == '\'' || c == '"') {
      quote = c;
      if (c == '"' && AllowDoubleQuotes && depth == 0) r += c;
      continue;
    }
    if (c == '(') {
      ++depth;
      continue;
    }
    if (c == ')') {
      if (depth > 0) --depth;
      continue;
    }
  }
  endRun();
  return r;
}

void NonLitsUpperCase(std::string& AStr) {
  char quote = '\0';
  // Runs of characters outside quotes and blanks are upper-cased whole, so
  // that a multi-byte character is never split.
  size_t run = std::string::npos;
  const auto endRun = [&](size_t end) {
    if (run != std::string::npos) AStr.replace(run, end - run, CodePageUpperCase(AStr.substr(run, end - run)));
    run = std::string::npos;
  };
  for (size_t i = 0; i < AStr.size(); ++i) {
    const char c = AStr[i];
    if (quote != '\0') {
      if (c == quote) quote = '\0';
      continue;
    }
    if (c == '\'' || c == '"' || IsBlank(c)) {
      endRun(i);
      if (IsBlank(c)) AStr[i] = ' ';
      else quote = c;
      continue;
    }
    if (run == std::string::npos) run = i;
  }
  endRun(AStr.size());
}

std::string strip_char(const std::string& AStr, char AChar) {
  std::string r;
  for (char c : AStr) {
    if (c != AChar) r += c;
  }
  return r;
}

std::string strip_chars_beg(const std::string& AStr, const std::string& AChar) {
  const size_t p = AStr.find_first_not_of(AChar);
  return p == std::string::npos ? std::string() : AStr.substr(p);
}

std::string strip_chars_end(const std::string& AStr, const std::string& AChar) {
  const size_t p = AStr.find_last_not_of(AChar);
  return p == std::string::npos ? std::string() : AStr.substr(0, p + 1);
}

void swap_chars(std::string& AStr, const std::string& ACharVals, char NewChar) {
  for (char& c : AStr) {
    if (ACharVals.find(c) != std::string::npos) c = NewChar;
  }
}

void replace_string(std::string& AStr, const std::string& ATarget, const std::string& AReplaceText) {
  if (ATarget.empty()) return;
  size_t p = AStr.find(ATarget);
  while (p != std::string::npos) {
    AStr.replace(p, ATarget.size(), AReplaceText);
    p = AStr.find(ATarget, p + AReplaceText.size());
  }
}

std::string SupplySingleCharDots(const std::string& AStr) {
  std::string r;
  const size_t n = AStr.size();
  for (size_t i = 0; i < n; ++i) {
    r += AStr[i];
    const bool single = !IsBlank(AStr[i]) && (i == 0 || AStr[i - 1] == ' ') && i + 1 < n && AStr[i + 1] == ' ';
    if (single) r += '.';
  }
  return r;
}

}  // namespace lumbro
