// The statement's column layout: the Fields... lists and their decoding,
// the layout brackets, the key relation, read-only columns, trimming and
// the column attribute lookup with the connection's lists as fallback.
#include <cctype>

#include "db/client/IB_Parse.h"
#include "db/client/IB_ParseEx.h"
#include "db/connection/IB_Connection.h"
#include "db/statement/IB_Cursor.h"
#include "db/statement/IB_Statement.h"
#include "rtl/rtlText.h"
#include "rtl/rtlScopeGuard.h"

namespace lumbro {

namespace {

TIB_ColumnAttrNames AttrNames(const TIB_Column& c, const TIB_Connection* con) {
  // The names used for attribute lookup. Domain name and SQL type text are filled only when the
  // connection's FieldEntryTypes asks for them; without a connection neither is filled.
  TIB_ColumnAttrNames n;
  n.FullFieldName = c.FullFieldName();
  n.FullSQLName = c.FullSQLName();
  n.FieldName = c.FieldName();
  n.FieldEntryTypes = con ? con->FieldEntryTypes() : 0;
  if (n.FieldEntryTypes & fetDomainName) n.DomainName = c.GetDomainName();
  if (n.FieldEntryTypes & fetSQLType) n.SQLTypeText = c.SQLTypeText();
  return n;
}

// The names of a column known only by its name in the SQL: the name as
// written, and its column part. Its domain and type are not known.
TIB_ColumnAttrNames NamesOf(const std::string& name) {
  TIB_ColumnAttrNames n;
  n.FullFieldName = Trim(name);
  n.FullSQLName = n.FullFieldName;
  std::string rel;
  // Only the column part is kept; the relation part is thrown away.
  SplitLinkRelCol(n.FullFieldName, rel, n.FieldName);
  return n;
}

// The connection's list of the same kind as a statement list.
const TIB_StringList* ConnectionList(const TIB_Connection* con, TIB_Statement::TFieldsList which) {
  if (!con) return nullptr;
  // Indexed by the TFieldsList value, so the order must match that enum. The entry at index 8 is
  // csColumnSettingCount, meaning that list has no connection counterpart and null is returned.
  static const TIB_Connection::TColumnSetting map[] = {
      TIB_Connection::csFieldsAlignment,   TIB_Connection::csFieldsCharCase,     TIB_Connection::csFieldsDisplayFormat,
      TIB_Connection::csFieldsDisplayLabel, TIB_Connection::csFieldsGridLabel,   TIB_Connection::csFieldsGridTitleHint,
      TIB_Connection::csFieldsDisplayWidth, TIB_Connection::csFieldsEditMask,    TIB_Connection::csColumnSettingCount,
      TIB_Connection::csFieldsReadOnly,     TIB_Connection::csFieldsTrimming,    TIB_Connection::csFieldsVisible};
  const TIB_Connection::TColumnSetting s = map[which];
  if (s == TIB_Connection::csColumnSettingCount) return nullptr;
  return &con->ColumnSetting(s);
}

}  // namespace

// ---- Decoding ---------------------------------------------------------------------------------------

TAlignment DecodeAlignment(char First, bool IsBoolean, bool IsNumeric) {
  // An explicit first letter wins. Otherwise booleans are centred, numbers are right-justified and
  // everything else is left-justified.
  switch (First) {
    case 'C':
      return taCenter;
    case 'L':
      return taLeftJustify;
    case 'R':
      return taRightJustify;
    default:
      return IsBoolean ? taCenter : IsNumeric ? taRightJustify : taLeftJustify;
  }
}

TIB_CharCase DecodeCharCase(char First) {
  switch (First) {
    case 'U':
      return ccUpperCase;
    case 'L':
      return ccLowerCase;
    case 'P':
      return ccProperCase;
    case 'F':
      return ccFirstUpperCase;
    default:
      // Any other letter, or none, leaves the case unchanged.
      return ccNormal;
  }
}

// Blank text gives -1. Otherwise the whole trimmed text must be an integer: " 120 " gives 120,
// while "12px" or a number out of range throws runtime_error.
int DecodeDisplayWidth(const std::string& Text) {
  const std::string t = Trim(Text);
  if (t.empty()) return -1;
  size_t used = 0;
  int value = 0;
  try {
    value = std::stoi(t, &used);
  } catch (const std::exception&) {
    used = 0;
  }
  if (used != t.size()) throw std::runtime_error("'" + t + "' is not a valid integer value");
  return value;
}

TIB_ColumnTrimming DecodeTrimming(const std::string& Entry, TIB_ColumnTrimming Default) {
  // Reads the first one or two letters without regard to case. One of N, A, B, L, R or S picks the
  // plain mode, so "right" gives ctRight. "C" followed by one of those letters picks the
  // length-checking variant, so "cr" gives ctRightCheckLen. A lone "C", "CX" or empty text gives
  // Default.
  const std::string e = AnsiUpperCase(Entry.substr(0, 2));
  if (e.empty()) return Default;
  switch (e[0]) {
    case 'N':
      return ctNone;
    case 'A':
      return ctAll;
    case 'B':
      return ctBoth;
    case 'L':
      return ctLeft;
    case 'R':
      return ctRight;
    case 'S':
      return ctSentence;
    default:
      break;
  }
  if (e.size() == 2 && e[0] == 'C') {
    switch (e[1]) {
      case 'N':
        return ctNoneCheckLen;
      case 'A':
        return ctAllCheckLen;
      case 'B':
        return ctBothCheckLen;
      case 'L':
        return ctLeftCheckLen;
      case 'R':
        return ctRightCheckLen;
      case 'S':
        return ctSentenceCheckLen;
      default:
        break;
    }
  }
  return Default;
}

// ---- Brackets and change of a list -------------------------------------------------------------------

void TIB_Statement::BeginLayout() { ++FIgnoreLayoutChange; }

void TIB_Statement::EndLayout() {
  // Brackets nest, and only closing the outermost one runs UpdateLayout. An unmatched EndLayout
  // does nothing.
  if (FIgnoreLayoutChange > 0 && --FIgnoreLayoutChange == 0) UpdateLayout();
}

void TIB_Statement::LayoutChange(TStringList& Sender) {
  // Changes are applied to columns only while the statement is prepared, and SysLayoutChanged
  // fires only when no bracket is open.
  if (FPrepared) SysLayoutChange(Sender);
  if (FIgnoreLayoutChange == 0) SysLayoutChanged();
}

void TIB_Statement::SysLayoutChange(TStringList& Sender) {
  // The counter is raised for the duration and restored by the guard on every exit, so changes
  // made while applying do not come back in here.
  if (FIgnoreLayoutChange != 0) return;
  ++FIgnoreLayoutChange;
  TScopeGuard close{[this] { --FIgnoreLayoutChange; }};
  for (int i = 0; i < flCount; ++i) {
    if (FFields[i].get() != &Sender) continue;
    for (TIB_Row* row : LayoutFieldRows()) {
      // A change to the index list reorders the columns. Any other list is applied on its own, and
      // also to the parameters when FSetParamAttribs is set.
      if (i == flIndex) UpdateIndex(*row);
      else ApplyLayoutToRow(*row, i);
    }
    if (FSetParamAttribs && i != flIndex) ApplyLayoutToRow(*FParams, i);
  }
}

// True only when column attributes, every statement list except the index list, every connection
// list and the connection's column attributes are all empty.
bool TIB_Statement::AllLayoutListsEmpty() const {
  if (FColumnAttributes.Count() > 0) return false;
  for (int i = 0; i < flCount; ++i)
    if (i != flIndex && FFields[i]->Count() > 0) return false;
  if (TIB_Connection* con = GetConnection()) {
    for (int i = 0; i < flCount; ++i) {
      const TIB_StringList* l = ConnectionList(con, static_cast<TFieldsList>(i));
      if (l && l->Count() > 0) return false;
    }
    if (con->ColumnSetting(TIB_Connection::csColumnAttributes).Count() > 0) return false;
  }
  return true;
}

void TIB_Statement::SysUpdateLayout(bool FirstTime) {
  // Change signals are held off while rows and parameters are updated. SysLayoutChanged fires
  // afterwards only if no outer bracket is open.
  ++FIgnoreLayoutChange;
  {
    TScopeGuard close{[this] { --FIgnoreLayoutChange; }};
    UpdateFieldRowsLayout(LayoutFieldRows(), FirstTime);
    // The first time, when every list is empty, the parameters are left alone.
    if (FSetParamAttribs && FParams->ColumnCount() > 0 && !(FirstTime && AllLayoutListsEmpty()))
      ApplyLayoutToRow(*FParams, -1);
  }
  if (FIgnoreLayoutChange == 0) SysLayoutChanged();
}

void TIB_Statement::UpdateFieldRowsLayout(const std::vector<TIB_Row*>& Rows, bool FirstTime) {
  ++FIgnoreLayoutChange;
  TScopeGuard close{[this] { --FIgnoreLayoutChange; }};
  // The first time, the index order is applied only if the index list has entries, and the lists
  // only if any list has entries; later calls always apply both.
  const bool skip = FirstTime && AllLayoutListsEmpty();
  for (TIB_Row* row : Rows) {
    if (row->ColumnCount() == 0) continue;
    if (!FirstTime || FFields[flIndex]->Count() > 0) UpdateIndex(*row);
    if (!skip) ApplyLayoutToRow(*row, -1);
  }
}

// Applies one list (Only) or all lists (-1) to the row's columns, in the
// order alignment, letter case, display format, labels, grid title hint,
// display width, edit mask, read-only, trimming and visibility.
void TIB_Statement::ApplyLayoutToRow(TIB_Row& Row, int Only) {
  TIB_Connection* con = GetConnection();
  const bool isParams = &Row == FParams.get();
  auto wants = [&](TFieldsList which) { return Only < 0 || Only == which; };
  auto txt = [&](const TIB_ColumnAttrNames& names, TFieldsList which) {
    return GetColAttrTxt(names, FFields[which].get(), ConnectionList(con, which));
  };
  auto chr = [&](const TIB_ColumnAttrNames& names, TFieldsList which) {
    return GetColAttrChar(names, FFields[which].get(), ConnectionList(con, which));
  };
  for (int i = 0; i < Row.ColumnCount(); ++i) {
    TIB_Column* c = Row.GetColumns(i);
    if (!c) continue;
    const TIB_ColumnAttrNames names = AttrNames(*c, con);
    // Alone, these lists walk only the field columns.
    const bool fieldOnly = Only >= 0 && isParams &&
                           (Only == flAlignment || Only == flCharCase || Only == flDisplayWidth ||
                            Only == flReadOnly || Only == flTrimming);
    if (fieldOnly) continue;
    if (wants(flAlignment)) c->SetAlignment(DecodeAlignment(chr(names, flAlignment), c->IsBoolean(), c->IsNumeric()));
    if (wants(flCharCase)) c->SetCharCase(DecodeCharCase(chr(names, flCharCase)));
    if (wants(flDisplayFormat)) c->SetDisplayFormat(txt(names, flDisplayFormat));
    if (wants(flDisplayLabel)) c->SetDisplayLabel(txt(names, flDisplayLabel));
    if (wants(flGridLabel)) c->SetGridDisplayLabel(txt(names, flGridLabel));
    if (wants(flGridTitleHint)) c->SetGridTitleHint(txt(names, flGridTitleHint));
    if (wants(flDisplayWidth)) c->SetDisplayWidth(DecodeDisplayWidth(txt(names, flDisplayWidth)));
    if (wants(flEditMask)) c->SetEditMask(txt(names, flEditMask));
    if (wants(flReadOnly)) {
      // 'T' makes the column read-only. The same lists may also carry NOINSERT, NOEDIT and
      // NOSEARCH words, which set the column's prevent flags.
      c->SetReadOnly(chr(names, flReadOnly) == 'T');
      const TIB_StringList* own = FFields[flReadOnly].get();
      const TIB_StringList* conList = ConnectionList(con, flReadOnly);
      auto flag = [&](const char* word) {
        bool isSet = false;
        GetColParamValueEx(names, word, isSet, own, conList);
        return isSet;
      };
      c->SetPrevent(flag("NOINSERT"), flag("NOEDIT"), flag("NOSEARCH"));
    }
    if (wants(flTrimming)) SysUpdateTrimming(*c);
    // A column stays visible unless its entry starts with 'F'.
    if (wants(flVisible)) c->SetVisible(chr(names, flVisible) != 'F');
    // Each column is told once, after all the chosen lists have been applied.
    c->SysLayoutChanged();
  }
}

void TIB_Statement::SysUpdateTrimming(TIB_Column& AField) {
  TIB_Connection* con = GetConnection();
  const std::string entry =
      GetColAttrTxt(AttrNames(AField, con), FFields[flTrimming].get(), ConnectionList(con, flTrimming));
  // Without an entry, or with an unknown one, the column gets DefaultTrimming's answer.
  AField.SetTrimming(DecodeTrimming(entry, DefaultTrimming(AField)));
}

// Field columns back in select order, then those FieldsIndex names move
// to the front in the order listed.
void TIB_Statement::UpdateIndex(TIB_Row& row) {
  const int n = row.ColumnCount();
  // Wherever a position holds the wrong column, the later column whose FieldNo equals that
  // position is moved there.
  for (int pos = 0; pos < n; ++pos) {
    TIB_Column* c = row.GetColumns(pos);
    if (!c || c->FieldNo() == pos) continue;
    for (int j = pos + 1; j < n; ++j) {
      TIB_Column* d = row.GetColumns(j);
      if (d && d->FieldNo() == pos) {
        d->SetIndex(pos);
        break;
      }
    }
  }
  const TIB_StringProperty& order = *FFields[flIndex];
  int next = 0;
  for (int k = 0; k < order.Count() && next < n; ++k) {
    // A name=value line uses its name part, and any other line the whole text. For example, lines
    // B then A put B at 0 and A at 1.
    const std::string entry = Trim(order.Names(k).empty() ? order[k] : order.Names(k));
    if (entry.empty()) continue;
    TIB_Column* c = nullptr;
    const int at = row.GetByName(entry, c) ? row.IndexOfColumn(c) : -1;
    if (at < next) continue;  // not a field, or named twice
    c->SetIndex(next++);
  }
}

// ---- Key relation, read-only, trimming and attributes --------------------------------------------------

void TIB_Statement::SetKeyRelation(const std::string& Value) {
  std::string v = Trim(Value);
  // Unquoted names are uppercased and quoted ones kept as given, so orders becomes ORDERS. A real
  // change marks the rows' layout as changing and unprepares the statement before the new value is
  // stored.
  if (!(v.size() >= 2 && v.front() == '"' && v.back() == '"')) v = AnsiUpperCase(v);
  if (v == FKeyRelation) return;
  SysRowsLayoutChanging();
  SysUnprepare(true);
  FKeyRelation = v;
}

void TIB_Statement::GetColumnIsReadOnly(TIB_Column& AColumn, bool& AReadOnly) {
  // A column already read-only stays so. A calculated column is writable only when it has the
  // MODIFIABLE attribute.
  if (AReadOnly) return;
  if (AColumn.GetIsCalculated()) {
    AReadOnly = !GetColIsAttributeSet(AColumn, "MODIFIABLE");
    return;
  }
  const std::string key = SysKeyRelation();
  if (key.empty()) {
    // A cursor changes its rows only when asked to.
    if (const auto* cursor = dynamic_cast<const TIB_Cursor*>(this)) AReadOnly = !cursor->RequestLive();
    return;
  }
  // Names are compared with quotes around the unquoted ones. For example, a key of ORDERS matches
  // a column whose relation or alias is ORDERS; any other relation makes the column read-only.
  auto quoted = [](const std::string& s) {
    return s.find('"') == std::string::npos ? "\"" + s + "\"" : s;
  };
  const std::string k = quoted(key);
  AReadOnly = quoted(AColumn.RelName()) != k && quoted(AColumn.RelAliasName()) != k;
}

bool TIB_Statement::GetColumnIsReadOnly(const TIB_Column& AColumn) {
  // Only columns of a field row are judged; parameters are never read-only here.
  if (AColumn.Row().RowType() != rtField) return false;
  bool readOnly = false;
  GetColumnIsReadOnly(const_cast<TIB_Column&>(AColumn), readOnly);
  return readOnly;
}

TIB_ColumnTrimming TIB_Statement::DefaultTrimming(const TIB_Column& aCol) {
  // Non-text columns are never trimmed. Text defaults to right trimming with a length check, which
  // the connection's flags can turn off; without a connection the answer is ctRightCheckLen.
  if (!aCol.IsText()) return ctNone;
  TIB_Connection* con = GetConnection();
  const bool noTrim = con && con->DefaultNoTrimming();
  const bool noCheck = con ? con->DefaultNoLengthCheck() : false;
  if (noTrim) return noCheck ? ctNone : ctNoneCheckLen;
  return noCheck ? ctRight : ctRightCheckLen;
}

bool TIB_Statement::HasColumnAttributes() const {
  TIB_Connection* con = GetConnection();
  return FColumnAttributes.Count() > 0 || (con && con->ColumnSetting(TIB_Connection::csColumnAttributes).Count() > 0);
}

std::string TIB_Statement::AttributeParams(const TIB_ColumnAttrNames& Names, const std::string& AParam,
                                           bool& IsSet) {
  TIB_Connection* con = GetConnection();
  // The statement's own attributes come first. The connection's list is asked only when that value
  // is empty, and IsSet is true if either list has the word.
  std::string v = GetColParamValueEx(Names, AParam, IsSet, &FColumnAttributes, nullptr);
  if (v.empty() && con) {
    bool conSet = false;
    v = GetColParamValueEx(Names, AParam, conSet, nullptr, &con->ColumnSetting(TIB_Connection::csColumnAttributes));
    IsSet = IsSet || conSet;
  }
  return v;
}

bool TIB_Statement::IsAttributeSet(const TIB_ColumnAttrNames& Names, const std::string& AParam) {
  TIB_Connection* con = GetConnection();
  bool isSet = false;
  GetColParamValueEx(Names, AParam, isSet, &FColumnAttributes, nullptr);
  // The connection's attributes are consulted only when the statement's own list did not set the
  // word.
  if (!isSet && con && con->ColumnSetting(TIB_Connection::csColumnAttributes).Count() > 0)
    GetColParamValueEx(Names, AParam, isSet, nullptr, &con->ColumnSetting(TIB_Connection::csColumnAttributes));
  return isSet;
}

// Without entries in either list there is nothing to look up (and no need
// to spell the column's names).
std::string TIB_Statement::GetColAttributeParams(const TIB_Column& ACol, const std::string& AParam) {
  bool isSet = false;
  return GetAttributeParamsEx(ACol, AParam, isSet);
}

std::string TIB_Statement::GetAttributeParamsEx(const TIB_Column& Column, const std::string& Word, bool& IsSet) {
  // IsSet is always reset, so it is false when neither list has entries.
  IsSet = false;
  return HasColumnAttributes() ? AttributeParams(AttrNames(Column, GetConnection()), Word, IsSet) : std::string();
}

bool TIB_Statement::GetColIsAttributeSet(const TIB_Column& ACol, const std::string& AParam) {
  return HasColumnAttributes() && IsAttributeSet(AttrNames(ACol, GetConnection()), AParam);
}

std::string TIB_Statement::GetNameAttributeParams(const std::string& AName, const std::string& AParam) {
  bool isSet = false;
  // The name is looked up as written, together with its column part.
  return HasColumnAttributes() ? AttributeParams(NamesOf(AName), AParam, isSet) : std::string();
}

bool TIB_Statement::GetNameIsAttributeSet(const std::string& AName, const std::string& AParam) {
  return HasColumnAttributes() && IsAttributeSet(NamesOf(AName), AParam);
}

}  // namespace lumbro
