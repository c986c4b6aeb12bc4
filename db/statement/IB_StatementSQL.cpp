// The statement's SQL text: the SQL property, the server and refined
// copies, macros, the raw text for the server, classification, the "*"
// expansion, the SQL history and the relation aliases.
#include <algorithm>
#include <cctype>

#include "db/client/IB_Parse.h"
#include "db/connection/IB_Connection.h"
#include "db/connection/IB_SchemaCache.h"
#include "db/statement/IB_Dataset.h"
#include "db/statement/IB_Statement.h"
#include "db/statement/IB_StatementLink.h"
#include "rtl/rtlText.h"
#include "rtl/rtlScopeGuard.h"

namespace lumbro {

namespace {

// Characters that may form an unquoted identifier; the unsigned cast keeps isalnum defined for
// bytes above 127.
bool IsWordChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '$'; }

// Position (0-based) of the last blank outside literals and brackets, or
// npos.
size_t LastTopLevelBlank(const std::string& s) {
  // Example: in "F(A B) X" the blank at 0-based 6 is the only one at depth 0, so 6 is returned;
  // the blank inside the brackets is skipped.
  size_t found = std::string::npos;
  int depth = 0;
  char quote = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    // Inside a literal only the same quote character ends it; brackets and blanks there are
    // ignored.
    if (quote) {
      if (c == quote) quote = 0;
      continue;
    }
    if (c == '\'' || c == '"') {
      quote = c;
    } else if (c == '(') {
      ++depth;
    } else if (c == ')') {
      --depth;
    } else if (depth == 0 && std::isspace(static_cast<unsigned char>(c))) {
      found = i;
    }
  }
  return found;
}

// Words that end an expression but are no alias.
bool IsClosingKeyword(const std::string& w) {
  static const char* const words[] = {"END", "NULL", "ASC", "DESC", "TRUE", "FALSE", "UNKNOWN"};
  const std::string u = AnsiUpperCase(w);
  return std::any_of(std::begin(words), std::end(words), [&](const char* k) { return u == k; });
}

}  // namespace

std::string SplitSelectAlias(const std::string& Entry, std::string& Expr) {
  // Splits one select-list entry into expression and alias; Expr keeps the whole trimmed entry
  // whenever no alias is found.
  const std::string item = Trim(Entry);
  Expr = item;
  // The 1-based position points at the blank before AS: "A AS B" finds it at 2, so Expr is
  // substr(0, 1) = "A" and the alias is substr(5) = "B".
  const int as = getLitSafeStrPos(" AS ", item, 1, true, true, true);
  if (as > 0) {
    Expr = Trim(item.substr(0, static_cast<size_t>(as - 1)));
    return Trim(item.substr(static_cast<size_t>(as + 3)));
  }
  // Otherwise the alias may be the last word after a blank outside brackets and literals: "SUM(X)
  // TOTAL" gives Expr "SUM(X)" and alias "TOTAL".
  const size_t blank = LastTopLevelBlank(item);
  if (blank == std::string::npos) return std::string();
  const std::string alias = Trim(item.substr(blank + 1));
  const std::string before = Trim(item.substr(0, blank));
  if (alias.empty() || before.empty()) return std::string();
  // The alias is a name: a word or a quoted name.
  const bool quoted = alias.size() >= 2 && alias.front() == '"' && alias.back() == '"';
  if (!quoted && !std::all_of(alias.begin(), alias.end(), IsWordChar)) return std::string();
  // An unquoted word starting with a digit, or a word such as END or NULL, belongs to the
  // expression.
  if (!quoted && (std::isdigit(static_cast<unsigned char>(alias[0])) || IsClosingKeyword(alias))) return std::string();
  // Only after an operand: "A + B" has no alias.
  const char last = before.back();
  if (!(IsWordChar(last) || last == ')' || last == '"' || last == '\'' || last == '*')) return std::string();
  // Only a bare "*" counts as an operand; longer text ending in "*" gives no alias.
  if (last == '*' && before.size() > 1) return std::string();
  // A keyword operator before the word ("A OR B", "NOT B") makes it an operand.
  const size_t prevBlank = LastTopLevelBlank(before);
  const std::string prevWord = AnsiUpperCase(prevBlank == std::string::npos ? before : before.substr(prevBlank + 1));
  static const char* const ops[] = {"AND", "OR", "NOT", "IS", "LIKE", "IN", "BETWEEN", "CONTAINING", "STARTING",
                                    "COLLATE", "THEN", "ELSE", "WHEN", "CASE", "DISTINCT", "SELECT", "FROM"};
  // Example: for "A OR B" the word before B is OR, which is in the list, so the entry has no
  // alias.
  if (std::any_of(std::begin(ops), std::end(ops), [&](const char* k) { return prevWord == k; })) return std::string();
  // Expr is narrowed only when an alias is returned.
  Expr = before;
  return alias;
}

