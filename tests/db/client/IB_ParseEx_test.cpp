// SQL helpers for columns and connections.
#include <gtest/gtest.h>

#include "tests/support/testUtil.h"

#include <cstring>
#include <stdexcept>

#include "db/client/IB_Error.h"
#include "db/client/IB_ParseEx.h"
#include "db/client/IB_StringList.h"
#include "rtl/rtlFormat.h"

namespace lumbro {
namespace {

// Each connect string is split into protocol, server and path. The table shows the following
// forms. "name:path" is TCP/IP. A single drive letter before the colon stays local. A leading
// double backslash is NetBEUI, and the server loses one backslash from the path. "server@" is
// Novell. A path starting with a slash stays local even when it holds a colon or @. A port suffix
// such as "/3051" stays part of the server. A bare alias or an empty string is local with an empty
// server.
TEST(IB_ParseEx, ExtractConnectInfo) {
  struct Case {
    const char* db;
    TIB_Protocol protocol;
    const char* server;
    const char* path;
  } cases[] = {
      {"server:C:\\data\\x.fdb", cpTCP_IP, "server", "C:\\data\\x.fdb"},
      {"C:\\data\\x.fdb", cpLocal, "", "C:\\data\\x.fdb"},
      {"\\\\srv\\data\\x.fdb", cpNetBEUI, "srv", "\\data\\x.fdb"},
      {"srv@sys:data\\x.fdb", cpNovell, "srv", "sys:data\\x.fdb"},
      {"/var/lib/firebird/data/x.fdb", cpLocal, "", "/var/lib/firebird/data/x.fdb"},
      {"/data/odd:name@x.fdb", cpLocal, "", "/data/odd:name@x.fdb"},
      {"127.0.0.1:/var/lib/firebird/data/x.fdb", cpTCP_IP, "127.0.0.1", "/var/lib/firebird/data/x.fdb"},
      {"host/3051:/data/x.fdb", cpTCP_IP, "host/3051", "/data/x.fdb"},
      {"employee", cpLocal, "", "employee"},
      {"", cpLocal, "", ""},
  };
  for (const auto& c : cases) {
    // The outputs start with a non-default protocol and "stale" strings, so each case proves that
    // ExtractConnectInfo writes all three outputs, including an empty server for local paths.
    TIB_Protocol p = cpNovell;
    std::string server = "stale";
    std::string path = "stale";
    ExtractConnectInfo(c.db, p, server, path);
    EXPECT_EQ(p, c.protocol) << c.db;
    EXPECT_EQ(server, c.server) << c.db;
    EXPECT_EQ(path, c.path) << c.db;
  }
}

// The entries are added in an order where each new one changes the answer. The connection list is
// tried by SQL type base name, then domain, then a relation-qualified name, then the bare column
// name matched without case. After that, statement-list entries keyed by FullSQLName, FieldName
// and FullFieldName take over in turn.
TEST(IB_ParseEx, ColumnAttributesInOrder) {
  TIB_ColumnAttrNames col;
  col.FullFieldName = "T.A";
  col.FullSQLName = "TBL.A";
  col.FieldName = "A";
  col.DomainName = "D_FLAG";
  col.SQLTypeText = "VARCHAR(20)";
  TIB_StringProperty colList, conList;

  // With nothing listed, the text form is empty. The char form also accepts null list pointers and
  // then returns '\0'.
  EXPECT_EQ(GetColAttrTxt(col, &colList, &conList), "");
  EXPECT_EQ(GetColAttrChar(col, nullptr, nullptr), '\0');
  conList.Add("VARCHAR=sql type");
  // A connection entry keyed by type name is ignored until FieldEntryTypes asks for SQL-type
  // lookups.
  EXPECT_EQ(GetColAttrTxt(col, &colList, &conList), "");  // not asked for
  col.FieldEntryTypes = fetSQLType;
  // The key "VARCHAR" matches the SQLTypeText "VARCHAR(20)", so the length part is not part of the
  // key.
  EXPECT_EQ(GetColAttrTxt(col, &colList, &conList), "sql type");
  col.FieldEntryTypes |= fetDomainName;
  conList.Add("D_FLAG=domain");
  // Once both flags are set and both entries exist, the domain entry wins over the SQL type entry.
  EXPECT_EQ(GetColAttrTxt(col, &colList, &conList), "domain");
  // A REL.COL lookup of the link list falls back to the column name.
  conList.Add("OTHER.A=other relation");
  EXPECT_EQ(GetColAttrTxt(col, &colList, &conList), "other relation");
  conList.Add("a=bare name");
  EXPECT_EQ(GetColAttrTxt(col, &colList, &conList), "bare name");
  colList.Add("TBL.A=statement sql name");
  EXPECT_EQ(GetColAttrTxt(col, &colList, &conList), "statement sql name");
  colList.Add("A=statement field name");
  EXPECT_EQ(GetColAttrTxt(col, &colList, &conList), "statement field name");
  colList.Add("T.A=  yes");
  // The text form keeps the value's leading blanks as stored.
  EXPECT_EQ(GetColAttrTxt(col, &colList, &conList), "  yes");
  // The char form skips the blanks of "  yes" and returns the first letter upper-cased as 'Y'.
  EXPECT_EQ(GetColAttrChar(col, &colList, &conList), 'Y');
}

// The part of an entry after the first '=' is a ';'-separated list of NAME=VALUE parameters. MASK
// is only in the connection list, so it comes from there. WIDTH is in both lists, and the
// statement entry's 5 beats the connection entry's 9. ALIGN is in neither list, so the result is
// empty and `set` is cleared.
TEST(IB_ParseEx, ColumnParameters) {
  TIB_ColumnAttrNames col;
  col.FullFieldName = "T.A";
  col.FullSQLName = "T.A";
  col.FieldName = "A";
  TIB_StringProperty colList, conList;
  colList.Add("T.A=WIDTH=5");
  conList.Add("A=MASK=##;WIDTH=9");
  bool set = false;
  EXPECT_EQ(GetColParamValueEx(col, "MASK", set, &colList, &conList), "##");
  EXPECT_TRUE(set);
  EXPECT_EQ(GetColParamValueEx(col, "WIDTH", set, &colList, &conList), "5");
  EXPECT_TRUE(set);
  EXPECT_EQ(GetColParamValueEx(col, "ALIGN", set, &colList, &conList), "");
  EXPECT_FALSE(set);
}

// The CheckLen variants trim exactly like their base modes. ctAll removes every blank, including
// the inner one. ctSentence gives the same result as ctBoth for this single inner blank.
TEST(IB_ParseEx, ApplyTrimming) {
  const std::string s = "  a b  ";
  struct Case {
    TIB_ColumnTrimming t;
    const char* r;
  } cases[] = {
      {ctNone, "  a b  "}, {ctNoneCheckLen, "  a b  "}, {ctAll, "ab"},     {ctAllCheckLen, "ab"},
      {ctBoth, "a b"},     {ctSentence, "a b"},         {ctLeft, "a b  "}, {ctRightCheckLen, "  a b"},
  };
  // Streaming c.t prints the enum value, so a failing mode can be identified.
  for (const auto& c : cases) EXPECT_EQ(ApplyTrimming(c.t, s), c.r) << c.t;
}

// Value-initialising with {} zeroes every other field, so comparisons see no leftover length,
// scale or data pointers.
XSQLVAR Var(int type, int subtype = 0) {
  XSQLVAR v{};
  v.sqltype = static_cast<ISC_SHORT>(type);
  v.sqlsubtype = static_cast<ISC_SHORT>(subtype);
  return v;
}

// Plain comparison ignores the +1 bit (SQL_LONG+1 equals SQL_LONG). It treats SHORT/INT64 and
// FLOAT/DOUBLE as equal. TEXT/VARYING and the date and time types are equal only with coercion on.
// LONG/DOUBLE and BLOB/VARYING never match.
TEST(IB_ParseEx, SQLTypesEqual) {
  struct Case {
    int t1, t2;
    bool plain, coerced;
  } cases[] = {
      {SQL_LONG + 1, SQL_LONG, true, true},   {SQL_SHORT, SQL_INT64, true, true},
      {SQL_FLOAT, SQL_DOUBLE + 1, true, true}, {SQL_TEXT, SQL_VARYING, false, true},
      {SQL_TYPE_DATE, SQL_TIMESTAMP, false, true}, {SQL_TYPE_TIME, SQL_TYPE_DATE, false, true},
      {SQL_LONG, SQL_DOUBLE, false, false},   {SQL_BLOB, SQL_VARYING, false, false},
  };
  for (const auto& c : cases) {
    XSQLVAR a = Var(c.t1), b = Var(c.t2);
    EXPECT_EQ(SQLTypesEqual(a, b, false), c.plain) << c.t1 << " " << c.t2;
    EXPECT_EQ(SQLTypesEqual(a, b, true), c.coerced) << c.t1 << " " << c.t2;
  }
  // Both arguments are taken by reference, because coerced comparison can write the subtype back.
  XSQLVAR a = Var(SQL_VARYING, 21), b = Var(SQL_VARYING, 4);
  EXPECT_FALSE(SQLTypesEqual(a, b, false));
  EXPECT_EQ(a.sqlsubtype, 21);
  // Coerced comparison aligns the subtypes. Here the first variable's nonzero 21 is copied into b.
  EXPECT_TRUE(SQLTypesEqual(a, b, true));
  EXPECT_EQ(a.sqlsubtype, 21);
  EXPECT_EQ(b.sqlsubtype, 21);
  XSQLVAR c = Var(SQL_TEXT, 0), d = Var(SQL_VARYING, 4);
  // When the first subtype is zero, it takes the second's value instead, so c becomes 4.
  EXPECT_TRUE(SQLTypesEqual(c, d, true));
  EXPECT_EQ(c.sqlsubtype, 4);
  EXPECT_EQ(d.sqlsubtype, 4);
}

// Dialect 3 NUMERIC(15,2) becomes INT64 with scale -2, while dialect 1 stores the same kind of
// type as DOUBLE. An omitted scale defaults to 2, and precision 4 fits in SHORT. A bare VARCHAR
// gets length 256. The third argument (21) becomes the subtype of the character types only. MEMO
// is a blob with subtype 1, and dialect 1 DATE is an 8-byte TIMESTAMP. Only the NOT NULL
// definitions lack the +1.
TEST(IB_ParseEx, SetXSQLVAR) {
  struct Case {
    const char* def;
    int dialect;
    int type, len, scale, subtype;
  } cases[] = {
      {"NUMERIC(15,2)", 3, SQL_INT64 + 1, 8, -2, 0},
      {"numeric(15, 4)", 1, SQL_DOUBLE + 1, 8, -4, 0},
      {"DECIMAL(9)", 3, SQL_LONG + 1, 4, -2, 0},
      {"DECIMAL(4,1) NOT NULL", 3, SQL_SHORT, 2, -1, 0},
      {"DECIMAL", 3, SQL_LONG + 1, 4, -2, 0},
      {"VARCHAR", 3, SQL_VARYING + 1, 256, 0, 21},
      {"VARCHAR(20)", 3, SQL_VARYING + 1, 20, 0, 21},
      {"CHARACTER VARYING (12)", 3, SQL_VARYING + 1, 12, 0, 21},
      {"[CHAR(3)]", 3, SQL_TEXT + 1, 3, 0, 21},
      {"DOUBLE PRECISION", 3, SQL_DOUBLE + 1, 8, 0, 0},
      {"FLOAT", 3, SQL_FLOAT + 1, 4, 0, 0},
      {"SMALLINT", 3, SQL_SHORT + 1, 2, 0, 0},
      {"INTEGER NOT NULL", 3, SQL_LONG, 4, 0, 0},
      {"DATE", 3, SQL_TYPE_DATE + 1, 4, 0, 0},
      {"DATE", 1, SQL_TIMESTAMP + 1, 8, 0, 0},
      {"TIME", 3, SQL_TYPE_TIME + 1, 4, 0, 0},
      {"TIMESTAMP", 3, SQL_TIMESTAMP + 1, 8, 0, 0},
      {"QUAD", 3, SQL_QUAD + 1, 8, 0, 0},
      {"MEMO", 3, SQL_BLOB + 1, 8, 0, 1},
      {"BLOB", 3, SQL_BLOB + 1, 8, 0, 0},
  };
  for (const auto& c : cases) {
    XSQLVAR v{};
    // The scale starts at 7, so each case proves that SetXSQLVAR also writes scale 0 for
    // non-numeric types.
    v.sqlscale = 7;
    SetXSQLVAR(c.def, c.dialect, 21, v);
    EXPECT_EQ(v.sqltype, c.type) << c.def;
    EXPECT_EQ(v.sqllen, c.len) << c.def;
    EXPECT_EQ(v.sqlscale, c.scale) << c.def;
    EXPECT_EQ(v.sqlsubtype, c.subtype) << c.def;
  }
  XSQLVAR v{};
  // An unknown word, an empty string, a non-numeric length and a missing closing bracket are all
  // rejected with EIB_Error.
  for (const char* bad : {"BIGINTEGER", "", "VARCHAR(x)", "NUMERIC(15,2"}) {
    EXPECT_THROW(SetXSQLVAR(bad, 3, 0, v), EIB_Error) << bad;
  }
  // The raised message repeats the definition text it could not parse.
  EXPECT_EQ(test::RaisedBy([&] { SetXSQLVAR("WORD", 3, 0, v); }), "Invalid XSQLVAR Def string: WORD");
}

TEST(IB_ParseEx, ReservedWords) {
  const auto words = SQLTokens();
  // The exact count catches entries that are added or lost.
  ASSERT_EQ(words.size(), 517u);
  for (size_t i = 0; i < words.size(); ++i) {
    if (i > 0) {
      // Strict less-than means the list is in ascending byte order with no duplicates.
      EXPECT_LT(std::strcmp(words[i - 1], words[i]), 0) << words[i];
    }
    EXPECT_TRUE(isSQLQuoteToken(words[i])) << words[i];
  }
  // The lookup ignores case and keeps words with '-' or a trailing '_' whole.
  for (const char* w : {"inner", "Inout", "END-EXEC", "GROUP_COMMIT_", "ZONE", "ABS"}) EXPECT_TRUE(isSQLQuoteToken(w));
  // A word must match in full. Extensions such as "ZONES", prefixes such as "AB" and "END-", and
  // the empty string are all refused.
  for (const char* w : {"MEASURES", "", "ZONES", "AB", "END-"}) EXPECT_FALSE(isSQLQuoteToken(w)) << w;
}

// In dialect 3, mkIdent upper-cases a name that needs no quotes, while mkVARIdent quotes it and
// keeps its case. Blanks, a leading digit, or a reserved word with `reserved` true force quotes.
// With `reserved` false, "order" stays bare. An already-quoted name passes through, and all blanks
// become an empty quoted pair. Dialect 1 never quotes and only upper-cases.
TEST(IB_ParseEx, Identifiers) {
  struct Case {
    int dialect;
    const char* ident;
    bool reserved;
    const char* ident3;
    const char* varIdent;
  } cases[] = {
      {3, "MyTable", true, "MYTABLE", "\"MyTable\""},
      {3, "My Table", true, "\"My Table\"", "\"My Table\""},
      {3, "ORDER", true, "\"ORDER\"", "\"ORDER\""},
      {3, "order", true, "\"ORDER\"", "\"order\""},
      {3, "order", false, "ORDER", "\"order\""},
      {3, "\"Quoted\"", true, "\"Quoted\"", "\"Quoted\""},
      {3, "A_1$", true, "A_1$", "A_1$"},
      {3, "1A", true, "\"1A\"", "\"1A\""},
      {3, "  ", true, "\"\"", "\"\""},
      {1, "My Table", true, "MY TABLE", "MY TABLE"},
      {1, "order", true, "ORDER", "ORDER"},
      {1, "", true, "", ""},
      {1, "\xE2\x82\xACx", true, "\xE2\x82\xACX", "\xE2\x82\xACX"},  // UTF-8: the euro sign stays whole
      {1, "gr\xC3\xB6\xC3\x9F" "e", true, "GR\xC3\x96\xC3\x9F" "E", "GR\xC3\x96\xC3\x9F" "E"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(mkIdent(c.dialect, c.ident, c.reserved), c.ident3) << c.ident;
    EXPECT_EQ(mkVARIdent(c.dialect, c.ident, c.reserved), c.varIdent) << c.ident;
  }
  // In dialect 3, FixNameForDialect strips the quotes and keeps the case, and it upper-cases
  // unquoted names. In dialect 1 it keeps the quotes but upper-cases the text inside.
  EXPECT_EQ(FixNameForDialect(3, "\"My Col\""), "My Col");
  EXPECT_EQ(FixNameForDialect(3, "my_col"), "MY_COL");
  EXPECT_EQ(FixNameForDialect(1, "\"My Col\""), "\"MY COL\"");
  EXPECT_EQ(FixNameForDialect(3, "\xE2\x82\xACx"), "\xE2\x82\xACX");
}

TEST(IB_ParseEx, DefaultValues) {
  TIB_StringProperty params;
  params.Add("USER NAME=MEASURER");
  auto value = [&](const char* src, bool numeric, bool dateTime) {
    return GetDefaultValFromSource(&params, src, numeric, dateTime);
  };
  EXPECT_EQ(value("NULL", true, false).Kind, TIB_DefaultValue::dvNull);
  EXPECT_EQ(value("DEFAULT NULL", false, false).Kind, TIB_DefaultValue::dvNull);
  EXPECT_EQ(value("CURRENT_USER", false, false).Text, "MEASURER");
  EXPECT_EQ(GetDefaultValFromSource(nullptr, "USER", false, false).Text, "");
  // A leading DEFAULT keyword is dropped, and the doubled quote inside the literal collapses to
  // one.
  const auto text = value("DEFAULT 'it''s'", false, false);
  EXPECT_EQ(text.Kind, TIB_DefaultValue::dvText);
  EXPECT_EQ(text.Text, "it's");
  const auto number = value(" 12.5 ", true, false);
  EXPECT_EQ(number.Kind, TIB_DefaultValue::dvFloat);
  EXPECT_DOUBLE_EQ(number.Number, 12.5);
  // A quoted non-number is refused where a number is required.
  EXPECT_THROW(value("'abc'", true, false), std::runtime_error);
  struct Num {
    const char* src;
    double value;
  } numbers[] = {{"+1.5", 1.5}, {"-2", -2.0}, {"1e3", 1000.0}, {"'0.25'", 0.25}};
  // A sign, an exponent and a quoted number are accepted. Trailing junk, two signs, an empty
  // string and hex form all throw.
  for (const auto& n : numbers) EXPECT_DOUBLE_EQ(value(n.src, true, false).Number, n.value) << n.src;
  for (const char* bad : {"1.5x", "+-1", "", "0x10"}) EXPECT_THROW(value(bad, true, false), std::runtime_error) << bad;

  const auto fixed = value("'2024-02-29 13:45:10.5'", false, true);
  EXPECT_EQ(fixed.Kind, TIB_DefaultValue::dvDateTime);
  // The fraction ".5" is read as 500 milliseconds. A date without a time yields just the date
  // value.
  EXPECT_DOUBLE_EQ(fixed.Number, EncodeDate(2024, 2, 29) + EncodeTime(13, 45, 10, 500));
  EXPECT_DOUBLE_EQ(value("'2024-02-29'", false, true).Number, EncodeDate(2024, 2, 29));
  // A day 29 of February in a year without one, and a non-date word, both throw instead of rolling
  // over.
  EXPECT_THROW(value("'2023-02-29'", false, true), std::runtime_error);
  EXPECT_THROW(value("'soon'", false, true), std::runtime_error);

  // Relative days have no time part.
  struct Rel {
    const char* src;
    int days;
  } rels[] = {{"'TOMORROW'", 1}, {"'today'", 0}, {"'YESTERDAY'", -1}, {"'LASTWEEK'", -7}, {"'NEXTWEEK'", 7},
              {"CURRENT_DATE", 0}};
  for (const auto& r : rels) {
    // Date() is read before and after the call, so a midnight rollover between them still passes.
    // Either base value is accepted.
    const TDateTime before = Date();
    const auto v = value(r.src, false, true);
    const TDateTime after = Date();
    EXPECT_EQ(v.Kind, TIB_DefaultValue::dvDateTime) << r.src;
    EXPECT_TRUE(v.Number == before + r.days || v.Number == after + r.days) << r.src;
  }
  // 'NOW' must lie between two Now() readings taken around the call.
  const TDateTime before = Now();
  const auto now = value("'NOW'", false, true);
  EXPECT_GE(now.Number, before);
  EXPECT_LE(now.Number, Now());
  // CURRENT_TIME yields a time-of-day fraction in [0, 1), even with `dateTime` false.
  const auto time = value("CURRENT_TIME", false, false);
  EXPECT_GE(time.Number, 0.0);
  EXPECT_LT(time.Number, 1.0);
}

}  // namespace
}  // namespace lumbro
