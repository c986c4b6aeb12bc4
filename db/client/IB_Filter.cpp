// Translates filter texts into WHERE lines or an expression tree, and
// evaluates the tree for one row.
#include "db/client/IB_Filter.h"

#include <cstring>

#include "db/client/IB_ColumnConvert.h"
#include "db/client/IB_Constants.h"
#include "db/client/IB_Error.h"
#include "db/client/IB_Parse.h"
#include "db/client/IB_Utils.h"
#include "rtl/rtlFormat.h"
#include "rtl/rtlText.h"

namespace lumbro {

namespace {

constexpr int kAnd = 0;
constexpr int kOr = 1;

// Every error that the translator and the tree raise here is an EIB_Error with no sender, so a
// caller can catch them by that one type.
[[noreturn]] void Raise(const std::string& AMessage) { throw EIB_Error(AMessage); }

// ---------------------------------------------------------------------------
// Kleene logic of the server: unknown stays unknown unless the other side
// decides.

TIB_FilterTruth TruthAnd(TIB_FilterTruth a, TIB_FilterTruth b) {
  // Kleene AND: a false on either side decides the result, so unknown AND false is false, while
  // unknown AND true stays unknown.
  if (a == ftFalse || b == ftFalse) return ftFalse;
  return a == ftTrue && b == ftTrue ? ftTrue : ftUnknown;
}

// The mirror of TruthAnd: a true on either side decides the result, so unknown OR true is true,
// while unknown OR false stays unknown.
TIB_FilterTruth TruthOr(TIB_FilterTruth a, TIB_FilterTruth b) {
  if (a == ftTrue || b == ftTrue) return ftTrue;
  return a == ftFalse && b == ftFalse ? ftFalse : ftUnknown;
}

// NOT of an unknown stays unknown, so NOT (X = 5) on a row where X is null is still unknown rather
// than true.
TIB_FilterTruth TruthNot(TIB_FilterTruth a) { return a == ftUnknown ? ftUnknown : (a == ftTrue ? ftFalse : ftTrue); }

// A number of the filter text, written with "." (as the SQL form writes
// it), as its column compares with it.
TIB_FilterValue FilterNumberValue(const TIB_FilterColumn& AColumn, const std::string& AText) {
  // An exact literal on a scaled column is kept as a decimal at the column's places, so the
  // comparison avoids double rounding. Any other literal becomes a double, and BySingle asks
  // Compare to round both sides to float when the column is single and the literal exact.
  TIB_FilterValue r;
  try {
    const bool exact = !SQLLiteralIsApproximate(AText);
    if (AColumn.Scaled && exact) {
      r.ByScaled = true;
      r.Scaled = DecimalTextAtPlaces(AText, AColumn.Places, '.');
    } else {
      r.Number = SQLLiteralToDouble(AText);
      r.BySingle = AColumn.Single && exact;
    }
  } catch (const std::runtime_error&) {
    throw std::invalid_argument(Format("'%s' is not a valid floating point value", AText.c_str()));
  }
  return r;
}

// ---------------------------------------------------------------------------
// The walk over a filter text: the same for both roads, which differ only in
// what each piece becomes (a WHERE line or an expression item).

class TFilterTranslator {
 public:
  // ExtractFilterClause passes exactly one of ALines and AItems as non-null. A null FItems selects
  // the WHERE-line road, and every Process step branches on it. The options are copied once, so
  // they hold for the whole walk.
  TFilterTranslator(const TIB_FilterDataset& ADataset, TStringList* ALines, TIB_ExpressionItems* AItems)
      : FDataset(ADataset), FLines(ALines), FItems(AItems), FOptions(ADataset.FilterOptions()) {}

  void Run(const std::string& AFilterText);

 private:
  // Item collects one comparison in full (name, operator, values) before it is emitted as a line
  // or as an expression item.
  struct Item {
    std::string Name;  // as the SQL writes it
    bool IsColumn = false;
    TIB_FilterColumn Column;
    bool Negate = false;    // NOT before the item
    bool NotValue = false;  // NOT before the operator
    std::string Operation;
    std::vector<std::string> Values;  // as the SQL writes them
    // Raw is kept beside Values because GrabValue parses dates from the text as written, while
    // Values may already hold the server literal.
    std::vector<std::string> Raw;     // as the filter text wrote them
    // Backslash is the default escape, so the in-memory LIKE and the ESCAPE clause written by
    // EmitSQL agree when the text names no escape.
    char EscapeChar = '\\';
  };

  bool ProcessCmpOper(std::string& AText);
  bool ProcessParenthesis(std::string& AText);
  void ProcessItem(std::string& AText);
  void ReadOperator(Item& AItem, std::string& AText, const std::string& AItemText);
  std::string ReadValue(std::string& AText, bool AInList, const std::string& AItemText);
  std::string ProcessExpr(const Item& AItem, const std::string& AValue) const;
  TIB_FilterValue GrabValue(const Item& AItem, size_t AIndex) const;
  void EmitSQL(const Item& AItem);
  void EmitItem(const Item& AItem);
  void Add(std::unique_ptr<TIB_ExpressionItem> AItem) { FItems->AddFilterItem(std::move(AItem)); }

