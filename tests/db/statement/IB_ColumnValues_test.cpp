// Column value details beyond the text path: unsigned, comp, BCD and
// encode-string forms, boolean normalisation, the preserve step of the
// modification protocol, array columns as variants and the blob column's
// streams, files, string lists, pictures and load states.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "db/client/IB_Error.h"
#include "db/statement/IB_ArrayVariant.h"
#include "db/statement/IB_BlobStream.h"
#include "rtl/rtlStringList.h"
#include "tests/db/statement/rowHost.h"

namespace lumbro {
namespace {

using test::MakeRow;
using test::OneColumn;
using test::RowHost;
using test::VarSpec;

// A text column read as an unsigned 32-bit value: blanks around the digits are accepted, empty
// text reads 0, and negative or too-large texts throw.
TEST(ColumnValues, LongWordAndComp) {
  OneColumn text({SQL_VARYING + 1, 30});
  struct Case {
    const char* text;
    bool ok;
    uint32_t value;
  };
  // 4294967295 is the largest uint32_t value; 4294967296 is one past it.
  const Case cases[] = {{"", true, 0}, {" 4294967295 ", true, 4294967295u}, {"-1", false, 0}, {"4294967296", false, 0}};
  for (const Case& c : cases) {
    text.col().SetAsString(c.text);
    if (c.ok) EXPECT_EQ(text.col().GetAsLongWord(), c.value) << c.text;
    else EXPECT_THROW(text.col().GetAsLongWord(), EIB_Error) << c.text;
  }
  // Setting an unsigned value on a text column stores its decimal digits.
  text.col().SetAsLongWord(4000000000u);
  EXPECT_EQ(text.col().AsString(), "4000000000");

  OneColumn big({SQL_INT64 + 1, 8});
  // 9007199254740993 is 2^53 + 1, which a double cannot hold, so getting the exact digits back
  // shows the int64 path never goes through floating point.
  big.col().SetAsComp(9007199254740993LL);
  EXPECT_EQ(big.col().AsString(), "9007199254740993") << "no detour through double";
  EXPECT_EQ(big.col().GetAsComp(), 9007199254740993LL);
  text.col().SetAsString("2.6");
  // Text "2.6" rounds to 3 instead of truncating to 2.
  EXPECT_EQ(text.col().GetAsComp(), 3);
  text.col().SetAsString("1e30");
  // 1e30 lies far beyond the int64 range, so the conversion throws.
  EXPECT_THROW(text.col().GetAsComp(), EIB_Error);
}

// A text that does not fit its CHAR or VARCHAR column, counted in bytes and
// in characters of the column's set: a parameter refuses it from every
// setter (blanks past the room go, as the server drops them); a field cuts
// it from the text setters; the raw setter refuses it everywhere. A refused
// value leaves the old one.
TEST(ColumnValues, TextThatDoesNotFit) {
  enum Setter { Text, Wide, Raw };
  const VarSpec varchar5{SQL_VARYING + 1, 5, 0, 0, "X", "X"};
  const VarSpec char5{SQL_TEXT + 1, 5, 0, 0, "X", "X"};
  // A 20-byte UTF8 VARCHAR holds 5 characters: "\xC3\xA4" "bcde" is 6 bytes and 5 characters and
  // fits, while one more character is refused.
  const VarSpec utf8Varchar5{SQL_VARYING + 1, 20, 0, ZUR_UTF8_ID, "X", "X"};
  // Parameters refuse long text from every setter, but "ab" followed by seven blanks is cut to "ab
  // " since only blanks pass the room; fields cut text setters to 5 characters, while the raw
  // setter refuses everywhere and pads CHAR with blanks, "ab" becoming "ab   ".
  const struct Case {
    VarSpec var;
    TIB_RowType row;
    Setter setter;
    std::string value;
    std::string stored;  // empty: refused
  } cases[] = {
      {varchar5, rtParam, Text, "abcde", "abcde"},
      {varchar5, rtParam, Text, "abcdef", ""},
      {char5, rtParam, Text, "abcdef", ""},
      {varchar5, rtParam, Text, "ab       ", "ab   "},
      {utf8Varchar5, rtParam, Text, "\xC3\xA4" "bcde", "\xC3\xA4" "bcde"},
      {utf8Varchar5, rtParam, Text, "\xC3\xA4" "bcdef", ""},
      {varchar5, rtParam, Wide, "abcdef", ""},
      {utf8Varchar5, rtParam, Wide, "\xC3\xA4" "bcdef", ""},
      {varchar5, rtField, Text, "abcdef", "abcde"},
      {varchar5, rtField, Raw, "abcdef", ""},
      {varchar5, rtParam, Raw, "abc", "abc"},
      {char5, rtField, Raw, "ab", "ab   "},
      {char5, rtParam, Raw, "abcdef", ""},
      {utf8Varchar5, rtField, Raw, "\xC3\xA4" "bcdef", ""},
      {utf8Varchar5, rtField, Raw, "\xC3\xA4" "bcd", "\xC3\xA4" "bcd"},
  };
  for (const Case& c : cases) {
    OneColumn one(c.var, {}, c.row);
    TIB_Column& col = one.col();
    // "old" is stored first so a refused setter can be shown to leave it unchanged.
    col.SetAsString("old");
    const std::string before = col.AsRawString();
    const auto set = [&] {
      switch (c.setter) {
        case Text: col.SetAsString(c.value); break;
        // The wide setter gets the same text decoded from UTF8, so it carries the same character
        // count as the text setter.
        case Wide: col.SetAsWideString(zurDecodeW(ZUR_UTF8_ID, c.value)); break;
        case Raw: col.SetAsRawString(c.value); break;
      }
    };
    const std::string what = c.value + " (" + std::to_string(c.row) + ", " + std::to_string(c.setter) + ")";
    // An empty expected value marks a case that must throw, with the column name X in the message.
    if (c.stored.empty()) {
      try {
        set();
        ADD_FAILURE() << "not refused: " << what;
      } catch (const EIB_Error& e) {
        EXPECT_EQ(std::string(e.what()), "String truncation: X") << what;
      }
      EXPECT_EQ(col.AsRawString(), before) << what;
    } else {
      set();
      EXPECT_EQ(col.AsRawString(), c.stored) << what;
    }
  }
  // Other types take the bytes as text.
  OneColumn number({SQL_LONG + 1, 4});
  // For a non-text column the raw setter parses the bytes as text.
  number.col().SetAsRawString("42");
  EXPECT_EQ(number.col().AsInteger(), 42);
}

TEST(ColumnValues, Bcd) {
  struct Case {
    short type;
    short len;
    const char* in;
    const char* out;
  };
  const Case cases[] = {{SQL_SHORT + 1, 2, "12.34", "12.34"},
                        {SQL_LONG + 1, 4, "123.45", "123.45"},
                        {SQL_INT64 + 1, 8, "-98765432101.25", "-98765432101.25"},
                        {SQL_DOUBLE + 1, 8, "1.5", "1.5"}};
  for (const Case& c : cases) {
    // Every type is given scale -2, including the double, which also keeps two decimals.
    OneColumn one({c.type, c.len, -2});
    // A NULL column reads as a BCD zero.
    EXPECT_EQ(BcdToStr(one.col().GetAsBCD()), "0") << "NULL is zero";
    one.col().SetAsBCD(StrToBcd(c.in));
    EXPECT_EQ(BcdToStr(one.col().GetAsBCD()), c.out) << c.type;
  }
  OneColumn small({SQL_SHORT + 1, 2, -2});
  // A SMALLINT at scale -2 holds at most 32767 / 100 = 327.67, so 400.00 overflows.
  EXPECT_THROW(small.col().SetAsBCD(StrToBcd("400.00")), std::exception);
  OneColumn text({SQL_VARYING + 1, 30});
  // A text column stores the BCD's decimal text.
  text.col().SetAsBCD(StrToBcd("-0.5"));
  EXPECT_EQ(text.col().AsString(), "-0.5");
}

TEST(ColumnValues, DateTimeEncodeString) {
  OneColumn ts({SQL_TIMESTAMP + 1, 8});
  // A NULL timestamp gives an empty encode string.
  EXPECT_EQ(ts.col().GetAsDateTimeEncodeString(), "");
  ts.col().SetAsDateTimeEncodeString("2026/12/12 23:59:58.1230");
  EXPECT_EQ(ts.col().GetAsDateTimeEncodeString(), "2026/12/12 23:59:58.1230");
  // Only the slash-separated year-first form with four fractional digits is accepted; a dotted
  // day-first text throws.
  EXPECT_THROW(ts.col().SetAsDateTimeEncodeString("12.12.2026"), std::invalid_argument);
  // An empty encode string sets the column to NULL.
  ts.col().SetAsDateTimeEncodeString("");
  EXPECT_TRUE(ts.col().IsNull());

  OneColumn text({SQL_VARYING + 1, 30});
  // A text column stores the encode string as written; reading it back parses it, so non-date text
  // throws.
  text.col().SetAsDateTimeEncodeString("2000/01/02 03:04:05.0060");
  EXPECT_EQ(text.col().AsString(), "2000/01/02 03:04:05.0060");
  text.col().SetAsString("yesterday");
  EXPECT_THROW(text.col().GetAsDateTimeEncodeString(), std::invalid_argument);
}

TEST(ColumnValues, NotNullBooleanTextIsNormalised) {
  // Clearing NULL on a BOOLEAN text column stores the second listed value, N, as a single
  // modification.
  OneColumn one({SQL_VARYING + 1, 5}, {{"BOOLEAN", "Y,N"}});
  int after = 0;
  one.col().OnAfterModify = [&](TIB_Column&) { ++after; };
  one.col().SetIsNull(false);
  EXPECT_EQ(one.col().AsString(), "N");
  EXPECT_EQ(after, 1) << "one modification, not two";
  one.col().SetAsString("Y");
  one.col().SetIsNull(true);
  EXPECT_TRUE(one.col().IsNull());
  // With an empty parameter, a numeric BOOLEAN column becomes 0 when NULL is cleared.
  OneColumn number({SQL_LONG + 1, 4}, {{"BOOLEAN", ""}});
  number.col().SetIsNull(false);
  EXPECT_EQ(number.col().AsString(), "0");
}

// Host that reports column edits as preserved, which the reload test below relies on.
struct PreservingHost : RowHost {
  bool PreservesColumnEdits() const override { return true; }
};

// While the row moves from unmodified to modified, OnBeforeModify overwrites the buffer with zeros
// as a reload would; with a preserving host the new value 42 still survives.
TEST(ColumnValues, NewValueSurvivesAReloadWhileEditStarts) {
  PreservingHost host;
  host.vars = {{SQL_LONG + 1, 4}};
  auto row = MakeRow(host, rtField);
  row->SetRowState(rsUnmodified);
  TIB_Column& col = *row->Columns(0);
  // The dataset entering edit state reloads the record meanwhile.
  col.OnBeforeModify = [](TIB_Column& c) { c.SetColData(std::string("\0\0\0\0\0\0", 6)); };
  col.SetAsInteger(42);
  EXPECT_EQ(col.AsInteger(), 42);
  EXPECT_EQ(row->RowState(), rsModified);
}

// A two-dimensional INTEGER [1:2, 0:2] array column.
struct ArrayColumn {
  // The host receives the descriptor and one SQL_ARRAY var before MakeRow builds the row from
  // them.
  explicit ArrayColumn(ISC_ARRAY_DESC desc) {
    host.arrayDesc = desc;
    host.vars = {{SQL_ARRAY + 1, 8, 0, 0, "A", "A", "T"}};
    row = MakeRow(host, rtField);
    row->SetRowState(rsUnmodified);
  }
  // A dynamic_cast to a reference throws std::bad_cast if the row did not build an array column.
  TIB_ColumnArray& col() { return dynamic_cast<TIB_ColumnArray&>(*row->Columns(0)); }
  RowHost host;
  std::unique_ptr<TIB_Row> row;
};

// Builds a one-dimensional variant array of int32 values.
Variant Ints(std::initializer_list<int32_t> v) {
  std::vector<Variant> items;
  for (int32_t i : v) items.emplace_back(i);
  return Variant::FromArray(std::move(items));
}

TEST(ArrayColumn, Variants) {
  // Bounds 1..2 and 0..2 give 2 rows of 3 elements.
  ArrayColumn a(ISC_ARRAY_DESC{8, 0, 4, {}, {}, 2, 0, {{1, 2}, {0, 2}}});
  EXPECT_TRUE(a.col().GetAsVariant().IsUnassigned());
  const Variant grid = Variant::FromArray({Ints({1, 2, 3}), Ints({4, 5, 6})});
  a.col().SetAsVariant(grid);
  EXPECT_EQ(a.col().GetAsVariant(), grid);
  // AsString prints the grid row by row, with CRLF and a space between rows.
  EXPECT_EQ(a.col().AsString(), "((1, 2, 3), \r\n (4, 5, 6))");

  // Every refused variant must throw with its exact message and leave the grid unchanged.
  auto raises = [&](const Variant& v, const char* text) {
    try {
      a.col().SetAsVariant(v);
      ADD_FAILURE() << text;
    } catch (const std::exception& e) {
      EXPECT_STREQ(e.what(), text);
    }
    EXPECT_EQ(a.col().GetAsVariant(), grid) << "the value stays";
  };
  raises(Variant(7), "Variant must be of an array type");
  // A flat array has one dimension, while the column has two.
  raises(Ints({1, 2, 3}), "Dimensions are different");
  // One row is too few for bounds 1..2; in the next case a row of 2 elements is too few for 0..2.
  raises(Variant::FromArray({Ints({1, 2, 3})}), "Dimension has different number of elements");
  raises(Variant::FromArray({Ints({1, 2, 3}), Ints({4, 5})}), "Dimension has different number of elements");
  // The second row nests a third level, so the dimension count differs.
  raises(Variant::FromArray({Ints({1, 2, 3}), Variant::FromArray({Ints({1}), Ints({2}), Ints({3})})}),
         "Dimensions are different");
  a.col().SetAsVariant(Variant::Null());
  EXPECT_TRUE(a.col().IsNull());
}

// Each element type is written with SysPutElementVar and read back with SysGetElementVar: text
// inputs become numbers, numbers become blank-padded text, and a scale turns integer storage into
// fractions.
TEST(ArrayColumn, ElementVariants) {
  struct Case {
    short dtype;
    char scale;
    short len;
    Variant in;
    Variant out;
  };
  const Case cases[] = {
      {7, 0, 2, Variant(int32_t{-5}), Variant(int32_t{-5})},
      {7, static_cast<char>(-2), 2, Variant(1.25), Variant(1.25)},
      {8, 0, 4, Variant("12"), Variant(int32_t{12})},
      {16, 0, 8, Variant(int64_t{1} << 40), Variant(int64_t{1} << 40)},
      {16, static_cast<char>(-3), 8, Variant("2.5"), Variant(2.5)},
      {11, 0, 8, Variant(0.5), Variant(0.5)},
      {12, 0, 4, Variant::FromDate(45000), Variant::FromDate(45000)},
      {35, 0, 8, Variant::FromDate(45000.5), Variant::FromDate(45000.5)},
      {13, 0, 4, Variant::FromDate(0.25), Variant::FromDate(0.25)},
      {37, 0, 5, Variant("ab"), Variant("ab")},
      {14, 0, 3, Variant(int32_t{7}), Variant("7  ")},
      {23, 0, 1, Variant(true), Variant(true)},
      {17, 0, 2, Variant(int32_t{0}), Variant(false)},
      {23, 0, 1, Variant("y"), Variant(true)},
  };
  for (const Case& c : cases) {
    ISC_ARRAY_DESC d{static_cast<unsigned char>(c.dtype), c.scale, static_cast<unsigned short>(c.len), {}, {}, 1, 0,
                     {{1, 1}}};
    // 16 bytes exceed the largest element length used, 8.
    char element[16] = {};
    SysPutElementVar(c.in, element, d, 0, ' ');
    EXPECT_EQ(SysGetElementVar(element, d, 0, ' '), c.out) << c.dtype;
  }
  ISC_ARRAY_DESC boolean{23, 0, 1, {}, {}, 1, 0, {{1, 1}}};
  // The byte 2 is neither 1 nor 0, so the boolean reads as unassigned.
  char element[4] = {2};
  EXPECT_TRUE(SysGetElementVar(element, boolean, 0, ' ').IsUnassigned()) << "neither 1 nor 0";
  // An array variant cannot be stored into a single element.
  EXPECT_THROW(SysPutElementVar(Variant::FromArray({}), element, boolean, 0, ' '), std::runtime_error);
  ISC_ARRAY_DESC small{7, 0, 2, {}, {}, 1, 0, {{1, 1}}};
  // 40000 exceeds 32767, the largest value a two-byte element holds.
  EXPECT_THROW(SysPutElementVar(Variant(int32_t{40000}), element, small, 0, ' '), std::runtime_error);
  ISC_ARRAY_DESC unsupported{9, 0, 8, {}, {}, 1, 0, {{1, 1}}};
  EXPECT_THROW(SysGetElementVar(element, unsupported, 0, ' '), std::runtime_error);
}

// Two blob columns, B and C, of the same subtype, so one can be copied into the other.
struct BlobRow {
  explicit BlobRow(short subtype = isc_blob_text) {
    host.vars = {{SQL_BLOB + 1, 8, 0, subtype, "B"}, {SQL_BLOB + 1, 8, 0, subtype, "C"}};
    row = MakeRow(host, rtField);
    row->SetRowState(rsUnmodified);
  }
  TIB_ColumnBlob& blob(int i = 0) { return dynamic_cast<TIB_ColumnBlob&>(*row->Columns(i)); }
  RowHost host;
  std::unique_ptr<TIB_Row> row;
};

TEST(BlobColumn, StreamsFilesAndStrings) {
  BlobRow r(isc_blob_untyped);
  std::string bytes(20000, '\0');
  // i * 7 truncated to char gives varied bytes, including zeros, so the stream and file paths must
  // keep embedded NUL bytes.
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7);
  std::istringstream in(bytes);
  r.blob().LoadFromStream(in);
  std::ostringstream out;
  r.blob().SaveToStream(out);
  EXPECT_EQ(out.str(), bytes);

