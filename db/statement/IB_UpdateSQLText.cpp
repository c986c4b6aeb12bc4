// Builds the texts that write a row back (generated UPDATE, INSERT and DELETE statements,
// generator queries) and answers the text-only questions of the update-SQL object.
#include "db/statement/IB_UpdateSQLText.h"

#include <algorithm>
#include <cctype>
#include <charconv>

#include "db/client/IB_Error.h"

namespace lumbro {

namespace {

// Upper-cases byte by byte, passing each char through unsigned char so that bytes above 127 reach
// std::toupper as valid non-negative values; it lets the parameter-name and error-text matches
// below ignore case.
std::string Upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// Strips spaces, tabs, CR and LF from both ends, e.g. "  GEN_A \r\n" gives "GEN_A"; an empty or
// all-blank string gives an empty string, which ParseGeneratorLink then rejects.
std::string Trim(const std::string& s) {
  const auto b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return std::string();
  const auto e = s.find_last_not_of(" \t\r\n");
  return s.substr(b, e - b + 1);
}

// rfind starting at position 0 can only match at the very start, so this is a prefix test that
// never scans the rest of s.
bool StartsWith(const std::string& s, const char* p) { return s.rfind(p, 0) == 0; }

constexpr const char* CRLF = "\r\n";

}  // namespace

// Looks the name up by the mode's numeric value, so the table has to list the names in the
// enumerator order of TIB_UpdateMode.
const char* GetUpdateModeStr(TIB_UpdateMode Mode) {
  static const char* const names[] = {"umAllWhereKey", "umModWhereKey",  "umModWhereMod", "umAllWhereAll",
                                      "umModWhereAll", "umAllCursorPos", "umModCursorPos"};
  return names[Mode];
}

const char* UpdateKindHeaderWord(TIB_UpdateKind Kind) {
  static const char* const words[] = {"Edit", "Insert", "Delete", "Lock", "SelectRow"};
  return words[Kind];
}

const char* UpdateKindMessageWord(TIB_UpdateKind Kind) {
  static const char* const words[] = {"edit", "insert", "delete", "lock", "select"};
  return words[Kind];
}

// A kind's text can be prepared once only where it does not depend on which columns changed; a Mod
// mode modify lists only modified columns, so its text differs from row to row.
bool UpdateKindIsReusable(TIB_UpdateKind Kind, TIB_UpdateMode Mode) {
  switch (Kind) {
    case ukiModify:
      return Mode == umAllWhereKey || Mode == umAllCursorPos;
    case ukiInsert:
      return ModeIsPrepared(Mode);
    case ukiDelete:
      return Mode == umAllWhereKey || Mode == umModWhereKey || Mode == umAllWhereAll || Mode == umModWhereAll;
    case ukiLock:
      return Mode == umAllWhereKey || Mode == umModWhereKey;
    case ukiSelectRow:
      return true;
  }
  return false;
}

// Example: 2.1 gives from21 true and 2.0 false. A modify or lock through a live cursor needs major
// version 3. A non-prepared insert on 2.5 also needs the build threshold, while 2.6 or later
// passes on version alone. A delete is always refused and a select-row always accepted.
bool ReturningClauseSupportedBy(TIB_UpdateKind Kind, bool LiveCursor, bool PreparedInserts, int Major, int Minor,
                                int Build) {
  if (Major <= 0) return false;
  const bool from21 = Major > 2 || (Major == 2 && Minor >= 1);
  switch (Kind) {
    case ukiModify:
    case ukiLock:
      return LiveCursor ? Major >= 3 : from21;
    case ukiInsert:
      if (PreparedInserts) return from21;
      return Major > 2 || (Major == 2 && Minor > 5) || (Major == 2 && Minor == 5 && Build >= 26421);
    case ukiSelectRow:
      return true;
    case ukiDelete:
      return false;
  }
  return false;
}

// Example: "ID = G_ID, +5" gives Column "ID", Generator "G_ID" and Increment 5. Without a comma
// the Increment stays 1. The text is split at the first '=' and at the first comma after it.
TIB_GeneratorLink ParseGeneratorLink(const std::string& Entry) {
  const auto invalid = [&] { return EIB_DatasetError("Invalid generator link: " + Entry); };
  TIB_GeneratorLink link;
  const auto eq = Entry.find('=');
  if (eq == std::string::npos) throw invalid();
  link.Column = Trim(Entry.substr(0, eq));
  std::string rest = Entry.substr(eq + 1);
  const auto comma = rest.find(',');
  link.Generator = Trim(rest.substr(0, comma));
  if (link.Column.empty() || link.Generator.empty()) throw invalid();
  if (comma != std::string::npos) {
    const std::string inc = Trim(rest.substr(comma + 1));
    const char* first = inc.data();
    const char* last = inc.data() + inc.size();
    // std::from_chars accepts a leading '-' but not a leading '+', so the '+' is skipped here by
    // hand.
    if (first != last && *first == '+') ++first;
    const auto [ptr, ec] = std::from_chars(first, last, link.Increment);
    // An empty increment such as "ID=G," throws, and so does trailing text such as "ID=G,5x",
    // because ptr then stops before last.
    if (inc.empty() || ec != std::errc() || ptr != last) throw invalid();
  }
  return link;
}

// Example: Generator "G", Increment -1 and an identity Quote give "SELECT GEN_ID( G, -1 ) FROM
// RDB$DATABASE".
std::string GeneratorValueSQL(const TIB_GeneratorLink& Link,
                              const std::function<std::string(const std::string&)>& Quote) {
  return "SELECT GEN_ID( " + Quote(Link.Generator) + ", " + std::to_string(Link.Increment) +
         " ) FROM RDB$DATABASE";
}

// The name is upper-cased before the prefixes are tested, so "old_id" and "Old.Id" both give Old
// true and Column "ID". A quoted name is upper-cased too: "\"new.Name\"" gives Column "NAME".
TIB_CustomDMLParam MapCustomDMLParamName(const std::string& ParamName) {
  TIB_CustomDMLParam p;
  std::string name = Upper(ParamName);
  bool quoted = false;
  if (!name.empty() && name.front() == '"') {
    quoted = true;
    name.erase(0, 1);
    if (!name.empty() && name.back() == '"') name.pop_back();
  }
  if (StartsWith(name, "OLD_") || StartsWith(name, "OLD.")) {
    p.Old = true;
    // Both prefix spellings are four characters long, so one erase serves both.
    name.erase(0, 4);
  } else if (StartsWith(name, "NEW_") || StartsWith(name, "NEW.")) {
    name.erase(0, 4);
  } else if (quoted) {
    // a quoted name without prefix names the column as written
  }
  if (name == "DB_KEY") name = "RDB$DB_KEY";
  p.Column = name;
  return p;
}

// All five tests must hold. The words are looked for anywhere in the upper-cased message and SQL,
// not as whole tokens.
bool IsWhereCurrentReturningDefect(ISC_STATUS ErrCode, const std::string& ErrorMessage, const std::string& SQL) {
  if (ErrCode != isc_dsql_error) return false;
  const std::string msg = Upper(ErrorMessage);
  const std::string sql = Upper(SQL);
  return msg.find("TOKEN") != std::string::npos && msg.find("UNKNOWN") != std::string::npos &&
         sql.find("WHERE") != std::string::npos && sql.find("CURRENT") != std::string::npos &&
         sql.find("RETURNING") != std::string::npos;
}

// ---- Generated DML ----------------------------------------------------------------------------------

namespace {

// Keeps only a reference to the request, so a writer must not outlive it; GenerateDMLText uses one
// as a temporary within a single call.
class TDMLWriter {
 public:
  explicit TDMLWriter(const TIB_DMLTextRequest& R) : R_(R) {
    // An alias equal to the table name counts as no alias, so names stay unqualified.
    HasAlias_ = !R.Alias.empty() && R.Alias != R.TableName;
  }

