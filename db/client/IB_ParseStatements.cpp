// WHERE building, database properties of CREATE/CONNECT statements, table
// names of DML statements, LIKE matching and the filter helpers.
#include <cmath>
#include <stdexcept>

#include "db/client/IB_Constants.h"
#include "db/client/IB_Parse.h"
#include "db/client/IB_ParseChars.h"
#include "rtl/rtlFormat.h"
#include "rtl/rtlDateTime.h"
#include "rtl/rtlText.h"

namespace lumbro {

namespace {

using namespace parse_chars;

// Joiner put between two conditions: a line break, a two-space indent and AND, so the built clause
// keeps one condition per line.
const char* const kAnd = "\r\n  AND ";

// The test is textual: a line-comment marker or the letters OR anywhere in either side, after
// upper-casing, so a name such as COLOR also asks for brackets.
bool NeedsBrackets(const std::string& a, const std::string& b) {
  for (const std::string* s : {&a, &b}) {
    if (s->find("//") != std::string::npos || s->find("--") != std::string::npos) return true;
    if (AnsiUpperCase(*s).find("OR") != std::string::npos) return true;
  }
  return false;
}

// A condition that may end in a line comment gets its closing bracket on a
// line of its own, so the comment cannot swallow it.
std::string CloseAfter(const std::string& clause, const std::string& closing) {
  if (clause.find("--") != std::string::npos || clause.find("//") != std::string::npos) {
    return clause + "\r\n" + closing;
  }
  return clause + closing;
}

// Expects the trimmed clause to begin with "WHERE " and drops those six characters: "WHERE A=1"
// gives "A=1"; six characters or fewer give an empty string.
std::string OldCondition(const std::string& sqlWhere) {
  return sqlWhere.size() > 6 ? sqlWhere.substr(6) : std::string();
}

// getNextToken works with 1-based positions, hence b - 1; e - b characters are taken, and an empty
// string comes back when no token follows pos.
std::string TokenAfter(const std::string& sql, int pos) {
  int b = pos;
  int e = 0;
  bool nl = false;
  if (!getNextToken(sql, b, e, nl, poWantDoubleQuoteLit)) return std::string();
  return sql.substr(static_cast<size_t>(b - 1), static_cast<size_t>(e - b));
}

// Finds verb as the first token paired with word, then returns the token after word: "INSERT INTO
// T1 (A) VALUES (1)" gives "T1"; empty when the pair is not found.
std::string TableAfterPair(const std::string& sql, const char* verb, const char* word) {
  int b = 0;
  int e = 0;
  std::string term;
  if (!ParseStr(sql, verb, pfFirstToken | pfPairedTokens, {word}, b, e, term)) return std::string();
  return TokenAfter(sql, e + static_cast<int>(term.size()));
}

bool IsRelChar(char c) { return c == '!' || c == '<' || c == '=' || c == '>'; }

// Trims both; true when a plain "WHERE clause" or nothing was enough.
bool SimpleWhere(std::string& sqlWhere, std::string& clause) {
  sqlWhere = Trim(sqlWhere);
  clause = Trim(clause);
  // An empty clause leaves the trimmed existing WHERE unchanged; an empty existing WHERE just
  // becomes "WHERE clause".
  if (clause.empty()) return true;
  if (!sqlWhere.empty()) return false;
  sqlWhere = "WHERE " + clause;
  return true;
}

}  // namespace

// Adds WhereClause after the existing condition: "WHERE A=1" plus "B=2" gives "WHERE A=1\r\n  AND
// B=2". If either side needs brackets, both are bracketed so the AND cannot bind into one side of
// an OR.
void AddWhereClause(std::string& SQLWhere, const std::string& WhereClause) {
  std::string clause = WhereClause;
  if (SimpleWhere(SQLWhere, clause)) return;
  const std::string r = OldCondition(SQLWhere);
  if (NeedsBrackets(r, clause)) {
    SQLWhere = " WHERE (\r\n      " + r + "\r\n      )" + kAnd + "( " + CloseAfter(clause, " )");
  } else {
    SQLWhere += kAnd + clause;
  }
}

// Like AddWhereClause, but the new clause goes first: "WHERE A=1" plus "B=2" gives "WHERE B=2\r\n
// AND A=1".
void AddWhereClauseHigh(std::string& SQLWhere, const std::string& WhereClause) {
  std::string clause = WhereClause;
  if (SimpleWhere(SQLWhere, clause)) return;
  const std::string r = Trim(OldCondition(SQLWhere));
  if (NeedsBrackets(r, clause)) {
    SQLWhere = "WHERE ( " + CloseAfter(clause, " ) ") + kAnd + " ( " + r + "\r\n)";
  } else {
    SQLWhere = "WHERE " + clause + kAnd + r;
  }
}

// Tries each StmtTypes entry in order as the first token paired with one of kTerms; the first that
// parses becomes StmtType. False means no type matched; true with an empty DBPropVal means the
// type matched but no literal was read after the property.
bool ExtractDBProp(const std::string& Statement, const std::string& DBProp, const std::vector<std::string>& StmtTypes,
                   std::string& StmtType, std::string& DBPropVal) {
  static const std::vector<std::string> kTerms = {"DATABASE", "SCHEMA", "USER",     "PASSWORD", "DEFAULT",
                                                  "PAGE_SIZE", "LENGTH", "FILE", "STARTING", ";"};
  // Cleared first, so a false return leaves both outputs empty.
  StmtType.clear();
  DBPropVal.clear();
  int b = 0;
  int e = 0;
  std::string term;
  for (const auto& st : StmtTypes) {
    // ParseStr writes b and e, so each try starts again from the beginning.
    b = 0;
    e = 0;
    if (ParseStr(Statement, st, pfFirstToken | pfPairedTokens, kTerms, b, e, term)) {
      StmtType = st;
      break;
    }
  }
  if (StmtType.empty()) return false;
  int from = 0;
  if (SameText(Trim(DBProp), "DATABASE")) {
    // The literal after DATABASE/SCHEMA, else the one right after the verb
    // (CONNECT 'file').
    from = (SameText(term, "DATABASE") || SameText(term, "SCHEMA")) ? e + static_cast<int>(term.size())
                                                                    : b + static_cast<int>(StmtType.size());
  } else {
    int pb = 0;
    int pe = 0;
    std::string pterm;
    // Any other property is searched anywhere in the statement; when absent the statement type is
    // still reported, with an empty value.
    if (!ParseStr(Statement, Trim(DBProp), 0, {""}, pb, pe, pterm)) return true;
    from = pb + static_cast<int>(Trim(DBProp).size());
  }
  int lb = from;
  int le = 0;
  std::string lit;
  if (GetNextLiteral(Statement, lb, le, true, lit)) DBPropVal = lit;
  return true;
}

std::string GetTableNameFromInsert(const std::string& aClientSQL) {
  return TableAfterPair(aClientSQL, "INSERT", "INTO");
}

std::string GetTableNameFromDelete(const std::string& aClientSQL) {
  return TableAfterPair(aClientSQL, "DELETE", "FROM");
}

// UPDATE table SET ..., and UPDATE OR INSERT INTO table ...
std::string GetTableNameFromUpdate(const std::string& aClientSQL) {
  int b = 0;
  int e = 0;
  std::string term;
  if (!ParseStr(aClientSQL, "UPDATE", pfFirstToken, {"SET", "INTO"}, b, e, term)) return std::string();
  // "UPDATE T SET" takes the token after UPDATE, "UPDATE OR INSERT INTO T" the token after INTO; 4
  // and 6 are the lengths of INTO and UPDATE.
  if (SameText(term, "INTO")) return TokenAfter(aClientSQL, e + 4);
  return TokenAfter(aClientSQL, b + 6);
}

// % takes any run of characters, none included, _ exactly one, and the escape character makes the
// next pattern character literal (an escape at the pattern's end is compared as itself). Only the
// last % is remembered. "A%C" against "ABBC": after A, C fails against B twice, the % grows to
// "BB", then C matches, so true.
bool LikeCompare(const std::string& ALikeStr, const std::string& AStr, bool AIgnoreCase, char AEscapeChar) {
  const size_t m = ALikeStr.size();
  const size_t n = AStr.size();
  size_t p = 0;
  size_t t = 0;
  bool haveStar = false;
  size_t starP = 0;
  size_t starT = 0;
  while (t < n) {
    if (p < m) {
      char pc = ALikeStr[p];
      size_t plen = 1;
      bool escaped = false;
      if (AEscapeChar != '\0' && pc == AEscapeChar && p + 1 < m) {
        pc = ALikeStr[p + 1];
        plen = 2;
        escaped = true;
      }
      if (!escaped && pc == '%') {
        haveStar = true;
        starP = p;
        starT = t;
        ++p;
        continue;
      }
      if ((!escaped && pc == '_') || SameChar(pc, AStr[t], AIgnoreCase)) {
        p += plen;
        ++t;
        continue;
      }
    }
    // Mismatch: let the last % take one more character and retry from there.
    if (!haveStar) return false;
    p = starP + 1;
    t = ++starT;
  }
  while (p < m && ALikeStr[p] == '%') ++p;
  return p == m;
}

bool contains_relational_ops(const std::string& str) {
  return str.find_first_of("!<>=") != std::string::npos;
}

// 1-based position of the first relational character among the first four, 0 if none: " >= 5"
// gives 2.
int rel_op_pos(const std::string& str) {
  for (size_t i = 0; i < str.size() && i < 4; ++i) {
    if (IsRelChar(str[i])) return static_cast<int>(i) + 1;
  }
  return 0;
}

// Removes a leading operator from AText and returns it; blanks before it stay. "  >= 5" returns
// ">=" and leaves "   5"; "==" returns "=" but removes both. IS NULL and IS NOT NULL are removed
// through NULL. Otherwise empty, and AText is unchanged.
std::string GetRelOps(std::string& AText) {
  size_t lead = 0;
  while (lead < AText.size() && IsBlank(AText[lead])) ++lead;
  if (lead < AText.size() && IsRelChar(AText[lead])) {
    std::string ops(1, AText[lead]);
    size_t len = 1;
    if (lead + 1 < AText.size() && IsRelChar(AText[lead + 1])) {
      if (AText[lead + 1] != AText[lead]) ops += AText[lead + 1];
      len = 2;
    }
    AText.erase(lead, len);
    return ops;
  }
  const std::string upper = AnsiUpperCase(AText);
  if (upper.compare(lead, 3, "IS ") == 0) {
    const size_t nullPos = upper.find(" NULL", lead + 2);
    if (nullPos != std::string::npos) {
      const size_t notPos = upper.find(" NOT ", lead + 2);
      // NOT counts only when it comes before NULL.
      const bool isNot = notPos != std::string::npos && notPos < nullPos;
      AText.erase(lead, nullPos + 5 - lead);
      return isNot ? "IS NOT NULL" : "IS NULL";
    }
  }
  return std::string();
}

// aDateTime is a day number with the time of day as its fraction. The result is 'MM/DD/YYYY', plus
// " HH:MM:SS.mmm0" unless the time is midnight: a fraction of 0.5 adds " 12:00:00.0000".
std::string get_IBDateLiteral(double aDateTime) {
  // Only days of the years 1 to 9999 have a literal; anything else (NaN, an
  // infinity, 1e300) would overflow the conversions below.
  static const double kFirstDay = EncodeDate(1, 1, 1);
  static const double kPastLastDay = EncodeDate(9999, 12, 31) + 1.0;
  // The negated range test also rejects NaN, which fails every comparison.
  if (!(aDateTime >= kFirstDay && aDateTime < kPastLastDay)) {
    throw std::runtime_error(Format("%s: %g", E_ValueOutOfRange, aDateTime));
  }
  // The time of day rounds to the millisecond; a round-up to midnight moves
  // to the next day.
  double days = std::floor(aDateTime);
  long long ms = std::llround((aDateTime - days) * 86400000.0);
  // A fraction of 0.9999999999 rounds to 86400000 ms, so it becomes 0 ms of the next day and a
  // date-only literal.
  if (ms >= 86400000LL) {
    ms -= 86400000LL;
    days += 1;
  }
  int y = 0, m = 0, d = 0;
  DecodeDate(days, y, m, d);
  std::string r = Format("'%02d/%02d/%04d", m, d, y);
  if (ms != 0) {
    r += Format(" %02lld:%02lld:%02lld.%03lld0", ms / 3600000, ms / 60000 % 60, ms / 1000 % 60, ms % 1000);
  }
  return r + "'";
}

// With ',' as the locale separator, "3,14" becomes "3.14"; other characters pass through
// unchanged.
std::string get_IBNumericLiteral(const std::string& ANumeric) {
  std::string r = ANumeric;
  const char sep = FormatSettings().DecimalSeparator;
  for (char& c : r) {
    if (c == sep) c = '.';
  }
  return r;
}

// Skips leading characters whose unsigned code is below AFirstOk but always keeps the last:
// "\x01\x02" with 32 gives "\x02"; an empty string stays empty.
std::string TrimLeftPrevOrdChar(const std::string& InStr, int AFirstOk) {
  size_t i = 0;
  while (i + 1 < InStr.size() && static_cast<unsigned char>(InStr[i]) < AFirstOk) ++i;
  return InStr.substr(i);
}

}  // namespace lumbro
