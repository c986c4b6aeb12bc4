// Clause finders and editors of SQL statements: one ParseStr scan per
// clause, the statement-kind predicates, the Get/Set editors, the FOR UPDATE
// column list, the relation aliases of FROM and the key lookup statement.
#include "db/client/IB_Parse.h"
#include "db/client/IB_ParseChars.h"
#include "db/client/IB_StringList.h"
#include "db/client/IB_Utils.h"
#include "rtl/rtlText.h"

namespace lumbro {

namespace {

using namespace parse_chars;
using TTerms = std::vector<std::string>;

// The terms that end every clause of a select, after its own followers.
TTerms Tail(TTerms head) {
  // Words ending in '-' pair with the following word starting with '-' (GROUP- and -BY stand for
  // GROUP BY). That pairing makes WITH LOCK and EXECUTE BLOCK end a clause as well. Every list
  // built here closes with ';' and an empty term.
  for (const char* t : {"WITH-", "-LOCK", "EXECUTE-", "-BLOCK", ";", ""}) head.emplace_back(t);
  return head;
}

// SELECT is a follower here because a WITH clause ends where the main SELECT of the statement
// begins.
const TTerms& CTETerms() {
  static const TTerms t = Tail({"SELECT", "FROM", "WHERE", "GROUP-", "-BY", "HAVING", "UNION", "PLAN", "ORDER-",
                                "-BY", "ROWS", "FOR-", "-UPDATE"});
  return t;
}
// The select list ends at FROM or at any clause that may come after it.
const TTerms& SelectTerms() {
  static const TTerms t = Tail({"FROM", "WHERE", "GROUP-", "-BY", "HAVING", "UNION", "PLAN", "ORDER-", "-BY", "ROWS",
                                "FOR-", "-UPDATE"});
  return t;
}
const TTerms& FromTerms() {
  static const TTerms t =
      Tail({"WHERE", "GROUP-", "-BY", "HAVING", "UNION", "PLAN", "ORDER-", "-BY", "ROWS", "FOR-", "-UPDATE"});
  return t;
}
const TTerms& WhereTerms() {
  static const TTerms t =
      Tail({"ORDER-", "-BY", "GROUP-", "-BY", "HAVING", "UNION", "PLAN", "ROWS", "FOR-", "-UPDATE"});
  return t;
}
const TTerms& GroupTerms() {
  static const TTerms t = Tail({"HAVING", "UNION", "PLAN", "ORDER-", "-BY", "ROWS", "FOR-", "-UPDATE"});
  return t;
}
const TTerms& HavingTerms() {
  static const TTerms t = Tail({"UNION", "PLAN", "ORDER-", "-BY", "ROWS", "FOR-", "-UPDATE"});
  return t;
}
const TTerms& UnionTerms() {
  static const TTerms t = Tail({"PLAN", "ORDER-", "-BY", "ROWS", "FOR-", "-UPDATE"});
  return t;
}
const TTerms& PlanTerms() {
  static const TTerms t = Tail({"ORDER-", "-BY", "ROWS", "FOR-", "-UPDATE"});
  return t;
}
const TTerms& OrderTerms() {
  static const TTerms t = Tail({"ROWS", "FOR-", "-UPDATE"});
  return t;
}
// Only the tail terms are left, so a FOR UPDATE clause runs to WITH LOCK, ';' or the end of the
// text.
const TTerms& ForUpdateTerms() {
  static const TTerms t = Tail({});
  return t;
}
const TTerms& RowsTerms() {
  static const TTerms t = Tail({"FOR-", "-UPDATE"});
  return t;
}

// On failure both positions become -1, which Section and the Get editors test as "not found". The
// matched term is thrown away.
bool Scan(const std::string& sql, const char* keyword, TIB_ParseFlagSet flags, const TTerms& terms, int& b, int& e) {
  std::string term;
  if (ParseStr(sql, keyword, flags, terms, b, e, term)) return true;
  b = -1;
  e = -1;
  return false;
}

// A start below 1 means the clause was not found (Scan gives -1; the Get editors start at 0), so
// the result is empty rather than a piece of the text.
std::string Section(const std::string& sql, int b, int e) {
  if (b < 1) return std::string();
  std::string s;
  SubStrings(sql, s, b, e);
  return Trim(s);
}

// The first token at or after pos (comments stepped over), upper-cased;
// "" when none.
std::string TokenAt(const std::string& sql, int pos, int* tokBeg = nullptr, int* tokEnd = nullptr) {
  // Positions are 1-based, which is why the substring starts at b - 1. The end e is exclusive, so
  // a caller can pass it straight back in to read the following token.
  int b = SkipBlanksAndComments(sql, pos);
  int e = 0;
  bool nl = false;
  // With both quote options a quoted literal or quoted name comes back as one token.
  if (!getNextToken(sql, b, e, nl, poWantDoubleQuoteLit | poWantSingleQuoteLit)) return std::string();
  if (tokBeg) *tokBeg = b;
  if (tokEnd) *tokEnd = e;
  return AnsiUpperCase(sql.substr(static_cast<size_t>(b - 1), static_cast<size_t>(e - b)));
}

// The position after the bracket that closes the one at pos.
int SkipBracketed(const std::string& s, int pos) {
  // When no closing bracket is found, the position just past the end is returned, so an unbalanced
  // '(' swallows the rest of the text.
  const int close = getLitsRoundSafePos(')', s, pos + 1);
  return close > 0 ? close + 1 : Len(s) + 1;
}

// Tries each finder in order; inserts at the end of the first clause found.
using TFinder = bool (*)(const std::string&, int&, int&);
// The clause goes in at e, the end of the clause that was found, so it lands right after it.
// Finders are tried in order, so callers list the nearest preceding clause first.
bool InsertAfterFirst(std::string& SQL, const std::string& clause, std::initializer_list<TFinder> finders) {
  for (TFinder f : finders) {
    int b = 0;
    int e = 0;
    if (f(SQL, b, e)) {
      StuffStrings(SQL, clause, e, e, false);
      return true;
    }
  }
  return false;
}

// These wrappers fit finders that take extra or defaulted parameters to the TFinder pointer type,
// which cannot carry default arguments.
bool FindSelectAny(const std::string& s, int& b, int& e) { return FindSQLSelect(s, b, e, false); }
bool FindFromAny(const std::string& s, int& b, int& e) { return FindSQLFrom(s, b, e); }
bool FindWhereAny(const std::string& s, int& b, int& e) { return FindSQLWhere(s, b, e); }
bool FindUnionAny(const std::string& s, int& b, int& e) { return FindSQLUnion(s, b, e); }
bool FindPlanAny(const std::string& s, int& b, int& e) { return FindSQLPlan(s, b, e); }

// Replaces the clause that finder f finds, else inserts it after the first
// of the preceding clauses found, else appends it (or puts it in front).
void SetClause(std::string& SQL, const std::string& clause, TFinder f, std::initializer_list<TFinder> preceding,
               bool inFront = false) {
  // When the clause exists its span is replaced even by an empty clause, so passing "" deletes it.
  // An empty clause that is absent changes nothing.
  int b = 0;
  int e = 0;
  if (f(SQL, b, e)) {
    StuffStrings(SQL, clause, b, e, false);
    return;
  }
  if (Trim(clause).empty()) return;
  if (InsertAfterFirst(SQL, clause, preceding)) return;
  StuffStrings(SQL, clause, 0, 0, !inFront);
}

}  // namespace

// ---------------------------------------------------------------------------
// Finders

bool FindSQLCTE(const std::string& SQL, int& BegPos, int& EndPos) {
  // WITH counts only as the first token of the statement.
  return Scan(SQL, "WITH", pfFirstToken, CTETerms(), BegPos, EndPos);
}

// The incoming BegPos and EndPos are kept in b0 and e0 because Scan overwrites them on failure. On
// a miss with PureSelectOnly, the scan is retried starting at the end of a leading WITH clause, so
// SELECT after a CTE still counts as first. UnionLevel is ignored.
bool FindSQLSelect(const std::string& SQL, int& BegPos, int& EndPos, int& DistinctPos, int& AllPos,
                   bool PureSelectOnly, int /*UnionLevel*/) {
  DistinctPos = -1;
  AllPos = -1;
  const int b0 = BegPos;
  const int e0 = EndPos;
  bool found = Scan(SQL, "SELECT", PureSelectOnly ? pfFirstToken : 0, SelectTerms(), BegPos, EndPos);
  if (!found && PureSelectOnly) {
    int cb = b0;
    int ce = e0;
    if (FindSQLCTE(SQL, cb, ce)) {
      BegPos = ce;
      EndPos = e0;
      found = Scan(SQL, "SELECT", pfFirstToken, SelectTerms(), BegPos, EndPos);
    }
  }
  // head runs through the last letter of SELECT: a 1-based BegPos plus the word's 6 letters gives
  // BegPos + 5 characters. A SELECT inside trigger or procedure DDL, INSERT ... SELECT, or
  // GRANT/REVOKE SELECT is not a pure select.
  if (found && PureSelectOnly && BegPos >= 6) {
    const std::string head = SQL.substr(0, static_cast<size_t>(BegPos + 5));
    if (IsTriggerOrProcedureDDL(head) || IsSQLInsertInto(head) || IsSQLGrantRevokeSelect(head)) found = false;
  }
  if (!found) {
    BegPos = EndPos = -1;
    return false;
  }
  int tb = 0;
  // BegPos + 6 is the first position after the word SELECT.
  std::string first = TokenAt(SQL, BegPos + 6, &tb);
  if (first == "FIRST" || first == "SKIP") {
    // DISTINCT and ALL follow FIRST and SKIP.
    int fb = 0, fe = 0, sb = 0, se = 0;
    // The search is limited to this select. It resumes at whichever of FIRST and SKIP ends later,
    // since DISTINCT or ALL can only follow both.
    FindSQLFirstAndSkip(SQL, fb, fe, sb, se, BegPos, EndPos);
    first = TokenAt(SQL, fe > se ? fe : se, &tb);
  }
  // DistinctPos and AllPos hold where the word starts; each stays -1 when absent.
  if (first == "DISTINCT") DistinctPos = tb;
  else if (first == "ALL") AllPos = tb;
  return true;
}

// Same search, with the DISTINCT and ALL positions dropped.
bool FindSQLSelect(const std::string& SQL, int& BegPos, int& EndPos, bool PureSelectOnly, int UnionLevel) {
  int d = 0;
  int a = 0;
  return FindSQLSelect(SQL, BegPos, EndPos, d, a, PureSelectOnly, UnionLevel);
}

// The unnamed int is the UnionLevel of the other finders and is not used by any of them.
bool FindSQLFrom(const std::string& SQL, int& BegPos, int& EndPos, int) {
  return Scan(SQL, "FROM", 0, FromTerms(), BegPos, EndPos);
}
bool FindSQLWhere(const std::string& SQL, int& BegPos, int& EndPos, int) {
  return Scan(SQL, "WHERE", 0, WhereTerms(), BegPos, EndPos);
}
bool FindSQLGroup(const std::string& SQL, int& BegPos, int& EndPos) {
  return Scan(SQL, "GROUP BY", 0, GroupTerms(), BegPos, EndPos);
}
bool FindSQLHaving(const std::string& SQL, int& BegPos, int& EndPos) {
  return Scan(SQL, "HAVING", 0, HavingTerms(), BegPos, EndPos);
}
bool FindSQLUnion(const std::string& SQL, int& BegPos, int& EndPos, int) {
  return Scan(SQL, "UNION", 0, UnionTerms(), BegPos, EndPos);
}
bool FindSQLPlan(const std::string& SQL, int& BegPos, int& EndPos, int) {
  return Scan(SQL, "PLAN", 0, PlanTerms(), BegPos, EndPos);
}
bool FindSQLOrder(const std::string& SQL, int& BegPos, int& EndPos) {
  return Scan(SQL, "ORDER BY", 0, OrderTerms(), BegPos, EndPos);
}
bool FindSQLForUpdate(const std::string& SQL, int& BegPos, int& EndPos) {
  return Scan(SQL, "FOR UPDATE", 0, ForUpdateTerms(), BegPos, EndPos);
}
bool FindRecordRows(const std::string& SQL, int& BegPos, int& EndPos) {
  return Scan(SQL, "ROWS", 0, RowsTerms(), BegPos, EndPos);
}
bool FindExecuteProc(const std::string& SQL, int& BegPos, int& EndPos) {
  // EXECUTE must be the first token, with PROCEDURE handed over as its paired term.
  return Scan(SQL, "EXECUTE", pfFirstToken | pfPairedTokens, {"PROCEDURE"}, BegPos, EndPos);
}

bool FindExecuteBlock(const std::string& SQL, int& BegPos, int& EndPos, int& RetBegPos, int& RetEndPos,
                      int& CodeBegPos, int& CodeEndPos) {
  // All four inner positions start at -1, so a block without RETURNS or BEGIN leaves them so.
  RetBegPos = RetEndPos = CodeBegPos = CodeEndPos = -1;
  int b = BegPos;
  int e = EndPos;
  if (!Scan(SQL, "EXECUTE", pfFirstToken | pfPairedTokens, {"BLOCK"}, b, e)) {
    BegPos = EndPos = -1;
    return false;
  }
  BegPos = b;
  // The block always runs to the end of the text.
  EndPos = Len(SQL) + 1;
  // e is where BLOCK starts, so skipping its 5 letters gives the start of the header.
  const int partsFrom = e + 5;  // after BLOCK
  int cb = partsFrom;
  int ce = 0;
  int headEnd = Len(SQL);
  // Code runs from BEGIN to the end of the text. The header, where RETURNS is sought, ends just
  // before BEGIN.
  if (Scan(SQL, "BEGIN", 0, {""}, cb, ce)) {
    CodeBegPos = cb;
    CodeEndPos = Len(SQL) + 1;
    headEnd = cb - 1;
  }
  int rb = partsFrom;
  int re = headEnd;
  // The RETURNS list ends at AS, DECLARE or the end of the header.
  if (Scan(SQL, "RETURNS", 0, {"AS", "DECLARE", ""}, rb, re)) {
    // The 7 letters of RETURNS are skipped, then blanks and one outer pair of brackets are
    // trimmed. For "RETURNS ( X INT ) AS", RetBegPos is at X and RetEndPos is just past INT
    // (exclusive).
    int from = rb + 7;
    int to = re;  // exclusive
    while (from < to && IsBlank(At(SQL, from))) ++from;
    if (At(SQL, from) == '(') ++from;
    while (from < to && IsBlank(At(SQL, from))) ++from;
    while (to > from && IsBlank(At(SQL, to - 1))) --to;
    if (to > from && At(SQL, to - 1) == ')') --to;
    while (to > from && IsBlank(At(SQL, to - 1))) --to;
    RetBegPos = from;
    RetEndPos = to;
  }
  return true;
}

// One value expression is read: numbers, '?' or ParamChar parameters, quoted literals and
// bracketed groups, joined by ||, +, -, * or /. Reading stops at the first thing that is none of
// these. IsSelectList is not used.
std::string GetSQLValue(const std::string& SQL, int& BegPos, int& EndPos, bool /*IsSelectList*/, char ParamChar) {
  const int n = Len(SQL);
  int pos = BegPos < 1 ? 1 : BegPos;
  int valueBeg = 0;
  int valueEnd = pos;
  for (;;) {
    pos = SkipBlanksAndComments(SQL, pos);
    if (pos > n) break;
    const char c = At(SQL, pos);
    int after = 0;
    // A number is a run of digits and dots; ".5" counts as a number, "." alone does not.
    if (IsDigit(c) || (c == '.' && IsDigit(At(SQL, pos + 1)))) {
      after = pos;
      while (after <= n && (IsDigit(At(SQL, after)) || At(SQL, after) == '.')) ++after;
    } else if (c == '?' || (ParamChar != '\0' && c == ParamChar)) {
      after = pos + 1;
      if (c == '?') {
        int q = after;
        while (q <= n && IsBlank(At(SQL, q))) ++q;
        if (At(SQL, q) == '/' && At(SQL, q + 1) == '*') {
          const size_t close = SQL.find("*/", static_cast<size_t>(q + 1));
          after = close == std::string::npos ? n + 1 : static_cast<int>(close) + 3;
        }
      } else {
        // A named parameter runs up to a delimiter. A quoted part is skipped whole, so :"My Param"
        // stays one value.
        while (after <= n) {
          const char d = At(SQL, after);
          if (d == '"') after = SkipQuoted(SQL, after);
          else if (!CharIsDelimiter(d, false, false, true, true)) ++after;
          else break;
        }
      }
    } else if (c == '\'' || c == '"') {
      after = SkipQuoted(SQL, pos);
    } else if (c == '(') {
      after = SkipBracketed(SQL, pos);
    } else {
      break;
    }
    if (valueBeg == 0) valueBeg = pos;
    valueEnd = after;
    // An operator joins another operand.
    int op = SkipBlanksAndComments(SQL, after);
    const char o = At(SQL, op);
    if (o == '|' && At(SQL, op + 1) == '|') {
      pos = op + 2;
    } else if ((o == '+' || o == '*' || o == '/' || o == '-') && !(o == '-' && At(SQL, op + 1) == '-') &&
               !(o == '/' && (At(SQL, op + 1) == '*' || At(SQL, op + 1) == '/'))) {
      pos = op + 1;
    } else {
      break;
    }
  }
  // EndPos is exclusive.
  EndPos = valueEnd;
  if (valueBeg == 0) {
    // With no value, BegPos is where reading stopped (capped at one past the end), EndPos equals
    // it and the result is empty.
    BegPos = pos > n ? n + 1 : pos;
    EndPos = BegPos;
    return std::string();
  }
  BegPos = valueBeg;
  return SQL.substr(static_cast<size_t>(valueBeg - 1), static_cast<size_t>(valueEnd - valueBeg));
}

bool FindSQLFirstAndSkip(const std::string& SQL, int& FirstBegPos, int& FirstEndPos, int& SkipBegPos,
                         int& SkipEndPos, int SelBegPos, int SelEndPos) {
  FirstBegPos = FirstEndPos = SkipBegPos = SkipEndPos = -1;
  // Without a known select start, SELECT is searched for in an upper-cased copy of the text.
  if (SelBegPos < 1) SelBegPos = getLitsRoundSafeStrPos("SELECT", AnsiUpperCase(SQL), 1, true, true);
  if (SelBegPos < 1) return false;
  if (SelEndPos < 1) SelEndPos = Len(SQL) + 1;
  // FIRST and SKIP stand right after SELECT, in either order.
  int pos = SelBegPos + 6;
  int* endOfPrevious = nullptr;
  for (int round = 0; round < 2; ++round) {
    int tb = 0;
    int te = 0;
    const std::string tok = TokenAt(SQL, pos, &tb, &te);
    const bool isFirst = tok == "FIRST" && FirstBegPos < 0;
    const bool isSkip = tok == "SKIP" && SkipBegPos < 0;
    // A word at or past the end of the select belongs to something else.
    if ((!isFirst && !isSkip) || tb >= SelEndPos) break;
    // The earlier item's end is pushed up to the start of the later word, so the two spans touch.
    // In "SELECT FIRST 10 SKIP 5 A", FIRST spans up to the S of SKIP, and SKIP ends just past 5.
    if (endOfPrevious) *endOfPrevious = tb;
    int vb = te;
    int ve = 0;
    // ':' marks named parameters, so FIRST :n reads :n as its value.
    GetSQLValue(SQL, vb, ve, true, ':');
    if (ve <= te) ve = te;  // FIRST without a value: the word alone
    if (isFirst) {
      FirstBegPos = tb;
      FirstEndPos = ve;
      endOfPrevious = &FirstEndPos;
    } else {
      SkipBegPos = tb;
      SkipEndPos = ve;
      endOfPrevious = &SkipEndPos;
    }
    pos = ve;
  }
  return FirstBegPos > 0 || SkipBegPos > 0;
}

// ---------------------------------------------------------------------------
// Statement kinds

bool IsSQLInsertInto(const std::string& SQL) {
  int b = 0;
  int e = 0;
  std::string term;
  // A first-token INSERT is not enough: the token right after the 6 letters of INSERT must also be
  // INTO.
  if (!ParseStr(SQL, "INSERT", pfFirstToken | pfPairedTokens, {"INTO"}, b, e, term)) return false;
  return TokenAt(SQL, b + 6) == "INTO";
}

// True when GRANT or REVOKE is the first token with SELECT as the term.
bool IsSQLGrantRevokeSelect(const std::string& SQL) {
  for (const char* verb : {"GRANT", "REVOKE"}) {
    int b = 0;
    int e = 0;
    std::string term;
    if (ParseStr(SQL, verb, pfFirstToken, {"SELECT"}, b, e, term)) return true;
  }
  return false;
}

// The statement starts with CREATE, ALTER, DROP or RECREATE, or with CREATE OR REPLACE or CREATE
// OR ALTER, and the next word is TRIGGER or PROCEDURE. Each TokenAt starts at the exclusive end of
// the previous token.
bool IsTriggerOrProcedureDDL(const std::string& SQL) {
  int b = 0;
  int e = 0;
  const std::string& s = SQL;
  const std::string first = TokenAt(s, 1, &b, &e);
  std::string next = TokenAt(s, e, &b, &e);
  // CREATE OR followed by anything other than REPLACE or ALTER is rejected at once.
  if (first == "CREATE" && next == "OR") {
    next = TokenAt(s, e, &b, &e);
    if (next != "REPLACE" && next != "ALTER") return false;
    next = TokenAt(s, e, &b, &e);
  } else if (first != "CREATE" && first != "ALTER" && first != "DROP" && first != "RECREATE") {
    return false;
  }
  return next == "TRIGGER" || next == "PROCEDURE";
}

// ---------------------------------------------------------------------------
// Editors

void GetSQLSelect(const std::string& SQL, std::string& SQLSelect, int& BegPos, int& EndPos, int UnionLevel) {
  // Both positions are zeroed first so the finder starts from the whole text. On a miss they end
  // up at -1 and the text is empty.
  BegPos = EndPos = 0;
  FindSQLSelect(SQL, BegPos, EndPos, false, UnionLevel);
  SQLSelect = Section(SQL, BegPos, EndPos);
}

void GetSQLFrom(const std::string& SQL, std::string& SQLFrom, int& BegPos, int& EndPos, int UnionLevel) {
  BegPos = EndPos = 0;
  FindSQLFrom(SQL, BegPos, EndPos, UnionLevel);
  SQLFrom = Section(SQL, BegPos, EndPos);
}

void GetSQLWhere(const std::string& SQL, std::string& SQLWhere, int& BegPos, int& EndPos, int UnionLevel) {
  BegPos = EndPos = 0;
  FindSQLWhere(SQL, BegPos, EndPos, UnionLevel);
  SQLWhere = Section(SQL, BegPos, EndPos);
}

void GetSQLForUpdate(const std::string& SQL, std::string& SQLForUpdate, int& BegPos, int& EndPos) {
  BegPos = EndPos = 0;
  FindSQLForUpdate(SQL, BegPos, EndPos);
  SQLForUpdate = Section(SQL, BegPos, EndPos);
}

// An existing WITH clause is replaced (deleted when SQLCTE is empty). Otherwise a new one goes in
// at the start of SELECT, or at the very start when there is no SELECT.
void SetSQLCTE(std::string& SQL, const std::string& SQLCTE) {
  int b = 0;
  int e = 0;
  if (FindSQLCTE(SQL, b, e)) {
    StuffStrings(SQL, SQLCTE, b, e, false);
  } else if (!Trim(SQLCTE).empty()) {
    b = e = 0;
    if (FindSQLSelect(SQL, b, e, false)) StuffStrings(SQL, SQLCTE, b, b, false);
    else StuffStrings(SQL, SQLCTE, 0, 0, false);
  }
}

// A missing select list is put in front of FROM, or at the start of the text when FROM is missing
// too.
void SetSQLSelect(std::string& SQL, const std::string& SQLSelect, int) {
  int b = 0;
  int e = 0;
  if (FindSQLSelect(SQL, b, e, false)) {
    StuffStrings(SQL, SQLSelect, b, e, false);
  } else if (!Trim(SQLSelect).empty()) {
    b = e = 0;
    if (FindSQLFrom(SQL, b, e)) StuffStrings(SQL, SQLSelect, b, b, false);
    else StuffStrings(SQL, SQLSelect, 0, 0, false);
  }
}

// Each setter below replaces its clause, or inserts it after the nearest earlier clause, trying
// them from the closest back to SELECT.
void SetSQLFrom(std::string& SQL, const std::string& SQLFrom, int) {
  SetClause(SQL, SQLFrom, FindFromAny, {FindSelectAny});
}
void SetSQLWhere(std::string& SQL, const std::string& SQLWhere, int) {
  SetClause(SQL, SQLWhere, FindWhereAny, {FindFromAny, FindSelectAny});
}
void SetSQLGroup(std::string& SQL, const std::string& SQLGroup) {
  SetClause(SQL, SQLGroup, FindSQLGroup, {FindWhereAny, FindFromAny, FindSelectAny});
}
void SetSQLHaving(std::string& SQL, const std::string& SQLHaving) {
  SetClause(SQL, SQLHaving, FindSQLHaving, {FindSQLGroup, FindWhereAny, FindFromAny, FindSelectAny});
}
void SetSQLUnion(std::string& SQL, const std::string& SQLUnion, int) {
  SetClause(SQL, SQLUnion, FindUnionAny, {FindSQLHaving, FindSQLGroup, FindWhereAny, FindFromAny, FindSelectAny});
}
void SetSQLPlan(std::string& SQL, const std::string& SQLPlan, int) {
  SetClause(SQL, SQLPlan, FindPlanAny,
            {FindUnionAny, FindSQLHaving, FindSQLGroup, FindWhereAny, FindFromAny, FindSelectAny});
}
void SetSQLOrder(std::string& SQL, const std::string& SQLOrder) {
  SetClause(SQL, SQLOrder, FindSQLOrder,
            {FindPlanAny, FindUnionAny, FindSQLHaving, FindSQLGroup, FindWhereAny, FindFromAny, FindSelectAny});
}
// No preceding finders are given, so a new FOR UPDATE clause is always appended at the end.
void SetSQLForUpdate(std::string& SQL, const std::string& SQLForUpdate) {
  SetClause(SQL, SQLForUpdate, FindSQLForUpdate, {});
}

void DeleteSQLRecordRows(std::string& SQL) {
  int b = 0;
  int e = 0;
  // The ROWS clause span is replaced by an empty string, which removes it.
  if (FindRecordRows(SQL, b, e)) StuffStrings(SQL, "", b, e, false);
}

void GetSQLForUpdateColumns(const std::string& SQL, TStringList& SQLForUpdateColumns) {
  std::string clause;
  int b = 0;
  int e = 0;
  GetSQLForUpdate(SQL, clause, b, e);
  // Comments are stripped first so they cannot break the FOR / UPDATE / OF word check or land
  // among the columns.
  clause = StripComments(clause);
  TUpdateGuard guard(SQLForUpdateColumns);
  // Any earlier content is dropped; nothing is added unless the clause reads FOR UPDATE OF.
  SQLForUpdateColumns.Clear();
  // FOR UPDATE OF col, col
  int tb = 0;
  int te = 0;
  if (TokenAt(clause, 1, &tb, &te) != "FOR" || TokenAt(clause, te, &tb, &te) != "UPDATE" ||
      TokenAt(clause, te, &tb, &te) != "OF") {
    return;
  }
  std::string cols;
  bool inD = false;
  // te is the 1-based exclusive end of OF, so te - 1 is the 0-based index just after it. Blanks
  // are dropped except inside double quotes: FOR UPDATE OF a, "B c" gives the items a and "B c".
  for (size_t i = static_cast<size_t>(te - 1); i < clause.size(); ++i) {
    const char c = clause[i];
    if (c == '"') inD = !inD;
    if (!inD && IsBlank(c)) continue;
    cols += c;
  }
  int pos = 1;
  while (pos <= Len(cols)) {
    // getLitSafePos returns 0 when there is no comma outside literals, so the last column runs to
    // the end. An empty column text adds nothing.
    const int comma = getLitSafePos(',', cols, pos, true, false);
    const int end = comma == 0 ? Len(cols) + 1 : comma;
    SQLForUpdateColumns.Add(cols.substr(static_cast<size_t>(pos - 1), static_cast<size_t>(end - pos)));
    pos = end + 1;
  }
}

namespace {

// The caller passes an upper-cased word.
bool IsJoinWord(const std::string& w) {
  for (const char* j : {"CROSS", "JOIN", "LEFT", "RIGHT", "OUTER", "INNER", "FULL", "NATURAL"}) {
    if (w == j) return true;
  }
  return false;
}

// Walks the items of a FROM clause: words, quoted names, bracketed groups
// and commas, with blanks and comments stepped over.
struct TFromReader {
  // The reader only refers to the text, so the text must outlive it; pos is 1-based.
  const std::string& s;
  int pos;

