// The buffered dataset's rules that are text and arithmetic only.
#include "db/buffered/IB_BDatasetText.h"

#include <cctype>
#include <cmath>
#include <limits>

#include "db/client/IB_Error.h"
#include "db/client/IB_HexText.h"
#include "db/client/IB_Parse.h"
#include "rtl/rtlText.h"

namespace lumbro {

int32_t NextKeyRowNum(int32_t Last) {
  // Last + 1 on the maximum would overflow a signed int, which is undefined, so the wrap to the
  // minimum is written out.
  if (Last == std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::min();
  return Last + 1;
}

int64_t FilterEstimatedCount(int64_t Count, int64_t Filtered, int64_t BufferRowCount) {
  // Filtered <= 0 leaves Count as it is, and the sum test keeps the division below from dividing
  // by zero.
  if (Filtered > 0 && Filtered + BufferRowCount > 0) {
    // The product Filtered * Count is taken in long double so it cannot overflow int64; e.g. Count
    // 100, Filtered 30, BufferRowCount 70 gives a share of 30 and a count of 70.
    const long double share =
        static_cast<long double>(Filtered) * Count / static_cast<long double>(Filtered + BufferRowCount);
    Count -= static_cast<int64_t>(std::nearbyintl(share));  // the default rounding: halves to even
  }
  // The buffered rows set the floor: Count 50, Filtered 30, BufferRowCount 70 drops to 35 above
  // and is raised back to 70 here.
  return Count < BufferRowCount ? BufferRowCount : Count;
}

namespace {

bool ClauseValue(const std::string& Text, const TIB_ParamValueFunc& ParamValue, int64_t& Value) {
  const std::string t = Trim(Text);
  if (t.empty()) return false;
  // A "?" or ":" prefix names a parameter; with no ParamValue callback such a clause yields false,
  // so the caller falls back to counting rows.
  if (t[0] == '?' || t[0] == ':') return ParamValue && ParamValue(t.substr(1), Value);
  char* end = nullptr;
  const long long v = std::strtoll(t.c_str(), &end, 10);
  // The whole trimmed text must parse as a base-10 number: "12abc" stops at 'a' and is refused, as
  // is text with no digits at all.
  if (end == t.c_str() || *end != '\0') return false;
  Value = v;
  return true;
}

}  // namespace

bool LimitRecordCount(int64_t& Count, const TIB_RowClauses& Clauses, const TIB_ParamValueFunc& ParamValue) {
  // -1 marks a clause that is absent or does not apply, so every later step tests for >= 0.
  int64_t first = -1, skip = -1, rowsTo = -1;
  const bool rows = !Clauses.RowsBeg.empty();
  if (rows) {
    int64_t beg = 0;
    if (!ClauseValue(Clauses.RowsBeg, ParamValue, beg)) return false;
    if (Clauses.RowsEnd.empty()) {
      // ROWS m without TO takes at most m rows, the same as FIRST m.
      first = beg;
    } else {
      if (!ClauseValue(Clauses.RowsEnd, ParamValue, rowsTo)) return false;
      // ROWS numbers rows from 1, so ROWS m TO n skips m - 1 rows; e.g. ROWS 11 TO 20 sets skip to
      // 10.
      skip = beg - 1;
    }
  } else {
    if (!Clauses.First.empty() && !ClauseValue(Clauses.First, ParamValue, first)) return false;
    if (!Clauses.Skip.empty() && !ClauseValue(Clauses.Skip, ParamValue, skip)) return false;
  }
  // Worked through: Count 100 with ROWS 11 TO 20 drops to 90 here and is cut to the span 20 - 10 =
  // 10 below; Count 100 with SKIP 95 FIRST 10 ends at 5.
  if (skip >= 0) Count -= skip;
  if (Count < 0) Count = 0;
  if (first >= 0 && Count > first) Count = first;
  if (rows && rowsTo >= 0) {
    const int64_t span = rowsTo - skip;
    // A TO below the start gives a negative span, which caps the count at 0 instead of letting it
    // go negative.
    if (Count > span) Count = span < 0 ? 0 : span;
  }
  return true;
}

std::string ReversedOrderBy(const std::vector<TIB_OrderItem>& Items) {
  std::string text = "ORDER BY ";
  for (size_t i = 0; i < Items.size(); ++i) {
    if (i > 0) text += "\r\n       , ";
    text += Items[i].Expr.empty() ? Items[i].Name : Items[i].Expr;
    // Each item's direction is flipped and its EXPR text wins over its name: {A ascending, B
    // descending} gives "ORDER BY A DESCENDING", a CRLF, then "       , B ASCENDING".
    text += Items[i].Desc ? " ASCENDING" : " DESCENDING";
  }
  return text;
}

std::string OrderingParamName(const std::string& ItemName,
                              const std::function<std::string(const std::string&)>& VarIdent) {
  std::string name = ItemName;
  const int dot = getLitSafePos('.', name, 1, true, true);
  // The position counts from 1, so erasing that many characters drops the qualifier together with
  // its dot: "T.COL" finds the dot at 2 and leaves "COL".
  if (dot > 0) name.erase(0, static_cast<size_t>(dot));
  std::string plain;
  for (char c : name)
    if (c != '"') plain += c;
  std::string result = "OLNK_" + plain;
  // The cut keeps "OLNK_" and at most the first 26 characters of the name; VarIdent, when given,
  // has the last word on the identifier.
  if (result.size() > 31) result.resize(31);
  return VarIdent ? VarIdent(result) : result;
}

std::string NoCaseOrderingColumn(const std::string& AttributeParam, const std::string& ColumnFullName) {
  const std::string p = Trim(AttributeParam);
  return p.empty() ? "UPPER( " + ColumnFullName + " )" : p;
}

std::vector<std::string> PositioningCursorNames(int OrderingColumns, const std::string& DatasetName) {
  std::vector<std::string> names;
  // Zero or negative column counts get no cursors; more than three columns are served by the
  // three-column set.
  if (OrderingColumns < 1) return names;
  const int n = OrderingColumns > 3 ? 3 : OrderingColumns;
  names.push_back("crDesc");
  // For 2 columns and dataset "DS" this yields six names: crDesc_DS, crGetBof_DS, crSyncBof1_DS,
  // crSyncBof2_DS, crSyncEof1_DS, crSyncEof2_DS.
  names.push_back("crGetBof");
  for (int i = 1; i <= n; ++i) names.push_back("crSyncBof" + std::to_string(i));
  for (int i = 1; i <= n; ++i) names.push_back("crSyncEof" + std::to_string(i));
  for (std::string& s : names) s += "_" + DatasetName;
  return names;
}

std::string RefineRawValue(const void* Data, int Length) {
  return "CD:" + BinaryToHexText(Data, static_cast<size_t>(Length));
}

bool IsRefineRawValue(const std::string& Value) { return Value.rfind("CD:", 0) == 0; }

std::string DecodeRefineRawValue(const std::string& Value, int DataLength) {
  std::string bytes;
  // A negative DataLength is refused before the cast to size_t could turn it into a huge length;
  // substr(3) skips the "CD:" prefix.
  if (!IsRefineRawValue(Value) || DataLength < 0 ||
      !TryHexTextToBytes(std::string_view(Value).substr(3), static_cast<size_t>(DataLength), bytes))
    throw EIB_Error(E_InvalidRefineValue);
  return bytes;
}

std::string JoinRefineCriteria(const std::string& S1, const std::string& S2, const std::string& S3) {
  // The '#' quoting keeps a "," inside a value from being taken as a separator when
  // SplitRefineCriteria reads the text back.
  return mkLitCriteria(S1, '#') + "," + mkLitCriteria(S2, '#') + "," + mkLitCriteria(S3, '#');
}

void SplitRefineCriteria(const std::string& Text, std::string& S1, std::string& S2, std::string& S3) {
  std::string parts[3];
  size_t from = 0;
  for (int i = 0; i < 3 && from <= Text.size(); ++i) {
    // Only the first two parts look for a comma; the third runs to the end of the text, commas
    // included. Positions count from 1, hence from + 1 here and at - 1 below.
    int at = i < 2 ? getLitSafePos(',', Text, static_cast<int>(from) + 1, true, true) : 0;
    const size_t end = at > 0 ? static_cast<size_t>(at - 1) : Text.size();
    // E.g. "#a#,#b#" finds the comma at position 4, so end is 3 and the first part is "#a#"; the
    // second search finds none, the rest becomes S2 and S3 stays empty.
    parts[i] = stLitCriteria(Trim(Text.substr(from, end - from)), '#', true);
    if (at <= 0) break;
    from = end + 1;
  }
  S1 = parts[0];
  S2 = parts[1];
  S3 = parts[2];
}

std::string PositioningOperator(bool ColAsc, bool Ascending, int SeqNo) {
  // A move against Ascending is strict only while SeqNo is below 1: an ascending column with
  // Ascending false gives "<" for SeqNo 0 and "<=" for SeqNo 1, and a descending column mirrors
  // every case.
  if (ColAsc) return Ascending ? ">=" : (SeqNo < 1 ? "<" : "<=");
  return Ascending ? "<=" : (SeqNo < 1 ? ">" : ">=");
}

std::string StrictOperator(const std::string& Op) {
  if (Op == ">=" || Op == ">") return ">";
  if (Op == "<=" || Op == "<") return "<";
  throw EIB_Error(E_UnexpectedOrderByProblem);
}

std::vector<std::string> PositioningConditions(const std::vector<TIB_PositioningColumn>& Columns, int SeqNo) {
  const auto eq = [](const TIB_PositioningColumn& c) {
    // IS NOT DISTINCT FROM lets a NULL column match a NULL position value, which "=" would leave
    // unknown.
    return c.Column + (c.Nullable ? " IS NOT DISTINCT FROM " : " = ") + c.Param;
  };
  const auto op = [](const TIB_PositioningColumn& c) {
    const std::string compare = c.Column + " " + c.Op + " " + c.Param;
    if (!c.Nullable) return compare;
    // Where the comparison is unknown, the column or the position's value
    // is NULL, and NULL counts as the lowest value.
    std::string unknown;
    // E.g. for ">=" the fallback passes a non-null column (the position's value is then the NULL,
    // the lowest value) or a column that is NULL like the position; COALESCE uses it only when
    // compare itself is NULL.
    if (c.Op == ">=")
      unknown = c.Column + " IS NOT NULL OR " + c.Column + " IS NOT DISTINCT FROM " + c.Param;
    else if (c.Op == ">")
      unknown = c.Column + " IS NOT NULL";
    else if (c.Op == "<=")
      unknown = c.Column + " IS NULL";
    else if (c.Op == "<")
      unknown = c.Column + " IS NULL AND " + c.Column + " IS DISTINCT FROM " + c.Param;
    else
      throw EIB_Error(E_UnexpectedOrderByProblem);
    return "COALESCE( " + compare + ", " + unknown + " )";
  };
  std::vector<std::string> lines{"("};
  const size_t n = Columns.size();
  // The columns kept equal, then the one that moves.
  size_t moving = 0;
  // The leading columns are held equal and the one after them moves: with three columns A, B, C,
  // SeqNo 1 gives "(", A equal, B equal, C compared, ")", while SeqNo 3 moves A alone.
  if (n == 3) moving = SeqNo < 2 ? 2 : (SeqNo == 2 ? 1 : 0);
  if (n == 2) moving = SeqNo < 2 ? 1 : 0;
  // The size check comes before any Columns[] access, so an empty or too long list is never
  // indexed.
  if (n == 0 || n > 3) throw EIB_Error(E_UnexpectedOrderByProblem);
  for (size_t i = 0; i < moving; ++i) lines.push_back(eq(Columns[i]));
  lines.push_back(op(Columns[moving]));
  lines.push_back(")");
  return lines;
}

std::vector<Variant> LocateValues(const Variant& Values, int Count) {
  std::vector<Variant> out;
  if (!Values.IsArray()) {
    // A bare value serves exactly one field; any other Count with a non-array raises.
    if (Count == 1) return {Values};
    throw EIB_Error(E_InvalidVariantArray);
  }
  const auto& items = Values.AsArray();
  for (const Variant& v : items)
    if (v.IsArray()) throw EIB_Error(E_InvalidVariantArray);
  if (static_cast<int>(items.size()) < Count) throw EIB_Error(E_InvalidVariantArray);
  // Elements past Count are ignored, so a longer array is accepted.
  out.assign(items.begin(), items.begin() + Count);
  return out;
}

std::vector<bool> NearestDescending(const std::vector<std::string>& OrderDirs, bool& MustBeOnServer) {
  MustBeOnServer = false;
  std::vector<bool> out;
  for (const std::string& dir : OrderDirs) {
    // Once one direction is missing, MustBeOnServer stays true and every later entry comes out
    // false: {"DESC", "", "DESC"} gives {true, false, false}.
    if (dir != "ASC" && dir != "DESC") MustBeOnServer = true;
    out.push_back(!MustBeOnServer && dir == "DESC");
  }
  return out;
}

TIB_LocateSQL BuildLocateSQL(const std::vector<TIB_LocateLink>& Links, const std::vector<Variant>& Values,
                             bool CaseInsensitive, bool PartialKey, bool Nearest) {
  if (Links.empty()) throw EIB_DatasetError(E_NoLocateLinks);
  TIB_LocateSQL out;
  out.Where.push_back("(");
  std::vector<std::string> order;
  std::vector<bool> descending;
  if (Nearest) {
    std::vector<std::string> dirs;
    for (const TIB_LocateLink& l : Links) dirs.push_back(l.OrderDir);
    bool mustBeOnServer = false;
    descending = NearestDescending(dirs, mustBeOnServer);
  }
  int open = 0;
  for (size_t i = 0; i < Links.size(); ++i) {
    const TIB_LocateLink& l = Links[i];
    const Variant& v = i < Values.size() ? Values[i] : Variant();
    std::string column = l.Column, param = l.Param, op;
    const bool null = LocateValueIsNull(v);
    if (null) {
      if (Nearest) throw EIB_DatasetError(E_LocateNearestWithNull);
      op = " IS NULL ";
      // A NULL search value becomes "IS NULL" with no parameter, and ParamUsed records that this
      // link's parameter takes no value.
      param.clear();
    } else if (Nearest) {
      op = descending[i] ? " <= " : " >= ";
      order.push_back(l.Column + (descending[i] ? " DESC" : " ASC"));
    } else {
      op = " = ";
    }
    if (!null && l.IsText) {
      // A partial key on empty text compares ">=" against it, any other text uses STARTING WITH; a
      // nearest locate keeps its own "<=" or ">=".
      if (PartialKey && !Nearest) op = v.kind() == Variant::Kind::Text && v.AsText().empty() ? " >= " : " STARTING WITH ";
      // A NOCASE shadow column switches the link to upper-case comparison even without
      // CaseInsensitive, and both sides are compared in upper case.
      if (CaseInsensitive || !l.NoCaseColumn.empty()) {
        column = l.NoCaseColumn.empty() ? "UPPER( " + l.Column + " )" : l.NoCaseColumn;
        param = "UPPER( " + param + " )";
      }
    }
    out.ParamUsed.push_back(!null);
    const bool last = i + 1 == Links.size();
    // An exact locate ANDs the links, each in its own parentheses: two links give "(", "(", "A =
    // ?1", ")", "AND", "(", "B = ?2", ")", ")".
    if (!Nearest || last) {
      out.Where.push_back("(");
      out.Where.push_back(column + op + param);
      out.Where.push_back(")");
      if (!last) out.Where.push_back("AND");
    } else {
      // A nearest locate compares in order: each earlier link passes strictly or ties and hands on
      // to the next, so two ascending links A, B give A > ?1 OR (A = ?1 AND B >= ?2), and each
      // opened group is closed after the loop.
      const std::string strict = op.find('<') != std::string::npos ? " < " : " > ";
      out.Where.push_back("(" + column + strict + param + ")");
      out.Where.push_back("OR");
      out.Where.push_back("(");
      out.Where.push_back("(" + column + " = " + param + ")");
      out.Where.push_back("AND");
      ++open;
    }
  }
  for (int i = 0; i < open; ++i) out.Where.push_back(")");
  out.Where.push_back(")");
  if (Nearest) {
    out.OrderBy = "ORDER BY ";
    // Items after the first start on a new line with ", ": "ORDER BY A ASC", CRLF, "       , B
    // DESC".
    for (size_t i = 0; i < order.size(); ++i) out.OrderBy += (i ? "\r\n       , " : "") + order[i];
  }
  return out;
}

Variant CheckVariant(const Variant& V) {
  switch (V.kind()) {
    case Variant::Kind::Integer:
      // Integer values are rebuilt through AsInt; arrays are rebuilt element by element so nested
      // values are normalised too, and other kinds pass through unchanged.
      return Variant(V.AsInt());
    case Variant::Kind::Array: {
      std::vector<Variant> items;
      for (const Variant& e : V.AsArray()) items.push_back(CheckVariant(e));
      return Variant::FromArray(std::move(items));
    }
    default:
      return V;
  }
}

namespace {

// A VARYING value carries a 2-byte length before its sqllen bytes of text.
int VarDataSize(short SQLType, short SQLLen) { return (SQLType & ~1) == SQL_VARYING ? SQLLen + 2 : SQLLen; }

bool SameType(const TIB_BindVar& p, const TIB_BindSource& s) {
  // The low bit of an SQL type code marks nullability and is masked off, so a nullable and a
  // non-null column of one type match.
  return (p.SQLType & ~1) == (s.SQLType & ~1) && p.SQLScale == s.SQLScale && p.SQLSubType == s.SQLSubType &&
         p.SQLLen == s.SQLLen;
}

// The key number of a "BIND_n" name; -1 for other names, -99 for a BIND_
// name without a number.
int BindNumber(const std::string& Name) {
  // The prefix is matched without regard to case: "bind_2" gives 2, "BIND_X" gives -99, "KEY"
  // gives -1.
  if (Name.size() < 5 || AnsiUpperCase(Name.substr(0, 5)) != "BIND_") return -1;
  const std::string rest = Name.substr(5);
  // At most 9 digits keeps the number at or below 999,999,999, so stoi cannot overflow an int.
  if (rest.empty() || rest.size() > 9) return -99;
  for (char c : rest)
    if (c < '0' || c > '9') return -99;
  return std::stoi(rest);
}

}  // namespace

TIB_BindingLayout ComputeBindingLayout(const std::vector<TIB_BindVar>& Params, const std::vector<TIB_BindSource>& Keys,
                                       const std::function<TIB_BindSource(const std::string&)>& OwnerParam,
                                       int ParamBufferLength, int KeyDataLength) {
  TIB_BindingLayout layout;
  int lastKey = -1;
  bool keySeen = false;
  // The key block is copied in one move only while every key parameter
  // has its key column's type and follows the one before it in the buffer.
  bool block = true;
  int blockStart = -1;  // own flag: an offset of 0 is a real offset
  int expectedOffset = 0;
  for (size_t i = 0; i < Params.size(); ++i) {
    const TIB_BindVar& p = Params[i];
    const int n = BindNumber(p.Name);
    TIB_BindSource source;
    if (n >= 0 && n < static_cast<int>(Keys.size())) source = Keys[static_cast<size_t>(n)];
    // Key parameters must come as BIND_0, BIND_1 and so on in parameter order; a gap or a repeat
    // raises at the offending name, while owner parameters may sit anywhere between them.
    if (n >= 0 && ((!keySeen && n != 0) || (keySeen && n != lastKey + 1)))
      throw EIB_Error(std::string(E_InvalidBindingParamSequence) + p.Name);
    const bool isKey = n >= 0 && source.Found;
    if (!isKey) {
      // A BIND_ name without a number, a number beyond the key columns, and a plain name the owner
      // does not know all raise the invalid-param error.
      if (n != -1 || !OwnerParam || !(source = OwnerParam(p.Name)).Found)
        throw EIB_Error(std::string(E_InvalidBindingParam) + p.Name);
      layout.KeyIndex.push_back(-1);
      // An owner parameter of another type gets its value through a conversion; one of the same
      // type is copied as bytes in CopyKeyIntoParams.
      if (!SameType(p, source)) layout.Unbound.push_back(static_cast<int>(i));
      continue;
    }
    if ((!keySeen && n != 0) || (keySeen && n != lastKey + 1))
      throw EIB_Error(std::string(E_InvalidBindingParamSequence) + p.Name);
    layout.KeyIndex.push_back(n);
    if (!keySeen) {
      blockStart = p.Offset;
      expectedOffset = p.Offset;
    }
    if (!SameType(p, source) || p.Offset != expectedOffset) block = false;
    // Each slot spans a 2-byte indicator plus its data: two INTEGER keys (sqllen 4) at offsets 10
    // and 16 stay contiguous, since 10 + 2 + 4 = 16, and end at 22.
    expectedOffset += 2 + VarDataSize(p.SQLType, p.SQLLen);
    keySeen = true;
    lastKey = n;
  }
  // Every key column must be bound: with no keys lastKey stays -1 and passes, with three keys it
  // must reach 2.
  if (lastKey != static_cast<int>(Keys.size()) - 1) throw EIB_Error(E_InsufficientBindingParams);
  if (block && blockStart >= 0) {
    // Continuing the example, the block spans 22 - 10 = 12 bytes, which must equal KeyDataLength
    // and end within the parameter buffer.
    if (blockStart + KeyDataLength > ParamBufferLength || expectedOffset - blockStart != KeyDataLength)
      throw EIB_Error(E_IncompatibleBindingParams);
    layout.BufferOffset = blockStart;
  } else {
    // When the block cannot be copied whole, every key parameter joins Unbound and gets its value
    // singly through a conversion.
    for (size_t i = 0; i < Params.size(); ++i)
      if (layout.KeyIndex[i] >= 0) layout.Unbound.push_back(static_cast<int>(i));
  }
  return layout;
}

}  // namespace lumbro