// ---- TIB_SQLStrings ----------------------------------------------------------------------------------

char TIB_SQLStrings::GetParamChar() const {
  // Without a statement the list's own parameter char is used; with one, '\0' is returned when the
  // statement's ParamCheck is off.
  if (!FStatement) return TIB_SQLStringList::GetParamChar();
  return FStatement->ParamCheck() ? FStatement->ParamChar() : '\0';
}

bool TIB_SQLStrings::GetOldParameterOrder() const {
  if (FStatement && FStatement->GetConnection()) return FStatement->GetConnection()->OldParameterOrder();
  return TIB_SQLStringList::GetOldParameterOrder();
}

bool TIB_SQLStrings::GetExecBlockSupported() const {
  if (FStatement && FStatement->GetConnection()) {
    TIB_Connection* c = FStatement->GetConnection();
    // Before connecting, execute blocks are assumed supported; once connected, the server must
    // report a version text and a major version of 2 or higher.
    if (!c->Connected()) return true;
    const TIB_ConnectCharacteristics& ch = c->Characteristics();
    return !ch.dbFBVersion.empty() && ch.dbServer_Major_Version >= 2;
  }
  return TIB_SQLStringList::GetExecBlockSupported();
}

// The SQL type text of the statement's column, when it has one.
static bool ColumnTypeSource(const TIB_Column* Column, std::string& ASource) {
  // Finding the column is enough to answer true, even if its type text is empty.
  if (!Column) return false;
  ASource = Column->GetSQLTypeSource();
  return true;
}

bool TIB_SQLStrings::GetParamInfo(const std::string& AName, std::string& ASource) {
  if (FStatement && ColumnTypeSource(FStatement->FindParam(AName), ASource)) return true;
  return TIB_SQLStringList::GetParamInfo(AName, ASource);
}

bool TIB_SQLStrings::GetFieldInfo(const std::string& AName, std::string& ASource) {
  if (FStatement && ColumnTypeSource(FStatement->FindField(AName), ASource)) return true;
  return TIB_SQLStringList::GetFieldInfo(AName, ASource);
}

bool TIB_SQLStrings::GetFieldInfo(int AIndex, std::string& ASource) {
  // Tried only once the statement is prepared and the index is not negative; otherwise the base
  // list answers.
  if (FStatement && FStatement->Prepared() && AIndex >= 0 &&
      ColumnTypeSource(FStatement->Fields().GetColumns(AIndex), ASource))
    return true;
  return TIB_SQLStringList::GetFieldInfo(AIndex, ASource);
}

void TIB_SQLStrings::DoMacroSubstitute(const std::string& Source, std::string& Dest) {
  // The server and refined copies were substituted when they were built.
  if (!FStatement || this != &FStatement->FSQL) {
    Dest = Source;
    return;
  }
  Dest = FStatement->DoMacroSubstitute(Source, true);
}

