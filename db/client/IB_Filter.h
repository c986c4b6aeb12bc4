// Filters of a buffered dataset: the filter text translated into lines of a
// WHERE clause, or compiled into a tree of expression items that tests
// fetched rows in memory.
//
// The SQL road writes names, operators and values as the filter text
// writes them: a quoted value stays one literal (a quote inside it doubled),
// the text after "::SQL::" is copied as it is. Whatever the text holds, its
// lines must form one condition in the bracket around them: a text that
// would close that bracket early, leave a literal open, end the statement
// or start a comment is refused ("Invalid Filter Syntax: "), so a filter
// can change what the WHERE clause asks but never the rest of the
// statement. The in-memory road turns no value into SQL text: its values
// are compared with the row's values.
//
// The text uses column names, the relational operators = < > <= >= <>,
// IS [NOT] NULL, [NOT] BETWEEN .. AND .., [NOT] IN ( .., .. ),
// STARTING [WITH], STARTS [WITH], SIMILAR [TO], LIKE .. [ESCAPE ..], NOT,
// AND, OR and round brackets. Two conditions without AND or OR between
// them are joined by AND, as the WHERE list joins its lines.
//
// In memory:
// - NOT binds closer than AND, and AND closer than OR; each is taken from
//   left to right, so the tree means what the SQL form means.
// - A comparison with NULL is unknown, as on the server: NOT leaves it
//   unknown, and only a row whose filter is true passes.
// - IN compiles, but evaluating it raises "Unsupported FilterInMem
//   operation: IN" for each row.
// - SIMILAR [TO] is evaluated as LIKE (with the escape character \), not
//   as the server's regular expression.
// - "::SQL::" texts are refused ("Unsupported Filter operation").
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "db/client/IB_CharCase.h"
#include "db/client/IB_NumberText.h"
#include "rtl/rtlObject.h"
#include "rtl/rtlStringList.h"

namespace lumbro {

// The kind of value a column holds, as the filter compares it.
enum TIB_FilterColumnKind {
  fckOther,    // compared by its text
  fckText,     // compared by its text, with the filter's case rule
  fckNumeric,  // integers, exact numerics and floats: compared as numbers, as
               // the server compares them with the literal (see TIB_FilterValue)
  fckDate      // dates, times and timestamps: compared as day numbers
};

// The dataset's filter options (a set).
using TIB_FilterOptions = unsigned;
inline constexpr TIB_FilterOptions foCaseInsensitive = 1u << 0;
inline constexpr TIB_FilterOptions foNoPartialCompare = 1u << 1;

// One column of the filtered dataset.
struct TIB_FilterColumn {
  int Index = -1;  // position in the row
  TIB_FilterColumnKind Kind = fckOther;
  std::string FullFieldName;    // REL.COL, as the SQL names it
  std::string NoCaseFieldName;  // its own upper-case search column, if any
  int CodePage = 0;             // the code page of its text (0: the system's)
  bool Scaled = false;          // a number stored as an integer with Places decimals
  int Places = 0;
  bool Single = false;          // a number stored as a single-precision float
};

// What the filter asks of the dataset it filters (the buffered dataset
// implements it).
class TIB_FilterDataset {
 public:
  virtual ~TIB_FilterDataset() = default;
  virtual std::string FilterInSQLText() const = 0;
  virtual std::string FilterInMemText() const = 0;
  virtual TIB_FilterOptions FilterOptions() const = 0;
  // The column a filter text names; false when it names none.
  virtual bool FindFilterColumn(const std::string& AName, TIB_FilterColumn& AColumn) const = 0;
};

// One row as the in-memory filter reads it (the buffered dataset's rows
// implement it). Columns are addressed by TIB_FilterColumn::Index.
class TIB_FilterRow {
 public:
  virtual ~TIB_FilterRow() = default;
  virtual bool FilterIsNull(int AIndex) const = 0;
  // The column's text (text and other columns; numbers with the format
  // settings' decimal separator).
  virtual std::string FilterText(int AIndex) const = 0;
  // The value of a floating column, or the day number of a date column.
  virtual long double FilterNumber(int AIndex) const = 0;
  // The stored integer of a Scaled column (the value x 10^Places).
  virtual int64_t FilterScaled(int AIndex) const = 0;
};

// The outcome of a condition for one row.
enum TIB_FilterTruth { ftFalse, ftTrue, ftUnknown };

// A filter value converted to its column's kind. A number is compared as
// the server compares the column with the literal: an exact literal (no
// exponent) with a Scaled column exactly at the column's places, anything
// else as doubles (Number), a Scaled column's value being its integer
// divided by its power of ten; a Single column compares with an exact
// literal as single-precision floats.
struct TIB_FilterValue {
  std::string Text;
  long double Number = 0;
  bool BySingle = false;
  bool ByScaled = false;
  TScaledDecimal Scaled;
};

class TIB_ExpressionItems;

class TIB_ExpressionItem : public TObject {
 public:
  explicit TIB_ExpressionItem(TIB_ExpressionItems* AOwner) : FOwner(AOwner) {}
  TIB_ExpressionItem(const TIB_ExpressionItem&) = delete;
  TIB_ExpressionItem& operator=(const TIB_ExpressionItem&) = delete;

