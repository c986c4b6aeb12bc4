// Columns: identity, names, boolean texts, widths, NULL and raw data, the
// modification protocol, and the storage of the scalar classes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "db/client/IB_Error.h"
#include "db/client/IB_ColumnConvert.h"
#include "tests/db/statement/rowHost.h"

namespace lumbro {
namespace {

using test::MakeRow;
using test::OneColumn;
using test::RowHost;
using test::VarSpec;

// Each case builds a one-column row from a type code and length. The expected nullability follows
// the low bit of the given code, while SQLType() always reports the code with that bit set.
// Numbers align right, text and dates left, and booleans centre.
TEST(Column, NullabilityAndAlignment) {
  struct Case {
    short type;
    bool nullable;
    TAlignment alignment;
  };
  const Case cases[] = {
      {SQL_LONG, false, taRightJustify},    {SQL_LONG + 1, true, taRightJustify},
      {SQL_VARYING, false, taLeftJustify},  {SQL_BOOLEAN + 1, true, taCenter},
      {SQL_TYPE_DATE + 1, true, taLeftJustify},
  };
  for (const Case& c : cases) {
    OneColumn one({c.type, 4});
    // SQL_LONG (0 in the low bit) still reads back as SQL_LONG | 1, so SQLType() cannot be used to
    // tell whether the declared column was nullable; IsNullable() keeps that fact.
    EXPECT_EQ(one.col().SQLType(), c.type | 1) << "the variable is made nullable";
    EXPECT_EQ(one.col().IsNullable(), c.nullable) << c.type;
    EXPECT_EQ(one.col().Alignment(), c.alignment) << c.type;
  }
}

TEST(Column, Names) {
  RowHost host;
  host.dialect = 1;
  // The row reads host.dialect whenever a name is asked for, not only when MakeRow runs, which is
  // why changing the dialect further down changes the answer for the same row object.
  host.vars = {{SQL_TEXT + 1, 8, 0, 0, "DB_KEY", "DB_KEY", "T"},
               {SQL_LONG + 1, 4, 0, 0, "ID", "ID", "T"},
               {SQL_LONG + 1, 4}};
  auto row = MakeRow(host, rtField);
  TIB_Column* key = row->Columns(0);
  // A column aliased DB_KEY reports the SQL name RDB$DB_KEY and counts as calculated, so it is not
  // treated as a plain table field.
  EXPECT_EQ(key->SQLName(), "RDB$DB_KEY");
  EXPECT_TRUE(key->GetIsCalculated());
  TIB_Column* id = row->Columns(1);
  EXPECT_FALSE(id->GetIsCalculated());
  // FullFieldName and FullSQLName prefix the relation "T" with a dot, while BestFieldName gives
  // the bare "ID" here.
  EXPECT_EQ(id->FullFieldName(), "T.ID");
  EXPECT_EQ(id->FullSQLName(), "T.ID");
  EXPECT_EQ(id->BestFieldName(), "ID");
  // The third var has no alias, name or relation, so it is an expression; in dialect 1 it gets a
  // name built from its index (COLUMN2 for index 2).
  EXPECT_EQ(row->Columns(2)->FieldName(), "COLUMN2") << "an expression without alias in dialect 1";
  EXPECT_TRUE(row->Columns(2)->GetIsCalculated());
  host.dialect = 3;
  // Under dialect 3 the same unnamed expression has an empty field name.
  EXPECT_EQ(row->Columns(2)->FieldName(), "");
}

TEST(Column, BooleanTexts) {
  struct Case {
    const char* params;
    const char *yes, *no, *unknown;
  };
  // The BOOLEAN attribute holds comma-separated true, false and optional unknown texts, each
  // trimmed of spaces. An empty true text (",N") discards the whole set, and so does an empty
  // parameter.
  const Case cases[] = {
      {"Y,N", "Y", "N", ""},
      {",N", "", "", ""},
      {"Yes , No , ?", "Yes", "No", "?"},
      {"", "", "", ""},
  };
  for (const Case& c : cases) {
    RowHost host;
    host.attributes = {{"BOOLEAN", c.params}};
    host.vars = {{SQL_TEXT + 1, 3}};
    auto row = MakeRow(host, rtField);
    const TIB_Column& col = *row->Columns(0);
    EXPECT_TRUE(col.IsBoolean());
    // A CHAR column marked BOOLEAN is centred like a native boolean, even though its SQL type is
    // text.
    EXPECT_EQ(col.Alignment(), taCenter);
    EXPECT_EQ(col.BooleanTrueText(), c.yes) << c.params;
    EXPECT_EQ(col.BooleanFalseText(), c.no) << c.params;
    EXPECT_EQ(col.BooleanUnknownText(), c.unknown) << c.params;
  }
}

TEST(Column, DefaultWidthAndDisplayNames) {
  struct Case {
    VarSpec var;
    int width;
  };
  // The expected widths rise with the longer of the data length and the alias (12 → 96, a
  // 16-letter name → 128). They are held between 70 for a 3-character column and 200 for a
  // 40-character one. The DB_KEY case writes its 256 with the 200 cap applied in place.
  const Case cases[] = {
      {{SQL_TEXT + 1, 3, 0, 0, "A"}, 70},
      {{SQL_TEXT + 1, 40, 0, 0, "A"}, 200},
      {{SQL_TEXT + 1, 12, 0, 0, "A"}, 96},
      {{SQL_TEXT + 1, 3, 0, 0, "A_VERY_LONG_NAME"}, 128},
      {{SQL_TIMESTAMP + 1, 8, 0, 0, "T"}, 128},
      {{SQL_TEXT + 1, 16, 0, 0, "DB_KEY"}, 256 > 200 ? 200 : 256},
  };
  for (const Case& c : cases) {
    OneColumn one(c.var);
    EXPECT_EQ(one.col().GetDefaultWidth(), c.width) << c.var.alias << " " << c.var.len;
  }
  OneColumn one({SQL_TEXT + 1, 3, 0, 0, "my col"});
  // The alias here contains a space, so it is a quoted identifier, and the display name is shown
  // without the quotes.
  EXPECT_EQ(one.col().GetDisplayName(), "my col") << "without its double quotes";
  // A display label of "-" hides the name (empty text), and "/-" escapes that rule to show a
  // literal "-". Both the display name and the grid name follow the label the same way.
  for (auto [label, shown] : {std::pair{"-", ""}, std::pair{"/-", "-"}, std::pair{"Name", "Name"}}) {
    one.col().SetDisplayLabel(label);
    EXPECT_EQ(one.col().GetDisplayName(), shown);
    EXPECT_EQ(one.col().GetGridDisplayName(), shown);
  }
}

TEST(Column, ColDataLengths) {
  OneColumn one({SQL_LONG + 1, 4});
  TIB_Column& col = one.col();
  // Four bytes are the value alone, read little-endian, so \x05\0\0\0 is 5.
  col.SetColData(std::string("\x05\0\0\0", 4));
  EXPECT_EQ(col.AsInteger(), 5);
  // Six bytes are a two-byte null indicator followed by the four value bytes. An indicator of
  // \xff\xff makes the column NULL even though value bytes follow.
  col.SetColData(std::string("\xff\xff\x09\0\0\0", 6));
  EXPECT_TRUE(col.IsNull());
  // A zero indicator means not NULL. ColData() then returns only the four value bytes, without the
  // indicator.
  col.SetColData(std::string("\0\0\x09\0\0\0", 6));
  EXPECT_EQ(col.AsInteger(), 9);
  EXPECT_EQ(col.ColData(), std::string("\x09\0\0\0", 4));
  // Empty data is accepted and means NULL.
  col.SetColData("");
  EXPECT_TRUE(col.IsNull());
  EXPECT_EQ(col.ColData(), "");
  // Any length other than 0, the value length, or the value length plus two is refused with
  // EIB_ColumnError.
  for (const std::string& bad : {std::string(3, 'x'), std::string(5, 'x'), std::string(7, 'x')}) {
    try {
      col.SetColData(bad);
      ADD_FAILURE() << bad.size();
    } catch (const EIB_ColumnError& e) {
      EXPECT_STREQ(e.what(), "Invalid ColData");
    }
  }
}

TEST(Column, RawStringReadsNoMoreThanTheArea) {
  OneColumn one({SQL_VARYING + 1, 5});
  TIB_Column& col = one.col();
  col.SetAsString("abc");
  EXPECT_EQ(col.AsRawString(), "abc");
  // The two-byte length prefix says 6 but the VARCHAR area is only 5 bytes. Both raw and text
  // reads throw instead of reading past the area.
  col.SetColData(std::string("\x06\0abcde", 7));  // claims 6 bytes in an area of 5
  EXPECT_THROW(col.AsRawString(), EIB_Error);
  EXPECT_THROW(col.AsString(), EIB_Error);
  OneColumn chars({SQL_TEXT + 1, 4});
  chars.col().SetAsString("ab");
  // A CHAR(4) raw read returns the full space-padded area, not the text that was written.
  EXPECT_EQ(chars.col().AsRawString(), "ab  ");
}

TEST(Column, ModificationEvents) {
  RowHost host;
  host.vars = {{SQL_LONG + 1, 4, 0, 0, "ID"}};
  auto row = MakeRow(host, rtField);
  // The row must start unmodified, or the check that a change sets rsModified would prove nothing.
  row->SetRowState(rsUnmodified);
  TIB_Column& col = *row->Columns(0);
  int after = 0, rowAfter = 0;
  col.OnAfterModify = [&](TIB_Column&) { ++after; };
  row->AfterModify = [&](TIB_Row&, TIB_Column*) { ++rowAfter; };
  // A change fires the column's OnAfterModify and moves the row to rsModified. The row's
  // AfterModify handler is also attached, but only the column count is checked.
  col.SetAsInteger(5);
  EXPECT_EQ(after, 1);
  EXPECT_EQ(row->RowState(), rsModified);
  // Writing the value the column already holds does not count as a modification, so the event is
  // not fired again.
  col.SetAsInteger(5);
  EXPECT_EQ(after, 1) << "no column event for the same value";

  // A validation that raises leaves the previous value in the buffer.
  host.rejectValue = "13";
  // host.rejectValue makes the fake host refuse the text "13" during validation; the exception
  // reaches the caller unchanged.
  EXPECT_THROW(col.SetAsInteger(13), std::runtime_error);
  EXPECT_EQ(col.AsInteger(), 5);
  // OnValidate runs before the new value is kept, so throwing on IsNull blocks Clear(); the buffer
  // still holds 5 afterwards.
  col.OnValidate = [](TIB_Column& c) {
    if (c.IsNull()) throw std::runtime_error("required");
  };
  EXPECT_THROW(col.Clear(), std::runtime_error);
  EXPECT_FALSE(col.IsNull());
  EXPECT_EQ(col.AsInteger(), 5);
  // With a non-NULL value the same validator lets the write through.
  col.SetAsInteger(6);
  EXPECT_EQ(col.AsInteger(), 6);
}

TEST(Column, TypedTextAccessors) {
  OneColumn text({SQL_VARYING + 1, 10});
  TIB_Column& col = text.col();
  col.SetAsString("  ");
  // Blank text in a VARCHAR reads as the integer 0 rather than failing to parse.
  EXPECT_EQ(col.AsInteger(), 0) << "blank text reads 0";
  col.SetAsString("nan");
  EXPECT_TRUE(std::isnan(col.AsDouble()));
  // The exact bit pattern is checked, not only isnan, so a NaN whose sign bit differs would fail
  // this assertion.
  uint64_t bits;
  const double nan = col.AsDouble();
  std::memcpy(&bits, &nan, 8);
  EXPECT_EQ(bits, 0xFFF8000000000000u);
  col.SetAsString("abc");
  EXPECT_THROW(col.AsDouble(), std::invalid_argument);
  EXPECT_THROW(col.AsInteger(), std::invalid_argument);
  col.SetAsString("40000");
  EXPECT_EQ(col.AsInteger(), 40000);
  // 40000 is beyond the SMALLINT range of -32768..32767, so AsSmallint throws rather than
  // returning the low 16 bits.
  EXPECT_THROW(col.AsSmallint(), EIB_Error) << "not the low bits";
  // A double written into a text column is stored as its text: NaN as "NaN", and 1.5 as its
  // shortest form "1.5".
  col.SetAsDouble(std::nan(""));
  EXPECT_EQ(col.AsString(), "NaN");
  col.SetAsDouble(1.5);
  EXPECT_EQ(col.AsString(), "1.5");

  RowHost host;
  host.vars = {{SQL_VARYING + 1, 10, 0, 0, "A&B"}};
  auto row = MakeRow(host, rtField);
  row->Columns(0)->SetAsString("x<y");
  // AsXML lowercases the field name, puts it in double quotes as the tag, and escapes & and < in
  // both the tag and the value. Each part ends with CRLF.
  EXPECT_EQ(row->Columns(0)->AsXML(), "<\"a&amp;b\">\r\nx&lt;y\r\n</\"a&amp;b\">\r\n");
}

TEST(Column, WholeNumbers) {
  struct Case {
    short type;
    short len;
    const char* text;
    // The field uses an empty text to mean "this input must be refused".
    const char* stored;  // "" when the text is refused
  };
  const Case cases[] = {
      {SQL_SHORT + 1, 2, "40000", ""},
      {SQL_SHORT + 1, 2, "-32768", "-32768"},
      {SQL_LONG + 1, 4, "40000", "40000"},
      {SQL_LONG + 1, 4, " 7 ", "7"},
      {SQL_INT64 + 1, 8, "4294967296", "4294967296"},
      {SQL_QUAD + 1, 8, "-4294967297", "-4294967297"},
      {SQL_LONG + 1, 4, "1.5", ""},
  };
  for (const Case& c : cases) {
    OneColumn one({c.type, c.len});
    if (*c.stored == '\0') {
      EXPECT_ANY_THROW(one.col().SetAsString(c.text)) << c.text;
      // A refused text leaves the fresh column NULL; nothing partial is stored.
      EXPECT_TRUE(one.col().IsNull());
    } else {
      one.col().SetAsString(c.text);
      EXPECT_EQ(one.col().AsString(), c.stored);
    }
  }
  // The range error for SMALLINT carries the message "Value out of range".
  try {
    OneColumn one({SQL_SHORT + 1, 2});
    one.col().SetAsString("40000");
  } catch (const EIB_Error& e) {
    EXPECT_STREQ(e.what(), "Value out of range");
  }
  OneColumn big({SQL_INT64 + 1, 8});
  big.col().SetAsInt64(int64_t{1} << 32);
  // 2^32 = 4294967296 is above INT32_MAX (2147483647), so AsInteger throws while AsString still
  // gives every digit.
  EXPECT_THROW(big.col().AsInteger(), EIB_Error) << "2^32 is out of the integer range";
  EXPECT_EQ(big.col().AsString(), "4294967296");
  OneColumn quad({SQL_QUAD + 1, 8});
  // QUAD storage puts the high 32-bit word first and then the low word, each little-endian. So
  // 0x0000000100000002 becomes \1\0\0\0 followed by \2\0\0\0.
  quad.col().SetAsInt64(0x0000000100000002);
  EXPECT_EQ(quad.Data(), std::string("\1\0\0\0\2\0\0\0", 8)) << "high word first";
}

TEST(Column, EmptyText) {
  struct Case {
    short type;
    TIB_RowType row;
    bool blankIsNull;
    bool becomesNull;
  };
  // Empty text makes the column NULL when the declared type is nullable (+1), whether it is a
  // field or a parameter. It also makes a non-nullable field NULL when BLANKISNULL is set. A
  // non-nullable parameter with BLANKISNULL instead reads 0.
  const Case cases[] = {
      {SQL_LONG, rtParam, false, false},   {SQL_LONG + 1, rtParam, false, true},
      {SQL_LONG, rtField, true, true},     {SQL_LONG, rtParam, true, false},
      {SQL_DOUBLE, rtParam, false, false}, {SQL_DOUBLE + 1, rtField, false, true},
  };
  for (const Case& c : cases) {
    RowHost host;
    if (c.blankIsNull) host.attributes = {{"BLANKISNULL", ""}};
    // SQL_LONG gets 4 bytes and SQL_DOUBLE 8. The low nullable bit is masked off before the
    // compare, so both the plain and the +1 codes match.
    host.vars = {{c.type, static_cast<short>((c.type & ~1) == SQL_LONG ? 4 : 8)}};
    auto row = MakeRow(host, c.row);
    TIB_Column& col = *row->Columns(0);
    // A non-NULL value is written first so that the empty text has to change an existing value.
    col.SetAsString("5");
    col.SetAsString("");
    EXPECT_EQ(col.IsNull(), c.becomesNull) << c.type << " " << c.row << " " << c.blankIsNull;
    if (!c.becomesNull) {
      // Where empty text does not give NULL, it stores zero.
      EXPECT_EQ(col.AsInteger(), 0);
    }
  }
}

TEST(Column, Numeric) {
  // The third VarSpec field is the scale: -2 means the stored integer is hundredths.
  OneColumn one({SQL_LONG + 1, 4, -2});
  TIB_Column& col = one.col();
  // Little-endian 0x3039 is 12345, which at scale -2 reads as 123.45. AsInteger drops the
  // fraction, giving 123.
  col.SetColData(std::string("\x39\x30\0\0", 4));  // 12345
  EXPECT_EQ(col.AsString(), "123.45");
  EXPECT_DOUBLE_EQ(col.AsDouble(), 123.45);
  EXPECT_EQ(col.AsInteger(), 123);
  col.SetAsString("-0.125");
  // -0.125 at two decimals is a tie. The text path rounds it away from zero to -0.13 instead of to
  // the even -0.12.
  EXPECT_EQ(col.AsString(), "-0.13") << "a tie of text half away from zero, as the server rounds the literal";
  col.SetAsDouble(2.5);
  // 2.5 at scale -2 is stored as 250, which is 0xfa.
  EXPECT_EQ(col.ColData(), std::string("\xfa\0\0\0", 4));
  // 30000000 × 100 = 3,000,000,000, which exceeds INT32_MAX (2147483647), so the write is refused.
  EXPECT_ANY_THROW(col.SetAsString("30000000")) << "beyond 32 bits once scaled";

  OneColumn wide({SQL_INT64 + 1, 8, -3});
  wide.col().SetAsString("123456789012.345");
  EXPECT_EQ(wide.col().AsString(), "123456789012.345");
  // 123456789012 does not fit in 32 bits. The range is checked on the whole part before any
  // conversion, so AsInteger throws.
  EXPECT_THROW(wide.col().AsInteger(), EIB_Error) << "checked before it is converted";

  OneColumn dbl({SQL_DOUBLE + 1, 8, -2});
  dbl.col().SetAsString("1.005");
  // A DOUBLE with a scale rounds its input to that many decimals on write. 1.005 gives the decimal
  // tie 1.00, and the read gives the shortest text, "1".
  EXPECT_EQ(dbl.col().AsString(), "1") << "stored half to even as 1.00, read as the shortest text";
}

TEST(Column, FloatingPoint) {
  struct Case {
    const char* text;
    double value;  // NaN: NaN
  };
  // DOUBLE parsing accepts inf, INF and nan in any case, and surrounding spaces. The NaN case is
  // checked with isnan because NaN never compares equal.
  const Case cases[] = {{"-inf", -HUGE_VAL}, {"INF", HUGE_VAL}, {"nan", NAN}, {" 2.5 ", 2.5}, {"1E20", 1e20}};
  for (const Case& c : cases) {
    OneColumn dbl({SQL_DOUBLE + 1, 8});
    dbl.col().SetAsString(c.text);
    if (std::isnan(c.value)) {
      EXPECT_TRUE(std::isnan(dbl.col().AsDouble()));
      EXPECT_EQ(dbl.col().AsString(), "NaN");
    } else {
      EXPECT_EQ(dbl.col().AsDouble(), c.value) << c.text;
    }
    OneColumn flt({SQL_FLOAT + 1, 4});
    // A FLOAT column refuses infinities and NaN with std::invalid_argument, while a DOUBLE column
    // takes them.
    if (std::isinf(c.value) || std::isnan(c.value)) {
      EXPECT_THROW(flt.col().SetAsString(c.text), std::invalid_argument) << c.text;
    } else {
      flt.col().SetAsString(c.text);
      EXPECT_FLOAT_EQ(flt.col().AsFloat(), static_cast<float>(c.value));
    }
  }
  OneColumn dbl({SQL_DOUBLE + 1, 8});
  dbl.col().SetAsDouble(0.1);
  // 0.1 reads back as "0.1", the shortest text that gives the same double, not its full binary
  // expansion.
  EXPECT_EQ(dbl.col().AsString(), "0.1");
}

TEST(Column, Booleans) {
  {
    RowHost host;
    // With BOOLEAN "Y,N", only the configured texts are accepted, in any case; "TRUE" is refused
    // although a native boolean would take it.
    host.attributes = {{"BOOLEAN", "Y,N"}};
    host.vars = {{SQL_BOOLEAN + 1, 1}};
    auto row = MakeRow(host, rtField);
    TIB_Column& col = *row->Columns(0);
    EXPECT_THROW(col.SetAsString("TRUE"), EIB_Error);
    col.SetAsString("y");
    EXPECT_TRUE(col.AsBoolean());
    EXPECT_EQ(col.AsString(), "Y");
    col.SetAsString("n");
    EXPECT_FALSE(col.AsBoolean());
    // Matching is on the whole text, so "YE" does not match "Y" or "YES".
    EXPECT_THROW(col.SetAsString("YE"), EIB_Error) << "no fragments";
  }
  OneColumn native({SQL_BOOLEAN + 1, 1});
  TIB_Column& col = native.col();
  // A native boolean that is NULL reads as "UNKNOWN".
  EXPECT_EQ(col.AsString(), "UNKNOWN");
  // Without BOOLEAN texts the column accepts words such as "yes" and "f". It reads back as
  // "TRUE"/"FALSE", and "null" sets NULL.
  col.SetAsString("yes");
  EXPECT_TRUE(col.AsBoolean());
  EXPECT_EQ(col.AsString(), "TRUE");
  col.SetAsString("f");
  EXPECT_EQ(col.AsString(), "FALSE");
  col.SetAsString("null");
  EXPECT_TRUE(col.IsNull());
  try {
    col.SetAsString("maybe");
    ADD_FAILURE();
  } catch (const EIB_Error& e) {
    // The rejected text appears in the message uppercased ("MAYBE").
    EXPECT_STREQ(e.what(), "Invalid Boolean string conversion: MAYBE");
  }
  // A stored byte of 2 is neither true nor false, so AsBoolean throws.
  col.SetColData(std::string("\x02", 1));
  EXPECT_THROW(col.AsBoolean(), EIB_Error) << "Unexpected Boolean Value";
  OneColumn ib({590 + 1, 2});
  ib.col().SetAsBoolean(true);
  // A two-byte boolean type stores true as 1 in the first byte and 0 in the second.
  EXPECT_EQ(ib.Data(), std::string("\1\0", 2));
}

TEST(Column, DatesAndTimes) {
  struct Case {
    short type;
    TDateTime value;
    std::string stored;
  };
  // The stored bytes are built with memcpy from native integers, so the expected data is in host
  // byte order.
  const uint32_t lastTime = 863999990;
  std::string timeBytes(4, '\0');
  std::memcpy(timeBytes.data(), &lastTime, 4);
  const int32_t day15018 = 15018;
  std::string dateBytes(4, '\0');
  std::memcpy(dateBytes.data(), &day15018, 4);
  // EncodeDate(1858, 11, 17) stores zero, so stored dates count days from that day. The 0.75 case
  // stores 15018, which shows that the time fraction does not move the date to the next day.
  const Case cases[] = {
      {SQL_TYPE_DATE + 1, EncodeDate(1858, 11, 17), std::string(4, '\0')},
      {SQL_TYPE_DATE + 1, 0.75, dateBytes},
      {SQL_TYPE_TIME + 1, EncodeTime(23, 59, 59, 999), timeBytes},
  };
  for (const Case& c : cases) {
    OneColumn one({c.type, 4});
    one.col().SetAsDateTime(c.value);
    EXPECT_EQ(one.Data(), c.stored) << c.value;
  }
  OneColumn ts({SQL_TIMESTAMP + 1, 8});
  // Milliseconds survive the round trip through AsDateTime within 1e-9, but AsString shows whole
  // seconds only.
  const TDateTime when = EncodeDate(2026, 12, 12) + EncodeTime(21, 40, 13, 250);
  ts.col().SetAsDateTime(when);
  EXPECT_NEAR(ts.col().AsDateTime(), when, 1e-9);
  EXPECT_EQ(ts.col().AsString(), "2026-12-12 21:40:13");
  // A timestamp text without seconds is accepted and stores zero seconds.
  ts.col().SetAsString("2026-12-24 06:30");
  EXPECT_EQ(ts.col().AsDateTime(), EncodeDate(2026, 12, 24) + EncodeTime(6, 30, 0, 0));
  // Month 13 is refused with std::invalid_argument.
  EXPECT_THROW(ts.col().SetAsString("2026-13-01"), std::invalid_argument);
  ts.col().SetAsString("");
  EXPECT_TRUE(ts.col().IsNull());
  OneColumn date({SQL_TYPE_DATE + 1, 4});
  date.col().SetAsString("2026-02-28");
  EXPECT_EQ(date.col().AsString(), "2026-02-28");
  OneColumn time({SQL_TYPE_TIME + 1, 4});
  // A time text with a fraction keeps the fraction (500 ms) in AsDateTime, while AsString shows
  // only hh:mm:ss.
  time.col().SetAsString("06:30:15.5");
  EXPECT_EQ(time.col().AsString(), "06:30:15");
  EXPECT_EQ(time.col().AsDateTime(), EncodeTime(6, 30, 15, 500));
}

TEST(Column, DateKeywords) {
  struct Case {
    const char* text;
    int offset;  // days from today
  };
  const Case cases[] = {{"TODAY", 0}, {"tomorrow", 1}, {"YESTERDAY", -1}, {"CURRENT_DATE", 0}};
  OneColumn date({SQL_TYPE_DATE + 1, 4});
  for (const Case& c : cases) {
    // The date is read before and after the write, and either one may match. A run that crosses
    // midnight then still passes, because the keyword may resolve on either side.
    const TDateTime before = DateOf(Now());
    date.col().SetAsString(c.text);
    const TDateTime after = DateOf(Now());
    const TDateTime got = date.col().AsDateTime();
    EXPECT_TRUE(got == before + c.offset || got == after + c.offset) << c.text;
  }
  // "NULL" as text clears the date column, and an unknown keyword throws.
  date.col().SetAsString("NULL");
  EXPECT_TRUE(date.col().IsNull());
  EXPECT_THROW(date.col().SetAsString("SOMEDAY"), std::exception);
}

TEST(Column, CharAndVarchar) {
  OneColumn chars({SQL_TEXT + 1, 5});
  // CHAR(5) cuts text longer than 5 bytes and pads shorter text with spaces. AsString returns the
  // padded form.
  chars.col().SetAsString("abcdefg");
  EXPECT_EQ(chars.Data(), "abcde");
  chars.col().SetAsString("ab");
  EXPECT_EQ(chars.Data(), "ab   ");
  EXPECT_EQ(chars.col().AsString(), "ab   ");

  OneColumn var({SQL_VARYING + 1, 5});
  var.col().SetAsString("ab");
  // The VARCHAR buffer holds a two-byte little-endian length (2) and then the text, with the rest
  // of the 5-byte area filled with spaces.
  EXPECT_EQ(var.Data(), std::string("\2\0ab   ", 7));
  EXPECT_EQ(var.col().AsString(), "ab");
  var.col().SetAsString("");
  // Without BLANKISNULL, empty VARCHAR text is an empty value, not NULL.
  EXPECT_FALSE(var.col().IsNull()) << "empty text is a value without BLANKISNULL";

  RowHost host;
  host.attributes = {{"BLANKISNULL", ""}};
  host.vars = {{SQL_VARYING + 1, 5}};
  auto row = MakeRow(host, rtField);
  row->Columns(0)->SetAsString("x");
  row->Columns(0)->SetAsString("");
  EXPECT_TRUE(row->Columns(0)->IsNull());
}

TEST(Column, DbKey) {
  OneColumn key({SQL_TEXT + 1, 8, 0, 0, "DB_KEY"});
  // A DB_KEY column takes two hex digits per byte: 16 digits fill the 8-byte key, and AsString
  // gives the same hex back.
  key.col().SetAsString("0001020304050607");
  EXPECT_EQ(key.Data(), std::string("\0\1\2\3\4\5\6\7", 8));
  EXPECT_EQ(key.col().AsString(), "0001020304050607");
  // Empty text sets a DB_KEY to NULL.
  key.col().SetAsString("");
  EXPECT_TRUE(key.col().IsNull());
}

TEST(ColumnConvert, Texts) {
  // Powers of ten print in exponent form with an uppercase E ("1E20", "1E-5"), while 100 and -2.5
  // print plainly.
  EXPECT_EQ(FloatToStr(1e20), "1E20");
  EXPECT_EQ(FloatToStr(0.00001), "1E-5");
  EXPECT_EQ(FloatToStr(-2.5), "-2.5");
  EXPECT_EQ(FloatToStr(100), "100");
  // StrToFloat refuses empty text, a decimal comma, nan and inf words, repeated dots or signs, and
  // hex, unlike the DOUBLE column above, which takes nan and inf.
  for (const char* bad : {"", "1,5", "nan", "inf", "1.2.3", "--1", "0x10"})
    EXPECT_THROW(StrToFloat(bad), std::invalid_argument) << bad;
  EXPECT_EQ(StrToFloat(" +1.25e2 "), 125.0);
  EXPECT_EQ(StrToInt(" -7 "), -7);
  // 2147483648 is one past INT32_MAX, so StrToInt refuses it.
  EXPECT_THROW(StrToInt("2147483648"), std::invalid_argument);
  EXPECT_EQ(StrToDateTime("2026-02-28 23:59:59.999"), EncodeDate(2026, 2, 28) + EncodeTime(23, 59, 59, 999));
  // A time alone parses to a fraction of a day with no date part.
  EXPECT_EQ(StrToDateTime("12:30"), EncodeTime(12, 30, 0, 0));
  // Feb 30, slashes, a bare number, the hour 24 and an hour without minutes are all refused.
  for (const char* bad : {"2026-02-30", "2026/02/28", "28", "24:00", "2026-02-28 12"})
    EXPECT_THROW(StrToDateTime(bad), std::invalid_argument) << bad;
}

}  // namespace
}  // namespace lumbro