void TIB_SQLStrings::RefineFieldsList(TIB_StringList& AList, TIB_StringList& AAlias) {
  // Rewrites the select list in place: wildcards become relation.column entries, each other entry
  // is reduced to its expression, and aliases are collected in AAlias as alias=index pairs.
  FContainsWildcardColList = false;
  AAlias.Clear();
  TUpdateGuard guard(AList);
  int index = 0;
  while (index < AList.Count()) {
    std::string item = stLitCriteria(AList[index], ' ', false);
    // Control characters such as tabs and line breaks become blanks before trimming.
    for (char& c : item)
      if (static_cast<unsigned char>(c) < 32) c = ' ';
    item = Trim(item);
    std::string rel;
    bool wildcard = false;
    // "<*>" stands for the whole key relation, and "X.*" for relation or alias X.
    if (item == "<*>") {
      wildcard = true;
      rel = FStatement ? FStatement->SysKeyRelation() : std::string();
    } else if (item.size() > 2 && item.compare(item.size() - 2, 2, ".*") == 0) {
      wildcard = true;
      rel = item.substr(0, item.size() - 2);
    }
    if (wildcard) {
      FContainsWildcardColList = true;
      std::vector<std::string> columns;
      std::string relName = FStatement ? FStatement->GetRelNameByRelAlias(rel) : std::string();
      // The alias map is consulted first; a name that is no alias is used as the relation name
      // itself.
      if (relName.empty()) relName = rel;
      if (FStatement && !rel.empty() && FStatement->GetTableFields(relName, columns) && !columns.empty()) {
        AList.Delete(index);
        for (size_t k = 0; k < columns.size(); ++k)
          AList.Insert(index + static_cast<int>(k), cvLitCriteria(rel + "." + columns[k], '#'));
        index += static_cast<int>(columns.size());
        continue;
      }
      // When no columns are found the wildcard stays as a single entry.
      AList.SetStrings(index, cvLitCriteria(item, '#'));
      ++index;
      continue;
    }
    std::string expr;
    const std::string alias = SplitSelectAlias(item, expr);
    // The index is the entry's position after expansion: "NAME N" following an "E.*" that expanded
    // to two columns is stored as N=2.
    if (!alias.empty()) AAlias.Add(cvLitCriteria(alias, '#') + "=" + std::to_string(index));
    AList.SetStrings(index, cvLitCriteria(expr, '#'));
    ++index;
  }
  // The count after expansion; a wildcard that could not be expanded counts as one.
  FProjectedFieldCount = index;
}

void TIB_SQLStrings::Assign(const TStringList& Source) { Assign(&Source); }

void TIB_SQLStrings::Assign(const TStringList* Source) {
  // A list of this same statement (itself included) changes nothing.
  if (Source == this) return;
  const auto* other = dynamic_cast<const TIB_SQLStrings*>(Source);
  if (FStatement && !FStatement->FPreparingSQL) {
    // Any source that is not a list of this same statement unprepares it, unless the statement is
    // in the middle of preparing.
    if (!other || other->FStatement != FStatement) FStatement->SysUnprepare(true);
  }
  // Copying another statement's main SQL brings its parameter links, calculated fields, column
  // attributes, field lists and macro and calculate handlers; a prepared source stores its
  // parameter value links first.
  if (FStatement && other && other->FStatement && other->FStatement != FStatement && this == &FStatement->FSQL) {
    TIB_Statement* from = other->FStatement;
    if (from->Prepared()) from->SysStoreParamValueLinks();
    FStatement->FOldParamValueLinks.Assign(from->FOldParamValueLinks);
    FStatement->FCalculatedFields.Assign(from->FCalculatedFields);
    FStatement->FColumnAttributes.Assign(from->FColumnAttributes);
    for (int i = 0; i < TIB_Statement::flCount; ++i) FStatement->FFields[i]->Assign(*from->FFields[i]);
    FStatement->OnMacroSubstitute = from->OnMacroSubstitute;
    FStatement->OnCalculateField = from->OnCalculateField;
  } else if (FStatement && !other && this == &FStatement->FSQL) {
    // A list of no statement brings no column settings.
    FStatement->FCalculatedFields.Clear();
    FStatement->FColumnAttributes.Clear();
    for (int i = 0; i < TIB_Statement::flCount; ++i) FStatement->FFields[i]->Clear();
  }
  // Only the main SQL list of a dataset carries dataset settings; the server and refined copies
  // never do.
  auto* dataset = FStatement && this == &FStatement->FSQL ? dynamic_cast<TIB_Dataset*>(FStatement) : nullptr;
  auto* fromDataset = other ? dynamic_cast<TIB_Dataset*>(other->FStatement) : nullptr;
  // A dataset whose SQL locks rows for update is live.
  if (fromDataset && fromDataset != dataset && fromDataset->SQLForUpdate().Count() > 0)
    fromDataset->SetRequestLive(true);
  // A null source clears the list.
  if (Source == nullptr)
    Clear();
  else
    TIB_SQLStringList::Assign(*Source);
  // Dataset settings are copied after the text; a null source resets them.
  if (dataset && fromDataset && fromDataset != dataset)
    dataset->AssignDatasetSettings(fromDataset);
  else if (dataset && !Source)
    dataset->AssignDatasetSettings(nullptr);
}

