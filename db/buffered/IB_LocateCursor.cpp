// Finds the first row of a buffered dataset's select whose columns hold given values, on the server.
#include "db/buffered/IB_LocateCursor.h"

#include <cctype>
#include <stdexcept>
#include <vector>

#include "db/buffered/IB_BDatasetShared.h"
#include "db/client/IB_Constants.h"
#include "db/client/IB_Error.h"
#include "db/client/IB_Parse.h"
#include "db/connection/IB_Connection.h"
#include "db/connection/IB_Transaction.h"
#include "db/statement/IB_DatasetSQL.h"
#include "rtl/rtlScopeGuard.h"
#include "rtl/rtlText.h"

namespace lumbro {

namespace {

// The null pattern of the values decides the shape of the condition.
std::vector<bool> NullPattern(const Variant& V) {
  // Returns a one-entry pattern for a single value and one entry per element for an array, so a
  // single NULL and an array holding one NULL compare equal.
  std::vector<bool> out;
  if (!V.IsArray()) return {LocateValueIsNull(V)};
  for (const Variant& e : V.AsArray()) out.push_back(LocateValueIsNull(e));
  return out;
}

// True for names made of letters, digits, '_', '$', '.' and balanced double quotes, with anything
// allowed inside the quotes: "T"."My Col" passes, while "A+B", an unmatched quote or an empty
// string do not.
bool IsPlainIdentifier(const std::string& S) {
  if (S.empty()) return false;
  bool quoted = false;
  for (char c : S) {
    if (c == '"') quoted = !quoted;
    if (!quoted && !(std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '$' || c == '.' || c == '"'))
      return false;
  }
  return !quoted;
}

// A select-list item without its alias ("T.A AS X", "T.A X").
std::string WithoutAlias(const std::string& Item) {
  const std::string text = Trim(Item);
  // " AS " outside brackets and quotes (not the one of a CAST).
  int depth = 0;
  char quote = 0;
  // The bound leaves room for a blank, "AS" and a following blank, so the checks below never read
  // past the text.
  for (size_t i = 0; i + 4 <= text.size(); ++i) {
    const char c = text[i];
    if (quote) {
      if (c == quote) quote = 0;
    } else if (c == '\'' || c == '"') {
      quote = c;
    } else if (c == '(') {
      ++depth;
    } else if (c == ')') {
      --depth;
    } else if (depth == 0 && std::isspace(static_cast<unsigned char>(c)) && SameText(text.substr(i + 1, 2), "AS") &&
               i + 3 < text.size() && std::isspace(static_cast<unsigned char>(text[i + 3]))) {
      return Trim(text.substr(0, i));
    }
  }
  // An alias without AS is taken only when the text before and after the last blank are both plain
  // identifiers: "T.A X" gives "T.A", but "A + B" stays whole because "A +" is not plain.
  const size_t blank = text.find_last_of(" \t\r\n");
  if (blank != std::string::npos) {
    const std::string head = Trim(text.substr(0, blank)), tail = Trim(text.substr(blank + 1));
    if (IsPlainIdentifier(head) && IsPlainIdentifier(tail)) return head;
  }
  return text;
}

// The items of a select list, split at the commas outside brackets and
// literals; empty for a list that begins with DISTINCT, FIRST or SKIP.
std::vector<std::string> SelectItems(const std::string& SQL) {
  std::string list;
  int b = 0, e = 0;
  GetSQLSelect(SQL, list, b, e);
  list = Trim(list);
  // The leading SELECT keyword is dropped so that the first word checked below is the first word
  // of the list itself.
  if (list.size() >= 6 && SameText(list.substr(0, 6), "SELECT")) list = Trim(list.substr(6));
  std::vector<std::string> items;
  const std::string first = AnsiUpperCase(list.substr(0, list.find_first_of(" \t\r\n")));
  // Also empty for ALL; an empty result makes ColumnReference fall back to the column's own names.
  if (list.empty() || first == "DISTINCT" || first == "ALL" || first == "FIRST" || first == "SKIP") return items;
  for (int start = 1;;) {
    // Positions are 1-based and a value of zero or less means no further comma outside brackets
    // and literals, so "A, (B,C), 'x,y'" gives three items.
    const int comma = getLitsRoundSafePos(',', list, start);
    if (comma <= 0) {
      items.push_back(Trim(list.substr(static_cast<size_t>(start - 1))));
      break;
    }
    items.push_back(Trim(list.substr(static_cast<size_t>(start - 1), static_cast<size_t>(comma - start))));
    start = comma + 1;
  }
  return items;
}

// Whether a select-list item can be a condition of the WHERE: not when it
// holds an aggregate or a window function of this select (those of a
// subselect in brackets are the subselect's own).
bool StandsInWhere(const std::string& Item) {
  static constexpr const char* kAggregates[] = {
      "COUNT",     "SUM",        "AVG",        "MIN",        "MAX",         "LIST",      "VAR_POP",
      "VAR_SAMP",  "STDDEV_POP", "STDDEV_SAMP", "COVAR_POP", "COVAR_SAMP",  "CORR",      "REGR_AVGX",
      "REGR_AVGY", "REGR_COUNT", "REGR_INTERCEPT", "REGR_R2", "REGR_SLOPE", "REGR_SXX", "REGR_SXY", "REGR_SYY"};
  const auto isWordChar = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '$'; };
  const auto nextNonBlank = [&](size_t i) {
    while (i < Item.size() && std::isspace(static_cast<unsigned char>(Item[i]))) ++i;
    return i;
  };
  for (size_t i = 0; i < Item.size();) {
    const char c = Item[i];
    if (c == '\'' || c == '"') {
      const size_t end = Item.find(c, i + 1);
      // An unterminated quote ends the scan and the item counts as usable.
      if (end == std::string::npos) return true;
      i = end + 1;
    } else if (c == '(') {
      const size_t at = nextNonBlank(i + 1);
      // Only a bracket followed by SELECT as a whole word opens a subselect; a bracket followed by
      // SELECTED is stepped over like any other bracket.
      if (!SameText(Item.substr(at, 6), "SELECT") || (at + 6 < Item.size() && isWordChar(Item[at + 6]))) {
        ++i;
        continue;
      }
      // A subselect: past its closing bracket.
      int depth = 0;
      // Starts on the opening bracket so depth reaches one there, and stops on its matching
      // closing bracket; quoted text inside the subselect is jumped over as a whole.
      for (; i < Item.size(); ++i) {
        if (Item[i] == '\'' || Item[i] == '"') {
          const size_t end = Item.find(Item[i], i + 1);
          if (end == std::string::npos) return true;
          i = end;
        } else if (Item[i] == '(') {
          ++depth;
        } else if (Item[i] == ')' && --depth == 0) {
          break;
        }
      }
      ++i;
    } else if (isWordChar(c)) {
      size_t end = i;
      while (end < Item.size() && isWordChar(Item[end])) ++end;
      const std::string word = Item.substr(i, end - i);
      // OVER anywhere outside a subselect marks a window function.
      if (SameText(word, "OVER")) return false;
      const size_t after = nextNonBlank(end);
      // An aggregate name counts only when a bracket follows, even after blanks: "SUM (T.A)" is
      // rejected, while "SUMMARY(X)" or a column named COUNT is not.
      if (after < Item.size() && Item[after] == '(')
        for (const char* a : kAggregates)
          if (SameText(word, a)) return false;
      i = end;
    } else {
      ++i;
    }
  }
  return true;
}

}  // namespace

