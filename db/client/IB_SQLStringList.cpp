// The string list of one SQL statement and the positions of its clauses.
#include "db/client/IB_SQLStringList.h"

#include <algorithm>
#include <vector>

#include "db/client/IB_Constants.h"
#include "db/client/IB_Error.h"
#include "db/client/IB_Parse.h"
#include "db/client/IB_ParseChars.h"
#include "rtl/rtlText.h"

namespace lumbro {

namespace {

using namespace parse_chars;

void CheckSection(TObject* sender, int Index) {
  // Only indexes ssLowSQLSection through ssHighSQLSection are valid; any other index raises
  // E_InvalidSQLPosDataIndex.
  if (Index < ssLowSQLSection || Index > ssHighSQLSection) throw EIB_Error(sender, E_InvalidSQLPosDataIndex);
}

// Removes a semicolon that ends the statement.
std::string WithoutFinalSemicolon(const std::string& sql) {
  std::string s = TrimRight(sql);
  // The ';' is dropped only when getLitSafePos, searching from the 1-based position 1, reports the
  // text's last character.
  if (!s.empty() && s.back() == ';' && getLitSafePos(';', s, 1, true, true) == Len(s)) s.pop_back();
  return TrimRight(s);
}

// Strips round brackets as long as they enclose the whole text.
std::string Unbracket(std::string s) {
  for (;;) {
    s = Trim(s);
    // Outer brackets are stripped only when the ')' found from position 2 is the last character.
    // "((10))" becomes "10", while "(a)+(b)" stays as it is because the ')' found is at 3.
    if (s.size() < 2 || s.front() != '(' || getLitsRoundSafePos(')', s, 2) != Len(s)) return s;
    s = s.substr(1, s.size() - 2);
  }
}

// The section's text after its keyword.
std::string AfterKeyword(const std::string& section, size_t keywordLength) {
  // Callers pass 5 for FIRST and 4 for SKIP and ROWS. A section no longer than its keyword gives
  // an empty value.
  return section.size() > keywordLength ? Trim(section.substr(keywordLength)) : std::string();
}

}  // namespace

// ---------------------------------------------------------------------------
// TIB_ParsedSQLInfo

TIB_ParsedSQLInfo::TIB_ParsedSQLInfo(TIB_SQLStringList* Source) : FSource(Source) {
  if (Source == nullptr) throw EIB_Error(E_AssertionFailure);
  FSourceSQL = Source->Text();
  std::string server;
  // One pass fills the parameter, field and table lists and the server text. That text is then
  // handed to the source's macro substitution, which by default copies it.
  FParamCnt = MakeServerSQL(FSourceSQL, &FParamsList, &FFieldsList, &FTablesList, server, Source->GetParamChar(),
                            true, FCommentLen, Source->GetOldParameterOrder());
  Source->DoMacroSubstitute(server, FParsedSQL);
}

TIB_StringList& TIB_ParsedSQLInfo::GetFieldsList() {
  // The source refines the field list once, on the first request, and not in the constructor.
  if (FFieldsListNeedsRefine) {
    FSource->RefineFieldsList(FFieldsList, FFieldAlias);
    FFieldsListNeedsRefine = false;
  }
  return FFieldsList;
}

const std::string& TIB_ParsedSQLInfo::GetClientSQL() {
  // The client SQL is built only when first asked for; ParsedSQLOverride resets FClientSQLMade so
  // it is built again from the new text.
  if (!FClientSQLMade) {
    MakeClientSQL(FParsedSQL, FClientSQL, FSource->GetParamChar());
    FClientSQLMade = true;
  }
  return FClientSQL;
}

void TIB_ParsedSQLInfo::GetCountSQL(std::string& Result) {
  Result.clear();
  TIB_SQLStringList& src = *FSource;
  // Positions are 1-based and -1 marks an absent section, so a statement with no select gives an
  // empty result.
  if (src.GetBegPos(ssSelect) < 1) return;
  Result = FSourceSQL;
  const bool distinct = src.GetBegPos(ssSelDistinct) >= 2;
  const bool isUnion = src.GetBegPos(ssUnion) >= 2;
  std::string countSelect;
  if (!distinct && !isUnion) {
    countSelect = "SELECT COUNT( * )";
  } else if (src.GetExecBlockSupported()) {
    // Counts the rows of the select in a block, which takes the parameters.
    std::string r = "EXECUTE BLOCK";
    // Each name is one input of the block, also when the select uses it
    // more than once.
    std::vector<std::string> names;
    // Names are compared with IdentsMatch, so a parameter the select uses twice becomes a single
    // input.
    for (int i = 0; i < FParamsList.Count(); ++i) {
      const std::string& name = FParamsList[i];
      const auto same = [&name](const std::string& n) { return IdentsMatch(n, name); };
      if (std::none_of(names.begin(), names.end(), same)) names.push_back(name);
    }
    if (!names.empty()) {
      r += " ( ";
      for (const std::string& name : names) {
        std::string info;
        // The base class's GetParamInfo returns false, so this branch raises an error unless a
        // derived class supplies type texts.
        if (!src.GetParamInfo(name, info)) throw EIB_Error(&src, E_NotYetSupported);
        r += name + " " + info + " = ?,";
      }
      // Drops the comma after the last input.
      r.pop_back();
      r += " ) ";
    }
    r += "\r\nRETURNS ( CountRows BIGINT )\r\nAS\r\n";
    // Each select-list item is fetched INTO its own typed variable fldN. FOR ... DO needs a target
    // for every column even though only the rows are counted.
    TIB_StringList& fields = GetFieldsList();
    for (int i = 0; i < fields.Count(); ++i) {
      std::string info;
      if (!src.GetFieldInfo(i, info)) throw EIB_Error(&src, E_NotSupported);
      r += "DECLARE VARIABLE fld" + std::to_string(i) + " " + info + ";\r\n";
    }
    r += "BEGIN\r\n  CountRows = 0;\r\n  FOR\r\n/* Select to Count Begin */\r\n";
    // Inside the block every parameter goes by its name: an unnamed "?" by
    // the name it has in the parameter list.
    std::string body = Trim(FSourceSQL.find('?') != std::string::npos ? GetClientSQL() : FSourceSQL);
    SetSQLPlan(body, "");
    SetSQLOrder(body, "");
    SetSQLForUpdate(body, "");
    // A final ';' left in the inner select would end the FOR statement before INTO.
    r += WithoutFinalSemicolon(body) + "\r\n/* Select to Count End */\r\n  INTO ";
    for (int i = 0; i < fields.Count(); ++i) {
      r += (i > 0 ? "     , " : "") + std::string("  :fld") + std::to_string(i) + "\r\n";
    }
    r += "  DO CountRows = CountRows + 1;\r\n  SUSPEND;\r\nEND\r\n";
    Result = r;  // complete: the block is not a select to rewrite
    return;
  } else if (isUnion) {
    // Replacing the first select list would count only its part of the
    // union; the whole union is counted as a derived table.
    // A WITH part stays in front of the count.
    std::string cte;
    // The WITH part runs from the start of the text, so the select is cut at the CTE's end
    // position (1-based, hence - 1) and the WITH part is put back in front of the count.
    if (src.GetBegPos(ssCTE) > 0) {
      cte = src.GetSQLSection(ssCTE) + "\r\n";
      Result = FSourceSQL.substr(static_cast<size_t>(src.GetEndPos(ssCTE) - 1));
    }
    SetSQLOrder(Result, "");
    SetSQLForUpdate(Result, "");
    DeleteSQLRecordRows(Result);
    // The derived table names its columns: one without a name (A + 1), or
    // a name twice, would be refused. A "*" item has columns of its own
    // names and an unknown count.
    std::string columns;
    // With three items the derived table's list is " ( C0, C1, C2 )". Any item that is "<*>" or
    // ends in '*' leaves the list out altogether.
    for (int i = 0; i < FFieldsList.Count(); ++i) {
      const std::string item = Trim(stLitCriteria(FFieldsList[i], ' ', false));
      if (item == "<*>" || (!item.empty() && item.back() == '*')) {
        columns.clear();
        break;
      }
      columns += (i > 0 ? ", C" : " ( C") + std::to_string(i);
    }
    if (!columns.empty()) columns += " )";
    // The result has the form [WITH ...] SELECT COUNT( * ) FROM ( union ) COUNTED_ROWS ( C0, ...
    // ).
    Result = cte + "SELECT COUNT( * ) FROM (\r\n" + WithoutFinalSemicolon(Trim(Result)) + "\r\n) COUNTED_ROWS" +
             columns;
    return;
  } else {
    // A NULL in any column would make the whole concatenation NULL, and
    // COUNT(DISTINCT ...) would skip the row; 'v' || value keeps a value
    // apart from the 'n' that stands for NULL.
    countSelect = "SELECT COUNT( DISTINCT '.zZz.' || ";
    TIB_StringList& fields = GetFieldsList();
    for (int i = 0; i < fields.Count(); ++i) {
      // For items A and B this gives COUNT( DISTINCT '.zZz.' || COALESCE( 'v' || A, 'n' ) ||
      // '.zZz.' || COALESCE( 'v' || B, 'n' ) || '.zZz.' || '.zZz.' ). The separators keep "ab","c"
      // apart from "a","bc".
      countSelect += "COALESCE( 'v' || " + stLitCriteria(fields[i], ' ', false) + ", 'n' ) || '.zZz.' || ";
    }
    countSelect += " '.zZz.' )";
  }
  // Both select paths that reach here replace the select list and then clear PLAN, ORDER BY, FOR
  // UPDATE and ROWS, none of which a single count row needs.
  SetSQLSelect(Result, countSelect);
  SetSQLPlan(Result, "");
  SetSQLOrder(Result, "");
  SetSQLForUpdate(Result, "");
  DeleteSQLRecordRows(Result);
}

// ---------------------------------------------------------------------------
// TIB_SQLStringList

TIB_SQLStringList::TIB_SQLStringList() {
  // Every change to the join links raises the list's version.
  FJoinLinks.OnChange = [this](TStringList&) { IncCurVersion(); };
}

// The callback captures this, so it is removed before the members are destroyed.
TIB_SQLStringList::~TIB_SQLStringList() { FJoinLinks.OnChange = nullptr; }

int TIB_SQLStringList::GetBegPos(int Index) {
  CheckSection(this, Index);
  // 0 means not yet computed. An absent section is stored as -1, so it is not searched for again.
  if (FBegPos[static_cast<size_t>(Index)] == 0) UpdatePosData(Index);
  return FBegPos[static_cast<size_t>(Index)];
}

int TIB_SQLStringList::GetEndPos(int Index) {
  CheckSection(this, Index);
  if (FEndPos[static_cast<size_t>(Index)] == 0) UpdatePosData(Index);
  return FEndPos[static_cast<size_t>(Index)];
}

std::string TIB_SQLStringList::GetSQLSection(int Index) {
  const int b = GetBegPos(Index);
  const int e = GetEndPos(Index);
  if (b < 1) return std::string();
  std::string s;
  SubStrings(Text(), s, b, e);
  return Trim(s);
}

// One search can set several sections. A select marks EXECUTE BLOCK and EXECUTE PROCEDURE absent,
// and either of those marks the select sections absent, because a statement is only one of these
// kinds.
void TIB_SQLStringList::UpdatePosData(int Index) {
  CheckSection(this, Index);
  const std::string sql = Text();
  int b = 0;
  int e = 0;
  auto store = [&](int index, bool found) {
    if (found) SetPos(index, b, e);
    else SetAbsent(index);
  };
  auto noSelect = [&] {
    for (int i : {ssSelect, ssSelDistinct, ssSelFirst, ssSelSkip}) SetAbsent(i);
  };
  auto noBlock = [&] {
    for (int i : {ssExecBlock, ssReturns, ssCodeBegEnd}) SetAbsent(i);
  };
  switch (Index) {
    case ssSQL:
      if (Trim(sql).empty()) SetAbsent(ssSQL);
      else SetPos(ssSQL, 1, Len(sql) + 1);
      break;
    case ssSelect:
    case ssSelDistinct:
    case ssSelFirst:
    case ssSelSkip: {
      int distinctPos = -1;
      int allPos = -1;
      if (!FindSQLSelect(sql, b, e, distinctPos, allPos, true)) {
        noSelect();
        break;
      }
      SetPos(ssSelect, b, e);
      // The DISTINCT section spans the 8 characters of the keyword.
      if (distinctPos > 0) SetPos(ssSelDistinct, distinctPos, distinctPos + 8);
      else SetAbsent(ssSelDistinct);
      int fb = 0, fe = 0, sb = 0, se = 0;
      FindSQLFirstAndSkip(sql, fb, fe, sb, se, b, e);
      SetPos(ssSelFirst, fb, fe);
      SetPos(ssSelSkip, sb, se);
      SetAbsent(ssExecProc);
      noBlock();
      break;
    }
    case ssFrom: store(ssFrom, FindSQLFrom(sql, b, e)); break;
    case ssWhere: store(ssWhere, FindSQLWhere(sql, b, e)); break;
    case ssGroup: store(ssGroup, FindSQLGroup(sql, b, e)); break;
    case ssHaving: store(ssHaving, FindSQLHaving(sql, b, e)); break;
    case ssUnion: store(ssUnion, FindSQLUnion(sql, b, e)); break;
    case ssPlan: store(ssPlan, FindSQLPlan(sql, b, e)); break;
    case ssOrder: store(ssOrder, FindSQLOrder(sql, b, e)); break;
    case ssForUpdate: store(ssForUpdate, FindSQLForUpdate(sql, b, e)); break;
    case ssCTE: store(ssCTE, FindSQLCTE(sql, b, e)); break;
    case ssRecRows: store(ssRecRows, FindRecordRows(sql, b, e)); break;
    case ssExecBlock:
    case ssReturns:
    case ssCodeBegEnd: {
      int rb = 0, re = 0, cb = 0, ce = 0;
      if (!FindExecuteBlock(sql, b, e, rb, re, cb, ce)) {
        noBlock();
        break;
      }
      SetPos(ssExecBlock, b, e);
      SetPos(ssReturns, rb, re);
      SetPos(ssCodeBegEnd, cb, ce);
      noSelect();
      SetAbsent(ssExecProc);
      break;
    }
    case ssExecProc:
      if (FindExecuteProc(sql, b, e)) {
        SetPos(ssExecProc, b, e);
        noSelect();
        noBlock();
      } else {
        SetAbsent(ssExecProc);
      }
      break;
    default: break;
  }
}

TIB_ParsedSQLInfo& TIB_SQLStringList::ParsedSQLInfo() {
  if (!FParsedSQLInfo) FParsedSQLInfo = std::make_unique<TIB_ParsedSQLInfo>(this);
  return *FParsedSQLInfo;
}

void TIB_SQLStringList::ParsedSQLClear() {
  // Resets every position to 0, the not-yet-computed mark.
  FBegPos.fill(0);
  FEndPos.fill(0);
  FParsedSQLInfo.reset();
}

void TIB_SQLStringList::ParsedSQLOverride(const std::string& Value) {
  if (!FParsedSQLInfo) return;
  FParsedSQLInfo->FParsedSQL = Value;
  FParsedSQLInfo->FClientSQL.clear();
  FParsedSQLInfo->FClientSQLMade = false;
}

void TIB_SQLStringList::DoActuallyChanged() {
  // Caches are cleared first, so any position requested during the base class's handling is
  // recomputed from the new text.
  ParsedSQLClear();
  TIB_StringList::DoActuallyChanged();
}

void TIB_SQLStringList::SetText(std::string_view text) {
  // "SELECT 1\r\n" against "SELECT 1" counts as no change, so the positions and the parsed form
  // are kept.
  if (TrimRight(Text()) == TrimRight(text)) return;
  TIB_StringList::SetText(text);
}

void TIB_SQLStringList::Assign(const TStringList& Source) {
  TIB_StringList::Assign(Source);
  // Positions are copied along with the text so they need not be searched again. Join links and
  // positions are skipped when the source is this list itself; the parsed form is never copied.
  if (const auto* src = dynamic_cast<const TIB_SQLStringList*>(&Source); src && src != this) {
    FJoinLinks.Assign(src->FJoinLinks);
    FBegPos = src->FBegPos;
    FEndPos = src->FEndPos;
  }
}

void TIB_SQLStringList::Assign(const TStringList* Source) {
  if (Source == nullptr) Clear();
  else Assign(*Source);
}

void TIB_SQLStringList::CustomSort(const TCompareFunc&) { throw EIB_Error(this, E_Unsupported); }

// The defaults report no type information, which makes the EXECUTE BLOCK count raise an error.
bool TIB_SQLStringList::GetParamInfo(const std::string&, std::string& ASource) {
  ASource.clear();
  return false;
}

bool TIB_SQLStringList::GetFieldInfo(const std::string&, std::string& ASource) {
  ASource.clear();
  return false;
}

bool TIB_SQLStringList::GetFieldInfo(int, std::string& ASource) {
  ASource.clear();
  return false;
}

void TIB_SQLStringList::GetSQLFirstAndSkip(int& BegPos, int& EndPos, std::string& Value) {
  const int fb = GetBegPos(ssSelFirst);
  const int fe = GetEndPos(ssSelFirst);
  const int sb = GetBegPos(ssSelSkip);
  const int se = GetEndPos(ssSelSkip);
  Value.clear();
  if (fb < 1 && sb < 1) {
    BegPos = EndPos = -1;
    return;
  }
  if (fb < 1) {
    BegPos = sb;
    EndPos = se;
  } else if (sb < 1) {
    BegPos = fb;
    EndPos = fe;
  } else {
    // When both are present the range covers both. FIRST at 10..18 and SKIP at 19..25 give 10..25.
    BegPos = fb < sb ? fb : sb;
    EndPos = fe > se ? fe : se;
  }
  SubStrings(Text(), Value, BegPos, EndPos);
  Value = Trim(Value);
}

void TIB_SQLStringList::GetSQLFirstAndSkip(std::string& FirstVal, std::string& SkipVal) {
  // "FIRST (10)" has "(10)" after its 5-character keyword, which Unbracket turns into "10".
  FirstVal = Unbracket(AfterKeyword(GetSQLSection(ssSelFirst), 5));
  SkipVal = Unbracket(AfterKeyword(GetSQLSection(ssSelSkip), 4));
}

void TIB_SQLStringList::GetRecordRows(std::string& aRowBeg, std::string& aRowEnd) {
  std::string rows = AfterKeyword(GetSQLSection(ssRecRows), 4);
  NonLitsUpperCase(rows);
  // In "1 TO 10", to is 2, the 1-based position of the space. The begin is the 1 character before
  // it, "1", and the end starts at index 5, past the 4 characters of " TO ", which gives "10".
  const int to = getLitSafeStrPos(" TO ", rows, 1, true, true, false);
  if (to > 0) {
    aRowBeg = Trim(rows.substr(0, static_cast<size_t>(to - 1)));
    aRowEnd = Trim(rows.substr(static_cast<size_t>(to + 3)));
  } else {
    aRowBeg = rows;
    aRowEnd.clear();
  }
}

}  // namespace lumbro
