// Generated filters over three columns: the rows that the compiled
// in-memory filter accepts are the rows that its WHERE clause selects on
// the real server.
#include <gtest/gtest.h>

#include <charconv>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "db/client/IB_Filter.h"
#include "db/statement/IB_DatasetSQL.h"
#include "rtl/rtlDateTime.h"
#include "rtl/rtlFormat.h"
#include "rtl/rtlText.h"
#include "tests/db/client/filterTestData.h"
#include "tests/support/testFbClient.h"
#include "tests/support/testServices.h"

namespace lumbro {
namespace {

using test::FilterTestCell;

// The rows: one text, one NUMERIC(9,2) and one date column, with NULLs.
const char* const kNames[] = {"Abc", "abc", "ABD", "Abcd", "b", "Bx", "O'Neil", "a_c", "A%c", "", "zz"};
// Amounts are written with '.' as SQL literals for the INSERT. The in-memory side gets the same
// text through ShownAmount and the number through Decimal, so both sides start from one literal.
const char* const kAmounts[] = {"0", "1", "1.25", "-2.5", "10", "0.01", "100.99", "1.3"};
// DayValue draws from 1..kDays too, so filter dates always fall inside the range the rows use.
constexpr int kDays = 10;  // 2024-03-01 .. 2024-03-10

// Indices into kNames and kAmounts plus a day. The same Row builds both the INSERT and the
// in-memory cells, so server and memory judge identical data.
struct Row {
  int name;    // -1: NULL
  int amount;  // -1: NULL
  int day;     // -1: NULL, else day of March 2024
};

// from_chars ignores the locale and always reads '.'. If parsing fails, v stays 0.
long double Decimal(const std::string& s) {
  long double v = 0;
  std::from_chars(s.data(), s.data() + s.size(), v);
  return v;
}

// The amount as the row shows it (with the format settings' separator).
std::string ShownAmount(const char* amount) {
  // Under the second test's ',' separator, "1.25" becomes "1,25". Filter values and shown cell
  // text then follow the same settings the filter parser reads.
  std::string s = amount;
  for (char& c : s) {
    if (c == '.') c = FormatSettings().DecimalSeparator;
  }
  return s;
}

// The text follows ShortDateFormat, so filter dates are written the way the current settings show
// them. The INSERT stays in ISO form regardless.
std::string ShownDate(int day) { return FormatDateTime(FormatSettings().ShortDateFormat, EncodeDate(2024, 3, day)); }

// Doubles each apostrophe: O'Neil becomes 'O''Neil'. An empty string gives ''.
std::string Quoted(const std::string& s) {
  std::string r = "'";
  for (char c : s) r += c == '\'' ? std::string("''") : std::string(1, c);
  return r + "'";
}

// Builds filters from a recursive grammar. Filter joins Terms, and a Term may wrap a whole Filter
// in parentheses, so nesting depth varies from call to call.
class FilterGenerator {
 public:
  // One seed gives one sequence of filters, so a failing case comes back on every run.
  explicit FilterGenerator(uint32_t seed) : rnd_(seed) {}

  // Gives one term plus 0 to 3 more. Pick(7) joins with AND on 0–2, OR on 3–5 and a bare blank on
  // 6.
  std::string Filter() {
    std::string f = Term();
    const int more = Pick(4);
    for (int i = 0; i < more; ++i) {
      const int join = Pick(7);
      f += join < 3 ? " AND " : (join < 6 ? " OR " : " ");  // a bare blank joins by AND
      f += Term();
    }
    return f;
  }

 private:
  // Returns 0..n-1; n must be positive.
  int Pick(int n) { return static_cast<int>(rnd_() % static_cast<uint32_t>(n)); }

  // Five in eight draws give a plain condition, one a negated condition, and two recurse into
  // Filter. A Filter averages 2.5 terms, each recursing with chance 1/4. That makes about 0.625
  // nested filters per filter, so generation ends.
  std::string Term() {
    switch (Pick(8)) {
      case 0:
        return "NOT " + Condition();
      case 1:
        return "(" + Filter() + ")";
      case 2:
        return "NOT (" + Filter() + ")";
      default:
        return Condition();
    }
  }