namespace lumbro {
namespace {

TEST(ColumnText, Trimming) {
  struct Case {
    TIB_ColumnTrimming mode;
    const char* text;
    // A null stored value marks the cases that must throw the length error. len defaults to 5
    // unless a case gives another.
    const char* stored;  // nullptr: the length error
    short len = 5;
  };
  // ctSentence trims both ends and folds runs of spaces to one, but keeps two after a period ("b.
  // c"). Under ctSentence, "a.     b" becomes "a.  b".
  const Case cases[] = {
      {ctSentence, "  a   b.  c  ", "a b.  c", 10},
      {ctSentence, "a.     b", "a.  b", 10},
      {ctAll, "abc def", "abcde"},
      {ctAllCheckLen, "abc def", nullptr},
      {ctAllCheckLen, "ab cd", "abcd"},
      {ctBoth, "  ab  ", "ab"},
      {ctLeft, "  ab  ", "ab  "},
      {ctRight, "  ab  ", "  ab"},
      {ctNone, "abcdefg", "abcde"},
      {ctNoneCheckLen, "abcdef", nullptr},
      {ctRight, "ab\t", "ab"},
      {ctNone, "ab\t", "ab\t"},
  };
  for (const Case& c : cases) {
    test::RowHost host;
    host.vars = {{SQL_VARYING + 1, c.len, 0, 0, "V"}};
    auto row = test::MakeRow(host, rtField);
    TIB_Column& col = *row->Columns(0);
    col.SetTrimming(c.mode);
    if (!c.stored) {
      try {
        col.SetAsString(c.text);
        ADD_FAILURE() << c.text;
      } catch (const EIB_StatementError& e) {
        // Both refusing cases find 6 characters in a 5-character column, so one message covers
        // them. The column name V comes from the alias.
        EXPECT_STREQ(e.what(), "V too long: 5 characters expected but 6 characters found");
      }
      // A text refused for length leaves the column NULL.
      EXPECT_TRUE(col.IsNull());
    } else {
      col.SetAsString(c.text);
      EXPECT_EQ(col.AsString(), c.stored) << c.mode << " '" << c.text << "'";
    }
  }
}

TEST(ColumnText, CharCaseAndCharacters) {
  struct Case {
    TIB_CharCase mode;
    const char* text;
    const char* stored;
  };
  const Case cases[] = {
      {ccUpperCase, "abc", "ABC"},
      {ccLowerCase, "AbC", "abc"},
      {ccFirstUpperCase, "abc def", "Abc def"},
      {ccNormal, "aBc", "aBc"},
  };
  for (const Case& c : cases) {
    test::RowHost host;
    host.vars = {{SQL_VARYING + 1, 10}};
    auto row = test::MakeRow(host, rtField);
    row->Columns(0)->SetCharCase(c.mode);
    row->Columns(0)->SetAsString(c.text);
    EXPECT_EQ(row->Columns(0)->AsString(), c.stored) << c.text;
  }
  // UTF8 VARCHAR(3): three characters, nine bytes.
  test::RowHost host;
  host.vars = {{SQL_VARYING + 1, 12, 0, ZUR_UTF8_ID}};
  auto row = test::MakeRow(host, rtField);
  TIB_Column& col = *row->Columns(0);
  // The 12-byte UTF8 area holds 3 characters, at four bytes per character.
  EXPECT_EQ(col.CharLen(), 3);
  col.SetAsString("\xc3\xa4\xc3\xb6\xc3\xbc\xe2\x82\xac");
  // The input is four characters (2+2+2+3 bytes). The cut keeps the first three whole characters,
  // 6 bytes, and never splits the 3-byte last one.
  EXPECT_EQ(col.AsString(), "\xc3\xa4\xc3\xb6\xc3\xbc") << "cut at a character, not inside one";
}

}  // namespace
}  // namespace lumbro