TIB_LocateCursor::TIB_LocateCursor(TIB_BDataset* AOwner) : TIB_Cursor(AOwner), FBDataset(AOwner) {
  if (!AOwner) throw std::logic_error("Assertion failed: locate cursor without its dataset (IB_LocateCursor.cpp)");
  SetReadOnly(true);
  // Any change made to the links from outside forces a new prepare; SysPrepareSQL detaches this
  // handler while it refills the list itself.
  FLocateLinks.OnChange = [this](TStringList&) { InvalidateSQL(); };
}

TIB_ColumnTrimming TIB_LocateCursor::DefaultTrimming(const TIB_Column& aCol) {
  return FBDataset->DefaultTrimming(aCol);
}

// The cursor never starts a transaction of its own: it always takes the dataset's, and raises only
// when a valid one is required and the dataset has none.
void TIB_LocateCursor::SysHandleUnassignedTransaction(bool, TIB_TransactionMode, TIB_Transaction*& Result,
                                                      bool MustReturnValidInstance) {
  Result = FBDataset->GetTransaction();
  if (!Result && MustReturnValidInstance) throw EIB_Error(this, E_InvalidInternalTransaction);
}

void TIB_LocateCursor::SetLocateKeyFields(const std::string& Value) {
  if (Value == FLocateKeyFields) return;
  FLocateKeyFields = Value;
  InvalidateSQL();
}

void TIB_LocateCursor::SetLocateKeyValues(const Variant& Value) {
  // Only one level of array is accepted; an element that is itself an array is rejected before
  // anything is stored.
  if (Value.IsArray())
    for (const Variant& e : Value.AsArray())
      if (e.IsArray()) throw EIB_Error(this, E_InvalidVariantArray);
  // Only NULL values become IS NULL conditions without a parameter, so new values re-prepare only
  // when the NULL positions change: ('A', NULL) to ('B', NULL) reuses the statement, and ('A',
  // NULL) to ('A', 'B') does not.
  const bool reshaped = NullPattern(Value) != NullPattern(FLocateKeyValues);
  FLocateKeyValues = Value;
  if (reshaped) InvalidateSQL();
}