  virtual TIB_FilterTruth Evaluate(const TIB_FilterRow& aRow) const = 0;
  // Whether the row passes this item (its outcome is true).
  bool GetResult(const TIB_FilterRow& aRow) const { return Evaluate(aRow) == ftTrue; }

  TIB_ExpressionItems* Owner() const { return FOwner; }
  TIB_ExpressionItem* Child() const { return FChild; }
  TIB_ExpressionItem* Parent() const { return FParent; }

 protected:
  friend class TIB_ExpressionItems;
  TIB_ExpressionItems* FOwner;
  TIB_ExpressionItem* FChild = nullptr;
  TIB_ExpressionItem* FParent = nullptr;
};

// AND (0) or OR (1): FOperand is the left side, FChild the right one.
class TIB_ExpressionOperation : public TIB_ExpressionItem {
 public:
  TIB_ExpressionOperation(TIB_ExpressionItems* AOwner, int AOperation)
      : TIB_ExpressionItem(AOwner), FOperation(AOperation) {}
  TIB_FilterTruth Evaluate(const TIB_FilterRow& aRow) const override;
  int Operation() const { return FOperation; }
  TIB_ExpressionItem* Operand() const { return FOperand; }

 private:
  friend class TIB_ExpressionItems;
  TIB_ExpressionItem* FOperand = nullptr;
  int FOperation;
};

// A bracket: its child is the bracketed condition.
class TIB_ExpressionOpenBracket : public TIB_ExpressionItem {
 public:
  using TIB_ExpressionItem::TIB_ExpressionItem;
  TIB_FilterTruth Evaluate(const TIB_FilterRow& aRow) const override;
};

class TIB_ExpressionCloseBracket : public TIB_ExpressionItem {
 public:
  using TIB_ExpressionItem::TIB_ExpressionItem;
  TIB_FilterTruth Evaluate(const TIB_FilterRow&) const override { return ftTrue; }
  // Index of the matching open bracket in the item list.
  int OpenBracketIndex() const { return FOpenBracketIndex; }

 private:
  friend class TIB_ExpressionItems;
  int FOpenBracketIndex = -1;
};

class TIB_ExpressionNOT : public TIB_ExpressionItem {
 public:
  using TIB_ExpressionItem::TIB_ExpressionItem;
  TIB_FilterTruth Evaluate(const TIB_FilterRow& aRow) const override;
};

// A comparison of one column: FOperation is the operator text ("=",
// "IS NULL", "STARTING WITH", "IN" ...); FNotValue negates it.
class TIB_ExpressionValue : public TIB_ExpressionItem {
 public:
  TIB_ExpressionValue(TIB_ExpressionItems* AOwner, const TIB_FilterColumn& AColumn, std::string AOperation,
                      TIB_FilterValue AValue, bool ANotValue);
  TIB_FilterTruth Evaluate(const TIB_FilterRow& aRow) const override;

  int ColumnIndex() const { return FColumnIndex; }
  const std::string& Operation() const { return FOperation; }
  const TIB_FilterValue& Value() const { return FValue; }
  bool NotValue() const { return FNotValue; }
  // The further values of an IN list (the first is Value()).
  std::vector<TIB_FilterValue> FMoreValues;

 protected:
  // Compares the row's value with v, whose text folded is vFolded: <0, 0, >0.
  int Compare(const TIB_FilterRow& aRow, const TIB_FilterValue& v, const TIB_NoCaseText& vFolded) const;
  TIB_FilterTruth Negated(bool AResult) const { return AResult != FNotValue ? ftTrue : ftFalse; }
  bool IsText() const { return FKind == fckText || FKind == fckOther; }
  bool CaseInsensitive() const;
  // The row's text upper-cased in the column's code page, as the server's
  // UPPER() does, when the filter is case-insensitive, else as it is.
  std::string Folded(const std::string& AText) const;
  // The value's text the same, made once: rows fold as they are compared.
  const std::string& FoldedValue(const TIB_FilterValue& v, const TIB_NoCaseText& vFolded) const;