namespace lumbro {
namespace {

TEST(Column, SQLTypeSource) {
  struct Case {
    test::VarSpec var;
    int dialect;
    int segLen;
    const char* source;
    // typeText is set only where SQLTypeText differs from the full source: it drops the character
    // set and the blob segment size.
    const char* typeText = nullptr;  // the type alone, where it is not the whole source
  };
  // The fourth VarSpec field picks NUMERIC (1) or DECIMAL (2) for scaled integers; a LONG with 0
  // gives DECIMAL. Precision is 9 for LONG and 18 for INT64. For text it is the character set id,
  // and for blobs the sub-type.
  const Case cases[] = {
      {{SQL_LONG + 1, 4, -2}, 3, -1, "DECIMAL( 9, 2 )"},
      {{SQL_INT64 + 1, 8, -3, 1}, 3, -1, "NUMERIC( 18, 3 )"},
      {{SQL_INT64 + 1, 8, -3, 2}, 3, -1, "DECIMAL( 18, 3 )"},
      {{SQL_INT64 + 1, 8}, 3, -1, "BIGINT"},
      {{SQL_SHORT + 1, 2}, 3, -1, "SMALLINT"},
      {{SQL_DOUBLE + 1, 8}, 3, -1, "DOUBLE PRECISION"},
      {{SQL_FLOAT + 1, 4, -1}, 3, -1, "NUMERIC( 9, 1 )"},
      {{SQL_TIMESTAMP + 1, 8}, 1, -1, "DATE"},
      {{SQL_TIMESTAMP + 1, 8}, 3, -1, "TIMESTAMP"},
      {{SQL_TYPE_DATE + 1, 4}, 3, -1, "DATE"},
      {{SQL_TYPE_TIME + 1, 4}, 3, -1, "TIME"},
      {{SQL_BOOLEAN + 1, 1}, 3, -1, "BOOLEAN"},
      {{SQL_VARYING + 1, 10}, 3, -1, "VARCHAR( 10 )"},
      {{SQL_VARYING + 1, 40, 0, ZUR_UTF8_ID}, 3, -1, "VARCHAR( 10 ) CHARACTER SET UTF8", "VARCHAR( 10 )"},
      {{SQL_TEXT + 1, 5, 0, ZUR_ISO8859_1_ID}, 3, -1, "NCHAR( 5 )"},
      {{SQL_TEXT + 1, 5}, 3, -1, "CHAR( 5 )"},
      {{SQL_BLOB + 1, 8, 0, 1}, 3, 80, "BLOB SUB_TYPE TEXT SEGMENT SIZE 80", "BLOB SUB_TYPE TEXT"},
      {{SQL_BLOB + 1, 8, 0, 1}, 3, -1, "BLOB SUB_TYPE TEXT SEGMENT SIZE ????", "BLOB SUB_TYPE TEXT"},
      {{SQL_BLOB + 1, 8, 0, 9}, 3, 512, "BLOB( 512, 9 )"},
  };
  for (const Case& c : cases) {
    test::RowHost host;
    host.dialect = c.dialect;
    host.segLen = c.segLen;
    host.vars = {c.var};
    auto row = test::MakeRow(host, rtParam);
    EXPECT_EQ(row->Columns(0)->GetSQLTypeSource(), c.source) << c.source;
    EXPECT_EQ(row->Columns(0)->SQLTypeText(), c.typeText ? c.typeText : c.source) << c.source;
  }
  test::RowHost host;
  host.vars = {{SQL_LONG + 1, 4, 0, 0, "A", "A", "T"}};
  // calcFields adds a client-calculated column, reached with BySQLNo(-1). Its source carries a
  // marker comment unless GetSQLTypeSource(true) asks for the bare type.
  host.calcFields = {"INTEGER"};
  auto row = test::MakeRow(host, rtField);
  EXPECT_EQ(row->BySQLNo(-1)->GetSQLTypeSource(), "INTEGER /* CLIENT CALCULATED */");
  EXPECT_EQ(row->BySQLNo(-1)->GetSQLTypeSource(true), "INTEGER");

  // An array with a lower bound of 1 prints only its count of elements (10), while a lower bound
  // of 0 prints the range "0:3".
  host.arrayDesc.array_desc_bounds[0] = ISC_ARRAY_BOUND{1, 10};
  host.vars = {{SQL_ARRAY + 1, 8, 0, 0, "A", "A", "T"}};
  host.calcFields.clear();
  row = test::MakeRow(host, rtField);
  EXPECT_EQ(row->Columns(0)->GetSQLTypeSource(), "INTEGER[ 10 ]");
  host.arrayDesc.array_desc_bounds[0] = ISC_ARRAY_BOUND{0, 3};
  row = test::MakeRow(host, rtField);
  EXPECT_EQ(row->Columns(0)->GetSQLTypeSource(), "INTEGER[ 0:3 ]");
}

TEST(Column, NativeCharacterSetOfAnUnlistedTextColumn) {
  // No schema lists here: the set comes from the descriptor and is kept in
  // the column's native facts.
  struct Case {
    test::VarSpec var;
    int charId, collateId;
    const char* charSet;
    int charLen;
  };
  // The charset field carries the collation in its high byte: ZUR_UTF8_ID + (3 << 8) splits into
  // the UTF8 id and collation 3. Character length is bytes / 4 for UTF8 (40 → 10) and equal to
  // bytes for single-byte sets.
  const Case cases[] = {
      {{SQL_VARYING + 1, 40, 0, ZUR_UTF8_ID + (3 << 8)}, ZUR_UTF8_ID, 3, "UTF8", 10},
      {{SQL_TEXT + 1, 5, 0, ZUR_ISO8859_1_ID}, ZUR_ISO8859_1_ID, 0, "ISO8859_1", 5},
      {{SQL_TEXT + 1, 5}, ZUR_NONE_ID, 0, "NONE", 5},
      {{SQL_TEXT + 1, 7, 0, 250}, 250, 0, "NONE", 7},
      {{SQL_TEXT + 1, 8, 0, ZUR_OCTETS_ID, "DB_KEY", "DB_KEY"}, ZUR_OCTETS_ID, 0, "OCTETS", 8},
      {{SQL_LONG + 1, 4}, -1, -1, "", 0},
  };
  for (const Case& c : cases) {
    OneColumn one(c.var);
    EXPECT_EQ(one.col().GetNativeCharID(), c.charId) << c.charSet;
    EXPECT_EQ(one.col().GetNativeCollateID(), c.collateId) << c.charSet;
    EXPECT_EQ(one.col().NativeCharSet(), c.charSet) << c.charId;
    EXPECT_EQ(one.col().GetNativeCharLen(), c.charLen) << c.charSet;
  }
}

TEST(Column, BlobGrowsBySegmentLength) {
  test::RowHost host;
  host.segLen = 80;
  host.vars = {{SQL_BLOB + 1, 8, 0, 1, "B"}};
  auto row = test::MakeRow(host, rtField);
  row->Columns(0)->SetAsString(std::string(1000, 'x'));
  // With segment length 80, 1000 bytes round up to the next whole segment, 13 × 80 = 1040.
  EXPECT_EQ(dynamic_cast<TIB_ColumnBlob*>(row->Columns(0))->BlobNode()->BlobBufLen, 1040);
}

}  // namespace
}  // namespace lumbro

