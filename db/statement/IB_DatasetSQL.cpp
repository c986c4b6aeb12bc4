// The text-only steps of a dataset's SQL assembly.
#include "db/statement/IB_DatasetSQL.h"

#include <utility>
#include <vector>

#include "db/client/IB_Constants.h"
#include "db/client/IB_Error.h"
#include "db/client/IB_Parse.h"
#include "rtl/rtlText.h"

namespace lumbro {

namespace {

// Holds the text-only steps of SQL assembly as free functions with no shared state. TopLevelTokens
// and ColumnReferenceLength read a text outside literals and round brackets; BuildOrderBy uses
// them to split an ordering into items, strip NULLS and ASC/DESC words and tell plain columns from
// expressions. ProcessSQLWhereStrings turns a list of one-word lines into WHERE clauses, and
// GetOrderingSQL picks one half of an ordering item. InitForUpdateChoice and
// KeepForUpdateAfterAssembly decide from a fact set whether FOR UPDATE is added, kept or removed.
bool IsBlankChar(char c) { return static_cast<unsigned char>(c) <= ' '; }

// The tokens of a text that lie outside literals and round brackets,
// separated by blanks there, as [begin, end) byte ranges. A token that
// holds a bracket or a literal runs on to the blank after it.
std::vector<std::pair<size_t, size_t>> TopLevelTokens(const std::string& s) {
  // Example: "a (b c) 'x y' d" gives four tokens, "a", "(b c)", "'x y'" and "d", because blanks
  // inside brackets or quotes do not split.
  std::vector<std::pair<size_t, size_t>> tokens;
  int depth = 0;
  char quote = '\0';
  bool inToken = false;
  size_t begin = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (quote != '\0') {
      // Inside a literal, brackets and blanks are ignored until the same quote character comes
      // again.
      if (c == quote) quote = '\0';  // a doubled quote reopens at once
      continue;
    }
    if (IsBlankChar(c) && depth == 0) {
      if (inToken) tokens.emplace_back(begin, i);
      inToken = false;
      continue;
    }
    if (!inToken) {
      inToken = true;
      begin = i;
    }
    if (c == '\'' || c == '"') {
      quote = c;
    } else if (c == '(') {
      ++depth;
    } else if (c == ')' && depth > 0) {
      --depth;
    }
  }
  if (inToken) tokens.emplace_back(begin, s.size());
  return tokens;
}

std::string TokenText(const std::string& s, const std::pair<size_t, size_t>& t) {
  return s.substr(t.first, t.second - t.first);
}

bool IsIdentChar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '$' ||
         static_cast<unsigned char>(c) >= 0x80;
}

// Length of the column reference at the start of s: words and quoted
// identifiers joined by dots (REL.COL, "Rel"."Col").
size_t ColumnReferenceLength(const std::string& s) {
  size_t i = 0;
  for (;;) {
    // A quoted identifier runs past doubled quotes; an unclosed one runs to the end of the text.
    if (i < s.size() && s[i] == '"') {
      ++i;
      while (i < s.size()) {
        if (s[i] == '"') {
          if (i + 1 < s.size() && s[i + 1] == '"') {
            i += 2;
            continue;
          }
          ++i;
          break;
        }
        ++i;
      }
    } else {
      const size_t start = i;
      while (i < s.size() && IsIdentChar(s[i])) ++i;
      // No word here ends the reference, so a text starting with a bracket or operator gives 0.
      if (i == start) return i;
    }
    if (i < s.size() && s[i] == '.') {
      ++i;
      continue;
    }
    // Example: "REL.COL" gives 7, the whole text; "UPPER(X)" gives 5, so callers treat it as an
    // expression.
    return i;
  }
}

std::string LinesAsBlanks(const std::string& s) {
  std::string r = s;
  for (char& c : r) {
    // Only control characters change, so the length stays the same and byte ranges taken from the
    // result still fit the source.
    if (static_cast<unsigned char>(c) < ' ') c = ' ';
  }
  return r;
}

}  // namespace

int SQLUnionMacroSection(const std::string& Name) {
  static const std::pair<const char*, int> kMacros[] = {
      {"SELECT", sqsSelect}, {"FROM", sqsFrom},     {"WHERE", sqsWhere}, {"GROUP", sqsGroup},
      {"GROUP BY", sqsGroup}, {"HAVING", sqsHaving}, {"PLAN", sqsPlan},   {"CTE", sqsCTE}};
  for (const auto& [name, section] : kMacros) {
    // Matched without regard to case; both "GROUP" and "GROUP BY" give the group section, and an
    // unknown name gives 0.
    if (SameText(Name, name)) return section;
  }
  return 0;
}

