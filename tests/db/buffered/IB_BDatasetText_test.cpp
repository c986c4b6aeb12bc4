// The buffered dataset's rules without a server: synthetic keys, record
// counts, the ordering texts, refine strings, operators, locate conditions
// and the binding-parameter layout.
#include <gtest/gtest.h>

#include <limits>

#include "db/buffered/IB_BDatasetText.h"
#include "db/client/IB_Error.h"
#include "db/statement/IB_DatasetSQL.h"
#include "rtl/rtlStringList.h"

namespace lumbro {
namespace {

// NextKeyRowNum steps its argument up by one; at the int32 maximum the expected result is the
// int32 minimum, not an overflow, and -1 steps to 0, so zero is a key it can hand out.
TEST(BDatasetText, KeyRowNumCountsAndWrapsToTheSmallestValue) {
  int32_t k = 0;
  // Each result is fed back as the next argument, so the keys are traced 0 to 1 to 2 to 3.
  for (int32_t want : {1, 2, 3}) EXPECT_EQ(k = NextKeyRowNum(k), want);
  EXPECT_EQ(NextKeyRowNum(std::numeric_limits<int32_t>::max()), std::numeric_limits<int32_t>::min());
  EXPECT_EQ(NextKeyRowNum(-1), 0);
}

// The expected counts follow count minus round(count * filtered / (filtered + buffered)); for 12,
// 50, 10 that gives 12 - round(600 / 60) = 2, which is then raised to the 10 buffered rows.
TEST(BDatasetText, FilteredCountEstimate) {
  struct Case {
    int64_t count, filtered, buffered, want;
  } cases[] = {
      {100, 5, 10, 67},  // 100 - round(500 / 15)
      {100, 0, 10, 100},
      {12, 50, 10, 10},  // never below the buffered rows
      {5, 1, 1, 3},      // 2.5 rounds to even
  };
  // The count and filtered values streamed on failure identify which case broke.
  for (const Case& c : cases)
    EXPECT_EQ(FilterEstimatedCount(c.count, c.filtered, c.buffered), c.want) << c.count << "/" << c.filtered;
}

// In these cases a row range of 11 to 20 over 100 rows leaves 10, and 95 to 120 is cut at the 100
// rows to 95..100, which is 6. A limit of 5 with 98 skipped leaves only 2, and 200 skipped leaves
// 0.
TEST(BDatasetText, RowClausesLimitTheServerCount) {
  // Only the parameter named N resolves, to 4; every other name reports failure, so "?M" makes
  // LimitRecordCount return false.
  const auto param = [](const std::string& n, int64_t& v) {
    if (n != "N") return false;
    v = 4;
    return true;
  };
  struct Case {
    TIB_RowClauses clauses;
    int64_t count, want;
    bool ok;
  } cases[] = {
      {{"11", "20", "", ""}, 100, 10, true},
      {{"", "", "5", "98"}, 100, 2, true},
      {{"", "", "5", ""}, 100, 5, true},
      {{"7", "", "", ""}, 100, 7, true},
      {{"", "", "", "200"}, 100, 0, true},
      {{"", "", "?N", ""}, 100, 4, true},
      {{"", "", ":N", "1"}, 100, 4, true},
      {{"", "", "?M", ""}, 100, 100, false},
      {{"", "", "X", ""}, 100, 100, false},
      {{"95", "120", "", ""}, 100, 6, true},
  };
  for (const Case& c : cases) {
    int64_t n = c.count;
    // n starts as the server's count and is narrowed in place; on a false result its value is left
    // unchecked, as with the non-numeric "X".
    EXPECT_EQ(LimitRecordCount(n, c.clauses, param), c.ok) << c.clauses.First << c.clauses.RowsBeg;
    if (c.ok) {
      EXPECT_EQ(n, c.want) << c.clauses.First << c.clauses.RowsBeg;
    }
  }
}

// A true flag comes out ASCENDING and a false one DESCENDING. A non-empty expression such as
// UPPER(X) is written instead of the column, and later items follow on a new line after an
// indented comma.
TEST(BDatasetText, ReversedOrderByOfTheDescendingCursors) {
  EXPECT_EQ(ReversedOrderBy({{"A", "", true}, {"B", "", false}}), "ORDER BY A ASCENDING\r\n       , B DESCENDING");
  EXPECT_EQ(ReversedOrderBy({{"X", "UPPER(X)", false}}), "ORDER BY UPPER(X) DESCENDING");
}

TEST(BDatasetText, OrderingNames) {
  const auto ident = [](const std::string& s) { return s; };
  // The table prefix and the quotes are stripped before the OLNK_ prefix is added.
  EXPECT_EQ(OrderingParamName("T.\"NAME\"", ident), "OLNK_NAME");
  EXPECT_EQ(OrderingParamName("B", ident), "OLNK_B");
  // A 40-character column still gives a name of only 31 characters.
  EXPECT_EQ(OrderingParamName(std::string(40, 'X'), ident).size(), 31u);
  // A NOCASE item wraps its own column, not the first ordering column.
  EXPECT_EQ(NoCaseOrderingColumn("", "T.B"), "UPPER( T.B )");
  // A non-empty shadow column is trimmed of its spaces and used as it stands, with no UPPER()
  // around it.
  EXPECT_EQ(NoCaseOrderingColumn(" T.B_NC ", "T.B"), "T.B_NC");
  // For 2 the names are crDesc and crGetBof, then numbered SyncBof and SyncEof pairs, each with
  // the dataset's suffix.
  EXPECT_EQ(PositioningCursorNames(2, "ds"),
            (std::vector<std::string>{"crDesc_ds", "crGetBof_ds", "crSyncBof1_ds", "crSyncBof2_ds", "crSyncEof1_ds",
                                      "crSyncEof2_ds"}));
  // Five columns give 8 names, not the 12 that two per column plus two would make, and zero
  // columns give none at all.
  EXPECT_EQ(PositioningCursorNames(5, "d").size(), 8u);
  EXPECT_TRUE(PositioningCursorNames(0, "d").empty());
}

TEST(BDatasetText, RefineStringsRoundTrip) {
  const unsigned char date[4] = {0x01, 0xAB, 0x00, 0xFF};
  // The four bytes come back as "CD:" followed by two uppercase hex digits per byte.
  const std::string raw = RefineRawValue(date, 4);
  EXPECT_EQ(raw, "CD:01AB00FF");
  // The quote and comma inside the first criterion and the empty middle one must survive the join
  // and split unchanged.
  const std::string text = JoinRefineCriteria("it's, here", "", raw);
  std::string s1, s2, s3;
  SplitRefineCriteria(text, s1, s2, s3);
  EXPECT_EQ(s1, "it's, here");
  EXPECT_EQ(s2, "");
  EXPECT_EQ(s3, raw);
  EXPECT_EQ(DecodeRefineRawValue(s3, 4), std::string(reinterpret_cast<const char*>(date), 4));
  // A lone quoted token is unquoted into the first output, and the other two are overwritten with
  // empty text rather than keeping the previous call's values.
  SplitRefineCriteria("'A'", s1, s2, s3);
  EXPECT_EQ(s1, "A");
  EXPECT_EQ(s2, "");
  EXPECT_EQ(s3, "");
}

TEST(BDatasetText, RefineRawValueMustHaveTheColumnsLength) {
  // Three bytes, five bytes, a non-hex digit and a missing "CD:" prefix each throw when four bytes
  // are expected.
  for (const char* bad : {"CD:01AB00", "CD:01AB00FF00", "CD:01AB00GG", "01AB00FF"})
    EXPECT_THROW(DecodeRefineRawValue(bad, 4), EIB_Error) << bad;
}

TEST(BDatasetText, PositioningOperators) {
  struct Case {
    bool colAsc, ascending;
    int seqNo;
    const char* want;
  } cases[] = {
      {true, true, 0, ">="},  {true, false, 0, "<"},  {true, false, 1, "<="},
      {false, true, 0, "<="}, {false, false, 0, ">"}, {false, false, 2, ">="},
  };
  // In these cases moving with the column's direction is inclusive, while moving against it is
  // strict at sequence 0 and inclusive at 1 and 2.
  for (const Case& c : cases) EXPECT_EQ(PositioningOperator(c.colAsc, c.ascending, c.seqNo), c.want);
  // StrictOperator drops the equals sign from the inclusive operators.
  EXPECT_EQ(StrictOperator(">="), ">");
  EXPECT_EQ(StrictOperator("<="), "<");
  // Any operator other than the two inclusive ones must throw the ORDER BY message, so the call
  // must not return.
  try {
    StrictOperator("=");
    ADD_FAILURE();
  } catch (const EIB_Error& e) {
    EXPECT_STREQ(e.what(), "Unexpected ORDER BY problem");
  }
  // Backwards on one ascending column from the current row: below its value.
  EXPECT_EQ(PositioningConditions({{"A", "?P1", PositioningOperator(true, false, 0)}}, 0),
            (std::vector<std::string>{"(", "A < ?P1", ")"}));
  const std::vector<TIB_PositioningColumn> three{{"A", "?1", ">="}, {"B", "?2", "<="}, {"C", "?3", ">="}};
  // With 0, the columns before the last get equality and the last keeps its own operator; with 2
  // the list ends at B, and with 3 only A remains, with its operator.
  EXPECT_EQ(PositioningConditions(three, 0), (std::vector<std::string>{"(", "A = ?1", "B = ?2", "C >= ?3", ")"}));
  EXPECT_EQ(PositioningConditions(three, 2), (std::vector<std::string>{"(", "A = ?1", "B <= ?2", ")"}));
  EXPECT_EQ(PositioningConditions(three, 3), (std::vector<std::string>{"(", "A >= ?1", ")"}));
}

TEST(BDatasetText, LocateValuesAndNulls) {
  EXPECT_TRUE(LocateValueIsNull(Variant()));
  EXPECT_TRUE(LocateValueIsNull(Variant::Null()));
  // An empty string is a value, unlike an empty Variant or an explicit Null.
  EXPECT_FALSE(LocateValueIsNull(Variant("")));
  EXPECT_EQ(LocateValues(Variant(5), 1).size(), 1u);
  // An array of three values for two columns yields two values.
  EXPECT_EQ(LocateValues(Variant::FromArray({Variant(1), Variant(2), Variant(3)}), 2).size(), 2u);
  // A one-element array and a bare scalar for two columns, and a nested array, are each rejected
  // with the same message.
  for (const Variant& bad : {Variant::FromArray({Variant(1)}), Variant(1),
                             Variant::FromArray({Variant::FromArray({Variant(1)}), Variant(2)})}) {
    try {
      LocateValues(bad, 2);
      ADD_FAILURE();
    } catch (const EIB_Error& e) {
      EXPECT_STREQ(e.what(), "Invalid variant array structure");
    }
  }
}

TEST(BDatasetText, LocateConditions) {
  const TIB_LocateLink a{"T.A", "?LOC_1", false, "", "ASC"};
  const TIB_LocateLink b{"T.B", "?LOC_2", true, "", "DESC"};
  // (1, null): one equality and one IS NULL; only the first value passes.
  TIB_LocateSQL s = BuildLocateSQL({a, b}, {Variant(1), Variant::Null()}, false, false, false);
  EXPECT_EQ(s.Where, (std::vector<std::string>{"(", "(", "T.A = ?LOC_1", ")", "AND", "(", "T.B IS NULL ", ")", ")"}));
  // The NULL value is matched by IS NULL, so its parameter is marked unused and is never bound.
  EXPECT_EQ(s.ParamUsed, (std::vector<bool>{true, false}));
  // '' is a value, not NULL.
  s = BuildLocateSQL({b}, {Variant("")}, false, false, false);
  // Index 2 is the condition itself, after the outer and the per-link opening parentheses.
  EXPECT_EQ(s.Where[2], "T.B = ?LOC_2");
  s = BuildLocateSQL({b}, {Variant("ab")}, true, true, false);
  EXPECT_EQ(s.Where[2], "UPPER( T.B ) STARTING WITH UPPER( ?LOC_2 )");
  // A nearest locate orders rows lexicographically: either A is past its value, or A is equal and
  // B follows B's DESC direction with <=.
  s = BuildLocateSQL({a, b}, {Variant(1), Variant("x")}, false, false, true);
  EXPECT_EQ(s.Where, (std::vector<std::string>{"(", "(T.A > ?LOC_1)", "OR", "(", "(T.A = ?LOC_1)", "AND", "(",
                                               "T.B <= ?LOC_2", ")", ")", ")"}));
  // The ORDER BY takes each link's direction text as given.
  EXPECT_EQ(s.OrderBy, "ORDER BY T.A ASC\r\n       , T.B DESC");
  // A nearest locate with a NULL value throws, and so does a locate with no links.
  EXPECT_THROW(BuildLocateSQL({a}, {Variant::Null()}, false, false, true), EIB_DatasetError);
  EXPECT_THROW(BuildLocateSQL({}, {}, false, false, false), EIB_DatasetError);
}

// The conditions as the server gets them: the lines through the WHERE
// assembly, and the ORDER BY of a nearest locate.
TEST(BDatasetText, LocateConditionsAsTheServerGetsThem) {
  const TIB_LocateLink a{"T.A", "?LOC_1", false, "", "ASC"};
  const TIB_LocateLink b{"T.B", "?LOC_2", true, "", "DESC"};
  const TIB_LocateLink name{"NAME", "?LOC_3", true, "", ""};
  // The fourth field names a shadow column, which replaces UPPER() on the column side only.
  const TIB_LocateLink shadow{"NAME", "?LOC_3", true, "NAME_NOCASE", ""};
  // With no direction text, a nearest locate orders ASC and compares with >=.
  const TIB_LocateLink unordered{"T.C", "?LOC_4", false, "", ""};
  struct Case {
    const char* what;
    std::vector<TIB_LocateLink> links;
    std::vector<Variant> values;
    bool caseInsensitive, partial, nearest;
    const char* where;
    const char* orderBy;
  };
  // A partial locate with an empty value is expected as >= rather than STARTING WITH.
  const Case cases[] = {
      {"a value and NULL", {a, b}, {Variant(1), Variant::Null()}, false, false, false,
       "WHERE (T.A = ?LOC_1) AND (T.B IS NULL)", ""},
      {"'' is a value", {b}, {Variant("")}, false, false, false, "WHERE (T.B = ?LOC_2)", ""},
      {"partial, case-insensitive", {name}, {Variant("ab")}, true, true, false,
       "WHERE (UPPER( NAME ) STARTING WITH UPPER( ?LOC_3 ))", ""},
      {"partial with ''", {name}, {Variant("")}, false, true, false, "WHERE (NAME >= ?LOC_3)", ""},
      {"NOCASE shadow column", {shadow}, {Variant("ab")}, false, false, false,
       "WHERE (NAME_NOCASE = UPPER( ?LOC_3 ))", ""},
      {"nearest, ascending then descending", {a, b}, {Variant(1), Variant("x")}, false, false, true,
       "WHERE (T.A > ?LOC_1) OR ((T.A = ?LOC_1) AND (T.B <= ?LOC_2))", "ORDER BY T.A ASC\r\n       , T.B DESC"},
      {"nearest on a column out of the ordering", {unordered}, {Variant(7)}, false, false, true,
       "WHERE (T.C >= ?LOC_4)", "ORDER BY T.C ASC"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const TIB_LocateSQL sql = BuildLocateSQL(c.links, c.values, c.caseInsensitive, c.partial, c.nearest);
    TStringList lines;
    for (const std::string& l : sql.Where) lines.Add(l);
    std::string where;
    // The tokens are joined into one WHERE clause, with the spaces just inside each parenthesis
    // dropped.
    ProcessSQLWhereStrings(lines, where, false);
    EXPECT_EQ(where, c.where);
    EXPECT_EQ(sql.OrderBy, c.orderBy);
  }
}

TEST(BDatasetText, CheckVariantWidensSmallIntegers) {
  // A 32-bit integer is widened to Int64 while text keeps its kind.
  EXPECT_EQ(CheckVariant(Variant(int32_t{7})).kind(), Variant::Kind::Int64);
  EXPECT_EQ(CheckVariant(Variant("7")).kind(), Variant::Kind::Text);
  // Widening applies to each array element, and a double stays a double.
  const Variant arr = CheckVariant(Variant::FromArray({Variant(int32_t{1}), Variant(2.5)}));
  EXPECT_EQ(arr.AsArray()[0].kind(), Variant::Kind::Int64);
  EXPECT_EQ(arr.AsArray()[1].kind(), Variant::Kind::Double);
}

// Parameters of a binding cursor: two INTEGER key columns and one owner
// parameter, each INTEGER taking 2 + 4 bytes of the parameter buffer.
TIB_BindVar Var(const std::string& name, int offset) { return {name, SQL_LONG + 1, 0, 0, 4, offset}; }
// Two INTEGER key sources of 4 bytes each, which the binding parameters must match in type and
// length.
const std::vector<TIB_BindSource> kKeys{{true, SQL_LONG, 0, 0, 4}, {true, SQL_LONG, 0, 0, 4}};
// Only JOB resolves to an owner source; any other name gets an empty source.
TIB_BindSource Owner(const std::string& name) {
  return name == "JOB" ? TIB_BindSource{true, SQL_LONG, 0, 0, 4} : TIB_BindSource{};
}

TEST(BDatasetText, BindingLayoutAtOffsetZeroIsABlock) {
  // The 18 bytes are three 6-byte slots, and 12 is the two keys' share; BIND_0 and BIND_1 sit
  // together from offset 0, so they form one block.
  const TIB_BindingLayout l = ComputeBindingLayout({Var("BIND_0", 0), Var("BIND_1", 6), Var("JOB", 12)}, kKeys, Owner,
                                                   18, 12);
  EXPECT_EQ(l.BufferOffset, 0);
  EXPECT_TRUE(l.Unbound.empty());
  // Each parameter maps to its key's ordinal, and the owner parameter maps to -1.
  EXPECT_EQ(l.KeyIndex, (std::vector<int>{0, 1, -1}));
  // With JOB first, the block starts at 6; the lowercase bind_0 is still accepted, so the BIND_
  // names match without regard to case.
  EXPECT_EQ(ComputeBindingLayout({Var("JOB", 0), Var("bind_0", 6), Var("BIND_1", 12)}, kKeys, Owner, 18, 12).BufferOffset,
            6);
}

TEST(BDatasetText, BindingLayoutOfAnotherTypeGoesValueByValue) {
  // An 8-byte INT64 parameter does not match the 4-byte INTEGER key.
  TIB_BindVar wide{"BIND_1", SQL_INT64 + 1, 0, 0, 8, 6};
  const TIB_BindingLayout l = ComputeBindingLayout({Var("BIND_0", 0), wide}, kKeys, Owner, 16, 12);
  // With no block, BufferOffset is -1 and both key parameters are listed as unbound.
  EXPECT_EQ(l.BufferOffset, -1);
  EXPECT_EQ(l.Unbound, (std::vector<int>{0, 1}));
}

// The messages cover a gap in the numbering, numbers out of order, too few parameters for two
// keys, an unknown name, and a buffer of 10 bytes where 12 are needed.
TEST(BDatasetText, BindingLayoutErrors) {
  struct Case {
    std::vector<TIB_BindVar> params;
    int bufferLength;
    const char* message;
  } cases[] = {
      {{Var("BIND_0", 0), Var("BIND_2", 6)}, 12, "Invalid binding param sequence: BIND_2"},
      {{Var("BIND_1", 0), Var("BIND_0", 6)}, 12, "Invalid binding param sequence: BIND_1"},
      {{Var("BIND_0", 0)}, 6, "Insufficient binding params"},
      {{Var("BIND_0", 0), Var("BIND_1", 6), Var("X", 12)}, 18, "Invalid binding param: X"},
      {{Var("BIND_0", 0), Var("BIND_1", 6), Var("BIND_X", 12)}, 18, "Invalid binding param: BIND_X"},
      {{Var("BIND_0", 0), Var("BIND_1", 6)}, 10, "Incompatible binding params"},
  };
  for (const Case& c : cases) {
    try {
      ComputeBindingLayout(c.params, kKeys, Owner, c.bufferLength, 12);
      ADD_FAILURE() << c.message;
    } catch (const EIB_Error& e) {
      EXPECT_EQ(std::string(e.what()), c.message);
    }
  }
}

}  // namespace
}  // namespace lumbro