  // Includes values no row holds ("AB", "a") as well as stored ones, so partial and
  // case-insensitive comparison have something to differ on.
  std::string NameValue() {
    static const char* const values[] = {"Abc", "abc", "AB", "b", "O'Neil", "Bx", "zz", "", "a"};
    return Quoted(values[Pick(9)]);
  }
  // "1.249" sits just below the stored 1.25, and "-3" lies below every stored amount. These
  // exercise the boundaries of the relational operators.
  std::string AmountValue() {
    static const char* const values[] = {"0", "1", "1.25", "1.249", "-2.5", "10", "100", "1.3", "-3"};
    return ShownAmount(values[Pick(9)]);
  }
  std::string DayValue() { return Quoted(ShownDate(1 + Pick(kDays))); }

  std::string Relational() {
    static const char* const ops[] = {"=", "<>", "<", ">", "<=", ">="};
    return ops[Pick(6)];
  }

  // One in eight conditions is an IS [NOT] NULL test. For NAME, three of seven draws take
  // STARTING, LIKE or the fixed '=' form. Otherwise one in five becomes BETWEEN, and the rest
  // become a relational comparison.
  std::string Condition() {
    const int column = Pick(3);
    const bool nullTest = Pick(8) == 0;
    const char* names[] = {"NAME", "AMOUNT", "DUE"};
    std::string c = names[column];
    if (nullTest) return c + (Pick(2) == 0 ? " IS NULL" : " IS NOT NULL");
    // Chooses the value kind by column, so BETWEEN and the relational form share one source of
    // values.
    const auto value = [&]() { return column == 0 ? NameValue() : (column == 1 ? AmountValue() : DayValue()); };
    if (column == 0) {
      // The C++ escapes leave one backslash in the filter text before the _ or %.
      static const char* const patterns[] = {"'A%'", "'%c'", "'_b%'", "'%'", "'a\\_c'", "'A\\%c'", "'%B%'"};
      switch (Pick(7)) {
        case 0:
          return c + (Pick(2) == 0 ? " STARTING " : " STARTING WITH ") + NameValue();
        case 1:
          return c + (Pick(2) == 0 ? " LIKE " : " NOT LIKE ") + patterns[Pick(7)];
        case 2:
          // A fixed comparison whose value holds an asterisk. Both sides must treat that character
          // alike.
          return c + " = 'A*'";
        default:
          break;
      }
    }
    if (Pick(5) == 0) {
      std::string low = value();
      // low and high are drawn independently, so low may exceed high and the range can select
      // nothing.
      std::string high = value();
      return c + (Pick(2) == 0 ? " BETWEEN " : " NOT BETWEEN ") + low + " AND " + high;
    }
    return c + " " + Relational() + " " + value();
  }

  std::mt19937 rnd_;
};

// SetUp fills table T and rows_ together, so rows_[id] mirrors the row with that ID. Both sides
// report accepted rows as bits of an int64_t indexed by ID.
class FilterAgreement : public ::testing::Test {
 protected:
  void SetUp() override {
    LUMBRO_REQUIRE_FIREBIRD();
    ASSERT_TRUE(api_.Loaded());
    ASSERT_TRUE(api_.Complete());
    db_ = std::make_unique<test::FbScratchDatabase>(api_, test::Firebird(), test::ScratchFileName("flt_agree"));
    ASSERT_NE(db_->Handle(), nullptr) << db_->Error();
    ASSERT_EQ(db_->Execute("CREATE TABLE T (ID INTEGER NOT NULL PRIMARY KEY, NAME VARCHAR(10), "
                           "AMOUNT NUMERIC(9,2), DUE DATE)"),
              "");
    // Every combination would be too many; a seeded walk through them with
    // NULLs in each column.
    std::mt19937 rnd(20240305);
    // IDs 0..59 keep every bit below 64, so the 1 << id shifts cannot overflow.
    for (int id = 0; id < 60; ++id) {
      const int nameCount = static_cast<int>(std::size(kNames));
      const int amountCount = static_cast<int>(std::size(kAmounts));
      Row r{static_cast<int>(rnd() % (nameCount + 1)) - 1, static_cast<int>(rnd() % (amountCount + 1)) - 1,
            static_cast<int>(rnd() % (kDays + 1))};
      if (r.day == 0) r.day = -1;
      rows_.push_back(r);
      const std::string sql = "INSERT INTO T VALUES (" + std::to_string(id) + ", " +
                              (r.name < 0 ? "NULL" : Quoted(kNames[r.name])) + ", " +
                              (r.amount < 0 ? "NULL" : kAmounts[r.amount]) + ", " +
                              (r.day < 0 ? "NULL" : "'2024-03-" + std::to_string(r.day) + "'") + ")";
      ASSERT_EQ(db_->Execute(sql), "") << sql;
    }
  }