void ProcessSQLWhereStrings(const TStringList& List, std::string& Where, bool High) {
  const auto fail = [&List]() { throw EIB_Error(std::string(E_InvalidParenthesis) + ":\r\n" + List.Text()); };
  const auto add = [&Where, High](const std::string& condition) {
    if (High) {
      AddWhereClauseHigh(Where, condition);
    } else {
      AddWhereClause(Where, condition);
    }
  };
  int depth = 0;
  std::string condition;
  // Lines are "(", ")", AND, OR, NOT or a condition. A bracketed group goes in as one clause when
  // its outermost ")" closes, without that outer pair; a condition outside any group goes in as a
  // clause of its own.
  bool groupStart = true;  // nothing yet in the innermost group
  std::string op = "AND";
  bool negate = false;
  // What goes before the next part of a group: the join after an earlier
  // part, only NOT at the start of a group.
  const auto lead = [&]() {
    std::string r = groupStart ? std::string() : " " + op + " ";
    if (negate) r += "NOT ";
    op = "AND";
    negate = false;
    return r;
  };
  for (int i = 0; i < List.Count(); ++i) {
    const std::string line = Trim(List.Strings(i));
    if (line.empty()) continue;
    if (line == "(") {
      // The outermost "(" writes nothing; a nested one gets the pending join first.
      if (depth > 0) condition += lead() + "(";
      ++depth;
      groupStart = true;
      continue;
    }
    if (line == ")") {
      // Clauses already added stay in Where when an unbalanced bracket throws.
      if (depth == 0) fail();
      --depth;
      if (depth > 0) {
        condition += ")";
        groupStart = false;
      } else {
        if (!Trim(condition).empty()) add(condition);
        condition.clear();
        groupStart = true;
        op = "AND";
        negate = false;
      }
      continue;
    }
    if (SameText(line, "AND") || SameText(line, "OR")) {
      op = AnsiUpperCase(line);
      continue;
    }
    if (SameText(line, "NOT")) {
      negate = true;
      continue;
    }
    if (depth == 0) {
      const std::string text = (negate ? "NOT " : "") + line;
      negate = false;
      op = "AND";
      add(text);
      continue;
    }
    // Example: "(", "A=1", "OR", "(", "B=2", "AND", "C=3", ")", ")" gives the one clause "A=1 OR
    // (B=2 AND C=3)".
    condition += lead() + line;
    groupStart = false;
  }
  if (depth != 0) fail();
}

void SplitOrderingItem(const std::string& Value, std::string& Ascending, std::string& Descending) {
  // getLitSafePos returns a 1-based position of ";" outside literals. Example: "NAME;NAME DESC"
  // gives pos 5, so Ascending is "NAME" and Descending is "NAME DESC".
  const int pos = getLitSafePos(';', Value, 1, true, true);
  if (pos <= 0) {
    Ascending = Value;
    Descending.clear();
    return;
  }
  Ascending = Value.substr(0, static_cast<size_t>(pos - 1));
  Descending = Value.substr(static_cast<size_t>(pos));
}

std::string GetOrderingSQL(const TStringList& OrderingItems, int ItemNo, const std::string& SQLOrder) {
  // ItemNo 0 is the plain order. A positive ItemNo takes the ascending half of entry ItemNo, and a
  // negative one takes the descending half of entry -ItemNo.
  if (ItemNo == 0) return SQLOrder;
  // Negating as long keeps the most negative int from overflowing.
  const long index = ItemNo < 0 ? -static_cast<long>(ItemNo) : ItemNo;
  if (index > OrderingItems.Count()) return "";
  std::string name;
  std::string value;
  SplitLinkEntry(OrderingItems.Strings(static_cast<int>(index - 1)), name, value);
  std::string ascending;
  std::string descending;
  SplitOrderingItem(value, ascending, descending);
  const std::string r = Trim(ItemNo > 0 ? ascending : descending);
  // An empty half gives an empty string, not a bare ORDER BY.
  return r.empty() ? r : "ORDER BY " + r;
}

std::string OrderingTextForServer(const std::string& Ordering, char ParamChar) {
  std::string text = TrimLeft(Ordering);
  const auto tokens = TopLevelTokens(text);
  // A leading ORDER BY is dropped only when it makes up the first two top-level tokens, so "ORDER
  // BY A;" ends as "A" after the trailing semicolons are trimmed.
  if (tokens.size() >= 2 && SameText(TokenText(text, tokens[0]), "ORDER") && SameText(TokenText(text, tokens[1]), "BY")) {
    text = text.substr(tokens[1].second);
  }
  std::string server;
  int commentLen = 0;
  MakeServerSQL(text, nullptr, nullptr, nullptr, server, ParamChar, true, commentLen, false);
  server = TrimRight(LinesAsBlanks(server));
  while (!server.empty() && server.back() == ';') server = TrimRight(server.substr(0, server.size() - 1));
  return Trim(server);
}