namespace lumbro {
namespace {

TEST(Column, VariantKinds) {
  struct Case {
    test::VarSpec var;
    const char* text;
    Variant::Kind kind;
  };
  // A scale of -2 gives a Text variant and -5 a Double, and BIGINT also comes out as Text. These
  // kinds are what the loop below checks.
  const Case cases[] = {
      {{SQL_LONG + 1, 4}, "7", Variant::Kind::Integer},
      {{SQL_LONG + 1, 4, -2}, "1.25", Variant::Kind::Text},  // a currency-like numeric
      {{SQL_LONG + 1, 4, -5}, "1.25", Variant::Kind::Double},
      {{SQL_INT64 + 1, 8}, "4294967296", Variant::Kind::Text},
      {{SQL_DOUBLE + 1, 8}, "2.5", Variant::Kind::Double},
      {{SQL_VARYING + 1, 5}, "ab", Variant::Kind::Text},
      {{SQL_TIMESTAMP + 1, 8}, "2026-12-12 10:00", Variant::Kind::Date},
      {{SQL_TYPE_DATE + 1, 4}, "2026-12-12", Variant::Kind::Date},
      {{SQL_BOOLEAN + 1, 1}, "T", Variant::Kind::Boolean},
  };
  for (const Case& c : cases) {
    test::RowHost host;
    host.vars = {c.var};
    auto row = test::MakeRow(host, rtField);
    TIB_Column& col = *row->Columns(0);
    // A fresh row has no data, so its variant is unassigned. After SetRowState(rsUnmodified), the
    // same NULL column reports a Null variant.
    EXPECT_TRUE(col.AsVariant().IsUnassigned()) << "no data yet";
    row->SetRowState(rsUnmodified);
    EXPECT_TRUE(col.AsVariant().IsNull());
    col.SetAsString(c.text);
    const Variant v = col.AsVariant();
    EXPECT_EQ(v.kind(), c.kind) << c.text;
    // Writing the value back changes nothing.
    int after = 0;
    col.OnAfterModify = [&](TIB_Column&) { ++after; };
    // Writing back the variant just read must be seen as no change, so OnAfterModify stays at zero
    // for every kind.
    col.SetAsVariant(v);
    EXPECT_EQ(after, 0) << c.text;
    EXPECT_EQ(col.AsVariant(), v) << c.text;
    col.SetAsVariant(Variant::Null());
    EXPECT_TRUE(col.IsNull());
  }
}

TEST(Column, VariantOnNullStillChanges) {
  test::RowHost host;
  host.vars = {{SQL_LONG + 1, 4}};
  auto row = test::MakeRow(host, rtField);
  row->SetRowState(rsUnmodified);
  TIB_Column& col = *row->Columns(0);
  int after = 0;
  col.OnAfterModify = [&](TIB_Column&) { ++after; };
  // The value 0 matches the zeroed buffer of a NULL column, but going from NULL to 0 is still a
  // change. It clears NULL and fires the event once.
  col.SetAsVariant(Variant(int32_t{0}));  // the buffer of a NULL column holds 0 already
  EXPECT_FALSE(col.IsNull());
  EXPECT_EQ(after, 1);
  col.SetAsVariant(Variant(int32_t{9}));
  EXPECT_EQ(col.AsInteger(), 9);
  // A text variant is parsed into the integer column.
  col.SetAsVariant(Variant("11"));
  EXPECT_EQ(col.AsInteger(), 11);
  // Clear() first, so the check below can show that a refused variant leaves NULL and not the
  // previous 9.
  col.Clear();
  EXPECT_THROW(col.SetAsVariant(Variant("x")), std::invalid_argument);
  EXPECT_TRUE(col.IsNull()) << "a refused value leaves NULL";
  // A bytes variant is refused for an integer column with EIB_Error, not std::invalid_argument.
  EXPECT_THROW(col.SetAsVariant(Variant::FromBytes("ab")), EIB_Error);
}

}  // namespace
}  // namespace lumbro