void TIB_LocateCursor::SetLocateOptions(TIB_LocateOptions Value) {
  if (Value == FLocateOptions) return;
  FLocateOptions = Value;
  InvalidateSQL();
}

void TIB_LocateCursor::SetLocateNearest(bool Value) {
  if (Value == FLocateNearest) return;
  FLocateNearest = Value;
  InvalidateSQL();
}

bool TIB_LocateCursor::HasOwnEncoding(const TIB_Column& AField) const {
  if (!AField.IsText()) return false;
  std::string name, key;
  AField.GetColumnCodingInfo(name, key);
  // A text column has its own encoding when GetColumnCodingInfo reports a non-empty coding name.
  return !name.empty();
}

std::string TIB_LocateCursor::GetParamName(const TIB_Column& AField) {
  // Such a column is named by relation and SQL name instead of a number.
  if (HasOwnEncoding(AField)) return AField.RelName() + "." + AField.SQLName();
  std::string name = "LOC_" + std::to_string(AField.FieldNo());
  // Below dialect 3 the relation and field names, stripped of double quotes, are appended: field 2
  // of relation "T" named "NAME" gives "LOC_2_T_NAME".
  if (SQLDialect() < 3) {
    auto unquoted = [](std::string s) {
      std::string out;
      for (char c : s)
        if (c != '"') out += c;
      return out;
    };
    const std::string rel = unquoted(AField.RelName());
    name += (rel.empty() ? "" : "_" + rel) + "_" + unquoted(AField.FieldName());
  }
  // The name is cut to 32 characters before mkVarIdent; SysBeforeOpen looks parameters up by this
  // same name, so both sides must derive it identically.
  if (name.size() > 32) name.resize(32);
  return mkVarIdent(Trim(name));
}

TIB_Column* TIB_LocateCursor::OwnerColumn(const std::string& Name) {
  TIB_Column* c = nullptr;
  if (FBDataset->Fields().GetByName(Name, c) && c) return c;
  if (TIB_Connection* con = FBDataset->GetConnection())
    if (FBDataset->Fields().GetByName(con->mkVarIdent(Name), c) && c) return c;
  throw EIB_DatasetError(this, Format(E_FieldNameNotFound, Name.c_str()));
}

std::string TIB_LocateCursor::ColumnReference(const TIB_Column& AField) {
  const std::vector<std::string> items = SelectItems(FBDataset->UserSQL().Text());
  // The select-list expression is used only when the list has an item for every dataset column and
  // for this column's number; otherwise the alias (or relation) and SQL (or field) name are used.
  if (static_cast<int>(items.size()) < FBDataset->Fields().ColumnCount() ||
      AField.FieldNo() >= static_cast<int>(items.size())) {
    const std::string rel = AField.RelAliasName().empty() ? AField.RelName() : AField.RelAliasName();
    const std::string col = AField.SQLName().empty() ? AField.FieldName() : AField.SQLName();
    return rel.empty() ? col : rel + "." + col;
  }
  // For "SELECT T.A AS X, UPPER(T.B) FROM T", field 1 is written as "UPPER(T.B)".
  return WithoutAlias(items[static_cast<size_t>(AField.FieldNo())]);
}