std::string BuildOrderBy(const std::string& OrderText, TStringList& SQLOrderLinks, const TIB_NoCaseLookup& NoCase) {
  // The links are cleared even when the text is empty, so they never keep an earlier ordering.
  SQLOrderLinks.Clear();
  const std::string text = Trim(OrderText);
  if (text.empty()) return "";
  std::vector<std::string> items;
  for (int start = 1;;) {
    // Items are split on commas outside literals and round brackets, with 1-based positions, so
    // "F(a, b)" stays one item.
    const int comma = getLitsRoundSafePos(',', text, start);
    if (comma <= 0) {
      items.push_back(text.substr(static_cast<size_t>(start - 1)));
      break;
    }
    items.push_back(text.substr(static_cast<size_t>(start - 1), static_cast<size_t>(comma - start)));
    start = comma + 1;
  }
  std::string result;
  for (size_t i = 0; i < items.size(); ++i) {
    std::string item = Trim(StripComments(LinesAsBlanks(items[i])));
    auto tokens = TopLevelTokens(item);
    std::string nulls;
    // At least three tokens are needed so that something is left after "NULLS FIRST" or "NULLS
    // LAST".
    if (tokens.size() >= 3 && SameText(TokenText(item, tokens[tokens.size() - 2]), "NULLS")) {
      const std::string word = AnsiUpperCase(TokenText(item, tokens.back()));
      if (word == "FIRST" || word == "LAST") {
        nulls = word;
        item = TrimRight(item.substr(0, tokens[tokens.size() - 2].first));
        tokens.resize(tokens.size() - 2);
      }
    }
    bool descending = false;
    if (tokens.size() >= 2) {
      const std::string word = AnsiUpperCase(TokenText(item, tokens.back()));
      if (word == "ASC" || word == "DESC") {
        descending = word == "DESC";
        item = TrimRight(item.substr(0, tokens.back().first));
      }
    }
    item = Trim(item);
    const size_t refLen = ColumnReferenceLength(item);
    // Example: "NAME" is a column, while "A+B" (reference length 1 of 3) is an expression with the
    // link name "$EXPR_1" when it is the second item.
    const bool expression = refLen == 0 || refLen < item.size();
    const std::string name = expression ? "$EXPR_" + std::to_string(i) : item;
    std::string written = item;
    std::string attrParam;
    if (!expression && NoCase && NoCase(name, attrParam)) {
      // The callback may give its own text; an empty one means "UPPER( NAME )".
      written = attrParam.empty() ? "UPPER( " + name + " )" : attrParam;
    }
    // Each item ends with ASC or DESC, even when the source gave no direction.
    result += (i == 0 ? "ORDER BY " : "\r\n       , ") + written + (descending ? " DESC" : " ASC");
    if (!nulls.empty()) result += " NULLS " + nulls;
    std::string entry = name + (descending ? "=DESC" : "=ASC");
    if (expression) entry += ";EXPR=" + cvLitCriteria(item, '\'');
    SQLOrderLinks.Add(entry);
  }
  return result;
}

TIB_ForUpdateChoice InitForUpdateChoice(const TIB_ForUpdateFacts& Facts, bool HasForUpdate) {
  if (Facts.ReadOnly || (Facts.PreventEditing && Facts.PreventDeleting)) {
    // A read-only dataset, or one that allows neither edits nor deletes, loses a FOR UPDATE it has
    // unless it is a binding cursor.
    return (HasForUpdate && !Facts.IsBindingCursor) ? fucRemove : fucKeep;
  }
  const auto positioned = [](TIB_UpdateMode Mode) { return Mode == umAllCursorPos || Mode == umModCursorPos; };
  if (!Facts.RequestLive || !(positioned(Facts.UpdateModeEdit) || positioned(Facts.UpdateModeDelete))) {
    return fucKeep;
  }
  if (HasForUpdate) return fucKeep;
  if (Facts.IsBindingCursor) return fucAdd;
  // A positioned path is an edit, lock or delete that is not searched and has no SQL of its own;
  // only unidirectional datasets get FOR UPDATE added for it.
  const bool positionedPath = (!Facts.SearchedEdits && !Facts.HasEditSQL) ||
                              (!Facts.SearchedEdits && !Facts.HasLockSQL) ||
                              (!Facts.SearchedDeletes && !Facts.HasDeleteSQL);
  return (Facts.Unidirectional && positionedPath) ? fucAdd : fucKeep;
}

bool KeepForUpdateAfterAssembly(const TIB_ForUpdateFacts& Facts) {
  if (Facts.IsBindingCursor) return true;
  // FOR UPDATE stays for unsearched edits without EditSQL, or with pessimistic locking and no
  // LockSQL, and for deletes that are neither searched nor have DeleteSQL.
  if (!Facts.SearchedEdits && (!Facts.HasEditSQL || (!Facts.HasLockSQL && Facts.PessimisticLocking))) return true;
  return !(Facts.SearchedDeletes || Facts.HasDeleteSQL);
}

std::string MakeCursorName(const void* Object, int MilliSeconds, int Seconds, int Minutes, uint32_t Seed) {
  const auto low = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(Object) & 0xFFFFFFFFu);
  // The parts are joined as decimals with no separators: address low bits 1234, times 5, 6, 7 and
  // seed 8 give "C12345678".
  return "C" + std::to_string(low) + std::to_string(MilliSeconds) + std::to_string(Seconds) +
         std::to_string(Minutes) + std::to_string(Seed);
}

}  // namespace lumbro
