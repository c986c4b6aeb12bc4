// Filter texts as WHERE lines and as in-memory trees over a small row.
#include "db/client/IB_Filter.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "db/client/IB_Error.h"
#include "rtl/rtlFormat.h"
#include "tests/db/client/filterTestData.h"
#include "tests/support/testUtil.h"

namespace lumbro {
namespace {

using test::DateCell;
using test::FilterTestDataset;
using test::FilterTestRow;
using test::NullCell;
using test::NumberCell;
using test::TextCell;

// The WHERE lines of a filter, joined with "|".
std::string SQLLines(const FilterTestDataset& ds) {
  // Passes only the list for WHERE lines, so only the SQL text is built and no in-memory items.
  TStringList lines;
  ExtractFilterClause(ds, &lines, nullptr, nullptr);
  std::string r;
  for (int i = 0; i < lines.Count(); ++i) r += (i > 0 ? "|" : "") + lines.Strings(i);
  return r;
}

// One filter text, its options and the WHERE lines expected, joined with "|".
struct TranslationCase {
  const char* filter;
  TIB_FilterOptions options;
  const char* lines;  // the WHERE lines, joined with "|"
};

// Names each parameterised case by its filter text in gtest output.
void PrintTo(const TranslationCase& c, std::ostream* os) { *os << c.filter; }

class FilterTranslation : public ::testing::TestWithParam<TranslationCase> {};

TEST_P(FilterTranslation, GivesTheWhereLines) {
  FilterTestDataset ds;
  ds.text = GetParam().filter;
  ds.options = GetParam().options;
  EXPECT_EQ(SQLLines(ds), GetParam().lines);
}

// Each result is framed by "(" and ")" lines; an empty or blank filter gives no lines. A trailing
// * becomes STARTING unless foNoPartialCompare is set, and double quotes become single ones.
INSTANTIATE_TEST_SUITE_P(
    Filters, FilterTranslation,
    ::testing::Values(TranslationCase{"", 0, ""}, TranslationCase{"   ", 0, ""},
                      TranslationCase{"NAME = 'ABC*'", 0, "(|NAME STARTING 'ABC'|)"},
                      TranslationCase{"NAME = 'ABC*'", foNoPartialCompare, "(|NAME = 'ABC*'|)"},
                      TranslationCase{"NAME = \"ABC*\"", 0, "(|NAME STARTING 'ABC'|)"},
                      TranslationCase{"NAME = 'abc'", foCaseInsensitive, "(|UPPER( T.NAME ) = 'ABC'|)"},
                      TranslationCase{"name = 'ab*'", foCaseInsensitive, "(|UPPER( T.NAME ) STARTING 'AB'|)"},
                      // Upper case in the column's code page.
                      TranslationCase{"W = '\xE9" "clair'", foCaseInsensitive, "(|UPPER( T.W ) = '\xC9" "CLAIR'|)"},
                      TranslationCase{"W = '\x9Cuvre \xE7\xE0'", foCaseInsensitive, "(|UPPER( T.W ) = '\x8CUVRE \xC7\xC0'|)"},
                      TranslationCase{"::SQL::X=1", 0, "(|X=1|)"}, TranslationCase{"::sql:: X = 1 ", 0, "(| X = 1|)"},
                      TranslationCase{"A = 1 AND B = 2 OR C = 3", 0, "(|A = 1|AND|B = 2|OR|C = 3|)"},
                      TranslationCase{"NOT (AMOUNT = 1 OR DUE IS NULL)", 0, "(|NOT|(|AMOUNT = 1|OR|DUE IS NULL|)|)"},
                      TranslationCase{"NOT AMOUNT>=1 and AMOUNT IS NOT NULL", 0,
                                      "(|NOT AMOUNT >= 1|AND|AMOUNT IS NOT NULL|)"},
                      TranslationCase{"AMOUNT NOT BETWEEN 1 AND 5", 0, "(|AMOUNT NOT BETWEEN 1 AND 5|)"},
                      TranslationCase{"AMOUNT IN (1,2, 3)", 0, "(|AMOUNT IN ( 1, 2, 3 )|)"},
                      TranslationCase{"NAME LIKE 'A\\_%'", 0, "(|NAME LIKE 'A\\_%' ESCAPE '\\'|)"},
                      TranslationCase{"NAME LIKE 'A!_%' ESCAPE '!'", 0, "(|NAME LIKE 'A!_%' ESCAPE '!'|)"},
                      TranslationCase{"NAME STARTING WITH 'O''N'", 0, "(|NAME STARTING WITH 'O''N'|)"},
                      TranslationCase{"NAME SIMILAR TO 'A%'", 0, "(|NAME SIMILAR TO 'A%'|)"},
                      TranslationCase{"OTHER = \"X\"", 0, "(|OTHER = 'X'|)"}));

struct ErrorCase {
  const char* filter;
  const char* message;
};

void PrintTo(const ErrorCase& c, std::ostream* os) { *os << c.filter; }

class FilterErrors : public ::testing::TestWithParam<ErrorCase> {};

// The same text must fail with the same message whether it becomes WHERE lines or in-memory items.
TEST_P(FilterErrors, RaiseTheirMessageOnBothRoads) {
  FilterTestDataset ds;
  ds.text = GetParam().filter;
  EXPECT_EQ(test::RaisedBy([&] { SQLLines(ds); }), GetParam().message);
  TIB_ExpressionItems items;
  EXPECT_EQ(test::RaisedBy([&] { ExtractFilterClause(ds, nullptr, nullptr, &items); }), GetParam().message);
}

INSTANTIATE_TEST_SUITE_P(
    Filters, FilterErrors,
    ::testing::Values(ErrorCase{"AMOUNT BETWEEN 1 5", "Invalid Filter syntax: BETWEEN"},
                      ErrorCase{"AMOUNT IN 1, 2", "Invalid Filter syntax: IN()"},
                      ErrorCase{"= 5", "Invalid Filter Syntax: = 5)"},
                      ErrorCase{"NAME = 'A' , AMOUNT = 1", "Invalid Filter Syntax: , AMOUNT = 1)"},
                      ErrorCase{"AMOUNT CONTAINS 5", "Unsupported Filter clause: AMOUNT CONTAINS 5)"},
                      ErrorCase{"NAME = 'abc", "Incomplete single quote literal string"}));

// A filter text can shape the WHERE condition but nothing beyond it: texts
// that would close the bracket around the filter, end the statement, start
// a comment or leave a literal open are refused; quotes inside literals and
// brackets inside them are data.
struct ConditionCase {
  // The filter text, the message it must raise, and the lines it must give when accepted.
  const char* filter;
  const char* message;  // empty: accepted, with these lines
  const char* lines;
};

void PrintTo(const ConditionCase& c, std::ostream* os) { *os << c.filter; }

class FilterSQLCondition : public ::testing::TestWithParam<ConditionCase> {};

TEST_P(FilterSQLCondition, StaysOneConditionOfTheWhereClause) {
  FilterTestDataset ds;
  ds.text = GetParam().filter;
  // An empty message means the text must be accepted and give the expected lines.
  if (*GetParam().message != '\0') {
    EXPECT_EQ(test::RaisedBy([&] { SQLLines(ds); }), GetParam().message);
  } else {
    EXPECT_EQ(SQLLines(ds), GetParam().lines);
  }
}

// Brackets must balance within the filter; a semicolon, a comment start, a stray quote or a q'...'
// literal outside a literal is refused, even after ::SQL::, while the same characters inside a
// literal pass as data.
INSTANTIATE_TEST_SUITE_P(
    Filters, FilterSQLCondition,
    ::testing::Values(
        ConditionCase{"(AMOUNT = 1) OR (AMOUNT = 2)", "", "(|(|AMOUNT = 1|)|OR|(|AMOUNT = 2|)|)"},
        ConditionCase{"AMOUNT = 1) OR (AMOUNT = 2", "Invalid Filter Syntax: OR ( AMOUNT = 2 )", ""},
        ConditionCase{"AMOUNT = 1)) OR ((AMOUNT = 2", "Invalid Filter Syntax: ) OR ( ( AMOUNT = 2 )", ""},
        ConditionCase{"::SQL::A = 1) OR (1 = 1", "Invalid Filter Syntax: OR (1 = 1 )", ""},
        ConditionCase{"::SQL::A = (1", "Invalid Filter Syntax: ( A = (1 )", ""},
        ConditionCase{"AMOUNT = 1;", "Invalid Filter Syntax: ; )", ""},
        ConditionCase{"AMOUNT = 1--", "Invalid Filter Syntax: -- )", ""},
        ConditionCase{"AMOUNT = 1/*", "Invalid Filter Syntax: /* )", ""},
        ConditionCase{"AMOUNT = 1'", "Invalid Filter Syntax: ' )", ""},
        ConditionCase{"::SQL::NAME = q'[x]'", "Invalid Filter Syntax: q'[x]' )", ""},
        ConditionCase{"NAME = 'O''Brien; --)'", "", "(|NAME = 'O''Brien; --)'|)"},
        ConditionCase{"NAME = \"it's (1)\"", "", "(|NAME = 'it''s (1)'|)"},
        ConditionCase{"::SQL::\"A;B\" = 'q''x'", "", "(|\"A;B\" = 'q''x'|)"}));

// Raw SQL after ::SQL:: can become a WHERE line but cannot be tested against a row.
TEST(FilterErrors, RawSQLIsRefusedInMemory) {
  FilterTestDataset ds;
  ds.text = "::SQL::X=1";
  TIB_ExpressionItems items;
  EXPECT_EQ(test::RaisedBy([&] { ExtractFilterClause(ds, nullptr, nullptr, &items); }), "Unsupported Filter operation");
}

// OTHER is not a column of the test row, so no in-memory test can be built for it, though the SQL
// road passes it through.
TEST(FilterErrors, UnknownColumnCannotBeTestedInMemory) {
  FilterTestDataset ds;
  ds.text = "OTHER = 1";
  TIB_ExpressionItems items;
  EXPECT_EQ(test::RaisedBy([&] { ExtractFilterClause(ds, nullptr, nullptr, &items); }),
            "Unsupported Filter clause: OTHER = 1)");
}

TEST(FilterErrors, OperationWithoutAConditionBeforeIt) {
  TIB_ExpressionItems items;
  // An AND (operation 0) as the very first item fails an assertion; after an open bracket, an OR
  // (operation 1) is refused as an operation.
  EXPECT_EQ(test::RaisedBy([&] { items.AddFilterItem(std::make_unique<TIB_ExpressionOperation>(&items, 0)); }),
            "Assertion failure");
  items.AddFilterItem(std::make_unique<TIB_ExpressionOpenBracket>(&items));
  EXPECT_EQ(test::RaisedBy([&] { items.AddFilterItem(std::make_unique<TIB_ExpressionOperation>(&items, 1)); }),
            "Unsupported Filter operation");
}

// ---------------------------------------------------------------------------
// In memory

struct MemoryCase {
  // The row's cells follow the test dataset's column order: NAME, AMOUNT, DUE, then W when a
  // fourth cell is given.
  const char* filter;
  TIB_FilterOptions options;
  std::vector<test::FilterTestCell> row;
  bool accepted;
};

void PrintTo(const MemoryCase& c, std::ostream* os) { *os << c.filter; }

class FilterInMemory : public ::testing::TestWithParam<MemoryCase> {};

TEST_P(FilterInMemory, TestsTheRow) {
  FilterTestDataset ds;
  ds.text = GetParam().filter;
  ds.options = GetParam().options;
  TIB_ExpressionItems items;
  ExtractFilterClause(ds, nullptr, nullptr, &items);
  // GetResult reports whether the row meets the compiled filter; an empty filter accepts every
  // row.
  EXPECT_EQ(items.GetResult(FilterTestRow(GetParam().row)), GetParam().accepted);
}

// Shared rows: a full row, an all-NULL row, and two rows that tell the precedence cases apart.
const std::vector<test::FilterTestCell> kAbc = {TextCell("Abc"), NumberCell("1.25", 1.25L), DateCell(2024, 3, 5)};
const std::vector<test::FilterTestCell> kNulls = {NullCell(), NullCell(), NullCell()};
const std::vector<test::FilterTestCell> kX0 = {TextCell("X"), NumberCell("0", 0), NullCell()};
const std::vector<test::FilterTestCell> kB2 = {TextCell("B"), NumberCell("2", 2), NullCell()};

// Text compares bytewise when case matters: "Abc" lies below "Az" because 'b' sorts after 'Z' but
// before 'z', so BETWEEN 'AA' AND 'AZ' fails. With row X, 0, "A AND 1 OR 0" is (false AND false)
// OR true, so true; NOT applied to the whole AND would flip the kB2 case.
INSTANTIATE_TEST_SUITE_P(
    Filters, FilterInMemory,
    ::testing::Values(
        MemoryCase{"", 0, kAbc, true}, MemoryCase{"", 0, kNulls, true},
        MemoryCase{"NAME = 'abc'", foCaseInsensitive, kAbc, true}, MemoryCase{"NAME = 'abc'", 0, kAbc, false},
        MemoryCase{"NAME = 'Ab*'", 0, kAbc, true}, MemoryCase{"NAME = 'Ab*'", foNoPartialCompare, kAbc, false},
        MemoryCase{"NAME STARTING WITH 'aB'", foCaseInsensitive, kAbc, true},
        // Case by the program's code page (UTF-8): whole characters.
        MemoryCase{"NAME = '\xC3\xA9t\xC3\xA9'", foCaseInsensitive, {TextCell("\xC3\x89T\xC3\xA9")}, true},
        MemoryCase{"NAME LIKE '%\xC3\xA9'", foCaseInsensitive, {TextCell("\xC3\x89T\xC3\x89")}, true},
        // Case in the column's code page (WIN1252).
        MemoryCase{"W = '\xE9" "clair'", foCaseInsensitive, {NullCell(), NullCell(), NullCell(), TextCell("\xC9" "clair")}, true},
        MemoryCase{"W = '\xE7\xE0'", foCaseInsensitive, {NullCell(), NullCell(), NullCell(), TextCell("\xC7\xC0")}, true},
        MemoryCase{"W STARTING WITH '\x9C'", foCaseInsensitive, {NullCell(), NullCell(), NullCell(), TextCell("\x8Cuvre")}, true},
        MemoryCase{"NAME SIMILAR TO 'A_c'", 0, kAbc, true}, MemoryCase{"NAME LIKE '%B%'", foCaseInsensitive, kAbc, true},
        MemoryCase{"NAME NOT LIKE '%b%'", 0, kAbc, false}, MemoryCase{"NAME BETWEEN 'AA' AND 'Az'", 0, kAbc, true},
        MemoryCase{"NAME BETWEEN 'AA' AND 'AZ'", 0, kAbc, false},
        MemoryCase{"AMOUNT BETWEEN 1.2 AND 1.25", 0, kAbc, true}, MemoryCase{"AMOUNT > 1.249", 0, kAbc, true},
        MemoryCase{"AMOUNT <> 1.25", 0, kAbc, false}, MemoryCase{"DUE >= '2024-03-05'", 0, kAbc, true},
        MemoryCase{"DUE < '2024-03-05'", 0, kAbc, false},
        // Precedence: NOT above AND above OR, as the SQL means it.
        MemoryCase{"NAME = 'A' AND AMOUNT = 1 OR AMOUNT = 0", 0, kX0, true},
        MemoryCase{"AMOUNT = 0 OR NAME = 'A' AND AMOUNT = 1", 0, kX0, true},
        MemoryCase{"NOT NAME = 'A' AND AMOUNT = 1", 0, kB2, false},
        MemoryCase{"NOT (NAME = 'B' OR AMOUNT = 1)", 0, kB2, false},
        MemoryCase{"NOT (NAME = 'A' OR AMOUNT = 1)", 0, kB2, true},
        MemoryCase{"NAME = 'B' AMOUNT = 1", 0, kB2, false},
        // NULL: unknown, and NOT keeps it unknown.
        MemoryCase{"NAME IS NULL", 0, kNulls, true}, MemoryCase{"NAME IS NOT NULL", 0, kNulls, false},
        MemoryCase{"AMOUNT = 1", 0, kNulls, false}, MemoryCase{"NOT AMOUNT = 1", 0, kNulls, false},
        MemoryCase{"AMOUNT NOT BETWEEN 1 AND 2", 0, kNulls, false},
        MemoryCase{"NOT AMOUNT = 1 OR NAME IS NULL", 0, kNulls, true}));

// The tree is an open bracket whose child is the OR (operation 1); the AND (operation 0) sits
// below it as its operand with the OR as parent, so AND binds tighter.
TEST(FilterInMemory, PrecedenceShapesTheTree) {
  FilterTestDataset ds;
  TIB_ExpressionItems items;
  ds.text = "NAME = 'A' AND AMOUNT = 1 OR AMOUNT = 0";
  ExtractFilterClause(ds, nullptr, nullptr, &items);
  auto* root = dynamic_cast<TIB_ExpressionOpenBracket*>(items.Root());
  ASSERT_NE(root, nullptr);
  auto* orOp = dynamic_cast<TIB_ExpressionOperation*>(root->Child());
  ASSERT_NE(orOp, nullptr);
  EXPECT_EQ(orOp->Operation(), 1);
  auto* andOp = dynamic_cast<TIB_ExpressionOperation*>(orOp->Operand());
  ASSERT_NE(andOp, nullptr);
  EXPECT_EQ(andOp->Operation(), 0);
  EXPECT_EQ(andOp->Parent(), orOp);

  ds.text = "NOT NAME = 'A' AND AMOUNT = 1";
  // Compiling into the same items replaces the first tree; NOT binds tighter than AND, so the
  // AND's operand is the NOT node.
  ExtractFilterClause(ds, nullptr, nullptr, &items);
  auto* andRoot = dynamic_cast<TIB_ExpressionOperation*>(items.Root()->Child());
  ASSERT_NE(andRoot, nullptr);
  EXPECT_EQ(andRoot->Operation(), 0);
  EXPECT_NE(dynamic_cast<TIB_ExpressionNOT*>(andRoot->Operand()), nullptr);
}

// These filters compile to items without error; the failure comes only when a row is tested.
TEST(FilterInMemory, SomeOperatorsAreUnsupportedForEachRow) {
  for (const auto& [filter, message] :
       {std::pair{"AMOUNT IN (1, 2)", "Unsupported FilterInMem operation: IN"},
        std::pair{"AMOUNT != 1", "Unsupported FilterInMem operation: !="}}) {
    FilterTestDataset ds;
    ds.text = filter;
    TIB_ExpressionItems items;
    ExtractFilterClause(ds, nullptr, nullptr, &items);
    EXPECT_EQ(test::RaisedBy([&] { items.GetResult(FilterTestRow(kAbc)); }), message) << filter;
  }
}

// Compiling an empty filter into used items leaves no items, and the empty tree then accepts the
// row that AMOUNT = 5 rejected.
TEST(FilterInMemory, CompilingAgainClearsTheItems) {
  FilterTestDataset ds;
  ds.text = "AMOUNT = 5";
  TIB_ExpressionItems items;
  ExtractFilterClause(ds, nullptr, nullptr, &items);
  EXPECT_FALSE(items.GetResult(FilterTestRow(kAbc)));
  ds.text = "";
  ExtractFilterClause(ds, nullptr, nullptr, &items);
  EXPECT_EQ(items.Count(), 0);
  EXPECT_TRUE(items.GetResult(FilterTestRow(kAbc)));
}

// ---------------------------------------------------------------------------
// Dates and decimals under the format settings

TEST(FilterFormats, DatesAndDecimalsFollowTheFormatSettings) {
  // The guard restores the global format settings when the test ends, so other tests see the
  // defaults.
  test::FormatSettingsGuard guard;
  FormatSettings().DateSeparator = '.';
  FormatSettings().ShortDateFormat = "dd.mm.yyyy";
  FormatSettings().DecimalSeparator = ',';
  const std::vector<test::FilterTestCell> row = {TextCell("A"), NumberCell("1,25", 1.25L), DateCell(2024, 3, 5)};
  struct Case {
    const char* filter;
    const char* lines;
    bool accepted;
  };
  // Input dates and decimals are read under the settings above, but the WHERE lines always carry
  // mm/dd/yyyy dates and '.' decimals, even inside a quoted IN item.
  for (const Case& c : {Case{"DUE = 05.03.2024", "(|DUE = '03/05/2024'|)", true},
                        Case{"DUE < '06.03.2024'", "(|DUE < '03/06/2024'|)", true},
                        Case{"AMOUNT = 1,25", "(|AMOUNT = 1.25|)", true},
                        Case{"AMOUNT BETWEEN 1,3 AND 2", "(|AMOUNT BETWEEN 1.3 AND 2|)", false},
                        Case{"AMOUNT IN ('1,25', 2)", "(|AMOUNT IN ( '1.25', 2 )|)", false}}) {
    SCOPED_TRACE(c.filter);
    FilterTestDataset ds;
    ds.text = c.filter;
    EXPECT_EQ(SQLLines(ds), c.lines);
    // IN cannot be tested against a row, so those cases check only the WHERE lines.
    if (std::string(c.filter).find(" IN ") != std::string::npos) continue;
    TIB_ExpressionItems items;
    ExtractFilterClause(ds, nullptr, nullptr, &items);
    EXPECT_EQ(items.GetResult(FilterTestRow(row)), c.accepted);
  }
}

TEST(FilterFormats, ColumnValueAsSQLLiteral) {
  test::FormatSettingsGuard guard;
  FormatSettings().DecimalSeparator = ',';
  const FilterTestRow row({TextCell("O'Neil"), NumberCell("1,25", 1.25L), DateCell(2024, 3, 5)});
  const FilterTestRow nulls(kNulls);
  // Each column is given by its cell index, kind and qualified name; the result uses the name
  // passed in, not the qualified one.
  const TIB_FilterColumn name{0, fckText, "T.NAME", ""};
  const TIB_FilterColumn amount{1, fckNumeric, "T.AMOUNT", ""};
  const TIB_FilterColumn day{2, fckDate, "T.DUE", ""};
  // The quote in O'Neil is doubled, the decimal comma becomes '.', the date becomes mm/dd/yyyy,
  // and a NULL cell gives IS NULL.
  EXPECT_EQ(GetColumnValueSQLLiteral("NAME", row, name), "NAME = 'O''Neil'");
  EXPECT_EQ(GetColumnValueSQLLiteral("AMOUNT", row, amount), "AMOUNT = 1.25");
  EXPECT_EQ(GetColumnValueSQLLiteral("DUE", row, day), "DUE = '03/05/2024'");
  EXPECT_EQ(GetColumnValueSQLLiteral("NAME", nulls, name), "NAME IS NULL");
}

}  // namespace
}  // namespace lumbro