namespace lumbro {
namespace {

TEST(Column, OldValuesAndAssign) {
  test::RowHost host;
  host.vars = {{SQL_LONG + 1, 4, 0, 0, "I"}, {SQL_DOUBLE + 1, 8, 0, 0, "D"}, {SQL_VARYING + 1, 10, 0, 0, "V"},
               {SQL_TIMESTAMP + 1, 8, 0, 0, "T"}, {SQL_BOOLEAN + 1, 1, 0, 0, "B"}, {SQL_BLOB + 1, 8, 0, 1, "M"}};
  auto row = test::MakeRow(host, rtField);
  row->ByName("I")->SetAsInteger(1);
  row->ByName("M")->SetAsString("old text");
  // RefreshBuffers takes the current values as the old values, so the later write of 2 differs
  // from an old value of 1.
  row->RefreshBuffers(false, false, false);
  row->ByName("I")->SetAsInteger(2);
  EXPECT_EQ(row->ByName("I")->GetOldAsString(), "1");
  EXPECT_EQ(row->ByName("I")->GetOldAsVariant(), Variant(int32_t{1}));
  // Reading the old value must not leave the old data in the buffer that the normal getters use.
  EXPECT_EQ(row->ByName("I")->AsInteger(), 2) << "the getter's buffer is restored";
  // D was never written, so its old value is NULL and reads as empty text.
  EXPECT_EQ(row->ByName("D")->GetOldAsString(), "");

  auto other = test::MakeRow(host, rtField);
  other->SetRowState(rsUnmodified);
  other->ByName("D")->SetAsDouble(0.1);
  other->ByName("T")->SetAsString("2026-12-12 08:00");
  other->ByName("B")->SetAsBoolean(true);
  for (const char* name : {"I", "D", "T", "B"}) row->ByName(name)->Assign(other->ByName(name));
  EXPECT_TRUE(row->ByName("I")->IsNull()) << "a NULL source clears";
  // Doubles are copied as numbers, so 0.1 arrives exactly rather than through a rounded text.
  EXPECT_EQ(row->ByName("D")->AsDouble(), 0.1) << "floating point without text";
  EXPECT_EQ(row->ByName("T")->AsString(), "2026-12-12 08:00:00");
  EXPECT_TRUE(row->ByName("B")->AsBoolean());
  // Assigning a DOUBLE into a VARCHAR converts through the shortest text, "0.1".
  row->ByName("V")->Assign(other->ByName("D"));
  EXPECT_EQ(row->ByName("V")->AsString(), "0.1");
  // Assign(nullptr) clears the column.
  row->ByName("V")->Assign(nullptr);
  EXPECT_TRUE(row->ByName("V")->IsNull());
  // After all the assignments, StrictModifyOnlyLevel is 0.
  EXPECT_EQ(row->StrictModifyOnlyLevel(), 0);
}

TEST(Column, DisplayTexts) {
  test::RowHost host;
  host.vars = {{SQL_BOOLEAN + 1, 1, 0, 0, "B"}, {SQL_TYPE_DATE + 1, 4, 0, 0, "D"}, {SQL_BLOB + 1, 8, 0, 0, "X"},
               {SQL_BLOB + 1, 8, 0, 1, "M"}};
  auto row = test::MakeRow(host, rtField);
  // A NULL boolean shows "UNKNOWN", and a NULL date shows empty text.
  EXPECT_EQ(row->ByName("B")->GetDisplayText(), "UNKNOWN");
  EXPECT_EQ(row->ByName("D")->GetDisplayText(), "");
  row->ByName("D")->SetAsString("2026-12-12");
  EXPECT_EQ(row->ByName("D")->GetDisplayText(), "2026-12-12");
  row->ByName("X")->SetAsString("bytes");
  // A binary blob (sub-type 0) shows its field name in parentheses instead of its bytes. A text
  // blob shows its content.
  EXPECT_EQ(row->ByName("X")->GetDisplayText(), "( X )");
  row->ByName("M")->SetAsString("memo");
  EXPECT_EQ(row->ByName("M")->GetDisplayText(), "memo");
}

// The old value's bytes as fetched, while the new value is another.
TEST(Column, OldRawValues) {
  test::RowHost host;
  host.vars = {{SQL_VARYING + 1, 10, 0, ZUR_ISO8859_1_ID, "V"}, {SQL_TEXT + 1, 4, 0, 0, "C"},
               {SQL_LONG + 1, 4, -2, 0, "N"}, {SQL_DOUBLE + 1, 8, 0, 0, "D"},
               {SQL_BLOB + 1, 8, 0, 0, "X"}, {SQL_ARRAY + 1, 8, 0, 0, "A", "A", "T"}};
  // host.blobs maps an id to stored bytes. The first blob includes a zero byte and 0xff, so the
  // test checks that the bytes come back unchanged.
  const std::string blob("\0\xff raw", 6);
  host.blobs[50] = blob;
  host.blobs[60] = std::string("\1\0\0\0\2\0\0\0\3\0\0\0", 12);  // the array (1, 2, 3)
  auto row = test::MakeRow(host, rtField);
  row->SetRowState(rsUnmodified);
  TIB_Column& v = *row->ByName("V");
  TIB_Column& c = *row->ByName("C");
  TIB_Column& n = *row->ByName("N");
  TIB_Column& x = *row->ByName("X");
  TIB_Column& a = *row->ByName("A");
  // These writes happen before RefreshBuffers, so they become the old values.
  v.SetAsRawString("caf\xe9");
  c.SetAsRawString("ab");
  n.SetAsString("1.50");
  // The ids of a fetched blob and array.
  x.SetColData(std::string("\0\0\0\0\x32\0\0\0", 8));  // blob 50
  a.SetColData(std::string("\0\0\0\0\x3c\0\0\0", 8));  // array 60
  // The snapshot makes the fetched blob and array ids, and the values written above, the old
  // values.
  row->RefreshBuffers(false, false, false);
  EXPECT_EQ(x.GetOldAsRawString(), blob) << "unmodified: the value itself";

  v.SetAsRawString("new");
  c.Clear();
  n.SetAsString("7");
  x.SetAsRawString("edited");
  a.SetAsString("(4, 5, 6)");
  struct Case {
    TIB_Column* col;
    std::string oldRaw, newRaw;
  };
  const Case cases[] = {
      {&v, "caf\xe9", "new"},
      {&c, "ab  ", ""},
      {&n, "1.5", "7"},
      {row->ByName("D"), "", ""},
      {&x, blob, "edited"},
      {&a, "(1, 2, 3)", "(4, 5, 6)"},
  };
  for (const Case& k : cases) {
    EXPECT_EQ(k.col->GetOldAsRawString(), k.oldRaw) << k.col->FieldName();
    EXPECT_EQ(k.col->AsRawString(), k.newRaw) << k.col->FieldName() << ": the new value stays";
  }
}

// Names of the column in other data formats: kept, never derived.
TEST(Column, AlternativeNames) {
  OneColumn one({SQL_VARYING + 1, 10, 0, 0, "NAME", "NAME", "T"});
  TIB_Column& col = one.col();
  // BDE and DBF names start empty and are only what was set. They do not change FieldName.
  EXPECT_EQ(col.BDEFieldName(), "");
  EXPECT_EQ(col.DBFFieldName(), "");
  col.SetBDEFieldName("Name");
  col.SetDBFFieldName("NAME_10");
  EXPECT_EQ(col.BDEFieldName(), "Name");
  EXPECT_EQ(col.DBFFieldName(), "NAME_10");
  EXPECT_EQ(col.FieldName(), "NAME");
  // This column has no NOCASE partner, so GetNoCaseFieldname is empty.
  EXPECT_EQ(col.GetNoCaseFieldname(), "") << "not a NOCASE column";
}

TEST(Column, BlobOldText) {
  test::RowHost host;
  host.vars = {{SQL_BLOB + 1, 8, 0, 1, "M"}};
  host.blobs[100] = "stored";
  auto row = test::MakeRow(host, rtField);
  // The second 32-bit word of the blob id is 100 (0x64), which selects host.blobs[100].
  row->Columns(0)->SetColData(std::string("\0\0\0\0\x64\0\0\0", 8));
  row->RefreshBuffers(false, false, false);
  EXPECT_EQ(row->Columns(0)->GetOldAsString(), "stored");
  row->Columns(0)->SetAsString("edited");
  EXPECT_EQ(row->Columns(0)->AsString(), "edited");
  // Editing the blob text leaves the old text as fetched.
  EXPECT_EQ(row->Columns(0)->GetOldAsString(), "stored");
}

}  // namespace
}  // namespace lumbro