void TIB_LocateCursor::SysPrepareSQL() {
  TIB_Cursor::SysPrepareSQL();
  {
    // Filled from the located fields: no change of the user's that would
    // invalidate the statement being prepared (which would then be
    // prepared anew for every locate).
    auto handler = std::move(FLocateLinks.OnChange);
    // The guard reattaches the handler even when filling the list throws.
    TScopeGuard restore{[&] { FLocateLinks.OnChange = std::move(handler); }};
    FLocateLinks.BeginUpdate();
    FLocateLinks.Clear();
    for (const std::string& n : bdataset::SplitNames(FLocateKeyFields)) FLocateLinks.Add(n);
    FLocateLinks.EndUpdate();
  }
  // Both flags are recomputed on every prepare, so a failure found for earlier fields does not
  // linger.
  FLocateMustBeOnServer = false;
  FCodingFailure = false;
  // One value per located column, matching the links by position.
  const std::vector<Variant> values = LocateValues(FLocateKeyValues, FLocateLinks.Count());
  const bool caseInsensitive = (FLocateOptions & lopCaseInsensitive) != 0;
  const bool partial = (FLocateOptions & lopPartialKey) != 0;
  const TIB_StringList& order = FBDataset->SQLOrderLinks();
  std::vector<TIB_LocateLink> links;
  bool notInWhere = false;
  for (int i = 0; i < FLocateLinks.Count(); ++i) {
    TIB_Column* col = OwnerColumn(FLocateLinks.Strings(i));
    TIB_LocateLink l;
    l.Column = ColumnReference(*col);
    l.Param = "?" + GetParamName(*col);
    l.IsText = col->IsText();
    l.NoCaseColumn = col->GetNoCaseFieldname();
    if (FLocateNearest) {
      // A column ordered elsewhere, or not at all, is compared ascending
      // and must be checked on the server.
      l.OrderDir = bdataset::NearestOrderDir(order, *col, i);
      // Such a column marks the locate as needing the server rather than the buffered rows.
      if (l.OrderDir != "ASC" && l.OrderDir != "DESC") FLocateMustBeOnServer = true;
    }
    // The value will be rewritten on the server (upper-cased, a prefix or an ordered comparison),
    // which a column with its own encoding cannot take, so it becomes a coding failure.
    const bool transformed = l.IsText && !LocateValueIsNull(values[static_cast<size_t>(i)]) &&
                             (FLocateNearest || (partial && !FLocateNearest) || caseInsensitive || !l.NoCaseColumn.empty());
    if (transformed && HasOwnEncoding(*col)) FCodingFailure = true;
    if (!StandsInWhere(l.Column)) notInWhere = true;
    links.push_back(l);
  }
  // The rows are searched in the dataset instead; the plain select still
  // prepares.
  if (notInWhere) {
    // Returns before any condition is added, so the statement prepares as the dataset's plain
    // select and GetFirstMatch answers false without opening it.
    FCodingFailure = true;
    return;
  }
  const TIB_LocateSQL sql = BuildLocateSQL(links, values, caseInsensitive, partial, FLocateNearest);
  for (const std::string& line : sql.Where) SQLWhereLow().Add(line);
  if (FLocateNearest) {
    std::string text = GetSQL().Text();
    // For a nearest locate the ORDER BY is replaced so the first row returned is the nearest one
    // at or after the values.
    SetSQLOrder(text, sql.OrderBy);
    GetSQL().SetText(text);
  }
}

void TIB_LocateCursor::SysBeforeOpen() {
  TIB_Cursor::SysBeforeOpen();
  // The dataset's own parameters (master links, the user's).
  for (int i = 0; i < Params().ColumnCount(); ++i) {
    TIB_Column* p = Params().GetColumns(i);
    TIB_Column* own = p && FBDataset->ParamCount() > 0 ? FBDataset->FindParam(p->FieldName()) : nullptr;
    if (own) p->Assign(own);
  }
  if (FLocateLinks.Count() == 0) throw EIB_DatasetError(this, E_NoLocateLinks);
  const std::vector<Variant> values = LocateValues(FLocateKeyValues, FLocateLinks.Count());
  for (int i = 0; i < FLocateLinks.Count(); ++i) {
    const Variant& v = values[static_cast<size_t>(i)];
    if (LocateValueIsNull(v)) continue;  // IS NULL needs no parameter
    TIB_Column* col = OwnerColumn(FLocateLinks.Strings(i));
    TIB_Column* p = nullptr;
    // Every non-NULL value needs the parameter that SysPrepareSQL named with GetParamName; a
    // missing one means the statement and values disagree.
    if (!Params().GetByName(GetParamName(*col), p) || !p) throw EIB_Error(this, E_UnassignedLocateParam);
    p->SetAsVariant(v);
  }
}

bool TIB_LocateCursor::GetFirstMatch() {
  // Connection and transactions follow the dataset's before any prepare or open, since the dataset
  // may have been switched since the last locate.
  if (GetConnection() != FBDataset->GetConnection()) SetConnection(FBDataset->GetConnection());
  if (GetTransaction() != FBDataset->GetTransaction()) SetTransaction(FBDataset->GetTransaction());
  if (IB_TransForUpdates() != FBDataset->IB_TransForUpdates()) SetTransactionForUpdates(FBDataset->IB_TransForUpdates());
  // Prepared once for the located fields, options and NULL pattern (their
  // setters invalidate it) and the dataset's SQL: a dataset whose SQL
  // changed and is not prepared anew yet gives its text again.
  if (!Prepared() || !SQLIsValid() || !FBDataset->SQLIsValid()) {
    // An open result belongs to the old statement and must be closed before a new prepare.
    if (Active()) Close();
    AssignSQLWithSearch(*FBDataset);
    CalculatedFieldsList().Clear();
    std::string text = UserSQL().Text();
    // The select list is replaced with the dataset's key select, so each row carries only the key
    // of a matching row.
    SetSQLSelect(text, FBDataset->KeySQLSelect());
    UserSQL().SetText(text);
    Prepare();
  }
  if (FCodingFailure) return false;
  // Closed so that the cursor opens anew with the values now set; Eof right after First means no
  // row matched.
  if (Active()) Close();
  First();
  return !Eof();
}

}  // namespace lumbro