  // The rows (as bits by id) that the in-memory filter accepts.
  int64_t AcceptedInMemory(const test::FilterTestDataset& ds) {
    TIB_ExpressionItems items;
    // Asks only for the compiled expression items, not SQL lines.
    ExtractFilterClause(ds, nullptr, nullptr, &items);
    int64_t bits = 0;
    for (size_t id = 0; id < rows_.size(); ++id) {
      const Row& r = rows_[id];
      std::vector<FilterTestCell> cells;
      // Cells go in table order, NAME, AMOUNT, DUE. The number cell carries both the shown text
      // and the parsed value.
      cells.push_back(r.name < 0 ? test::NullCell() : test::TextCell(kNames[r.name]));
      cells.push_back(r.amount < 0 ? test::NullCell()
                                   : test::NumberCell(ShownAmount(kAmounts[r.amount]), Decimal(kAmounts[r.amount])));
      cells.push_back(r.day < 0 ? test::NullCell() : test::DateCell(2024, 3, r.day));
      if (items.GetResult(test::FilterTestRow(cells))) bits |= int64_t{1} << id;
    }
    return bits;
  }

  // The rows (as bits by id) that the WHERE clause selects on the server.
  int64_t SelectedOnServer(const test::FilterTestDataset& ds, std::string& sql) {
    TStringList lines;
    // The same filter and options, this time asked for SQL lines only.
    ExtractFilterClause(ds, &lines, nullptr, nullptr);
    std::string where;
    ProcessSQLWhereStrings(lines, where, false);
    // IDs are distinct, so the sum of 2^ID equals the OR of the selected bits: rows 0 and 3 give 1
    // + 8 = 9. SUM over no rows is NULL, which COALESCE turns into 0.
    sql = "SELECT COALESCE(SUM(BIN_SHL(CAST(1 AS BIGINT), ID)), 0) FROM T " + where;
    int64_t rows = 0;
    // -1 has every bit set, which no mask from AcceptedInMemory can equal, since bits 60–63 are
    // never set there.
    int64_t bits = -1;
    const std::string error = db_->Query(sql, rows, bits);
    EXPECT_EQ(error, "") << sql;
    return bits;
  }

  void Agree(uint32_t seed, int count) {
    FilterGenerator gen(seed);
    // i % 4 cycles through the four option combinations, so each applies to a quarter of the
    // filters.
    const TIB_FilterOptions options[] = {0, foCaseInsensitive, foNoPartialCompare,
                                         foCaseInsensitive | foNoPartialCompare};
    for (int i = 0; i < count; ++i) {
      test::FilterTestDataset ds;
      ds.text = gen.Filter();
      ds.options = options[i % 4];
      std::string sql;
      // Runs first so sql is filled in for the failure message. ASSERT_EQ stops at the first
      // disagreement.
      const int64_t server = SelectedOnServer(ds, sql);
      ASSERT_EQ(AcceptedInMemory(ds), server) << ds.text << "\noptions " << ds.options << "\n" << sql;
    }
  }

  test::FbClient api_;
  std::unique_ptr<test::FbScratchDatabase> db_;
  std::vector<Row> rows_;
};

TEST_F(FilterAgreement, MemoryAcceptsWhatTheServerSelects) { Agree(1, 300); }

TEST_F(FilterAgreement, UnderOtherFormatSettings) {
  test::FormatSettingsGuard guard;
  // The server data stays unchanged. Only filter text and shown values switch to ',' decimals and
  // dotted dates.
  FormatSettings().DecimalSeparator = ',';
  FormatSettings().DateSeparator = '.';
  FormatSettings().ShortDateFormat = "dd.mm.yyyy";
  Agree(2, 100);
}

}  // namespace
}  // namespace lumbro