  const TIB_FilterDataset& FDataset;
  TStringList* FLines;
  TIB_ExpressionItems* FItems;
  TIB_FilterOptions FOptions;
};

// Whether AText begins with AWord as a whole word (any case).
bool StartsWithWord(const std::string& AText, const char* AWord) {
  const size_t n = std::strlen(AWord);
  if (AText.size() < n || AnsiCompareText(AText.substr(0, n), AWord) != 0) return false;
  return AText.size() == n || CharIsDelimiter(AText[n], true, true, true, true);
}

// Removes AWord (see StartsWithWord) and the blanks after it.
bool TakeWord(std::string& AText, const char* AWord) {
  if (!StartsWithWord(AText, AWord)) return false;
  AText = TrimLeft(AText.substr(std::strlen(AWord)));
  return true;
}

// These are the characters an item may begin with: name characters, quotes, '[' for a bracketed
// name, ':' for a parameter, and signs and operators that start an expression.
bool CanStartName(char c) {
  const auto u = static_cast<unsigned char>(c);
  return (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') || u >= 0x80 ||
         std::strchr("_$\"'[:+-*/", c) != nullptr;
}

bool IsRelChar(char c) { return c == '!' || c == '<' || c == '>' || c == '='; }

// A parameter is a name starting with ':' or a lone '?'. ProcessExpr leaves such values untouched
// instead of parsing them as dates.
bool IsParameter(const std::string& AValue) { return !AValue.empty() && (AValue[0] == ':' || AValue == "?"); }

// The content of a quoted value, or the value as it is.
std::string Unquoted(const std::string& AValue) { return stLitCriteria(AValue, ' ', true); }

void TFilterTranslator::Run(const std::string& AFilterText) {
  const std::string text = Trim(AFilterText);
  if (text.empty()) return;
  // A "::SQL::" prefix passes the rest through verbatim inside brackets. Only the WHERE road
  // accepts it, because there is nothing to evaluate in memory.
  if (AnsiUpperCase(text.substr(0, 7)) == "::SQL::") {
    if (FItems != nullptr) Raise(E_UnsupportedFilterOperation);
    FLines->Add("(");
    FLines->Add(text.substr(7));
    FLines->Add(")");
    return;
  }
  // Wrapping the whole text in brackets makes the result one bracketed condition.
  // CheckFilterCondition expects that shape, and it gives the tree a single root bracket.
  std::string rest = "(" + text + ")";
  // Each pass consumes at most one AND or OR, a run of brackets and one item. A pass that consumes
  // nothing means the text is not understood, and the error quotes the unread remainder.
  while (!rest.empty()) {
    const std::string before = rest;
    ProcessCmpOper(rest);
    ProcessParenthesis(rest);
    ProcessItem(rest);
    rest = Trim(rest);
    if (rest == before) Raise(E_InvalidFilterSyntax + rest);
  }
  // Building the tree here makes syntax errors surface while the filter is set, not at the first
  // row evaluated.
  if (FItems != nullptr) FItems->BuildTree();
}

// AND is tried before OR. TakeWord's whole-word check keeps a name that merely begins with these
// letters from being taken as an operator.
bool TFilterTranslator::ProcessCmpOper(std::string& AText) {
  for (const char* word : {"AND", "OR"}) {
    if (!TakeWord(AText, word)) continue;
    if (FItems == nullptr) {
      FLines->Add(word);
    } else {
      Add(std::make_unique<TIB_ExpressionOperation>(FItems, word[0] == 'A' ? kAnd : kOr));
    }
    return true;
  }
  return false;
}

// Consecutive brackets are consumed one at a time. Each becomes its own line, or an open or close
// bracket item.
bool TFilterTranslator::ProcessParenthesis(std::string& AText) {
  bool any = false;
  while (!AText.empty() && (AText[0] == '(' || AText[0] == ')')) {
    const char c = AText[0];
    if (FItems == nullptr) {
      FLines->Add(std::string(1, c));
    } else if (c == '(') {
      Add(std::make_unique<TIB_ExpressionOpenBracket>(FItems));
    } else {
      Add(std::make_unique<TIB_ExpressionCloseBracket>(FItems));
    }
    AText = TrimLeft(AText.substr(1));
    any = true;
  }
  return any;
}

// The method returns without consuming anything when the text does not start an item. Run's
// no-progress check then reports the text.
void TFilterTranslator::ProcessItem(std::string& AText) {
  if (AText.empty() || AText[0] == '(' || AText[0] == ')') return;
  if (StartsWithWord(AText, "AND") || StartsWithWord(AText, "OR")) return;
  const std::string itemText = AText;
  std::string text = AText;
  Item item;
  if (StartsWithWord(text, "NOT")) {
    std::string after = TrimLeft(text.substr(3));
    // NOT before a bracket or another NOT stands alone.
    if (!after.empty() && (after[0] == '(' || StartsWithWord(after, "NOT"))) {
      if (FItems == nullptr) {
        FLines->Add("NOT");
      } else {
        Add(std::make_unique<TIB_ExpressionNOT>(FItems));
      }
      AText = after;
      return;
    }
    if (after.empty() || !CanStartName(after[0])) return;
    item.Negate = true;
    text = after;
  }
  // A NOT has already been taken from text at this point, so text begins at the name.
  if (!CanStartName(text[0])) return;

  // The token positions are read as 1-based, with end just past the token. For example, "QTY = 3"
  // gives beg 1 and end 4, so Name is "QTY" and the rest is "= 3".
  int beg = 1;
  int end = 0;
  bool onNewLine = false;
  if (!getNextToken(text, beg, end, onNewLine, poWantIdent | poWantDoubleQuoteLit | poWantSingleQuoteLit)) return;
  item.Name = text.substr(static_cast<size_t>(beg - 1), static_cast<size_t>(end - beg));
  text = TrimLeft(text.substr(static_cast<size_t>(end - 1)));
  // "[Name]" is unwrapped to "Name" before the column lookup.
  if (item.Name.size() >= 2 && item.Name.front() == '[' && item.Name.back() == ']') {
    item.Name = item.Name.substr(1, item.Name.size() - 2);
  }
  item.IsColumn = FDataset.FindFilterColumn(item.Name, item.Column);
  // The WHERE road lets unknown names through as written, since the server may know them. The
  // in-memory road needs a real column to read from each row.
  if (FItems != nullptr && !item.IsColumn) Raise(E_UnsupportedFilterClause + itemText);

  ReadOperator(item, text, itemText);
  for (const std::string& raw : item.Raw) item.Values.push_back(ProcessExpr(item, raw));
  // A text value written 'ABC*' with "=" becomes 'ABC' with STARTING, unless foNoPartialCompare is
  // set. The check requires the value to be a single-quoted literal that ends in *.
  if (item.IsColumn && item.Column.Kind == fckText) {
    // A value ending in * asks for the texts that begin with it.
    if ((FOptions & foNoPartialCompare) == 0 && item.Operation == "=" && item.Values[0].size() >= 3 &&
        item.Values[0].compare(item.Values[0].size() - 2, 2, "*'") == 0 && isLitCriteria(item.Values[0], '\'')) {
      item.Values[0].erase(item.Values[0].size() - 2, 1);
      item.Operation = "STARTING";
    }
    // Under foCaseInsensitive the column side is upper-cased too, either by its own no-case field
    // or by UPPER(...). This pairs with the upper-cased value made in ProcessExpr.
    if ((FOptions & foCaseInsensitive) != 0) {
      item.Name = item.Column.NoCaseFieldName.empty() ? "UPPER( " + item.Column.FullFieldName + " )"
                                                      : item.Column.NoCaseFieldName;
    }
  }
  if (FItems == nullptr) {
    EmitSQL(item);
  } else {
    EmitItem(item);
  }
  // AText is advanced only here, after a full item has been read. The early returns above leave it
  // untouched.
  AText = text;
}

void TFilterTranslator::ReadOperator(Item& AItem, std::string& AText, const std::string& AItemText) {
  const auto unsupported = [&AItemText]() { Raise(E_UnsupportedFilterClause + AItemText); };
  if (!AText.empty() && IsRelChar(AText[0])) {
    // GetRelOps reads the relational operator from the front of AText, and a comparison of this
    // kind takes exactly one value.
    AItem.Operation = GetRelOps(AText);
    AText = TrimLeft(AText);
    AItem.Raw.push_back(ReadValue(AText, false, AItemText));
    return;
  }
  if (TakeWord(AText, "IS")) {
    const bool isNot = TakeWord(AText, "NOT");
    if (!TakeWord(AText, "NULL")) unsupported();
    AItem.Operation = isNot ? "IS NOT NULL" : "IS NULL";
    return;
  }
  // NotValue records a NOT between the name and BETWEEN, IN, STARTING, SIMILAR or LIKE, as in "X
  // NOT IN (1, 2)".
  AItem.NotValue = TakeWord(AText, "NOT");
  if (TakeWord(AText, "BETWEEN")) {
    AItem.Operation = "BETWEEN";
    AItem.Raw.push_back(ReadValue(AText, false, AItemText));
    if (!TakeWord(AText, "AND")) Raise(E_InvalidFilterBetween);
    AItem.Raw.push_back(ReadValue(AText, false, AItemText));
  } else if (TakeWord(AText, "IN")) {
    AItem.Operation = "IN";
    // The IN list needs an opening bracket and values separated by commas up to a closing bracket.
    // An empty list or a missing bracket raises E_InvalidFilterIn.
    if (AText.empty() || AText[0] != '(') Raise(E_InvalidFilterIn);
    AText = TrimLeft(AText.substr(1));
    for (;;) {
      if (AText.empty()) Raise(E_InvalidFilterIn);
      AItem.Raw.push_back(ReadValue(AText, true, AItemText));
      if (!AText.empty() && AText[0] == ',') {
        AText = TrimLeft(AText.substr(1));
        continue;
      }
      if (AText.empty() || AText[0] != ')') Raise(E_InvalidFilterIn);
      AText = TrimLeft(AText.substr(1));
      break;
    }
  } else if (StartsWithWord(AText, "STARTING") || StartsWithWord(AText, "STARTS")) {
    // Both STARTING and STARTS are accepted, each optionally followed by WITH. The operator keeps
    // the words exactly as written, and TIB_ExpressionValue::Evaluate accepts all four forms.
    const std::string word = TakeWord(AText, "STARTING") ? "STARTING" : "STARTS";
    TakeWord(AText, "STARTS");
    AItem.Operation = TakeWord(AText, "WITH") ? word + " WITH" : word;
    AItem.Raw.push_back(ReadValue(AText, false, AItemText));
  } else if (TakeWord(AText, "SIMILAR")) {
    AItem.Operation = TakeWord(AText, "TO") ? "SIMILAR TO" : "SIMILAR";
    AItem.Raw.push_back(ReadValue(AText, false, AItemText));
  } else if (TakeWord(AText, "LIKE")) {
    AItem.Operation = "LIKE";
    AItem.Raw.push_back(ReadValue(AText, false, AItemText));
    if (TakeWord(AText, "ESCAPE")) {
      // The escape must be a single character once its quotes are removed, for example ESCAPE '#'.
      const std::string escape = Unquoted(ReadValue(AText, false, AItemText));
      if (escape.size() != 1) unsupported();
      AItem.EscapeChar = escape[0];
    }
  } else {
    unsupported();
  }
}

std::string TFilterTranslator::ReadValue(std::string& AText, bool AInList, const std::string& AItemText) {
  AText = TrimLeft(AText);
  size_t n = 0;
  // A quoted value runs to its closing quote, and a doubled quote stays inside, so 'O''Brien' is
  // read whole. A missing close raises the incomplete-literal error for that quote kind.
  if (!AText.empty() && (AText[0] == '\'' || AText[0] == '"')) {
    const char q = AText[0];
    n = 1;
    for (;;) {
      if (n >= AText.size()) Raise(q == '\'' ? E_IncompleteSingleQuoteLit : E_IncompleteDoubleQuoteLit);
      if (AText[n] == q) {
        if (n + 1 < AText.size() && AText[n + 1] == q) {
          n += 2;
          continue;
        }
        ++n;
        break;
      }
      ++n;
    }
  } else {
    // An unquoted value runs to a blank or a bracket, and inside an IN list also to a comma. So in
    // "(1,2)" the values are 1 and 2.
    while (n < AText.size() && static_cast<unsigned char>(AText[n]) > ' ' && AText[n] != '(' && AText[n] != ')' &&
           !(AInList && AText[n] == ',')) {
      ++n;
    }
  }
  // An empty value, as in "X = )", is reported with the whole item text.
  if (n == 0) Raise(E_UnsupportedFilterClause + AItemText);
  std::string value = AText.substr(0, n);
  AText = TrimLeft(AText.substr(n));
  return value;
}

std::string TFilterTranslator::ProcessExpr(const Item& AItem, const std::string& AValue) const {
  std::string v = AValue;
  const TIB_FilterColumnKind kind = AItem.IsColumn ? AItem.Column.Kind : fckText;
  // On text columns a double-quoted value becomes a single-quoted SQL literal, so "abc" is written
  // as 'abc'.
  if (kind == fckText && v.size() >= 2 && v.front() == '"') v = cvLitCriteria(stLitCriteria(v, '"', true), '\'');
  // Values of unknown names keep the text's own form, apart from the quote change above.
  if (!AItem.IsColumn) return v;
  const TFormatSettings& fs = FormatSettings();
  if (kind == fckText && (FOptions & foCaseInsensitive) != 0) {
    v = UnicodeUpperCaseText(v, AItem.Column.CodePage);
  } else if (kind == fckDate && !IsParameter(v) && v.find(fs.DateSeparator) != std::string::npos) {
    v = get_IBDateLiteral(StrToDateTime(Unquoted(v)));
  } else if (kind == fckNumeric && v.find(fs.DecimalSeparator) != std::string::npos) {
    // A numeric value that contains the local decimal separator is rewritten as a server numeric
    // literal.
    v = get_IBNumericLiteral(v);
  }
  return v;
}

// GrabValue turns the values of an item into the typed form that TIB_ExpressionValue::Compare uses
// for each column kind.
TIB_FilterValue TFilterTranslator::GrabValue(const Item& AItem, size_t AIndex) const {
  TIB_FilterValue r;
  switch (AItem.Column.Kind) {
    case fckNumeric:
      r = FilterNumberValue(AItem.Column, Trim(Unquoted(AItem.Values[AIndex])));
      break;
    case fckDate:
      // Dates are parsed from Raw, as the filter text wrote them in the local format, because
      // Values may already hold the server literal.
      r.Number = StrToDateTime(Unquoted(AItem.Raw[AIndex]));
      break;
    case fckText:
    case fckOther:
      r.Text = Unquoted(AItem.Values[AIndex]);
      break;
  }
  return r;
}

void TFilterTranslator::EmitSQL(const Item& AItem) {
  // The line is built as name, optional NOT, then operator and values. For example, QTY with
  // NotValue, BETWEEN, 1 and 5 gives "QTY NOT BETWEEN 1 AND 5".
  std::string line = AItem.Name;
  if (AItem.NotValue) line += " NOT";
  line += " " + AItem.Operation;
  const auto& v = AItem.Values;
  if (AItem.Operation == "BETWEEN") {
    line += " " + v[0] + " AND " + v[1];
  } else if (AItem.Operation == "IN") {
    std::string list;
    for (const std::string& value : v) list += (list.empty() ? "" : ", ") + value;
    line += " ( " + list + " )";
  } else if (!v.empty()) {
    line += " " + v[0];
  }
  // The in-memory LIKE takes \ as its escape when none is given; so does the
  // server's, for both forms to agree.
  if (AItem.Operation == "LIKE") line += " ESCAPE " + cvLitCriteria(std::string(1, AItem.EscapeChar), '\'');
  // The server takes NOT before a negated operator ("NOT A NOT LIKE ..")
  // only around a bracket.
  if (AItem.Negate) line = AItem.NotValue ? "NOT ( " + line + " )" : "NOT " + line;
  FLines->Add(line);
}

void TFilterTranslator::EmitItem(const Item& AItem) {
  // The NOT item goes before its comparison so that ParseNot takes the comparison as its child.
  if (AItem.Negate) Add(std::make_unique<TIB_ExpressionNOT>(FItems));
  const std::string& op = AItem.Operation;
  const bool hasValue = !AItem.Values.empty();
  // IS NULL and IS NOT NULL carry no value, so they get a default TIB_FilterValue.
  TIB_FilterValue first = hasValue ? GrabValue(AItem, 0) : TIB_FilterValue();
  if (op == "BETWEEN") {
    Add(std::make_unique<TIB_ExpressionBetween>(FItems, AItem.Column, first, GrabValue(AItem, 1), AItem.NotValue));
  } else if (op == "LIKE") {
    Add(std::make_unique<TIB_ExpressionLike>(FItems, AItem.Column, op, first, AItem.EscapeChar, AItem.NotValue));
  } else {
    auto value = std::make_unique<TIB_ExpressionValue>(FItems, AItem.Column, op, first, AItem.NotValue);
    // IN keeps its first value in FValue and the rest in FMoreValues.
    for (size_t i = 1; i < AItem.Values.size(); ++i) value->FMoreValues.push_back(GrabValue(AItem, i));
    Add(std::move(value));
  }
}

}  // namespace

// ---------------------------------------------------------------------------
// Items

TIB_FilterTruth TIB_ExpressionOperation::Evaluate(const TIB_FilterRow& aRow) const {
  // The operands are set by BuildTree. Evaluating before the tree is built, or a tree built wrong,
  // raises an assertion failure.
  if (FOperand == nullptr || FChild == nullptr) Raise(E_AssertionFailure);
  switch (FOperation) {
    case kAnd:
      return TruthAnd(FOperand->Evaluate(aRow), FChild->Evaluate(aRow));
    case kOr:
      return TruthOr(FOperand->Evaluate(aRow), FChild->Evaluate(aRow));
    default:
      Raise(E_UnsupportedFilterOperation);
  }
}

TIB_FilterTruth TIB_ExpressionOpenBracket::Evaluate(const TIB_FilterRow& aRow) const {
  if (FChild == nullptr) Raise(E_AssertionFailure);
  return FChild->Evaluate(aRow);
}

TIB_FilterTruth TIB_ExpressionNOT::Evaluate(const TIB_FilterRow& aRow) const {
  if (FChild == nullptr) Raise(E_AssertionFailure);
  return TruthNot(FChild->Evaluate(aRow));
}

// The folded copy of the value is made once here, not for every row evaluated.
TIB_ExpressionValue::TIB_ExpressionValue(TIB_ExpressionItems* AOwner, const TIB_FilterColumn& AColumn,
                                         std::string AOperation, TIB_FilterValue AValue, bool ANotValue)
    : TIB_ExpressionItem(AOwner),
      FColumnIndex(AColumn.Index),
      FKind(AColumn.Kind),
      FScaled(AColumn.Kind == fckNumeric && AColumn.Scaled),
      FPlaces(AColumn.Places),
      FCodePage(AColumn.CodePage),
      FValue(std::move(AValue)),
      FValueFolded(FValue.Text, FCodePage),
      FOperation(std::move(AOperation)),
      FNotValue(ANotValue) {}

bool TIB_ExpressionValue::CaseInsensitive() const {
  return FOwner != nullptr && (FOwner->Options() & foCaseInsensitive) != 0;
}

std::string TIB_ExpressionValue::Folded(const std::string& AText) const {
  return CaseInsensitive() ? UnicodeUpperCaseText(AText, FValueFolded.CodePage()) : AText;
}

const std::string& TIB_ExpressionValue::FoldedValue(const TIB_FilterValue& v, const TIB_NoCaseText& vFolded) const {
  return CaseInsensitive() ? vFolded.UpperText() : v.Text;
}

// Text is compared either upper-cased against the folded value or by ANSI order. A scaled column
// with a scaled literal compares exactly in integers. Otherwise both sides become doubles, and for
// a single literal both become floats, so a stored 0.1f equals the literal 0.1.
int TIB_ExpressionValue::Compare(const TIB_FilterRow& aRow, const TIB_FilterValue& v,
                                 const TIB_NoCaseText& vFolded) const {
  if (IsText()) {
    const std::string text = aRow.FilterText(FColumnIndex);
    return CaseInsensitive() ? CompareUpperCaseText(text, vFolded) : AnsiCompareStr(text, v.Text);
  }
  if (FKind == fckNumeric) {
    double n;
    if (FScaled) {
      const int64_t stored = aRow.FilterScaled(FColumnIndex);
      if (v.ByScaled) return v.Scaled.CompareWith(stored);
      n = ScaledToServerDouble(stored, FPlaces);
    } else {
      n = static_cast<double>(aRow.FilterNumber(FColumnIndex));
    }
    if (v.BySingle) {
      const float a = static_cast<float>(n), b = static_cast<float>(v.Number);
      return a < b ? -1 : (a > b ? 1 : 0);
    }
    const double w = static_cast<double>(v.Number);
    return n < w ? -1 : (n > w ? 1 : 0);
  }
  // Date and other columns are compared as long double against the literal's number.
  const long double n = aRow.FilterNumber(FColumnIndex);
  return n < v.Number ? -1 : (n > v.Number ? 1 : 0);
}

TIB_FilterTruth TIB_ExpressionValue::Evaluate(const TIB_FilterRow& aRow) const {
  const std::string& op = FOperation;
  // IS NULL and IS NOT NULL are the only tests that give true or false on a null row. Every other
  // operator yields unknown there.
  if (op == "IS NULL" || op == "IS NOT NULL") {
    return (aRow.FilterIsNull(FColumnIndex) == (op == "IS NULL")) ? ftTrue : ftFalse;
  }
  const bool starting = op == "STARTING" || op == "STARTING WITH" || op == "STARTS" || op == "STARTS WITH";
  const bool similar = op == "SIMILAR" || op == "SIMILAR TO";
  const bool relational = op == "=" || op == ">" || op == "<" || op == ">=" || op == "<=" || op == "<>";
  if (!starting && !similar && !relational) Raise(E_UnsupportedFilterInMemOperation + op);
  if (aRow.FilterIsNull(FColumnIndex)) return ftUnknown;
  if (starting) {
    const std::string text = aRow.FilterText(FColumnIndex);
    if (CaseInsensitive()) return Negated(UpperCaseTextStartsWith(text, FValueFolded));
    // The case-sensitive prefix test compares the value's bytes against the start of the row text.
    return Negated(text.compare(0, FValue.Text.size(), FValue.Text) == 0);
  }
  if (similar)
    return Negated(LikeCompare(FoldedValue(FValue, FValueFolded), Folded(aRow.FilterText(FColumnIndex)), false, '\\'));
  const int c = Compare(aRow, FValue, FValueFolded);
  bool r = false;
  if (op == "=") r = c == 0;
  if (op == "<>") r = c != 0;
  if (op == "<") r = c < 0;
  if (op == ">") r = c > 0;
  if (op == "<=") r = c <= 0;
  if (op == ">=") r = c >= 0;
  return Negated(r);
}

TIB_ExpressionBetween::TIB_ExpressionBetween(TIB_ExpressionItems* AOwner, const TIB_FilterColumn& AColumn,
                                             TIB_FilterValue AValue, TIB_FilterValue AValue2, bool ANotValue)
    : TIB_ExpressionValue(AOwner, AColumn, "BETWEEN", std::move(AValue), ANotValue),
      FValue2(std::move(AValue2)),
      FValue2Folded(FValue2.Text, FCodePage) {}

TIB_FilterTruth TIB_ExpressionBetween::Evaluate(const TIB_FilterRow& aRow) const {
  if (aRow.FilterIsNull(FColumnIndex)) return ftUnknown;
  // BETWEEN includes both ends. For example, X BETWEEN 1 AND 5 is true for 1 and for 5.
  return Negated(Compare(aRow, FValue, FValueFolded) >= 0 && Compare(aRow, FValue2, FValue2Folded) <= 0);
}

TIB_ExpressionLike::TIB_ExpressionLike(TIB_ExpressionItems* AOwner, const TIB_FilterColumn& AColumn,
                                       std::string AOperation, TIB_FilterValue AValue, char AEscapeChar,
                                       bool ANotValue)
    : TIB_ExpressionValue(AOwner, AColumn, std::move(AOperation), std::move(AValue), ANotValue),
      FEscapeChar(AEscapeChar) {}

TIB_FilterTruth TIB_ExpressionLike::Evaluate(const TIB_FilterRow& aRow) const {
  if (aRow.FilterIsNull(FColumnIndex)) return ftUnknown;
  // LIKE uses the escape read from the filter text, with backslash as the default.
  return Negated(
      LikeCompare(FoldedValue(FValue, FValueFolded), Folded(aRow.FilterText(FColumnIndex)), false, FEscapeChar));
}

// ---------------------------------------------------------------------------
// The item list and its tree

TIB_ExpressionItems::TIB_ExpressionItems() = default;

// Clearing releases all items that the list owns.
TIB_ExpressionItems::~TIB_ExpressionItems() { Clear(); }

void TIB_ExpressionItems::SetBDataset(const TIB_FilterDataset* ADataset) {
  FBDataset = ADataset;
  // The options are copied from the dataset, and a null dataset gives no options.
  // TIB_ExpressionValue reads them through its owner.
  FOptions = ADataset != nullptr ? ADataset->FilterOptions() : 0;
}

void TIB_ExpressionItems::Clear() {
  FRoot = nullptr;
  // An empty list counts as built, with a null root, so GetResult passes every row.
  FTreeBuilt = true;
  while (!FItemList.empty()) FItemList.pop_back();
}

namespace {

// An item ends a condition if it is a comparison or a closing bracket. AddFilterItem uses this
// both to place operations and to join conditions that stand side by side.
bool EndsCondition(const TIB_ExpressionItem* AItem) {
  return dynamic_cast<const TIB_ExpressionValue*>(AItem) != nullptr ||
         dynamic_cast<const TIB_ExpressionCloseBracket*>(AItem) != nullptr;
}

}  // namespace

// The item becomes owned by this list. An operation must follow a finished condition. Two
// conditions side by side get an AND inserted, so "A = 1 (B = 2)" reads as "A = 1 AND (B = 2)".
// Every addition marks the tree as stale.
void TIB_ExpressionItems::AddFilterItem(std::unique_ptr<TIB_ExpressionItem> AItem) {
  if (AItem == nullptr) return;
  AItem->FOwner = this;
  const TIB_ExpressionItem* last = FItemList.empty() ? nullptr : FItemList.back().get();
  if (dynamic_cast<const TIB_ExpressionOperation*>(AItem.get()) != nullptr) {
    if (last == nullptr) Raise(E_AssertionFailure);
    if (!EndsCondition(last)) Raise(E_UnsupportedFilterOperation);
  } else if (auto* close = dynamic_cast<TIB_ExpressionCloseBracket*>(AItem.get())) {
    // The scan walks back to the matching open bracket, counting the close brackets it passes. For
    // [ (, (, x, ) ] plus a new ")", it skips the ")" at 3 (depth 1), uses up that depth at the
    // "(" at 1, and matches the "(" at 0.
    int depth = 0;
    for (int i = Count() - 1; i >= 0 && close->FOpenBracketIndex < 0; --i) {
      if (dynamic_cast<const TIB_ExpressionCloseBracket*>(Items(i)) != nullptr) ++depth;
      if (dynamic_cast<const TIB_ExpressionOpenBracket*>(Items(i)) != nullptr && depth-- == 0) {
        close->FOpenBracketIndex = i;
      }
    }
    if (close->FOpenBracketIndex < 0) Raise(std::string(E_InvalidFilterSyntax) + ")");
  } else if (last != nullptr && EndsCondition(last)) {
    FItemList.push_back(std::make_unique<TIB_ExpressionOperation>(this, kAnd));
  }
  FItemList.push_back(std::move(AItem));
  FTreeBuilt = false;
}

// Precedence climbing over the list: OR of ANDs of factors, a factor being
// NOT factor, a bracketed condition or a comparison. AOperation is the
// level: kOr joins ANDs, kAnd joins factors (by any operation but OR).
TIB_ExpressionItem* TIB_ExpressionItems::ParseJoined(size_t& i, int AOperation) {
  // At the OR level the operands are AND chains, and at the AND level they are factors. This gives
  // AND tighter binding than OR.
  const auto operand = [&]() { return AOperation == kOr ? ParseJoined(i, kAnd) : ParseNot(i); };
  TIB_ExpressionItem* left = operand();
  while (i < FItemList.size()) {
    auto* op = dynamic_cast<TIB_ExpressionOperation*>(FItemList[i].get());
    // The loop stops at an operation of the other level, at a close bracket, or at the end. The
    // chain is folded left, so "A AND B AND C" becomes (A AND B) AND C.
    if (op == nullptr || (op->FOperation == kOr) != (AOperation == kOr)) break;
    ++i;
    TIB_ExpressionItem* right = operand();
    op->FOperand = left;
    op->FChild = right;
    left->FParent = op;
    right->FParent = op;
    left = op;
  }
  return left;
}

TIB_ExpressionItem* TIB_ExpressionItems::ParseNot(size_t& i) {
  // Running out of items here means an operation or NOT had nothing after it.
  if (i >= FItemList.size()) Raise(E_AssertionFailure);
  TIB_ExpressionItem* item = FItemList[i++].get();
  if (dynamic_cast<TIB_ExpressionNOT*>(item) != nullptr) {
    item->FChild = ParseNot(i);
  } else if (dynamic_cast<TIB_ExpressionOpenBracket*>(item) != nullptr) {
    item->FChild = ParseJoined(i, kOr);
    if (i >= FItemList.size() || dynamic_cast<TIB_ExpressionCloseBracket*>(FItemList[i].get()) == nullptr) {
      Raise(std::string(E_InvalidFilterSyntax) + "(");
    }
    // The close bracket is consumed and hung under its open bracket. It is never evaluated itself.
    FItemList[i++]->FParent = item;
  } else if (dynamic_cast<TIB_ExpressionValue*>(item) == nullptr) {
    Raise(E_AssertionFailure);
  }
  if (item->FChild != nullptr) item->FChild->FParent = item;
  return item;
}

// All links are reset first, so the tree can be rebuilt after more items are added.
void TIB_ExpressionItems::BuildTree() {
  FRoot = nullptr;
  for (auto& item : FItemList) {
    item->FChild = nullptr;
    item->FParent = nullptr;
    if (auto* op = dynamic_cast<TIB_ExpressionOperation*>(item.get())) op->FOperand = nullptr;
  }
  if (!FItemList.empty()) {
    size_t i = 0;
    TIB_ExpressionItem* root = ParseJoined(i, kOr);
    // Items left over after the top level, such as an extra ")", are a syntax error.
    if (i != FItemList.size()) Raise(std::string(E_InvalidFilterSyntax) + ")");
    FRoot = root;
  }
  FTreeBuilt = true;
}

TIB_ExpressionItem* TIB_ExpressionItems::Root() {
  // The tree is built on first use after the list changes.
  if (!FTreeBuilt) BuildTree();
  return FRoot;
}

bool TIB_ExpressionItems::GetResult(const TIB_FilterRow& aRow) {
  TIB_ExpressionItem* root = Root();
  // With no filter items, every row passes.
  return root == nullptr || root->GetResult(aRow);
}

// ---------------------------------------------------------------------------

namespace {

// The end of the literal or delimited name that starts at AText[AFrom] (a
// doubled quote stays inside), or npos when it is not closed.
size_t QuotedEnd(const std::string& AText, size_t AFrom) {
  // AFrom must index a quote, and the quote found there decides which character closes the
  // literal.
  const char q = AText[AFrom];
  for (size_t i = AFrom + 1; i < AText.size(); ++i) {
    if (AText[i] != q) continue;
    if (i + 1 < AText.size() && AText[i + 1] == q) {
      ++i;
      continue;
    }
    return i;
  }
  return std::string::npos;
}

bool IsNameChar(char c) {
  const auto u = static_cast<unsigned char>(c);
  return (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') || u >= 0x80 || c == '_' ||
         c == '$';
}

// The filter's WHERE lines from AFrom on must stay one condition inside
// the bracket around them: the bracket opened first closes last, every
// literal and delimited name is closed, and nothing outside them ends the
// statement, starts a comment or starts a literal of the q'..' form (whose
// end this scan would not see).
void CheckFilterCondition(const TStringList& ALines, int AFrom) {
  // The lines are joined with blanks, so the check sees the condition as one text.
  std::string text;
  for (int i = AFrom; i < ALines.Count(); ++i) text += ALines.Strings(i) + " ";
  const auto fail = [&text](size_t at) { Raise(E_InvalidFilterSyntax + Trim(text.substr(at))); };
  int depth = 0;
  bool closed = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const char next = i + 1 < text.size() ? text[i + 1] : '\0';
    if (static_cast<unsigned char>(c) <= ' ') continue;
    // Once the outer bracket closes, any further non-blank character fails.
    if (closed) fail(i);
    if (c == '\'' || c == '"') {
      // A 'q' right before a quote, and not inside a name, starts a q'..' literal, which fails the
      // check.
      if ((c == '\'' && i > 0 && (text[i - 1] == 'q' || text[i - 1] == 'Q')) &&
          (i < 2 || !IsNameChar(text[i - 2]))) {
        fail(i - 1);
      }
      const size_t end = QuotedEnd(text, i);
      if (end == std::string::npos) fail(i);
      i = end;
      continue;
    }
    if (c == ';' || (c == '-' && next == '-') || (c == '/' && next == '*') || (c == '*' && next == '/')) fail(i);
    if (c == '(') {
      ++depth;
    } else if (c == ')') {
      // A ")" with no open bracket fails. When depth returns to zero, the outer bracket is closed.
      if (depth == 0) fail(i);
      closed = --depth == 0;
    } else if (depth == 0) {
      // Outside every bracket only blanks are allowed, so the text must begin with "(".
      fail(i);
    }
  }
  if (depth != 0) fail(0);
}

}  // namespace

void ExtractFilterClause(const TIB_FilterDataset& BDataset, TStringList* WhereClause,
                         [[maybe_unused]] const TStringList* Parameters, TIB_ExpressionItems* FilterItems) {
  // With an item list, the in-memory text is translated into a fresh tree for this dataset.
  // Otherwise the SQL text is appended to WhereClause, and only the lines added here are checked.
  if (FilterItems != nullptr) {
    FilterItems->SetBDataset(&BDataset);
    FilterItems->Clear();
    TFilterTranslator(BDataset, nullptr, FilterItems).Run(BDataset.FilterInMemText());
  } else if (WhereClause != nullptr) {
    const int from = WhereClause->Count();
    TFilterTranslator(BDataset, WhereClause, nullptr).Run(BDataset.FilterInSQLText());
    CheckFilterCondition(*WhereClause, from);
  }
}

std::string GetColumnValueSQLLiteral(const std::string& AFieldName, const TIB_FilterRow& ARow,
                                     const TIB_FilterColumn& AColumn) {
  // A null value gives "NAME IS NULL", since "= NULL" would never match.
  if (ARow.FilterIsNull(AColumn.Index)) return AFieldName + " IS NULL";
  std::string literal;
  switch (AColumn.Kind) {
    case fckNumeric:
      // Numeric values go through the server numeric literal, dates through the date literal, and
      // everything else becomes a single-quoted literal.
      literal = get_IBNumericLiteral(ARow.FilterText(AColumn.Index));
      break;
    case fckDate:
      literal = get_IBDateLiteral(static_cast<double>(ARow.FilterNumber(AColumn.Index)));
      break;
    case fckText:
    case fckOther:
      literal = cvLitCriteria(ARow.FilterText(AColumn.Index), '\'');
      break;
  }
  return AFieldName + " = " + literal;
}

}  // namespace lumbro
