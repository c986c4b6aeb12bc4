// SQL helpers for columns and connections.
#include "db/client/IB_ParseEx.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "db/client/IB_Constants.h"
#include "db/client/IB_Error.h"
#include "db/client/IB_Parse.h"
#include "db/client/IB_ParseChars.h"
#include "db/client/IB_StringList.h"
#include "db/client/IB_Utils.h"
#include "rtl/rtlFormat.h"
#include "rtl/rtlText.h"

namespace lumbro {

namespace {

// isSQLQuoteToken binary-searches this table with strcmp, so it must stay upper-case and in byte
// order. That order puts "END-EXEC" before "END_EXEC", because '-' sorts before '_'.
const char* const kSQLTokens[] = {
    "ABS", "ABSOLUTE", "ACTION", "ACTIVE", "ADD", "ADMIN", "AFTER", "ALL", "ALLOCATE", "ALTER", "AND", "ANY",
    "ARE", "ARRAY", "ARRAY_AGG", "AS", "ASC", "ASCENDING", "ASENSITIVE", "ASSERTION", "ASYMMETRIC", "AT",
    "ATOMIC", "AUTHORIZATION", "AUTO", "AUTODDL", "AVG", "BASED", "BASENAME", "BASE_NAME", "BEFORE", "BEGIN",
    "BETWEEN", "BIGINT", "BINARY", "BIT", "BIT_LENGTH", "BLOB", "BLOBEDIT", "BOOLEAN", "BOTH", "BREADTH",
    "BREAK", "BUFFER", "BY", "CACHE", "CALL", "CALLED", "CARDINALITY", "CASCADE", "CASCADED", "CASE", "CAST",
    "CATALOG", "CEIL", "CEILING", "CHAR", "CHARACTER", "CHARACTER_LENGTH", "CHAR_LENGTH", "CHECK",
    "CHECK_POINT_LEN", "CHECK_POINT_LENGTH", "CLOB", "CLOSE", "COALESCE", "COLLATE", "COLLATION", "COLLECT",
    "COLUMN", "COMMIT", "COMMITTED", "COMPILETIME", "COMPUTED", "CONDITION", "CONDITIONAL", "CONNECT",
    "CONNECTION", "CONSTRAINT", "CONSTRAINTS", "CONSTRUCTOR", "CONTAINING", "CONTAINS", "CONTINUE", "CONVERT",
    "CORR", "CORRESPONDING", "COUNT", "COVAR_POP", "COVAR_SAMP", "CREATE", "CROSS", "CSTRING", "CUBE",
    "CUME_DIST", "CURRENT", "CURRENT_CATALOG", "CURRENT_CONNECTION", "CURRENT_DATE",
    "CURRENT_DEFAULT_TRANSFORM_GROUP", "CURRENT_PATH", "CURRENT_ROLE", "CURRENT_SCHEMA", "CURRENT_TIME",
    "CURRENT_TIMESTAMP", "CURRENT_TRANSACTION", "CURRENT_TRANSFORM_GROUP_FOR_TYPE", "CURRENT_USER", "CURSOR",
    "CYCLE", "DATA", "DATABASE", "DATE", "DAY", "DEALLOCATE", "DEBUG", "DEC", "DECIMAL", "DECLARE", "DECRYPT",
    "DEFAULT", "DEFERRABLE", "DEFERRED", "DELETE", "DENSE_RANK", "DEPTH", "DEREF", "DESC", "DESCENDING",
    "DESCRIBE", "DESCRIPTOR", "DETERMINISTIC", "DIAGNOSTICS", "DISCONNECT", "DISPLAY", "DISTINCT", "DO",
    "DOMAIN", "DOUBLE", "DROP", "DYNAMIC", "EACH", "ECHO", "EDIT", "ELEMENT", "ELSE", "ELSEIF", "ENCRYPT",
    "ENCRYPTION", "END", "END-EXEC", "END-EXED", "END_EXEC", "END_EXED", "ENTRY_POINT", "EQUALS", "ESCAPE",
    "EVENT", "EVERY", "EXCEPT", "EXCEPTION", "EXEC", "EXECUTE", "EXISTS", "EXIT", "EXP", "EXTERN", "EXTERNAL",
    "EXTRACT", "FALSE", "FETCH", "FILE", "FILTER", "FIRST", "FIRST_VALUE", "FLOAT", "FLOOR", "FOR", "FOREIGN",
    "FOUND", "FREE", "FREE_IT", "FROM", "FULL", "FUNCTION", "FUSION", "GDSCODE", "GENERAL", "GENERATOR",
    "GEN_ID", "GET", "GLOBAL", "GO", "GOTO", "GRANT", "GROUP", "GROUPING", "GROUP_COMMIT_",
    "GROUP_COMMIT_WAIT", "GROUP_COMMIT_WAIT_TIME", "HANDLER", "HAVING", "HELP", "HOLD", "HOUR", "IDENTITY",
    "IF", "IMMEDIATE", "IN", "INACTIVE", "INDEX", "INDICATOR", "INIT", "INITIALLY", "INNER", "INOUT", "INPUT",
    "INPUT_TYPE", "INSENSITIVE", "INSERT", "INT", "INTEGER", "INTERSECT", "INTERSECTION", "INTERVAL", "INTO",
    "IS", "ISOLATION", "ISQL", "ITERATE", "JOIN", "KEY", "LAG", "LANGUAGE", "LARGE", "LAST", "LAST_VALUE",
    "LATERAL", "LC_MESSAGES", "LC_TYPE", "LEAD", "LEADING", "LEAVE", "LEFT", "LENGTH", "LEV", "LEVEL", "LIKE",
    "LIKE_REGEX", "LN", "LOCAL", "LOCALTIME", "LOCALTIMESTAMP", "LOCATOR", "LOGFILE", "LOG_BUFFER_SIZE",
    "LOG_BUF_SIZE", "LONG", "LOOP", "LOWER", "MANUAL", "MAP", "MATCH", "MAX", "MAXIMUM", "MAXIMUM_SEGMENT",
    "MAX_CARDINALITY", "MAX_SEGMENT", "MEMBER", "MENT", "MERGE", "MESSAGE", "METHOD", "MIN", "MINIMUM",
    "MINUTE", "MOD", "MODIFIES", "MODULE", "MODULE_NAME", "MONTH", "MULTISET", "NAMES", "NATIONAL", "NATURAL",
    "NCHAR", "NCLOB", "NEW", "NEXT", "NO", "NOAUTO", "NONE", "NORMALIZE", "NOT", "NTH_VALUE", "NTILE", "NULL",
    "NULLIF", "NUMERIC", "NUM_LOG_BUFFERS", "NUM_LOG_BUFS", "OBJECT", "OCCURRENCES_REGEX", "OCTET_LENGTH",
    "OF", "OFFSET", "OLD", "ON", "ONLY", "OPEN", "OPTION", "OR", "ORDER", "ORDINALITY", "OUT", "OUTER",
    "OUTPUT", "OUTPUT_TYPE", "OVER", "OVERFLOW", "OVERLAPS", "OVERLAY", "PAD", "PAGE", "PAGELENGTH", "PAGES",
    "PAGE_SIZE", "PARAMETER", "PARAMETERS", "PARTIAL", "PARTITION", "PASSWORD", "PATH", "PERCENT",
    "PERCENTILE_CONT", "PERCENTILE_DISC", "PERCENT_RANK", "PLAN", "POSITION", "POSITION_REGEX", "POST_EVENT",
    "POWER", "PRECISION", "PREPARE", "PRESERVE", "PRIMARY", "PRIOR", "PRIVILEGES", "PROCEDURE", "PROTECTED",
    "PUBLIC", "QUIT", "RANGE", "RANK", "RAW_PARTITIONS", "READ", "READS", "REAL", "RECORD_VERSION",
    "RECREATE", "RECURSIVE", "REF", "REFERENCES", "REFERENCING", "REGR_AVGX", "REGR_AVGY", "REGR_COUNT",
    "REGR_INTERCEPT", "REGR_R2", "REGR_SLOPE", "REGR_SXX", "REGR_SXY", "REGR_SYY", "RELATIVE", "RELEASE",
    "REPEAT", "RESERV", "RESERVING", "RESIGNAL", "RESTRICT", "RESULT", "RETAIN", "RETURN", "RETURNING_VALUES",
    "RETURNS", "REVOKE", "RIGHT", "ROLE", "ROLLBACK", "ROLLUP", "ROUTINE", "ROW", "ROWS", "ROW_COUNT",
    "ROW_NUMBER", "RUNTIME", "SAVEPOINT", "SCHEMA", "SCOPE", "SCROLL", "SEARCH", "SECOND", "SECTION",
    "SEGMENT", "SELECT", "SENSITIVE", "SESSION", "SESSION_USER", "SET", "SETS", "SHADOW", "SHARED", "SHELL",
    "SHOW", "SIGNAL", "SIMILAR", "SINGULAR", "SIZE", "SKIP", "SMALLINT", "SNAPSHOT", "SOME", "SORT", "SPACE",
    "SPECIFIC", "SPECIFICTYPE", "SQL", "SQLCODE", "SQLERROR", "SQLEXCEPTION", "SQLSTATE", "SQLWARNING",
    "SQRT", "STABILITY", "START", "STARTING", "STARTS", "STATE", "STATEMENT", "STATIC", "STATISTICS",
    "STDDEV_POP", "STDDEV_SAMP", "SUBMULTISET", "SUBSTRING", "SUBSTRING_REGEX", "SUB_TYPE", "SUM", "SUSPEND",
    "SYMMETRIC", "SYSTEM", "SYSTEM_USER", "TABLE", "TABLESAMPLE", "TEMPORARY", "TERMINATOR", "THEN", "TIES",
    "TIME", "TIMESTAMP", "TIMEZONE_HOUR", "TIMEZONE_MINUTE", "TO", "TRAILING", "TRANSACTION", "TRANSLATE",
    "TRANSLATE_REGEX", "TRANSLATION", "TREAT", "TRIGGER", "TRIM", "TRIM_ARRAY", "TRUE", "TRUNCATE", "TYPE",
    "UESCAPE", "UNCOMMITTED", "UNDER", "UNDO", "UNION", "UNIQUE", "UNKNOWN", "UNNEST", "UNTIL", "UPDATE",
    "UPPER", "USAGE", "USER", "USING", "VALUE", "VALUES", "VARBINARY", "VARCHAR", "VARIABLE", "VARYING",
    "VAR_POP", "VAR_SAMP", "VERSION", "VIEW", "WAIT", "WAIT_TIME", "WEEK", "WEEKDAY", "WHEN", "WHENEVER",
    "WHERE", "WHILE", "WIDTH_BUCKET", "WINDOW", "WITH", "WITHIN", "WITHOUT", "WORK", "WRITE", "YEAR",
    "YEARDAY", "ZONE",
};

// ASCII letters only; lower case counts only when lowerToo is set.
bool IsLetter(char c, bool lowerToo) { return (c >= 'A' && c <= 'Z') || (lowerToo && c >= 'a' && c <= 'z'); }
using parse_chars::IsDigit;

// An empty name becomes "" quoted in dialect 3 and an empty string before it. Below dialect 3
// names are only upper-cased. A name already in double quotes is kept as it is.
std::string MakeIdent(int SQLDialect, const std::string& Identifier, bool CheckForReservedToken, bool lowerIsPlain) {
  const std::string r = Trim(Identifier);
  if (r.empty()) return SQLDialect >= 3 ? "\"\"" : std::string();
  if (SQLDialect < 3) return CodePageUpperCase(r);
  if (isLitCriteria(r, '"')) return r;
  // A name is plain when it starts with a letter and goes on with letters, digits, '_' or '$'.
  // With lowerIsPlain false, any lower-case letter makes it non-plain, so it gets quoted and keeps
  // its case.
  bool plain = IsLetter(r[0], lowerIsPlain);
  for (size_t i = 1; plain && i < r.size(); ++i) {
    const char c = r[i];
    plain = IsLetter(c, lowerIsPlain) || IsDigit(c) || c == '_' || c == '$';
  }
  if (!plain) return mkLitCriteria(r, '"');
  // A plain name that is a listed SQL token is upper-cased and then quoted.
  if (CheckForReservedToken && isSQLQuoteToken(r)) return cvLitCriteria(CodePageUpperCase(r), '"');
  return CodePageUpperCase(r);
}

// Looks the column's names up, in order, and returns the first entry's text
// that `take` accepts.
template <class F>
bool LookupColumn(const TIB_ColumnAttrNames& c, const TIB_StringList* col, const TIB_StringList* con, F take) {
  // take can refuse an entry, and the search then moves on to the next name.
  auto tryList = [&](const TIB_StringList* list, const std::string& name) {
    if (list == nullptr || name.empty()) return false;
    // A negative index means the list has no entry under that name.
    const int index = list->LinkIndex(name);
    return index >= 0 && take(*list, index);
  };
  // The column list is tried by full field name, full SQL name (when it differs) and bare field
  // name, in that order. The connection list follows, then its unqualified entries that match the
  // field name.
  if (tryList(col, c.FullFieldName)) return true;
  if (c.FullSQLName != c.FullFieldName && tryList(col, c.FullSQLName)) return true;
  if (tryList(col, c.FieldName)) return true;
  if (con == nullptr || con->Count() == 0) return false;
  if (tryList(con, c.FullFieldName) || tryList(con, c.FullSQLName)) return true;
  for (int i = 0; i < con->Count() && !c.FieldName.empty(); ++i) {
    const std::string name = Trim(con->IndexNames(i));
    // Entries with a '.' outside literals are qualified, so only dot-free entries are matched
    // against the bare field name.
    if (getLitSafePos('.', name, 1, true, false) == 0 && IdentsMatch(name, c.FieldName) && take(*con, i)) return true;
  }
  // Domain name and SQL type entries are tried only when the column's entry type flags allow them.
  if ((c.FieldEntryTypes & fetDomainName) && tryList(con, c.DomainName)) return true;
  if (c.FieldEntryTypes & fetSQLType) {
    // The type is looked up without its bracketed part: "VARCHAR(20)" is looked up as "VARCHAR",
    // and a type with no bracket is used whole.
    const size_t bracket = c.SQLTypeText.find('(');
    if (tryList(con, Trim(c.SQLTypeText.substr(0, bracket)))) return true;
  }
  return false;
}

[[noreturn]] void BadDefault(const char* what, const std::string& text) {
  throw std::runtime_error(Format("'%s' is not a valid %s", text.c_str(), what));
}

// Written: the number's text with '.' for the separator and no '+'.
double ToFloat(const std::string& text, std::string& Written) {
  // The locale's decimal separator is turned into '.' first. With ',' as separator, "- 0,125"
  // becomes "-0.125".
  std::string t = Trim(text);
  const char sep = FormatSettings().DecimalSeparator;
  for (char& c : t) {
    if (c == sep) c = '.';
  }
  // SQL lets blanks follow a sign ("- 0.125").
  if (t.size() > 1 && (t[0] == '-' || t[0] == '+')) {
    // The blanks between the sign and the first digit are erased.
    const size_t digits = t.find_first_not_of(" \t\r\n", 1);
    if (digits != std::string::npos) t.erase(1, digits - 1);
  }
  // from_chars, not strtod: the C locale of the process (set by the GUI
  // toolkit) must not change what a '.' means.
  const char* first = t.data();
  const char* last = t.data() + t.size();
  // A leading '+' is skipped because from_chars does not accept it. "+-" is left alone and then
  // fails to parse.
  if (last - first > 1 && *first == '+' && first[1] != '-') ++first;
  double v = 0.0;
  const auto [end, ec] = std::from_chars(first, last, v);
  // The whole text must parse; empty text, trailing characters or a range error throw.
  if (t.empty() || ec != std::errc() || end != last) BadDefault("floating point value", text);
  Written.assign(first, last);
  return v;
}

// Reads an unsigned number of at most maxDigits digits.
bool ReadNumber(const std::string& s, size_t& i, int maxDigits, int& value) {
  const size_t start = i;
  value = 0;
  while (i < s.size() && IsDigit(s[i]) && static_cast<int>(i - start) < maxDigits) value = value * 10 + (s[i++] - '0');
  return i > start;
}

// A date in the order of the short date format (or year-month-day), then
// an optional time of day.
TDateTime ToDateTime(const std::string& text) {
  const std::string t = Trim(text);
  const TFormatSettings& fs = FormatSettings();
  std::string order;
  // The order comes from the first y, m and d in the short date format, so "dd/mm/yyyy" gives
  // "dmy". Any other count falls back to "ymd".
  for (char c : AnsiLowerCase(fs.ShortDateFormat)) {
    if ((c == 'y' || c == 'm' || c == 'd') && order.find(c) == std::string::npos) order += c;
  }
  if (order.size() != 3) order = "ymd";
  size_t i = 0;
  int parts[3] = {0, 0, 0};
  for (int k = 0; k < 3; ++k) {
    if (k > 0) {
      // Date parts may be split by the locale's separator or by '-', '/' or '.'.
      if (i >= t.size() || (t[i] != fs.DateSeparator && t[i] != '-' && t[i] != '/' && t[i] != '.')) {
        BadDefault("date and time", text);
      }
      ++i;
    }
    // Years take up to 4 digits, months and days up to 2.
    if (!ReadNumber(t, i, order[static_cast<size_t>(k)] == 'y' ? 4 : 2, parts[k])) BadDefault("date and time", text);
  }
  int y = 0, m = 0, d = 0;
  for (int k = 0; k < 3; ++k) {
    const char which = order[static_cast<size_t>(k)];
    (which == 'y' ? y : which == 'm' ? m : d) = parts[k];
  }
  TDateTime result = 0;
  // An impossible day or month throws instead of rolling over.
  if (!TryEncodeDate(y, m, d, result)) BadDefault("date and time", text);
  while (i < t.size() && t[i] == ' ') ++i;
  // A date with no time part ends here, at midnight.
  if (i == t.size()) return result;
  int hms[3] = {0, 0, 0};
  int ms = 0;
  for (int k = 0; k < 3; ++k) {
    if (k > 0) {
      // The time may stop after the hour or after the minutes.
      if (i >= t.size()) break;
      if (t[i] != fs.TimeSeparator && t[i] != ':') BadDefault("date and time", text);
      ++i;
    }
    if (!ReadNumber(t, i, 2, hms[k])) BadDefault("date and time", text);
  }
  if (i < t.size() && t[i] == '.') {
    ++i;
    int digits = 0;
    while (i < t.size() && IsDigit(t[i])) {
      // Only the first 3 fraction digits are kept, then padded to milliseconds: ".5" gives 500 and
      // ".1234" gives 123.
      if (digits++ < 3) ms = ms * 10 + (t[i] - '0');
      ++i;
    }
    for (; digits < 3; ++digits) ms *= 10;
  }
  TDateTime time = 0;
  // Anything left over, or an hour, minute or second out of range, throws.
  if (i != t.size() || !TryEncodeTime(hms[0], hms[1], hms[2], ms, time)) BadDefault("date and time", text);
  return result + time;
}

TIB_DefaultValue DateValue(TDateTime v) {
  TIB_DefaultValue r;
  r.Kind = TIB_DefaultValue::dvDateTime;
  r.Number = v;
  return r;
}

}  // namespace

// The cases are tested in order. Only "C:" with no later ':' is local, so "srv:C:\db" falls
// through to TCP/IP with server srv and path C:\db.
void ExtractConnectInfo(const std::string& aDatabase, TIB_Protocol& aProtocol, std::string& aServer,
                        std::string& aPath) {
  const std::string& s = aDatabase;
  aServer.clear();
  aPath.clear();
  const size_t colon = s.find(':');
  if (s.size() >= 3 && s[1] == ':' && s.find(':', 2) == std::string::npos) {
    aProtocol = cpLocal;  // C:\data\x.fdb
    aPath = s;
  } else if (!s.empty() && s[0] == '/') {
    aProtocol = cpLocal;  // an absolute path of this system
    aPath = s;
  } else if (s.find("\\\\") != std::string::npos) {
    aProtocol = cpNetBEUI;
    const size_t start = s.find("\\\\") + 2;
    // The server is the text between "\\" and the next '\'. The path starts at that backslash and
    // stays empty without one.
    const size_t slash = s.find('\\', start);
    aServer = s.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    if (slash != std::string::npos) aPath = s.substr(slash);
  } else if (const size_t at = s.find('@'); at != std::string::npos) {
    aProtocol = cpNovell;
    aServer = s.substr(0, at);
    aPath = s.substr(at + 1);
  } else if (colon != std::string::npos) {
    // The split is at the first colon: "host:/data/x.fdb" gives server host and path /data/x.fdb.
    aProtocol = cpTCP_IP;
    aServer = s.substr(0, colon);
    aPath = s.substr(colon + 1);
  } else {
    aProtocol = cpLocal;
    aPath = s;
  }
}

std::string GetColAttrTxt(const TIB_ColumnAttrNames& ACol, const TIB_StringList* AColStrings,
                          const TIB_StringList* AConStrings) {
  std::string result;
  // An entry with an empty value is refused, so the search goes on to the next name. The result is
  // "" when no entry has a value.
  LookupColumn(ACol, AColStrings, AConStrings, [&](const TIB_StringList& list, int index) {
    result = list.IndexValues(index);
    return !result.empty();
  });
  return result;
}

char GetColAttrChar(const TIB_ColumnAttrNames& ACol, const TIB_StringList* AColStrings,
                    const TIB_StringList* AConStrings) {
  const std::string t = Trim(GetColAttrTxt(ACol, AColStrings, AConStrings));
  // The first non-blank character, upper-cased, or '\0' when there is none.
  return t.empty() ? '\0' : AnsiUpperChar(t[0]);
}

std::string GetColParamValueEx(const TIB_ColumnAttrNames& ACol, const std::string& AParam, bool& IsSet,
                               const TIB_StringList* AColStrings, const TIB_StringList* AConStrings) {
  std::string result;
  // IsSet is true only when some entry had AParam set. Its value is returned even when empty, and
  // the search stops there.
  IsSet = LookupColumn(ACol, AColStrings, AConStrings, [&](const TIB_StringList& list, int index) {
    if (!list.IndexParamIsSet(index, AParam)) return false;
    result = list.IndexParamValue(index, AParam);
    return true;
  });
  return result;
}

std::string ApplyTrimming(TIB_ColumnTrimming ATrimming, const std::string& aStr) {
  switch (ATrimming) {
    case ctAll:
    // The CheckLen kinds trim the same way as their plain kinds. ctAll removes every space, even
    // inside the text.
    case ctAllCheckLen: return strip_char(aStr, ' ');
    case ctBoth:
    case ctBothCheckLen:
    // ctSentence is trimmed at both ends here, like ctBoth.
    case ctSentence:
    case ctSentenceCheckLen: return Trim(aStr);
    case ctLeft:
    case ctLeftCheckLen: return TrimLeft(aStr);
    case ctRight:
    case ctRightCheckLen: return TrimRight(aStr);
    case ctNone:
    case ctNoneCheckLen: break;
  }
  return aStr;
}

bool SQLTypesEqual(XSQLVAR& aVAR1, XSQLVAR& aVAR2, bool AllowCoercion) {
  // Integer types compare as one family, and FLOAT with DOUBLE. Only with AllowCoercion do CHAR
  // and VARCHAR, and DATE, TIME and TIMESTAMP, count as equal.
  auto kind = [AllowCoercion](int t) {
    if (t == SQL_SHORT || t == SQL_LONG) return SQL_INT64;
    if (t == SQL_FLOAT) return SQL_DOUBLE;
    if (AllowCoercion) {
      if (t == SQL_TEXT) return SQL_VARYING;
      if (t == SQL_TYPE_DATE || t == SQL_TYPE_TIME) return SQL_TIMESTAMP;
    }
    return t;
  };
  // The low bit of sqltype is the nullable flag, so it is cleared before comparing.
  const int t1 = kind(aVAR1.sqltype & ~1);
  const int t2 = kind(aVAR2.sqltype & ~1);
  if (t1 != t2) return false;
  // Texts with different subtypes match only with coercion. Both variables then get the same
  // subtype: a 0 yields to the other value, so 0 and 4 give 4, while 3 and 5 give the larger, 5.
  // Scale and length are not compared.
  if ((t1 == SQL_TEXT || t1 == SQL_VARYING) && aVAR1.sqlsubtype != aVAR2.sqlsubtype) {
    if (!AllowCoercion) return false;
    ISC_SHORT s = std::max(aVAR1.sqlsubtype, aVAR2.sqlsubtype);
    if (aVAR1.sqlsubtype == 0) s = aVAR2.sqlsubtype;
    else if (aVAR2.sqlsubtype == 0) s = aVAR1.sqlsubtype;
    aVAR1.sqlsubtype = aVAR2.sqlsubtype = s;
  }
  return true;
}

void SetXSQLVAR(const std::string& AVarDef, int ASQLDialect, int ACharSet, XSQLVAR& AXSQLVAR) {
  std::string def = AnsiUpperCase(Trim(AVarDef));
  // A definition such as "[VARCHAR(20) NOT NULL]" may come in square brackets. It is upper-cased
  // so all matching below is case-blind.
  if (def.size() >= 2 && def.front() == '[' && def.back() == ']') def = Trim(def.substr(1, def.size() - 2));
  auto invalid = [&] { throw EIB_Error(Format(E_InvalidXSQLVARDef, AVarDef.c_str())); };
  // The type word(s) and the numbers in brackets after them.
  size_t i = 0;
  auto word = [&] {
    while (i < def.size() && def[i] == ' ') ++i;
    const size_t start = i;
    while (i < def.size() && (IsLetter(def[i], false) || def[i] == '_')) ++i;
    return def.substr(start, i - start);
  };
  std::string type = word();
  // DOUBLE PRECISION, CHAR VARYING and CHARACTER VARYING are read as one type. When the second
  // word is missing, the read position is put back.
  if (type == "DOUBLE") {
    const size_t save = i;
    if (word() != "PRECISION") i = save;
  } else if (type == "CHAR" || type == "CHARACTER") {
    const size_t save = i;
    if (word() != "VARYING") i = save;
  }
  std::vector<int> numbers;
  while (i < def.size() && def[i] == ' ') ++i;
  if (i < def.size() && def[i] == '(') {
    const size_t close = def.find(')', i);
    if (close == std::string::npos) invalid();
    std::string inner = def.substr(i + 1, close - i - 1);
    size_t p = 0;
    // The loop runs once past the last comma, so "(18,4)" gives 18 and 4. An empty piece, as in
    // "()" or "(5,)", is not a number and throws.
    while (p <= inner.size()) {
      const size_t comma = std::min(inner.find(',', p), inner.size());
      const std::string n = Trim(inner.substr(p, comma - p));
      const auto v = TryStrToInt64(n);
      // Every bracketed number must lie in 0..32767, which fits the ISC_SHORT fields.
      if (!v || *v < 0 || *v > 32767) invalid();
      numbers.push_back(static_cast<int>(*v));
      p = comma + 1;
    }
    i = close + 1;
  }
  auto number = [&](size_t k, int def0) { return k < numbers.size() ? numbers[k] : def0; };
  ISC_SHORT sqltype = 0;
  ISC_SHORT len = 0;
  ISC_SHORT scale = 0;
  ISC_SHORT subtype = 0;
  if (type == "FLOAT") {
    sqltype = SQL_FLOAT, len = 4;
  } else if (type == "DOUBLE") {
    sqltype = SQL_DOUBLE, len = 8;
  } else if (type == "SMALLINT") {
    sqltype = SQL_SHORT, len = 2;
  } else if (type == "INTEGER") {
    sqltype = SQL_LONG, len = 4;
  } else if (type == "DATE") {
    if (ASQLDialect >= 3) sqltype = SQL_TYPE_DATE, len = 4;
    else sqltype = SQL_TIMESTAMP, len = 8;
  } else if (type == "TIME") {
    sqltype = SQL_TYPE_TIME, len = 4;
  } else if (type == "TIMESTAMP") {
    sqltype = SQL_TIMESTAMP, len = 8;
  } else if (type == "CHAR" || type == "CHARACTER" || type == "VARCHAR") {
    // "VAR" anywhere in the definition, as in CHAR VARYING, makes a varying type. Length defaults
    // to 256 and the subtype holds ACharSet.
    sqltype = (type == "VARCHAR" || def.find("VAR") != std::string::npos) ? SQL_VARYING : SQL_TEXT;
    len = static_cast<ISC_SHORT>(number(0, 256));
    subtype = static_cast<ISC_SHORT>(ACharSet);
  } else if (type == "DECIMAL" || type == "NUMERIC") {
    // Without a precision the type is INTEGER with scale -2. Otherwise the precision picks the
    // storage: NUMERIC(18,4) in dialect 3 gives INT64, length 8, scale -4, and NUMERIC(9) gives
    // INTEGER with the default scale -2.
    if (numbers.empty()) {
      sqltype = SQL_LONG, len = 4, scale = -2;
    } else {
      const int p = numbers[0];
      if (p < 5) sqltype = SQL_SHORT, len = 2;
      else if (p < 10) sqltype = SQL_LONG, len = 4;
      else if (ASQLDialect >= 3) sqltype = SQL_INT64, len = 8;
      else sqltype = SQL_DOUBLE, len = 8;
      scale = static_cast<ISC_SHORT>(-number(1, 2));
    }
  } else if (type == "QUAD") {
    sqltype = SQL_QUAD, len = 8;
  } else if (type == "MEMO") {
    // MEMO is a blob of subtype 1.
    sqltype = SQL_BLOB, len = 8, subtype = 1;
  } else if (type == "BLOB") {
    sqltype = SQL_BLOB, len = 8;
  } else {
    invalid();
  }
  // The column is NOT NULL only when " NULL" follows "NOT ". Without it the nullable bit 1 is set,
  // so "INTEGER" gives SQL_LONG | 1.
  const size_t notPos = def.find("NOT ");
  const bool notNull = notPos != std::string::npos && def.find(" NULL", notPos + 3) != std::string::npos;
  AXSQLVAR.sqltype = static_cast<ISC_SHORT>(notNull ? sqltype : sqltype | 1);
  AXSQLVAR.sqllen = len;
  AXSQLVAR.sqlscale = scale;
  AXSQLVAR.sqlsubtype = subtype;
}

std::span<const char* const> SQLTokens() { return kSQLTokens; }

// The token is upper-cased because the table holds upper-case words only.
bool isSQLQuoteToken(const std::string& AToken) {
  const std::string t = AnsiUpperCase(AToken);
  return std::binary_search(std::begin(kSQLTokens), std::end(kSQLTokens), t.c_str(),
                            [](const char* a, const char* b) { return std::strcmp(a, b) < 0; });
}

std::string mkIdent(int SQLDialect, const std::string& Identifier, bool CheckForReservedToken) {
  return MakeIdent(SQLDialect, Identifier, CheckForReservedToken, true);
}

std::string mkVARIdent(int SQLDialect, const std::string& Identifier, bool CheckForReservedToken) {
  return MakeIdent(SQLDialect, Identifier, CheckForReservedToken, false);
}

std::string FixNameForDialect(int SQLDialect, const std::string& AName) {
  // In dialect 3 a quoted name loses its quotes and keeps its case. Every other name is
  // upper-cased.
  if (SQLDialect >= 3 && isLitCriteria(AName, '"')) return stLitCriteria(Trim(AName), '"', false);
  return CodePageUpperCase(AName);
}

TIB_DefaultValue GetDefaultValFromSource(const TIB_StringList* AConnectionParams, const std::string& ADefaultSource,
                                         bool IsNumeric, bool IsDateTime) {
  // src.substr(8) skips the 7 letters of DEFAULT and the one blank after them.
  std::string src = Trim(ADefaultSource);
  // The system tables keep the source with its DEFAULT keyword.
  if (src.size() > 7 && SameText(src.substr(0, 7), "DEFAULT") && (src[7] == ' ' || src[7] == '\t' ||
                                                                  src[7] == '\r' || src[7] == '\n')) {
    src = Trim(src.substr(8));
  }
  const std::string upper = AnsiUpperCase(src);
  TIB_DefaultValue r;
  // NULL returns a default-built value.
  if (upper == "NULL") return r;
  if (upper == "CURRENT_USER" || upper == "USER") {
    r.Kind = TIB_DefaultValue::dvText;
    // The user comes from the "USER NAME" connection parameter, and stays empty without
    // parameters.
    if (AConnectionParams) r.Text = AConnectionParams->LinkValues("USER NAME");
    return r;
  }
  const TDateTime now = Now();
  const TDateTime today = DateOf(now);
  if (upper == "CURRENT_DATE") return DateValue(today);
  // CURRENT_TIME is the time-of-day part of now.
  if (upper == "CURRENT_TIME") return DateValue(now - today);
  if (upper == "NOW" || upper == "CURRENT_TIMESTAMP") return DateValue(now);
  const std::string text = stLitCriteria(src, ' ', true);
  if (IsNumeric) {
    r.Kind = TIB_DefaultValue::dvFloat;
    // A double keeps 15 digits; the text keeps what a BIGINT or a
    // NUMERIC(18) default holds beyond them.
    r.Number = ToFloat(text, r.Text);
    return r;
  }
  if (!IsDateTime) {
    r.Kind = TIB_DefaultValue::dvText;
    r.Text = text;
    return r;
  }
  const std::string u = AnsiUpperCase(Trim(text));
  // Words match by prefix, so a short or a full spelling gives the same date. CURRENT_TIMESTAMP
  // has to be tested before CURRENT_TIME, which is its prefix.
  if (u.starts_with("NOW")) return DateValue(now);
  if (u.starts_with("TOD")) return DateValue(today);
  if (u.starts_with("TOM")) return DateValue(today + 1);
  if (u.starts_with("YES")) return DateValue(today - 1);
  if (u.starts_with("LASTW")) return DateValue(today - 7);
  if (u.starts_with("NEXTW")) return DateValue(today + 7);
  if (u.starts_with("CURRENT_DATE")) return DateValue(today);
  if (u.starts_with("CURRENT_TIMESTAMP")) return DateValue(now);
  if (u.starts_with("CURRENT_TIME")) return DateValue(now - today);
  // Any other text must be a date with an optional time, or ToDateTime throws.
  return DateValue(ToDateTime(text));
}

}  // namespace lumbro
