// The dataset's SQL assembly: section lists, WHERE lists, master links,
// the ordering items with their ORDER BY and PLAN texts, UNION items and
// the FOR UPDATE section.
#include <cstdlib>

#include "db/client/IB_Constants.h"
#include "db/client/IB_Error.h"
#include "db/client/IB_Parse.h"
#include "db/statement/IB_Dataset.h"
#include "rtl/rtlScopeGuard.h"
#include "rtl/rtlText.h"

namespace lumbro {

namespace {

// Writes Text into the section numbered n of SQL through the matching SetSQL helper, changing the
// string in place; a number outside the listed sections leaves SQL unchanged.
void SetSection(std::string& SQL, int n, const std::string& Text) {
  switch (n) {
    case sqsSelect:
      SetSQLSelect(SQL, Text);
      break;
    case sqsFrom:
      SetSQLFrom(SQL, Text);
      break;
    case sqsWhere:
      SetSQLWhere(SQL, Text);
      break;
    case sqsGroup:
      SetSQLGroup(SQL, Text);
      break;
    case sqsHaving:
      SetSQLHaving(SQL, Text);
      break;
    case sqsUnion:
      SetSQLUnion(SQL, Text);
      break;
    case sqsPlan:
      SetSQLPlan(SQL, Text);
      break;
    case sqsOrder:
      SetSQLOrder(SQL, Text);
      break;
    case sqsForUpdate:
      SetSQLForUpdate(SQL, Text);
      break;
    case sqsCTE:
      SetSQLCTE(SQL, Text);
      break;
    default:
      break;
  }
}

// The text of a section of an SQL text.
std::string SectionOf(const std::string& SQL, int n) {
  // A temporary list parses the text, so a section can be read from any SQL string without
  // touching the dataset's own SQL list.
  TIB_SQLStrings list;
  list.SetText(SQL);
  return list.GetSQLSection(n);
}

// Only the first five characters are compared, without regard to case, and blanks on both sides
// are trimmed: "  where A = 1 " gives "A = 1", and "A = 1" comes back as it was.
std::string WithoutWhereWord(const std::string& Where) {
  std::string w = TrimLeft(Where);
  if (w.size() >= 5 && SameText(w.substr(0, 5), "WHERE")) w = w.substr(5);
  return Trim(w);
}

}  // namespace

// ---- Section lists ------------------------------------------------------------------------------------

TIB_StringList& TIB_Dataset::GetSQLSection(int n) {
  // Section numbers run from sqsSelect to sqsCTE, and section n is kept at FSQLSections[n - 1].
  if (n < sqsSelect || n > sqsCTE) throw EIB_Error(this, E_UnanticipatedSender);
  TIB_StringList& list = FSQLSections[n - 1];
  // While SetSQLSection is writing this same section, the list is returned as it stands, so
  // re-reading the SQL cannot overwrite the text being written.
  if (FSQLSectionChanging == n) return list;
  // The change handler is detached while the list is refilled from the SQL, so the refill does not
  // reach SQLSectionChange and write the same text back. It is put back on both the normal path
  // and the exception path.
  auto handler = std::move(list.OnChange);
  list.OnChange = nullptr;
  try {
    list.SetText(GetSQL().GetSQLSection(n));
  } catch (...) {
    list.OnChange = std::move(handler);
    throw;
  }
  list.OnChange = std::move(handler);
  return list;
}

// FSQLSectionChanging holds n for the whole write, so GetSQLSection(n) and SysSQLChange can tell
// that a section write is under way. The earlier value is restored afterwards, even when the write
// throws, so nested writes unwind correctly.
void TIB_Dataset::SetSQLSection(int n, const TStringList& List) {
  const int before = FSQLSectionChanging;
  FSQLSectionChanging = n;
  TryFinally(
      [&] {
        std::string sql = GetSQL().Text();
        SetSection(sql, n, Trim(List.Text()));
        GetSQL().SetText(sql);
      },
      [&] { FSQLSectionChanging = before; });
}

void TIB_Dataset::SQLSectionChange(TStringList& Sender) {
  // The sender is matched to its section number by identity; a list that is not one of
  // FSQLSections is an error.
  for (int n = sqsSelect; n <= sqsCTE; ++n) {
    if (&Sender == &FSQLSections[n - 1]) {
      SetSQLSection(n, Sender);
      return;
    }
  }
  throw EIB_Error(this, E_UnanticipatedSender);
}

bool TIB_Dataset::SysSQLChange(TStringList& Sender) {
  // The cached key and master link maps are dropped before the base class handles the change, so
  // later lookups rebuild them from the new lists.
  if (&Sender == &FKeyLinks) InvalidateKeyLinksMaps();
  if (&Sender == &FMasterLinks || &Sender == &FMasterParamLinks) InvalidateMasterLinksMaps();
  // The base class decides whether to unprepare. The branches below override that for lists that
  // only steer ordering and searching, and these never unprepare.
  bool unprepare = TIB_Statement::SysSQLChange(Sender);
  if (&Sender == &FOrderingItems) {
    // Any change to the ordering items resets the selection to no ordering item.
    SetOrderingItemNo(0);
    return false;
  }
  if (&Sender == &FOrderingLinks) {
    if (FOrderingItemNo != 0) SysCheckOrderingLink();
    return false;
  }
  if (&Sender == &FSearchingLinks) {
    if (FOrderingItemNo != 0) SysCheckSearchingLink();
    return false;
  }
  if (&Sender == &UserSQL()) {
    // A change made through the WHERE or HAVING section lists only invalidates the assembled SQL;
    // the statement stays prepared.
    if (FSQLSectionChanging == sqsWhere || FSQLSectionChanging == sqsHaving) {
      InvalidateSQL();
      unprepare = false;
    }
    // A FOR UPDATE section in the user's SQL turns RequestLive on.
    if (UserSQL().GetBegPos(ssForUpdate) > 0) FRequestLive = true;
  }
  return unprepare;
}

// ---- The raw SQL steps --------------------------------------------------------------------------------

bool TIB_Dataset::SysNeedToRefineSQL() {
  // The raw-SQL pass counter starts again here, and SysInitRawSQL counts each pass.
  FRawSQLPass = 0;
  FNeedRefine = false;
  // Refining is needed only when an ordering item is selected, an ordering link is set, and that
  // link has a non-blank plan for the current direction: a positive item number reads PLANASC, a
  // negative one PLANDESC.
  if (FOrderingItemNo != 0 && !FOrderingLink.empty()) {
    const std::string plan = FOrderingLinks.LinkParamValue(FOrderingLink, FOrderingItemNo > 0 ? "PLANASC" : "PLANDESC");
    FNeedRefine = !Trim(plan).empty();
  }
  return FNeedRefine;
}

void TIB_Dataset::SysRefineSQL() {
  const std::string plan =
      Trim(FOrderingLinks.LinkParamValue(FOrderingLink, FOrderingItemNo > 0 ? "PLANASC" : "PLANDESC"));
  // A blank plan leaves the text alone. Otherwise the PLAN section becomes "PLAN " followed by the
  // plan, so a PLANDESC value of "T ORDER IX" gives "PLAN T ORDER IX".
  if (plan.empty()) return;
  std::string sql = GetSQL().Text();
  SetSQLPlan(sql, "PLAN " + plan);
  GetSQL().SetText(sql);
}

TIB_ForUpdateFacts TIB_Dataset::ForUpdateFacts() {
  // These facts are what InitForUpdateChoice and KeepForUpdateAfterAssembly decide the FOR UPDATE
  // section from.
  TIB_ForUpdateFacts f;
  f.IsBindingCursor = IsBindingCursor();
  f.ReadOnly = FReadOnly;
  f.PreventEditing = FPreventEditing;
  f.PreventDeleting = FPreventDeleting;
  // A binding cursor is live and positioned as the dataset it serves is.
  const auto* owner = IsBindingCursor() ? dynamic_cast<const TIB_Dataset*>(Owner()) : nullptr;
  f.RequestLive = owner ? owner->FRequestLive : FRequestLive;
  f.UpdateModeEdit = owner ? owner->FUpdateModeEdit : FUpdateModeEdit;
  f.UpdateModeDelete = owner ? owner->FUpdateModeDelete : FUpdateModeDelete;
  f.Unidirectional = Unidirectional();
  f.SearchedEdits = SearchedEdits();
  f.SearchedDeletes = SearchedDeletes();
  f.HasEditSQL = !Trim(FEditSQL.Text()).empty();
  f.HasLockSQL = !Trim(FLockSQL.Text()).empty();
  f.HasDeleteSQL = !Trim(FDeleteSQL.Text()).empty();
  f.PessimisticLocking = FPessimisticLocking;
  return f;
}

void TIB_Dataset::SysInitRawSQL() {
  ++FRawSQLPass;
  TIB_Statement::SysInitRawSQL();
  // The union items and the three added WHERE lists are refilled on every pass, so they start out
  // empty.
  FSQLUnionItems.Clear();
  FSQLWhereLow.Clear();
  FSQLWhereMed.Clear();
  FSQLWhereHigh.Clear();
  // On a refining pass, the change flags and the FOR UPDATE section from the first pass stay as
  // they are.
  if (RefiningSQL()) return;
  FSQLWhereChanged = false;
  FSQLOrderChanged = false;
  if (!IsSelectSQL()) return;
  TIB_SQLStrings& list = GetSQL();
  // fucKeep leaves the text untouched, fucAdd writes "FOR UPDATE", and any other choice clears the
  // section.
  const bool has = list.GetBegPos(ssForUpdate) > 0;
  const TIB_ForUpdateChoice choice = InitForUpdateChoice(ForUpdateFacts(), has);
  if (choice == fucKeep) return;
  std::string sql = list.Text();
  SetSQLForUpdate(sql, choice == fucAdd ? "FOR UPDATE" : "");
  list.SetText(sql);
}

void TIB_Dataset::SysPrepareSQL() {
  TIB_Statement::SysPrepareSQL();
  // The assigned condition goes into the medium-priority list wrapped in parentheses, so an OR
  // inside it cannot combine with the other conditions. Control characters, line breaks included,
  // become blanks first.
  if (!FAssignedSQLWhere.empty() && IsSelectSQL()) {
    std::string text = FAssignedSQLWhere;
    for (char& c : text) {
      if (static_cast<unsigned char>(c) < ' ') c = ' ';
    }
    FSQLWhereMed.Add("( " + text + " )");
  }
}

void TIB_Dataset::SysFinishRawSQL() {
  // The refining flag is read before the base class finishes its pass.
  const bool refining = RefiningSQL();
  TIB_Statement::SysFinishRawSQL();
  TIB_SQLStrings& list = GetSQL();
  std::string sql = list.Text();
  std::string where = list.GetSQLSection(ssWhere);
  const std::string original = where;
  if (!refining) {
    // Join links are merged into the WHERE as high-priority conditions, on the first pass only.
    if (list.JoinLinks().Count() > 0) ProcessSQLWhereStrings(list.JoinLinks(), where, true);
  }
  bool added = false;
  // The conditions a master search carries over to the master (see
  // MasterWhere): the select's own and the added lists, not the master
  // links, whose parameters only this dataset has.
  std::string masterWhere = original;
  TIB_Dataset* master = MasterDataset();
  // When the master is in search state and the flags say the search applies to the master only,
  // the added lists go only into masterWhere, and this dataset's own WHERE leaves them out.
  const bool masterOnly = !refining && FMasterSearch && master && master->State() == dssSearch &&
                          (FMasterSearchFlags & msfSearchAppliesToMasterOnly) != 0;
  // A non-empty list marks added even when masterOnly keeps it out of where. That makes
  // FSQLWhereChanged true, so FMasterWhere is still published.
  const auto addList = [&](const TStringList& l, bool high) {
    if (l.Count() == 0) return;
    if (!refining) ProcessSQLWhereStrings(l, masterWhere, high);
    if (!masterOnly) ProcessSQLWhereStrings(l, where, high);
    added = true;
  };
  addList(FSQLWhereHigh, true);
  if (!refining && !IsLocateCursor()) {
    for (int i = FMasterLinks.Count() - 1; i >= 0; --i) {
      const std::string name = Trim(FMasterLinks.IndexNames(i));
      if (name.empty()) continue;
      const std::string param = IsBindingCursor() ? "BIND_" + std::to_string(i) : MasterParamName(i);
      AddWhereClauseHigh(where, name + " = ?/* " + param + " */");
      added = true;
    }
  }
  addList(FSQLWhereMed, false);
  addList(FSQLWhereLow, false);
  if (refining) {
    // On a refining pass, the WHERE is rewritten only when its text really changed.
    if (Trim(where) != Trim(original)) SetSQLWhere(sql, where);
  } else {
    if (added) FSQLWhereChanged = true;
    // Once the WHERE has changed, the assembled WHERE is written and FMasterWhere keeps the
    // master's conditions without the WHERE word. Otherwise FMasterWhere is emptied.
    if (FSQLWhereChanged) {
      SetSQLWhere(sql, where);
      FMasterWhere = WithoutWhereWord(masterWhere);
    } else {
      if (Trim(where) != Trim(original)) SetSQLWhere(sql, where);
      FMasterWhere.clear();
      FSQLWhereChanged = false;
    }
  }
  if (IsSelectSQL() && !SQLIsExecuteBlock()) {
    // With no ordering item selected, the select's own ORDER BY section is used; otherwise the
    // selected item's text from FOrderingItems.
    const std::string ordering =
        FOrderingItemNo == 0 ? SectionOf(sql, ssOrder) : lumbro::GetOrderingSQL(FOrderingItems, FOrderingItemNo, "");
    const std::string text = OrderingTextForServer(ordering, ParamChar());
    // A column not described yet (the first prepare) is looked up by its
    // name, so that the first prepare orders as every later one.
    const TIB_NoCaseLookup noCase = [this](const std::string& name, std::string& param) {
      if (TIB_Column* c = Prepared() ? FindField(name) : nullptr) {
        if (!GetColIsAttributeSet(*c, "NOCASE")) return false;
        param = GetColAttributeParams(*c, "NOCASE");
        return true;
      }
      if (!GetNameIsAttributeSet(name, "NOCASE")) return false;
      param = GetNameAttributeParams(name, "NOCASE");
      return true;
    };
    const std::string orderBy = BuildOrderBy(text, FSQLOrderLinks, noCase);
    if (Trim(FSQLUnionItems.Text()).empty()) {
      // The ORDER BY is written only when there is something to order by or there was an ordering
      // before, so an unordered select keeps its text.
      if (!orderBy.empty() || !Trim(ordering).empty()) SetSQLOrder(sql, orderBy);
    } else {
      // The union items take the place of the whole text, also without an
      // ORDER BY.
      SetSQLForUpdate(sql, "");
      SetSQLOrder(sql, "");
      const std::string withoutOrder = sql;
      // Each macro in the union items is replaced by the named section of the select, taken with
      // FOR UPDATE and ORDER BY already removed; a macro name that is not a section becomes empty.
      const std::string items = SubstMacros(
          FSQLUnionItems.Text(),
          [&withoutOrder](const std::string& name) {
            const int section = SQLUnionMacroSection(Trim(name));
            return section > 0 ? SectionOf(withoutOrder, section) : std::string();
          },
          MacroBegin(), MacroEnd(), true);
      // The ORDER BY follows the union text on a new line.
      sql = orderBy.empty() ? items : items + "\r\n" + orderBy;
    }
  }
  // A FOR UPDATE left in a plain dataset's text is removed when the facts do not allow it after
  // assembly; a binding cursor keeps its own.
  if (!IsBindingCursor() && SectionOf(sql, ssForUpdate).size() > 0 && !KeepForUpdateAfterAssembly(ForUpdateFacts()))
    SetSQLForUpdate(sql, "");
  // The list is written only when the text differs.
  if (sql != list.Text()) list.SetText(sql);
}

// ---- Ordering and searching links --------------------------------------------------------------------

std::string TIB_Dataset::GetOrderingSQL(int ItemNo) {
  // The select's own ORDER BY section is passed along with the items and the item number.
  return lumbro::GetOrderingSQL(FOrderingItems, ItemNo, GetSQL().GetSQLSection(ssOrder));
}

void TIB_Dataset::SetOrderingItemNo(int Value) {
  // Setting the current value again does nothing.
  if (Value == FOrderingItemNo) return;
  FOrderingItemNo = Value;
  // FOrderingItemNoChanging counts nested changes; DoOrderingChanged runs only once the outermost
  // change has finished.
  ++FOrderingItemNoChanging;
  TryFinally(
      [&] {
        if (Prepared()) InvalidateSQL();
        ProcessLinkEvent(setOrderingChanged, nullptr);
        SysCheckOrderingLink();
        // The rows are refreshed here only when no ordering or searching link change is in
        // progress; SetOrderingLink refreshes by itself, and SysCheckSearchingLink refreshes only
        // when no item change is running.
        if (BufferActive() && FOrderingLinkChanging == 0 && FSearchingLinkChanging == 0) RefreshKeys(RowBookmark());
      },
      [&] { --FOrderingItemNoChanging; });
  if (FOrderingItemNoChanging == 0) DoOrderingChanged();
}

namespace {

// The item number of an OrderingLinks entry: its ITEM parameter, else its
// value as a number (0 when it is none).
int OrderingLinkItem(const TIB_StringList& Links, int Index) {
  // An entry such as "COL=3;PLANASC=..." with no ITEM parameter yields 3 from the text before the
  // first semicolon.
  std::string item = Trim(Links.IndexParamValue(Index, "ITEM"));
  if (item.empty()) {
    item = Trim(Links.IndexValues(Index));
    const size_t semi = item.find(';');
    if (semi != std::string::npos) item = Trim(item.substr(0, semi));
  }
  char* end = nullptr;
  const long n = std::strtol(item.c_str(), &end, 10);
  // The whole text must be a number: "3x", "" and "A" all give 0.
  return (end && *end == '\0' && !item.empty()) ? static_cast<int>(n) : 0;
}

}  // namespace

void TIB_Dataset::SetOrderingLink(const std::string& Value) {
  std::string name = Trim(Value);
  // Once prepared, the name must be a column, and it is replaced by the column's full field name;
  // an unknown name throws.
  if (!name.empty() && Prepared()) {
    TIB_Column* c = FindField(name);
    if (!c) throw EIB_Error(this, std::string(E_InvalidOrderingLink) + Value);
    name = c->FullFieldName();
  }
  // A call made while a link change is running returns after that check, so a re-entered call
  // changes nothing.
  if (FOrderingLinkChanging > 0) return;
  ++FOrderingLinkChanging;
  TryFinally(
      [&] {
        int item = 0;
        for (int i = 0; i < FOrderingLinks.Count(); ++i) {
          if (IdentsMatch(Trim(FOrderingLinks.IndexNames(i)), name)) {
            item = OrderingLinkItem(FOrderingLinks, i);
            break;
          }
        }
        const bool changed = FOrderingLink != name;
        // Only a listed link (item not 0) or an empty name is taken. An unlisted name leaves
        // FOrderingLink as it was, but the ordering field and searching link are still rechecked.
        if (item != 0 || name.empty()) {
          FOrderingLink = item != 0 ? name : std::string();
          // The sign of FOrderingItemNo is the direction, so the item is switched only when its
          // number differs: with -2 selected, a link of item 2 keeps the descending order.
          if (item != 0 && std::abs(FOrderingItemNo) != item) SetOrderingItemNo(item);
          if (changed) ProcessLinkEvent(setOrderingLinkChanged, nullptr);
        }
        FindOrderingField();
        SysCheckSearchingLink();
        // A changed link on an open dataset whose SQL is no longer valid refreshes, keeping the
        // current row.
        if (changed && Active() && !SQLIsValid()) RefreshKeys(RowBookmark());
      },
      [&] { --FOrderingLinkChanging; });
}

void TIB_Dataset::SysCheckOrderingLink() {
  std::string link;
  // The first entry whose item equals the absolute item number becomes the link; with no item
  // selected, or no match, the link is empty.
  if (FOrderingItemNo != 0) {
    for (int i = 0; i < FOrderingLinks.Count(); ++i) {
      if (OrderingLinkItem(FOrderingLinks, i) == std::abs(FOrderingItemNo)) {
        link = Trim(FOrderingLinks.IndexNames(i));
        break;
      }
    }
  }
  if (link != FOrderingLink) {
    FOrderingLink = link;
    ProcessLinkEvent(setOrderingLinkChanged, nullptr);
  }
  FindOrderingField();
  SysCheckSearchingLink();
}

void TIB_Dataset::SysCheckSearchingLink() {
  std::string link;
  std::string param;
  // The searching link is the entry named like the ordering link, and its value is the searching
  // parameter's name. The parameter itself is looked up only while prepared.
  if (!FOrderingLink.empty()) {
    for (int i = 0; i < FSearchingLinks.Count(); ++i) {
      if (IdentsMatch(Trim(FSearchingLinks.IndexNames(i)), FOrderingLink)) {
        link = Trim(FSearchingLinks.IndexNames(i));
        param = Trim(FSearchingLinks.IndexValues(i));
        break;
      }
    }
  }
  FSearchingParamName = param;
  FSearchingParam = (Prepared() && !param.empty()) ? FindParam(param) : nullptr;
  // The parameter is always brought up to date, but the event and the refresh follow only a real
  // change of the link.
  if (link == FSearchingLink) return;
  ++FSearchingLinkChanging;
  TryFinally(
      [&] {
        FSearchingLink = link;
        ProcessLinkEvent(setSearchingLinkChanged, nullptr);
        if (Active() && FOrderingItemNoChanging == 0) RefreshKeys(RowBookmark());
      },
      [&] { --FSearchingLinkChanging; });
}

// ---- Ordering columns and searching parameters ---------------------------------------------------------

TIB_Column* TIB_Dataset::OrderingFieldOfItem(int Index) {
  // Index is checked against the top of FSQLOrderLinks only.
  if (!Prepared() || Index >= FSQLOrderLinks.Count()) return nullptr;
  const std::string name = Trim(FSQLOrderLinks.IndexNames(Index));
  if (TIB_Column* c = FindField(name)) return c;
  // ORDER BY 2: the select's second column.
  if (!name.empty() && name.size() < 6 && name.find_first_not_of("0123456789") == std::string::npos)
    return Fields().BySQLNo(std::stoi(name) - 1);
  return nullptr;
}

std::string TIB_Dataset::OrderingLink1() {
  // The fallbacks, in order: the ordering field's name, then during preparation the selected
  // item's link, then the first ORDER BY name, else empty.
  if (TIB_Column* c = OrderingField1()) return c->FullFieldName();
  if (PreparingSQL() && FOrderingItemNo != 0) {
    for (int i = 0; i < FOrderingLinks.Count(); ++i)
      if (OrderingLinkItem(FOrderingLinks, i) == std::abs(FOrderingItemNo)) return Trim(FOrderingLinks.IndexNames(i));
  }
  return FSQLOrderLinks.Count() > 0 ? Trim(FSQLOrderLinks.IndexNames(0)) : std::string();
}

void TIB_Dataset::ClearSearchingLinks() {
  for (int i = 0; i < FSearchingLinks.Count(); ++i) {
    TIB_Column* p = FindParam(Trim(FSearchingLinks.IndexValues(i)));
    // A parameter that is missing or already null is skipped, and nothing is cleared during a
    // refresh.
    if (!p || p->IsNull() || Refreshing()) continue;
    p->Clear();
  }
}

// ---- The DB_KEY select ---------------------------------------------------------------------------------

std::string TIB_Dataset::SysKeyRelationForDBKEY() {
  // Without a key relation, a statement naming exactly one relation uses that relation's name;
  // with several, the result stays empty.
  std::string rel = KeyRelation();
  if (rel.empty()) {
    // The only relation of the statement, by the name the select uses.
    TStringList relations;
    GetRelAliasList(GetSQL().Text(), relations);
    if (relations.Count() == 1) rel = Trim(relations.Names(0));
  }
  rel = DoMacroSubstitute(rel, true);
  // An empty result stays empty and is not made into an identifier.
  return rel.empty() ? rel : mkVarIdent(rel);
}

void TIB_Dataset::GetSelectSQLForDBKEY(const std::string& aPrefix, std::string& SQL) {
  std::string server;
  int commentLen = 0;
  MakeServerSQL(GetSQL().GetSQLSection(ssSelect), nullptr, nullptr, nullptr, server, ParamChar(), true, commentLen,
                false);
  // Line breaks as blanks, runs of blanks outside literals as one.
  std::string select;
  // quote holds the opening quote while inside a literal, so blanks inside literals are kept:
  // "SELECT  A,\r\n  B" becomes "SELECT A, B".
  char quote = '\0';
  for (char c : server) {
    if (static_cast<unsigned char>(c) < ' ') c = ' ';
    if (quote != '\0') {
      if (c == quote) quote = '\0';
    } else if (c == '\'' || c == '"') {
      quote = c;
    } else if (c == ' ' && !select.empty() && select.back() == ' ') {
      continue;
    }
    select += c;
  }
  select = Trim(select);
  const std::string rel = SysKeyRelationForDBKEY();
  const std::string dbKey = rel + ".RDB$DB_KEY";
  const std::string prefix = Trim(aPrefix);
  // The prefix, when given, sits between SELECT and the column list, followed by one blank.
  const std::string head = "SELECT " + (prefix.empty() ? prefix : prefix + " ");
  const std::string star = head + "*";
  const std::string upper = AnsiUpperCase(select);
  // A bare star must end the list or be followed by a blank or a comma. It becomes the relation's
  // star, since the DB_KEY column cannot be added to a bare star: with relation T, "SELECT *"
  // gives "SELECT T.*".
  if (upper.compare(0, star.size(), AnsiUpperCase(star)) == 0 &&
      (select.size() == star.size() || select[star.size()] == ' ' || select[star.size()] == ',')) {
    select = head + rel + ".*" + select.substr(star.size());
  }
  // The DB_KEY column is appended unless the text already contains it, whatever its case.
  if (AnsiUpperCase(select).find(AnsiUpperCase(dbKey)) == std::string::npos) select += ", " + dbKey;
  SQL = select;
}

}  // namespace lumbro