namespace lumbro {
namespace {

TEST(Column, CurrencyPath) {
  test::RowHost host;
  host.vars = {{SQL_INT64 + 1, 8, -2}, {SQL_LONG + 1, 4, -2}, {SQL_DOUBLE + 1, 8, -3}, {SQL_VARYING + 1, 20}};
  auto row = test::MakeRow(host, rtField);
  TIB_Column& big = *row->Columns(0);
  // The text is rounded as exact decimal: the tie 12345678.905 goes away from zero to .91. The
  // Currency raw value is 12345678.91 × 10000 = 123456789100.
  big.SetAsString("12345678.905");
  EXPECT_EQ(big.AsString(), "12345678.91") << "decimal text exactly, a tie half away from zero";
  EXPECT_EQ(big.GetAsCurrency(), Currency::FromRaw(123456789100));
  TIB_Column& small = *row->Columns(1);
  // Currency raw values are ten-thousandths, so 25000 is 2.5.
  small.SetAsCurrency(Currency::FromRaw(25000));  // 2.5
  EXPECT_EQ(small.AsString(), "2.5");
  // AsInteger on the scaled column rounds ties to even: 2.5 gives 2 and 3.5 gives 4. This differs
  // from the away-from-zero rounding of text on write.
  EXPECT_EQ(small.AsInteger(), 2) << "half to even";
  small.SetAsString("3.5");
  EXPECT_EQ(small.AsInteger(), 4);
  TIB_Column& dbl = *row->Columns(2);
  // 1.2346 on a DOUBLE with scale -3 keeps three decimals, 1.235.
  dbl.SetAsCurrency(Currency::FromRaw(12346));  // 1.2346
  EXPECT_EQ(dbl.AsString(), "1.235");
  TIB_Column& text = *row->Columns(3);
  // A text column stores the currency as its shortest text, "1.5", and GetAsCurrency parses it
  // back to the same raw value.
  text.SetAsCurrency(Currency::FromRaw(15000));
  EXPECT_EQ(text.AsString(), "1.5");
  EXPECT_EQ(text.GetAsCurrency(), Currency::FromRaw(15000));
  EXPECT_EQ(CurrToStr(Currency::FromRaw(-10000)), "-1");
  // StrToCurr keeps four decimals and cuts the rest without rounding, so 0.00005 becomes zero.
  EXPECT_EQ(StrToCurr(" 0.00005 "), Currency()) << "decimals past the fourth are cut";
}

}  // namespace
}  // namespace lumbro