  int FColumnIndex;
  TIB_FilterColumnKind FKind;
  bool FScaled;
  int FPlaces;
  int FCodePage;
  TIB_FilterValue FValue;
  TIB_NoCaseText FValueFolded;
  std::string FOperation;
  bool FNotValue;
};

class TIB_ExpressionBetween : public TIB_ExpressionValue {
 public:
  TIB_ExpressionBetween(TIB_ExpressionItems* AOwner, const TIB_FilterColumn& AColumn, TIB_FilterValue AValue,
                        TIB_FilterValue AValue2, bool ANotValue);
  TIB_FilterTruth Evaluate(const TIB_FilterRow& aRow) const override;

 private:
  TIB_FilterValue FValue2;
  TIB_NoCaseText FValue2Folded;
};

class TIB_ExpressionLike : public TIB_ExpressionValue {
 public:
  TIB_ExpressionLike(TIB_ExpressionItems* AOwner, const TIB_FilterColumn& AColumn, std::string AOperation,
                     TIB_FilterValue AValue, char AEscapeChar, bool ANotValue);
  TIB_FilterTruth Evaluate(const TIB_FilterRow& aRow) const override;

 private:
  char FEscapeChar;
};

// The compiled in-memory filter: the items in text order, and the tree
// over them.
class TIB_ExpressionItems : public TObject {
 public:
  TIB_ExpressionItems();
  ~TIB_ExpressionItems() override;
  TIB_ExpressionItems(const TIB_ExpressionItems&) = delete;
  TIB_ExpressionItems& operator=(const TIB_ExpressionItems&) = delete;

  const TIB_FilterDataset* BDataset() const { return FBDataset; }
  // Sets the dataset; its filter options hold for the items compiled next.
  void SetBDataset(const TIB_FilterDataset* ADataset);
  TIB_FilterOptions Options() const { return FOptions; }

  int Count() const { return static_cast<int>(FItemList.size()); }
  TIB_ExpressionItem* Items(int AIndex) const { return FItemList.at(static_cast<size_t>(AIndex)).get(); }
  // The item the evaluation starts at; null when there are no items.
  TIB_ExpressionItem* Root();

  // Appends an item. Raises "Assertion failure" for an operation first in
  // the list and "Unsupported Filter operation" for one that follows
  // neither a condition nor a close bracket; a condition, NOT or open
  // bracket right after a condition or close bracket is joined by AND.
  void AddFilterItem(std::unique_ptr<TIB_ExpressionItem> AItem);
  // Links the tree over the items. Raises "Assertion failure" when a side
  // of an operation is missing, "Invalid Filter Syntax: " for brackets that
  // do not match.
  void BuildTree();
  // True when there are no items, else whether the row's outcome is true.
  bool GetResult(const TIB_FilterRow& aRow);
  // Frees all items, last first.
  void Clear();

 private:
  TIB_ExpressionItem* ParseJoined(size_t& i, int AOperation);
  TIB_ExpressionItem* ParseNot(size_t& i);

  const TIB_FilterDataset* FBDataset = nullptr;
  TIB_FilterOptions FOptions = 0;
  std::vector<std::unique_ptr<TIB_ExpressionItem>> FItemList;
  TIB_ExpressionItem* FRoot = nullptr;
  bool FTreeBuilt = true;
};

// With FilterItems null, adds the lines of the dataset's SQL filter text
// ("(", conditions, "AND", "OR", "NOT", ")") to WhereClause; with
// FilterItems, sets its dataset, clears it and compiles the dataset's
// in-memory filter text into it. The SQL lines are checked to form one
// condition (see above). Raises EIB_Error "Invalid Filter Syntax: ",
// "Invalid Filter syntax: BETWEEN", "Invalid Filter syntax: IN()",
// "Unsupported Filter clause: " or "Unsupported Filter operation"; what was
// added before the error stays. Parameters is not read.
void ExtractFilterClause(const TIB_FilterDataset& BDataset, TStringList* WhereClause, const TStringList* Parameters,
                         TIB_ExpressionItems* FilterItems);

// AFieldName + " IS NULL" when the row's column is NULL, else AFieldName +
// " = " + its value as an SQL literal (text quoted with quotes doubled,
// numbers with ".", dates in the date literal form).
std::string GetColumnValueSQLLiteral(const std::string& AFieldName, const TIB_FilterRow& ARow,
                                     const TIB_FilterColumn& AColumn);

}  // namespace lumbro