void TIB_SQLStrings::AssignWithSearch(TIB_SQLStrings& ASQLStrings) {
  Assign(&ASQLStrings);
  auto* dataset = FStatement && this == &FStatement->FSQL ? dynamic_cast<TIB_Dataset*>(FStatement) : nullptr;
  // Search criteria move only into a dataset's main SQL, and only when the source has a SELECT
  // section.
  if (!dataset || ASQLStrings.GetBegPos(ssSelect) <= 0) return;
  // FAssigningSQL makes OnSQLChange and OnSQLChanging return early while the search is taken, so
  // it does not unprepare; the guard resets the flag even if TakeSearchFrom throws.
  FStatement->FAssigningSQL = true;
  TScopeGuard clear{[this] { FStatement->FAssigningSQL = false; }};
  dataset->TakeSearchFrom(ASQLStrings.ParsedSQLInfo().GetClientSQL());
}

// ---- The statement's SQL --------------------------------------------------------------------------------

TIB_SQLStrings& TIB_Statement::GetSQL() {
  // While refining, reads and writes go to the refined copy; while preparing, to the server copy;
  // otherwise to the SQL property, so SetSQL and SetSQLText follow the same choice.
  if (FRefiningSQL && FRefinedSQL) return *FRefinedSQL;
  if (FPreparingSQL) return FServerSQL;
  return FSQL;
}

void TIB_Statement::SetSQL(const TStringList* Value) { GetSQL().Assign(Value); }

void TIB_Statement::SetSQLText(const std::string& Text) { GetSQL().SetText(Text); }

std::string TIB_Statement::ClientSQL() {
  // When prepared and not mid-prepare, the before-execute step and SysPrepare run first; the text
  // comes from whichever list FPreparedSQL points at.
  if (FPrepared && !FPreparingSQL) {
    SysBeforeExecute();
    SysPrepare();
  }
  return FPreparedSQL->ParsedSQLInfo().GetClientSQL();
}

void TIB_Statement::OnSQLChange(TStringList& Sender) {
  if (FPreparingSQL || FAssigningSQL) return;
  // Only the main list's parse is cleared; SysSQLChange decides whether the change unprepares, and
  // if it does, the statement type and alias list are marked for rebuilding.
  if (&Sender == &FSQL) FSQL.ParsedSQLClear();
  if (!SysSQLChange(Sender)) return;
  SysUnprepare(true);
  flag_statement_type_invalid = true;
  flag_rel_alias_invalid = true;
}

void TIB_Statement::OnSQLChanging(TStringList& Sender) {
  if (FPreparingSQL || FAssigningSQL) return;
  SysSQLChanging(Sender);
}

std::string TIB_Statement::MacroBegin() const {
  // The statement's own marker wins; an empty one falls back to the connection's, and stays empty
  // without a connection.
  if (!FMacroBegin.empty()) return FMacroBegin;
  if (GetConnection()) return GetConnection()->MacroBegin();
  return FMacroBegin;
}