  TIB_DMLText Run();

 private:
  // Both spellings of the row key give the bare RDB$DB_KEY and skip Quote; with no Quote set,
  // names go out as given.
  std::string Ident(const std::string& Name) const {
    if (Name == "DB_KEY" || Name == "RDB$DB_KEY") return "RDB$DB_KEY";
    return R_.Quote ? R_.Quote(Name) : Name;
  }
  std::string Qualified(const std::string& Name) const {
    return HasAlias_ ? Ident(R_.Alias) + "." + Ident(Name) : Ident(Name);
  }
  std::string Param(const char* Prefix, const std::string& Name, bool WithAlias) const {
    std::string s = "?/* ";
    s += Prefix;
    s += ".";
    if (WithAlias && HasAlias_) s += R_.Alias + ".";
    return s + Name + " */";
  }
  void CheckName(const std::string& Name) const {
    if (Name.find("*/") != std::string::npos)
      throw EIB_DatasetError(std::string("Unable to generate ") + UpdateKindMessageWord(R_.Kind) + " statement");
  }
  // An insert always sends NOT NULL, primary and alternate-key columns. A lock takes any
  // candidate, since it only needs one column to set.
  bool TakesPart(const TIB_DMLColumn& c, TIB_UpdateMode Mode) const {
    if (c.Modified || c.KeyLink) return true;
    if (R_.Kind == ukiInsert && (c.NotNull || c.Primary || c.Alternate)) return true;
    if (R_.Kind == ukiLock) return true;
    return UpdateModeIsAll(Mode);
  }
  // Reusable text keeps the parameter form even for a null old value, because the next row may
  // hold a value there. Only one-off text turns into IS NULL, and it flags OldValueIsNull so the
  // caller knows the text fits this row alone. A parameter condition records its column in
  // SearchCols so the old value can be bound to it.
  std::string Condition(int Index, TIB_DMLText& Out) const {
    const TIB_DMLColumn& c = R_.Columns[static_cast<size_t>(Index)];
    const bool paramForm = !R_.ForExecuteImmed && UpdateKindIsReusable(R_.Kind, R_.Mode);
    if (c.OldIsNull && !paramForm) {
      Out.OldValueIsNull = true;
      return Qualified(c.Name) + " IS NULL";
    }
    Out.SearchCols.push_back(Index);
    return Qualified(c.Name) + " = " + Param("OLD", c.Name, true);
  }