namespace lumbro {
namespace {

TEST(ColumnText, WideText) {
  test::RowHost host;
  host.vars = {{SQL_VARYING + 1, 12, 0, ZUR_UTF8_ID}, {SQL_TEXT + 1, 4, 0, ZUR_ISO8859_1_ID},
               {SQL_VARYING + 1, 5}};
  host.attributes = {{"BLANKISNULL", ""}};
  auto row = test::MakeRow(host, rtField);
  TIB_Column& utf8 = *row->Columns(0);
  // UTF-16 input is stored as UTF-8 bytes (2 + 3 + 2 for these three characters) and read back to
  // the same UTF-16.
  utf8.SetAsWideString(u"\u00e4\u20ac\u00df");
  EXPECT_EQ(utf8.AsString(), "\xc3\xa4\xe2\x82\xac\xc3\x9f");
  EXPECT_EQ(utf8.GetAsWideString(), u"\u00e4\u20ac\u00df");
  utf8.SetCharCase(ccUpperCase);
  // Upper-casing works on decoded characters, so the two-byte ä becomes the two-byte Ä.
  utf8.SetAsString("\xc3\xa4x");  // a-umlaut x
  EXPECT_EQ(utf8.AsString(), "\xc3\x84X") << "by characters, never byte by byte";
  EXPECT_EQ(utf8.GetAsWideString(), u"\u00c4X");

  TIB_Column& latin = *row->Columns(1);
  latin.SetAsWideString(u"\u00e9t\u00e9");
  // In ISO8859_1, each of these characters is one byte. The CHAR(4) area pads with a space, which
  // the wide read also returns.
  EXPECT_EQ(latin.AsRawString(), "\xe9t\xe9 ");
  EXPECT_EQ(latin.GetAsWideString(), u"\u00e9t\u00e9 ");

  TIB_Column& plain = *row->Columns(2);
  plain.SetAsWideString(u"");
  // Unlike SetAsString, empty wide text never gives NULL, even though BLANKISNULL is set on this
  // host.
  EXPECT_FALSE(plain.IsNull()) << "wide text never sets NULL, BLANKISNULL or not";
  plain.SetTrimming(ctAllCheckLen);
  // Trimming and the length check also apply to wide text: "abcdef" exceeds the 5-byte area.
  EXPECT_THROW(plain.SetAsWideString(u"a b c d e f"), EIB_StatementError);

  plain.SetIsNull(true);
  // OnGetTextW replaces the text for a NULL column too, so GetAsWideString returns the handler's
  // text instead of empty.
  plain.OnGetTextW = [](TIB_Column&, std::u16string& Text) { Text = u"(none)"; };
  EXPECT_EQ(plain.GetAsWideString(), u"(none)") << "a NULL text column still passes its text event";
}

}  // namespace
}  // namespace lumbro