  const std::string path = ::testing::TempDir() + "lumbro_blob_column.bin";
  r.blob().SaveToFile(path);
  r.blob(1).LoadFromFile(path);
  EXPECT_EQ(r.blob(1).AsRawString(), bytes);
  // Once the file is removed, loading the same path throws a column error and leaves the earlier
  // bytes.
  std::remove(path.c_str());
  EXPECT_THROW(r.blob(1).LoadFromFile(path), EIB_ColumnError);
  EXPECT_EQ(r.blob(1).AsRawString(), bytes) << "a missing file changes nothing";
  OneColumn plain({SQL_LONG + 1, 4});
  // A non-blob column refuses LoadFromFile with EIB_Error.
  EXPECT_THROW(plain.col().LoadFromFile(path), EIB_Error);

  std::istringstream empty;
  // An empty stream leaves the blob NULL with size 0, not an empty non-null value.
  r.blob().LoadFromStream(empty);
  EXPECT_TRUE(r.blob().IsNull()) << "nothing written";
  EXPECT_EQ(r.blob().GetBlobSize(), 0);

  BlobRow t;
  TStringList lines;
  lines.Add("one");
  lines.Add("two");
  t.blob().LoadFromStrings(lines);
  // LoadFromStrings ends every line with CRLF, the last one included.
  EXPECT_EQ(t.blob().AsString(), "one\r\ntwo\r\n");
  TStringList back;
  t.blob().SaveToStrings(back);
  // SaveToStrings splits on those endings without producing an empty trailing line.
  EXPECT_EQ(back.Count(), 2);
  EXPECT_EQ(back[1], "two");
}

TEST(BlobColumn, LoadFromBlob) {
  BlobRow r;
  r.blob().SetAsString("source");
  // SaveToBlob copies this column's content into the other column.
  r.blob().SaveToBlob(r.blob(1));
  EXPECT_EQ(r.blob(1).AsString(), "source");
  r.blob().SetAsString("");
  // An empty non-null source gives an empty non-null target, unlike the NULL source after Clear.
  r.blob(1).LoadFromBlob(&r.blob());
  EXPECT_TRUE(r.blob(1).IsNotNull());
  EXPECT_EQ(r.blob(1).AsString(), "");
  r.blob().Clear();
  r.blob(1).LoadFromBlob(&r.blob());
  EXPECT_TRUE(r.blob(1).IsNull());
  r.blob(1).SetAsString("x");
  // A null pointer as source sets the target to NULL.
  r.blob(1).LoadFromBlob(nullptr);
  EXPECT_TRUE(r.blob(1).IsNull());
}

TEST(BlobColumn, GraphicHeader) {
  const std::string picture = "\x89PNG....";
  // For subtype 22, LoadFromGraphic prepends an 8-byte header that SaveToGraphic strips; an
  // untyped blob stores and returns the picture bytes unchanged.
  BlobRow g(22);
  g.blob().LoadFromGraphic(picture);
  const std::string stored = g.blob().AsRawString();
  ASSERT_EQ(stored.size(), picture.size() + 8);
  EXPECT_EQ(stored.substr(0, 8), std::string("\1\0\0\1\x08\0\0\0", 8));
  EXPECT_EQ(g.blob().SaveToGraphic(), picture);
  g.blob().SetAsRawString("no header at all");
  // Data without the header comes back unchanged instead of raising an error.
  EXPECT_EQ(g.blob().SaveToGraphic(), "no header at all") << "an invalid header is read as data";
  BlobRow b(isc_blob_untyped);
  b.blob().LoadFromGraphic(picture);
  EXPECT_EQ(b.blob().AsRawString(), picture);
  EXPECT_EQ(b.blob().SaveToGraphic(), picture);
}

TEST(BlobColumn, LoadedAndModified) {
  BlobRow r;
  // The host serves this content for blob id 7, the id written into the column below.
  r.host.blobs[7] = "on the server";
  // A NULL blob has nothing to fetch, so it counts as loaded.
  EXPECT_TRUE(r.blob().GetIsLoaded()) << "NULL";
  const ISC_QUAD id{0, 7};
  r.blob().SetColData(std::string(reinterpret_cast<const char*>(&id), sizeof id));
  // RefreshBuffers treats the buffer as freshly fetched, leaving the blob unloaded and unmodified.
  r.row->RefreshBuffers(false, false, false);  // as fetched
  EXPECT_FALSE(r.blob().GetIsLoaded());
  EXPECT_FALSE(r.blob().GetIsModified());
  EXPECT_EQ(r.blob().AsString(), "on the server");
  // Reading the content fetched it from the host exactly once.
  EXPECT_EQ(r.host.blobLoads, 1);
  EXPECT_TRUE(r.blob().GetIsLoaded());
  // Setting new text marks the blob modified while it stays loaded.
  r.blob().SetAsString("changed");
  EXPECT_TRUE(r.blob().GetIsModified());
  EXPECT_TRUE(r.blob().GetIsLoaded());
}

}  // namespace
}  // namespace lumbro