std::string TIB_Statement::MacroEnd() const {
  if (!FMacroEnd.empty()) return FMacroEnd;
  if (GetConnection()) return GetConnection()->MacroEnd();
  return FMacroEnd;
}

std::string TIB_Statement::DoMacroSubstitute(const std::string& ASQL, bool IgnoreQuotedText) {
  // With no handler and FAlwaysCallMacroSubstitute off the text is returned untouched; otherwise
  // each block between the markers is replaced by SysSubstituteMacros' result.
  if (!FAlwaysCallMacroSubstitute && !OnMacroSubstitute) return ASQL;
  return SubstMacros(
      ASQL, [this](const std::string& block) { return SysSubstituteMacros(block); }, MacroBegin(), MacroEnd(),
      IgnoreQuotedText);
}

std::string TIB_Statement::SysSubstituteMacros(const std::string& ATextBlock) {
  std::string result;
  // Without a handler a macro block is replaced by an empty string.
  if (OnMacroSubstitute) OnMacroSubstitute(*this, ATextBlock, result);
  return result;
}

void TIB_Statement::SysPrepareSQL() {
  DoEvent(OnPrepareSQL);
  // The statement's own handler runs before each link's handler, in list order.
  for (size_t i = 0; i < FStatementLinkList.size(); ++i) FStatementLinkList[i]->SysPrepareSQL();
}

void TIB_Statement::SysGetRawSQL() {
  const bool refine = SysNeedToRefineSQL();
  SysInitRawSQL();
  // GetSQL picks by the current flags; while FPreparingSQL is set this is the server copy, which
  // gets its macros substituted and its handlers run before it is finished.
  TIB_SQLStrings& sql = GetSQL();
  const std::string text = sql.Text();
  const std::string substituted = DoMacroSubstitute(text, true);
  // The text is set only when substitution changed it.
  if (substituted != text) sql.SetText(substituted);
  SysPrepareSQL();
  SysFinishRawSQL();
  if (refine) {
    // Refinement works on a copy of the server SQL: with FRefiningSQL set, GetSQL answers
    // FRefinedSQL, FPreparedSQL points at it, and the guard clears FRefiningSQL on every exit.
    if (!FRefinedSQL) FRefinedSQL = std::make_unique<TIB_SQLStrings>(this);
    FRefinedSQL->Assign(FServerSQL);
    FRefiningSQL = true;
    TScopeGuard clear{[this] { FRefiningSQL = false; }};
    FPreparedSQL = FRefinedSQL.get();
    try {
      SysInitRawSQL();
      SysRefineSQL();
      SysFinishRawSQL();
    } catch (...) {
      // A failed refinement marks the SQL invalid before the exception continues; FPreparedSQL
      // stays on the refined copy.
      FSQLIsValid = false;
      throw;
    }
  }
}

// ---- Classification ---------------------------------------------------------------------------------------

bool TIB_Statement::IsSelectSQL() {
  // Once prepared, the server's statement type decides; before that the parsed sections do: a
  // SELECT, a CTE, or an execute block with RETURNS.
  if (FPrepared) {
    const TIB_StatementType t = StatementType();
    return t == stSelect || t == stSelectForUpdate;
  }
  TIB_SQLStrings& sql = GetSQL();
  return sql.GetBegPos(ssSelect) > 0 || sql.GetBegPos(ssCTE) > 0 ||
         (sql.GetBegPos(ssExecBlock) > 0 && sql.GetBegPos(ssReturns) > 0);
}