  const TIB_DMLTextRequest& R_;
  bool HasAlias_ = false;
};

TIB_DMLText TDMLWriter::Run() {
  TIB_DMLText out;
  const TIB_UpdateKind kind = R_.Kind;
  const TIB_UpdateMode mode = R_.Mode;
  // Select-row is rejected before any name is checked.
  if (kind == ukiSelectRow) throw EIB_Error("Not supported yet");
  CheckName(R_.TableName);
  CheckName(R_.Alias);
  // Columns of other relations never reach the text, so their names are not checked.
  for (const auto& c : R_.Columns)
    if (!c.OtherRelation) CheckName(c.Name);

  std::string header = std::string("/* ZUR System ") + UpdateKindHeaderWord(kind) + "SQL";
  header += std::string(" with UpdateMode ") + GetUpdateModeStr(mode) + " */";
  std::string table = Ident(R_.TableName);
  // The server takes an alias after UPDATE and DELETE FROM, not after
  // INSERT INTO, whose columns and values name no relation anyway.
  if (HasAlias_ && kind != ukiInsert) table += " " + Ident(R_.Alias);

  const bool wantReturned = kind != ukiDelete && R_.WantReturning;
  std::vector<std::string> setLines;
  std::string names, values, returned;
  std::vector<std::string> seen;
  for (int i = 0; i < static_cast<int>(R_.Columns.size()); ++i) {
    const TIB_DMLColumn& c = R_.Columns[static_cast<size_t>(i)];
    if (c.OtherRelation || c.BracketEntry) {
      // These columns cannot be written by this statement, so the caller is told to resynchronise
      // the row.
      out.SyncFlags |= usfMustSync;
      continue;
    }
    if (c.Calculated) {
      // A new row keyed by its DB_KEY learns it from the server, so that
      // it can be written again by it.
      if (wantReturned && kind == ukiInsert && c.KeyLink && Ident(c.Name) == "RDB$DB_KEY") {
        returned += (out.ReturnedCols.empty() ? "" : std::string(CRLF) + "        , ") + Ident(c.Name);
        out.ReturnedCols.push_back(i);
      }
      continue;
    }
    if ((c.ReadOnly || c.Computed) && !c.KeyLink) {
      // The server's value of a computed column is not among the returned
      // ones: the row has to be read again to receive it.
      if (c.Computed) out.SyncFlags |= usfMustReturnRow | (wantReturned ? usfHasColsNotInRowReturned : 0u);
      continue;
    }
    // A column is a duplicate when the same name appeared earlier at this point of the loop,
    // whether or not that earlier column took part.
    const bool duplicate = std::find(seen.begin(), seen.end(), c.Name) != seen.end();
    const bool take = TakesPart(c, mode);
    // A Mod mode insert leaves out an unset defaulted column, so the server fills it in and the
    // row must be read back.
    if (!take && !UpdateModeIsAll(mode) && kind == ukiInsert && c.Defaulted) out.SyncFlags |= usfMustReturnRow;
    // A blob or array that is sent comes back with a new id, so the row is read again.
    if (take && c.BlobOrArray) out.SyncFlags |= usfMustReturnRow;
    bool stop = false;
    if (take) {
      if (kind == ukiModify) {
        if (duplicate) {
          setLines.push_back("    /*  Duplicate update column ignored */");
        } else {
          setLines.push_back(std::string(setLines.empty() ? "  SET " : "    , ") + Qualified(c.Name) + " = " +
                             Param("NEW", c.Name, true));
          out.ActionCols.push_back(i);
        }
      } else if (kind == ukiInsert) {
        if (duplicate) {
          names += std::string(CRLF) + "/* Duplicate insert column ignored */";
        } else {
          const bool first = out.ActionCols.empty();
          names += (first ? "" : std::string(CRLF) + ", ") + Ident(c.Name);
          values += (first ? "" : std::string(CRLF) + ", ") + Param("NEW", c.Name, false);
          out.ActionCols.push_back(i);
        }
      } else if (kind == ukiLock) {
        setLines.push_back("  SET " + Qualified(c.Name) + " = " + Qualified(c.Name) + " /* Dummy update for lock */");
        // One self-assignment is enough to lock the row, so the loop ends here, and later columns
        // are not returned either.
        stop = true;
      }
    }
    // Returned columns include those that did not take part, so the whole row can be refreshed.
    if (wantReturned && !duplicate) {
      returned += (out.ReturnedCols.empty() ? "" : std::string(CRLF) + "        , ") + Ident(c.Name);
      out.ReturnedCols.push_back(i);
    }
    if (!duplicate) seen.push_back(c.Name);
    if (stop) break;
  }
  if ((kind == ukiModify || kind == ukiLock) && setLines.empty())
    throw EIB_DatasetError(std::string("Unable to initialize default ") +
                           (kind == ukiModify ? "EditDSQL" : "LockDSQL"));

  std::string where;
  bool cursorPos = false;
  int conditions = 0;
  if (kind != ukiInsert) {
    std::vector<std::string> conds;
    const bool every = R_.FindByEveryOldValue;
    if (!every && (mode == umAllCursorPos || mode == umModCursorPos)) {
      where = "WHERE CURRENT OF " + R_.CursorName;
      cursorPos = true;
    } else if (!every && (mode == umAllWhereKey || mode == umModWhereKey)) {
      // Each key column adds one condition. A -1 entry, or any other index outside Columns, throws
      // before Columns is indexed.
      for (int k : R_.KeyColumns) {
        if (k < 0 || k >= static_cast<int>(R_.Columns.size())) throw EIB_Error("Invalid key column reference");
        conds.push_back(Condition(k, out));
      }
    } else {
      for (int i = 0; i < static_cast<int>(R_.Columns.size()); ++i) {
        const TIB_DMLColumn& c = R_.Columns[static_cast<size_t>(i)];
        if (c.OtherRelation || c.BracketEntry) continue;
        if (!c.KeyLink && (c.Calculated || c.Computed)) continue;
        // In umModWhereMod a modify is searched only by key links and modified columns, while a
        // delete or lock here uses every eligible column.
        if (!every && mode == umModWhereMod && !c.KeyLink && !c.Modified &&
            (kind == ukiModify || kind == ukiInsert))
          continue;
        // A blob or array is found by its id, not its contents: an id of a
        // row version read earlier is no condition the server can compare.
        if ((every || mode == umModWhereMod) && !c.KeyLink && c.BlobOrArray) continue;
        conds.push_back(Condition(i, out));
      }
    }
    conditions = static_cast<int>(conds.size());
    // Example: the conditions A and B give "WHERE A\r\n  AND B".
    for (size_t n = 0; n < conds.size(); ++n) where += (n == 0 ? "WHERE " : "\r\n  AND ") + conds[n];
  }

  std::string sql = header + CRLF;
  if (kind == ukiModify || kind == ukiLock) {
    sql += "UPDATE " + table;
    for (const auto& l : setLines) sql += CRLF + l;
    if (!where.empty()) sql += CRLF + where;
  } else if (kind == ukiInsert) {
    sql += "INSERT INTO " + table + CRLF + "( " + names + " )" + CRLF + "VALUES" + CRLF + "( " + values + " )";
  } else {
    sql += "DELETE FROM " + table;
    if (!where.empty()) sql += CRLF + where;
  }
  if (!out.ReturnedCols.empty() && R_.UseReturning) {
    // The offset is where the CRLF before RETURNING starts, so SQL.substr(0, ReturningClausePos)
    // is the same text without the clause.
    out.ReturningClausePos = static_cast<int>(sql.size());
    sql += std::string(CRLF) + "RETURNING " + returned;
  } else {
    // An empty ReturnedCols tells the caller that nothing comes back, whether no column qualified
    // or the clause is not used.
    out.ReturnedCols.clear();
  }
  out.SQL = std::move(sql);
  // A modify or delete never goes out without a WHERE clause: it would
  // reach every row of the table.
  const bool hasItems = !setLines.empty() || !out.ActionCols.empty();
  const bool hasWhere = conditions > 0 || cursorPos;
  // A modify, delete or lock searched by key with no key columns gets no WHERE clause, so
  // HasStatement stays false and the text is reported as unusable.
  out.HasStatement = kind == ukiInsert ? hasItems : hasWhere;
  return out;
}

}  // namespace

// The writer is a temporary, so its reference to Request lasts only for this call.
TIB_DMLText GenerateDMLText(const TIB_DMLTextRequest& Request) { return TDMLWriter(Request).Run(); }

}  // namespace lumbro
