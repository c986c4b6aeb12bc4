// The text and arithmetic rules of the buffered dataset that need no
// server: the synthetic row key, record-count estimates and row clauses,
// the ordering texts of the positioning cursors, refine strings, the
// operators of the positioning and locate conditions, search-value
// normalisation and the layout of a binding cursor's parameters.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "db/client/IB_Constants.h"
#include "db/client/IB_Header.h"
#include "db/statement/IB_DatasetLinkSQL.h"
#include "db/statement/IB_Variant.h"

namespace lumbro {

// ---- Synthetic row key -------------------------------------------------------------------------------

// The key after Last: 2147483647 is followed by -2147483648.
int32_t NextKeyRowNum(int32_t Last);

// ---- Record counts -----------------------------------------------------------------------------------

// The count less an estimate of the rows the in-memory filter hides:
// Count - round(F * Count / (F + BufferRowCount)) (halves to even), never
// below BufferRowCount.
int64_t FilterEstimatedCount(int64_t Count, int64_t Filtered, int64_t BufferRowCount);

// The texts of a select's row clauses: ROWS m [TO n], or FIRST and SKIP.
struct TIB_RowClauses {
  std::string RowsBeg, RowsEnd, First, Skip;
  bool Present() const { return !RowsBeg.empty() || !First.empty() || !Skip.empty(); }
};
// The value of a clause text: a number, or a parameter ("?NAME" or ":NAME")
// whose value ParamValue gives; false when neither.
using TIB_ParamValueFunc = std::function<bool(const std::string& Name, int64_t& Value)>;
// Limits a server count by the row clauses; false when a clause value is
// neither a number nor a parameter value (the caller then counts rows).
bool LimitRecordCount(int64_t& Count, const TIB_RowClauses& Clauses, const TIB_ParamValueFunc& ParamValue);

// ---- Ordering of the positioning cursors -----------------------------------------------------------

struct TIB_OrderItem {
  std::string Name;  // the ordering column or its text
  std::string Expr;  // the EXPR parameter, when set
  bool Desc = false;
};
// The reversed ORDER BY of the descending cursors.
std::string ReversedOrderBy(const std::vector<TIB_OrderItem>& Items);
// The parameter name of an ordering item: "OLNK_" and the item name less
// its qualifier and quotes, cut to 31 characters, made an identifier by
// VarIdent.
std::string OrderingParamName(const std::string& ItemName, const std::function<std::string(const std::string&)>& VarIdent);
// The column text of an ordering item whose column is NOCASE: the
// attribute's parameter, else UPPER( ) of that same column.
std::string NoCaseOrderingColumn(const std::string& AttributeParam, const std::string& ColumnFullName);
// The names of the positioning cursors made for 1 to 3 ordering columns.
std::vector<std::string> PositioningCursorNames(int OrderingColumns, const std::string& DatasetName);

// ---- Refine strings ------------------------------------------------------------------------------------

// A date or time value travels as "CD:" and its raw bytes in hex.
std::string RefineRawValue(const void* Data, int Length);
// The raw bytes of a "CD:" value; raises EIB_Error "Invalid refine value"
// unless the hex text is exactly DataLength bytes.
std::string DecodeRefineRawValue(const std::string& Value, int DataLength);
bool IsRefineRawValue(const std::string& Value);
// Three values as "#"-quoted literals joined by ",".
std::string JoinRefineCriteria(const std::string& S1, const std::string& S2, const std::string& S3);
// The parts up to the first and second ","outside literals, unquoted;
// missing parts stay empty.
void SplitRefineCriteria(const std::string& Text, std::string& S1, std::string& S2, std::string& S3);

// ---- Positioning and locate operators --------------------------------------------------------------

// The operator of an ordering column in a positioning condition.
std::string PositioningOperator(bool ColAsc, bool Ascending, int SeqNo);
// ">" for ">=" and ">", "<" for "<=" and "<"; raises EIB_Error
// "Unexpected ORDER BY problem" for anything else.
std::string StrictOperator(const std::string& Op);
struct TIB_PositioningColumn {
  std::string Column, Param, Op;
  // A column that may hold NULL: NULL sorts before every value (first
  // ascending, last descending) and a NULL value of the position stands
  // for the NULL rows, so the comparison is NULL-aware.
  bool Nullable = false;
};
// The condition lines of a positioning cursor over 1 to 3 columns.
std::vector<std::string> PositioningConditions(const std::vector<TIB_PositioningColumn>& Columns, int SeqNo);

// Only Null and Unassigned are no value: '' is a value.
inline bool LocateValueIsNull(const Variant& V) { return V.IsEmptyOrNull(); }
// The value for each of Count key fields: a single value for one field,
// else an array element each; raises EIB_Error "Invalid variant array
// structure" for an array of arrays or one with fewer elements than fields.
std::vector<Variant> LocateValues(const Variant& Values, int Count);

struct TIB_LocateLink {
  std::string Column;        // the column reference
  std::string Param;         // the parameter text ("?LOC_1")
  bool IsText = false;
  std::string NoCaseColumn;  // a NOCASE shadow column, when there is one
  std::string OrderDir;      // "ASC"/"DESC" when the column orders at this position
};
struct TIB_LocateSQL {
  std::vector<std::string> Where;  // the lines of the condition, "(" ... ")"
  std::string OrderBy;             // for a nearest locate
  std::vector<bool> ParamUsed;     // which links take their value
};
// The direction each link of a nearest locate compares in (true:
// descending), from the ordering direction of its column at the link's own
// place ("ASC", "DESC", or empty when the column orders elsewhere or not at
// all). From the first link without one on, every link compares ascending
// and only the server can say which row is nearest (MustBeOnServer).
std::vector<bool> NearestDescending(const std::vector<std::string>& OrderDirs, bool& MustBeOnServer);
// The locate condition (exact, partial, case-insensitive or nearest).
TIB_LocateSQL BuildLocateSQL(const std::vector<TIB_LocateLink>& Links, const std::vector<Variant>& Values,
                             bool CaseInsensitive, bool PartialKey, bool Nearest);

// Search values normalised for comparison: small integer kinds become
// 64-bit integers; arrays element by element.
Variant CheckVariant(const Variant& V);

// ---- Binding cursor parameters ---------------------------------------------------------------------

struct TIB_BindVar {
  std::string Name;
  short SQLType = 0, SQLScale = 0, SQLSubType = 0, SQLLen = 0;
  int Offset = 0;  // of the indicator in the parameter buffer
};
struct TIB_BindSource {
  bool Found = false;
  short SQLType = 0, SQLScale = 0, SQLSubType = 0, SQLLen = 0;
};
struct TIB_BindingLayout {
  // Where the key block is copied into the parameter buffer; -1: the key
  // values go one by one.
  int BufferOffset = -1;
  // Per parameter: the key column (>= 0), or -1 for an owner parameter.
  std::vector<int> KeyIndex;
  // Parameters whose value is copied one by one before each fetch.
  std::vector<int> Unbound;
};
// Lays the parameters over the key columns (named "BIND_" and a number)
// and the owner's parameters (by name, OwnerParam). Raises EIB_Error
// "Invalid binding param: " NAME, "Invalid binding param sequence: " NAME,
// "Insufficient binding params", and "Incompatible binding params" when
// the key block would not fit the parameter buffer.
TIB_BindingLayout ComputeBindingLayout(const std::vector<TIB_BindVar>& Params, const std::vector<TIB_BindSource>& Keys,
                                       const std::function<TIB_BindSource(const std::string&)>& OwnerParam,
                                       int ParamBufferLength, int KeyDataLength);

}  // namespace lumbro