  // The next item; empty at the end.
  std::string Next() {
    pos = SkipBlanksAndComments(s, pos);
    const int n = Len(s);
    if (pos > n) return std::string();
    const int start = pos;
    const char c = At(s, pos);
    if (c == ',' || c == ';') {
      ++pos;
    } else if (c == '\'') {
      // A single-quoted literal is taken whole so its contents are never read as names.
      pos = SkipQuoted(s, pos);  // a literal of an ON condition, whole
    } else if (c == '(') {
      pos = SkipBracketed(s, pos);
    } else {
      // A name, perhaps quoted and with quoted parts joined by '.'.
      while (pos <= n) {
        const char d = At(s, pos);
        if (d == '"') pos = SkipQuoted(s, pos);
        else if (!CharIsDelimiter(d, false, true, false, false) && d != '(' && d != '\'') ++pos;
        else break;
      }
      // When the first character is a delimiter not handled above, one character is taken so the
      // reader always advances.
      if (pos == start) ++pos;
    }
    return s.substr(static_cast<size_t>(start - 1), static_cast<size_t>(pos - start));
  }
};

}  // namespace

// Each entry has the form ALIAS=RELATION; a relation without an alias uses its own name as the
// alias. Only aliases are upper-cased, and only when they are not double-quoted.
void GetRelAliasList(const std::string& SQL, TStringList& RelAliasList) {
  TUpdateGuard guard(RelAliasList);
  RelAliasList.Clear();
  int b = 0;
  int e = 0;
  if (!FindSQLFrom(SQL, b, e)) return;
  // b is the 1-based start of FROM, so index b + 3 is just past its 4 letters. With e exclusive, e
  // - b - 4 characters remain.
  const std::string from = SQL.substr(static_cast<size_t>(b + 3), static_cast<size_t>(e - b - 4));
  TFromReader r{from, 1};
  // Traced on "CUSTOMER C JOIN ORDERS O ON C.ID=O.CID": CUSTOMER becomes the relation, C flushes
  // "C=CUSTOMER", JOIN resets, ORDERS and O give "O=ORDERS", and ON skips the condition.
  enum { kRelation, kAlias, kSkip } state = kRelation;
  std::string relation;
  auto flush = [&](const std::string& alias) {
    // flush only adds an entry when a relation is pending, so repeated separators add nothing.
    if (relation.empty()) return;
    std::string a = alias.empty() ? relation : alias;
    if (!isLitCriteria(a, '"')) a = CodePageUpperCase(a);
    RelAliasList.Add(a + "=" + relation);
    relation.clear();
  };
  for (std::string item = r.Next(); !item.empty(); item = r.Next()) {
    const std::string upper = AnsiUpperCase(item);
    const bool separator = item == "," || IsJoinWord(upper);
    if (separator) {
      flush("");
      state = kRelation;
      continue;
    }
    if (item == ";") break;
    if (upper == "ON" || upper == "USING") {
      flush("");
      state = kSkip;
      continue;
    }
    switch (state) {
      case kRelation:
        // A derived table is skipped, its alias with it, since it names no relation.
        if (item.front() == '(') {
          state = kSkip;  // a derived table, with its alias
        } else {
          relation = item;
          state = kAlias;
        }
        break;
      case kAlias:
        if (item.front() == '(') break;  // the arguments of a procedure
        if (upper == "AS") break;
        flush(item);
        state = kSkip;
        break;
      case kSkip:
        break;
    }
  }
  // The last relation is flushed even when no alias or separator follows it.
  flush("");
}

// ---------------------------------------------------------------------------

void DeleteSQLFirstAndSkip(std::string& SQL) {
  int fb = 0, fe = 0, sb = 0, se = 0;
  if (!FindSQLFirstAndSkip(SQL, fb, fe, sb, se)) return;
  // from is the earlier of the two starts and to the later end. Since the spans touch, one erase
  // removes both words with their values.
  const int from = fb > 0 && (sb < 0 || fb < sb) ? fb : sb;
  const int to = fe > se ? fe : se;
  if (from >= 1 && to >= from && static_cast<size_t>(to - 1) <= SQL.size()) {
    // erase + insert: g++ 12 warns falsely (-Wrestrict) on replace here.
    SQL.erase(static_cast<size_t>(from - 1), static_cast<size_t>(to - from));
    // One blank takes their place so SELECT stays apart from the next word.
    SQL.insert(static_cast<size_t>(from - 1), 1, ' ');
  }
}

// The lookup statement is a copy of SQL with the select list replaced and PLAN, ORDER BY, FOR
// UPDATE, ROWS, FIRST and SKIP removed. A "name=?" test for every key link is added to WHERE. The
// return value counts the parameters in the lookup's FROM clause. SelectParamCount counts those in
// the original select list, which is read from SQL before it is replaced.
int MakeLookupSQL(const std::string& SQL, const std::string& SQLSelect, const TIB_StringList& KeyLinks,
                  std::string& LookupSQL, int& SelectParamCount) {
  LookupSQL = SQL;
  std::string oldSelect;
  int b = 0;
  int e = 0;
  GetSQLSelect(SQL, oldSelect, b, e);
  SetSQLSelect(LookupSQL, SQLSelect);
  SetSQLPlan(LookupSQL, "");
  SetSQLOrder(LookupSQL, "");
  SetSQLForUpdate(LookupSQL, "");
  DeleteSQLRecordRows(LookupSQL);
  DeleteSQLFirstAndSkip(LookupSQL);
  std::string keys;
  for (int i = 0; i < KeyLinks.Count(); ++i) {
    // Key links A and B give "A=?", then a line break, "  AND B=?".
    if (!keys.empty()) keys += "\r\n  AND ";
    keys += Trim(KeyLinks.IndexNames(i)) + "=?";
  }
  std::string where;
  GetSQLWhere(LookupSQL, where, b, e);
  AddWhereClauseHigh(where, keys);
  SetSQLWhere(LookupSQL, where);

  auto countParams = [](const std::string& text) {
    TStringList params;
    std::string server;
    int commentLen = 0;
    // Parameters are counted by building the server form of the text with ':' as the parameter
    // mark; only the collected parameter list is kept.
    MakeServerSQL(text, &params, nullptr, nullptr, server, ':', true, commentLen, false);
    return params.Count();
  };
  SelectParamCount = countParams(oldSelect);
  std::string fromClause;
  GetSQLFrom(LookupSQL, fromClause, b, e);
  return countParams(fromClause);
}

}  // namespace lumbro