bool TIB_Statement::SQLIsAggregate() {
  TIB_SQLStrings& sql = GetSQL();
  // GROUP BY or SELECT DISTINCT makes the statement aggregate; otherwise each select-list entry is
  // checked for an aggregate call.
  if (sql.GetBegPos(ssGroup) > 0 || sql.GetBegPos(ssSelDistinct) > 0) return true;
  if (sql.GetBegPos(ssSelect) <= 0) return false;
  TIB_StringList& fields = sql.ParsedSQLInfo().GetFieldsList();
  for (int i = 0; i < fields.Count(); ++i) {
    std::string e = AnsiUpperCase(Trim(stLitCriteria(fields[i], '#', false)));
    if (e.find('(') != std::string::npos) {
      // Blanks before brackets are removed so that "COUNT (*)" matches "COUNT(".
      for (size_t p; (p = e.find(" (")) != std::string::npos;) e.erase(p, 1);
    }
    // A CAST wrapper is stripped: "CAST(SUM(X) AS INTEGER)" becomes "SUM(X) AS INTEGER" and then
    // "SUM(X)".
    if (e.rfind("CAST(", 0) == 0) {
      e = e.substr(5);
      if (!e.empty()) e.pop_back();
      const size_t as = e.find(" AS ");
      if (as != std::string::npos) e = e.substr(0, as);
    }
    int first = 0;
    for (const char* agg : {"COUNT(", "MAX(", "MIN(", "AVG(", "SUM("}) {
      const int pos = getLitSafeStrPos(agg, e, 1, false, false, true);
      if (pos > 0 && (first == 0 || pos < first)) first = pos;
    }
    if (first == 0) continue;
    const size_t sel = e.find("SELECT ");
    // An aggregate after a SELECT inside the entry belongs to a subquery and does not count, as in
    // "(SELECT MAX(X) FROM T)"; one before it, or with no SELECT at all, makes the statement
    // aggregate.
    if (sel == std::string::npos || static_cast<int>(sel) + 1 > first) return true;
  }
  return false;
}

bool TIB_Statement::SQLIsSelectProc() {
  TIB_SQLStrings& sql = GetSQL();
  if (sql.GetBegPos(ssSelect) <= 0) return false;
  const std::string from = AnsiUpperCase(sql.GetSQLSection(ssFrom));
  const int on = getLitSafeStrPos(" ON ", from, 1, false, false, true);
  const int join = getLitSafeStrPos(" JOIN ", from, 1, false, false, true);
  const int paren = getLitSafeStrPos("(", from, 1, false, false, true);
  int firstJoin = 0;
  // firstJoin is the earlier of ON and JOIN when both are found, otherwise whichever one was
  // found.
  if (on > 0 && join > 0)
    firstJoin = std::min(on, join);
  else
    firstJoin = std::max(on, join);
  // A bracket in FROM before any join, as in "FROM PROC(1)", means a selectable procedure with
  // arguments.
  if (paren > 0 && (firstJoin == 0 || paren < firstJoin)) return true;
  // A procedure named as the key relation, without an argument list.
  if (!CheckConnection(false)) return false;
  TIB_SchemaCache* cache = GetSchemaCache();
  std::string rel = SysKeyRelation();
  if (!cache || rel.empty()) return false;
  const std::string named = GetRelNameByRelAlias(rel);
  if (!named.empty()) rel = named;
  return cache->GetSchemaCacheList(sciProcedureNames).IndexOf(SchemaIdent(rel)) >= 0;
}

bool TIB_Statement::SQLIsExecuteBlock() { return GetSQL().GetBegPos(ssExecBlock) > 0; }

bool TIB_Statement::SQLIsCommonTblExp() { return GetSQL().GetBegPos(ssCTE) > 0; }

std::string TIB_Statement::SchemaIdent(const std::string& Name) {
  const std::string n = Trim(Name);
  TIB_Connection* c = GetConnection();
  // Quoted and empty names are used as they are; others are upper-cased and passed through the
  // connection's identifier rule so they match the schema cache lists.
  if (!c || n.empty() || n.front() == '"') return n;
  return c->mkVarIdent(AnsiUpperCase(n));
}