namespace lumbro {
namespace {

TEST(Column, MinAndMaxValues) {
  test::RowHost host;
  // MINVAL and MAXVAL attributes are parsed as numbers. A fraction is kept even for an integer
  // column.
  host.attributes = {{"MINVAL", "-1.5"}, {"MAXVAL", "100"}};
  host.vars = {{SQL_LONG + 1, 4}};
  auto row = test::MakeRow(host, rtField);
  const auto& col = dynamic_cast<const TIB_ColumnNumBase&>(*row->Columns(0));
  EXPECT_TRUE(col.CheckMinVal());
  EXPECT_EQ(col.MinVal(), -1.5);
  EXPECT_TRUE(col.CheckMaxVal());
  EXPECT_EQ(col.MaxVal(), 100);
}

}  // namespace
}  // namespace lumbro

namespace lumbro {
namespace {

// A number written through AsVariant into a column of whole numbers or of
// an exact numeric arrives with every digit a 64-bit integer holds, and a
// value the column cannot hold is refused with the column left as it was.
TEST(Column, VariantNumbersKeepEveryDigit) {
  struct Case {
    const char* name;
    test::VarSpec var;
    Variant value;
    const char* text;  // the column's text afterwards; null: refused
  };
  // Every case first stores "7", so a refused value must leave "7" in place.
  const Case cases[] = {
      {"double 1e15 into BIGINT", {SQL_INT64 + 1, 8}, Variant(1e15), "1000000000000000"},
      {"16-digit double into BIGINT", {SQL_INT64 + 1, 8}, Variant(1234567890123456.0), "1234567890123456"},
      {"negative double into BIGINT", {SQL_INT64 + 1, 8}, Variant(-1e17), "-100000000000000000"},
      {"2^62 as a double into BIGINT", {SQL_INT64 + 1, 8}, Variant(4611686018427387904.0), "4611686018427387904"},
      {"a fraction rounds to the even neighbour", {SQL_INT64 + 1, 8}, Variant(2.5), "2"},
      {"-2^63 as a double into BIGINT", {SQL_INT64 + 1, 8}, Variant(-9223372036854775808.0), "-9223372036854775808"},
      {"2^63 as a double is out of range", {SQL_INT64 + 1, 8}, Variant(9223372036854775808.0), nullptr},
      {"NaN into BIGINT", {SQL_INT64 + 1, 8}, Variant(std::nan("")), nullptr},
      {"BIGINT maximum", {SQL_INT64 + 1, 8}, Variant(int64_t{INT64_MAX}), "9223372036854775807"},
      {"BIGINT minimum", {SQL_INT64 + 1, 8}, Variant(int64_t{INT64_MIN}), "-9223372036854775808"},
      {"double 1e9 into INTEGER", {SQL_LONG + 1, 4}, Variant(1e9), "1000000000"},
      {"double 3e9 is beyond INTEGER", {SQL_LONG + 1, 4}, Variant(3e9), nullptr},
      {"double into SMALLINT", {SQL_SHORT + 1, 2}, Variant(-32768.0), "-32768"},
      {"17 digits into NUMERIC(18,2)", {SQL_INT64 + 1, 8, -2}, Variant(int64_t{12345678901234567}),
       "12345678901234567.00"},
      {"negative 17 digits into NUMERIC(18,2)", {SQL_INT64 + 1, 8, -2}, Variant(int64_t{-12345678901234567}),
       "-12345678901234567.00"},
      {"18 digits of text into NUMERIC(18,2)", {SQL_INT64 + 1, 8, -2}, Variant("-1234567890123456.78"),
       "-1234567890123456.78"},
      {"18 digits of text into NUMERIC(18,6)", {SQL_INT64 + 1, 8, -6}, Variant("123456789012.345678"),
       "123456789012.345678"},
      {"NUMERIC(18,2) maximum as text", {SQL_INT64 + 1, 8, -2}, Variant("92233720368547758.07"),
       "92233720368547758.07"},
      {"double into NUMERIC(18,2)", {SQL_INT64 + 1, 8, -2}, Variant(1.25), "1.25"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::RowHost host;
    host.vars = {c.var};
    auto row = test::MakeRow(host, rtField);
    // The row is set unmodified so that the repeated write below is tested against a known state.
    row->SetRowState(rsUnmodified);
    TIB_Column& col = *row->Columns(0);
    col.SetAsString("7");
    if (!c.text) {
      EXPECT_ANY_THROW(col.SetAsVariant(c.value));
      EXPECT_EQ(col.AsString(), "7");
      continue;
    }
    col.SetAsVariant(c.value);
    EXPECT_EQ(col.AsString(), c.text);
    // The same value again is no change.
    int after = 0;
    col.OnAfterModify = [&](TIB_Column&) { ++after; };
    // Writing the same variant again must not fire OnAfterModify, even when the value came in as a
    // double or as text.
    col.SetAsVariant(c.value);
    EXPECT_EQ(after, 0);
  }
}

}  // namespace
}  // namespace lumbro