bool TIB_Statement::GetTableFields(const std::string& ARelName, std::vector<std::string>& AColumns) {
  AColumns.clear();
  TIB_SchemaCache* cache = GetSchemaCache();
  if (!cache || Trim(ARelName).empty()) return false;
  // Only tables known to the schema cache are expanded; other relations answer false.
  if (cache->GetSchemaCacheList(sciTableNames).IndexOf(SchemaIdent(ARelName)) < 0) return false;
  TStringList fields;
  cache->GetTableFields(ARelName, fields);
  for (int i = 0; i < fields.Count(); ++i) AColumns.push_back(fields.Strings(i));
  return !AColumns.empty();
}

// ---- SQL history --------------------------------------------------------------------------------------------

bool TIB_Statement::AddSQLHistory(const TStringList& ASQL, int Position) {
  if (!FKeepSQLHistory) return false;
  const std::string entry = Trim(ASQL.CommaText());
  const int count = static_cast<int>(FSQLHistory.size());
  // A position inside the list replaces that entry, even with an empty text or a repeat of its
  // neighbour.
  if (Position >= 0 && Position < count) {
    FSQLHistory[static_cast<size_t>(Position)] = entry;
    return true;
  }
  // Empty entries and repeats of the last entry are not appended.
  if (entry.empty() || (count > 0 && Trim(FSQLHistory.back()) == entry)) return false;
  // The history cursor moves only if it stood just past the last entry: with 3 entries and the
  // cursor at 3, appending sets it to 4.
  const bool atEnd = FSQLHistoryRef == count;
  FSQLHistory.push_back(entry);
  if (atEnd) FSQLHistoryRef = count + 1;
  return true;
}

// ---- Relation aliases ------------------------------------------------------------------------------------------

void TIB_Statement::RetrieveRelAliasList() {
  // The alias list is parsed again from the current SQL text only after a change has set
  // flag_rel_alias_invalid.
  if (!flag_rel_alias_invalid) return;
  FRelAliasList.Clear();
  GetRelAliasList(GetSQL().Text(), FRelAliasList);
  flag_rel_alias_invalid = false;
}

void TIB_Statement::RetrieveRelAliasListFB2() {
  // Aliases reported by the cursor's columns are merged: a new alias is added as alias=relation,
  // and a column whose alias is found at an entry with a different name takes that entry's name.
  for (int i = 0; i < FCursorFields->ColumnCount(); ++i) {
    TIB_Column* c = FCursorFields->GetColumns(i);
    // Without an alias of its own the column answers its relation name.
    if (!c || c->RelAliasName().empty() || c->RelAliasName() == c->RelName()) continue;
    const int at = FRelAliasList.LinkIndex(c->RelAliasName());
    if (at < 0)
      FRelAliasList.Add(c->RelAliasName() + "=" + c->RelName());
    else if (FRelAliasList.Names(at) != c->RelAliasName())
      c->SetRelAliasName(FRelAliasList.Names(at));
  }
}

std::string TIB_Statement::GetRelNameByRelAlias(const std::string& AAlias) {
  RetrieveRelAliasList();
  const int i = FRelAliasList.IndexOfName(AAlias);
  // An unknown alias answers an empty string.
  return i < 0 ? std::string() : FRelAliasList.ValueFromIndex(i);
}

std::string TIB_Statement::GetRelAliasByRelName(const std::string& AName) {
  RetrieveRelAliasList();
  std::string name = AName;
  // Unquoted names are upper-cased before matching; a name with no alias answers itself, trimmed.
  if (!(name.size() >= 2 && name.front() == '"' && name.back() == '"')) name = AnsiUpperCase(name);
  name = Trim(name);
  for (int i = 0; i < FRelAliasList.Count(); ++i)
    if (FRelAliasList.ValueFromIndex(i) == name) return FRelAliasList.Names(i);
  return name;
}

std::string TIB_Statement::SysKeyRelation() {
  // An explicit key relation wins; otherwise one is known only when the cursor's fields come from
  // exactly one relation.
  if (!FKeyRelation.empty()) return FKeyRelation;
  if (FCursorFields->GetRelationCount() == 1) return FCursorFields->GetRelationName(0);
  return std::string();
}

}  // namespace lumbro
