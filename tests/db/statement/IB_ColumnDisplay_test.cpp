// Column display: number formats, edit masks, display formats, currency
// display, column order, the text events with their hand-over, and the
// column coding of text and memo columns.
#include <gtest/gtest.h>

#include "db/client/IB_Error.h"
#include "db/connection/IB_Connection.h"
#include "rtl/rtlFormat.h"
#include "rtl/rtlMaskFormat.h"
#include "tests/db/statement/rowHost.h"

namespace lumbro {
namespace {

using test::MakeRow;
using test::OneColumn;
using test::RowHost;
using test::VarSpec;

// A format has sections split by ';' for positive, negative and zero values, and quoted text is
// copied; -1.25 with "0.0" rounds to "-1.3", and 0.001 with "0.00" rounds to zero and so takes the
// third section, "nil".
TEST(MaskFormat, FormatFloat) {
  struct Case {
    const char* format;
    long double value;
    const char* text;
  };
  const Case cases[] = {
      {"0.00", 3.14159L, "3.14"},      {"#,##0.00", 1234567.891L, "1,234,567.89"},
      {"0.##", 2.5L, "2.5"},           {"0.##", 2.0L, "2"},
      {"#.##", 0.25L, ".25"},          {"000", 7, "007"},
      {"0.0", -1.25L, "-1.3"},         {"0.00;(0.00)", -4.5L, "(4.50)"},
      {"0.00;(0.00);'nil'", 0.001L, "nil"}, {"'EUR '0.00", 9.5L, "EUR 9.50"},
      {"0 'mm'", 12, "12 mm"},         {"", 0.5L, "0.5"},
  };
  for (const Case& c : cases) EXPECT_EQ(FormatFloat(c.format, c.value), c.text) << c.format;
}

// The second mask field decides whether the value carries the literals: with 1, "12/10/2026"
// already contains the slashes, and with 0 they are inserted; the third field fills missing
// positions, so "12345" in "(000) 000" gives "(123) 45_".
TEST(MaskFormat, FormatMaskText) {
  struct Case {
    const char* mask;
    const char* value;
    const char* text;
  };
  const Case cases[] = {
      {"!99/99/9999;1; ", "12/10/2026", "12/10/2026"},
      {"!99/99/9999;0;_", "12102026", "12/10/2026"},
      {"(000) 000;0;_", "12345", "(123) 45_"},
      {">LL-000;0;_", "ab123", "AB-123"},
      {"\\A-00;0;_", "42", "A-42"},
  };
  for (const Case& c : cases) EXPECT_EQ(FormatMaskText(c.mask, c.value), c.text) << c.mask;
}

TEST(ColumnDisplay, FormatsAndMasks) {
  // Scale -2 stores two decimals; the display format shows three, while AsString keeps the value's
  // own text.
  OneColumn num({SQL_LONG + 1, 4, -2});
  num.col().SetAsString("1234.5");
  num.col().SetDisplayFormat("#,##0.000");
  EXPECT_EQ(num.col().GetDisplayText(), "1,234.500");
  EXPECT_EQ(num.col().AsString(), "1234.5") << "the value's text is not the display";

  // The CURRENCY attribute makes the double column currency, shown with two decimals and a
  // thousand separator.
  OneColumn money({SQL_DOUBLE + 1, 8}, {{"CURRENCY", ""}});
  money.col().SetAsDouble(1234.5);
  EXPECT_TRUE(money.col().IsCurrency());
  EXPECT_EQ(money.col().GetDisplayText(), "1,234.50");

  OneColumn text({SQL_VARYING + 1, 10});
  text.col().SetAsString("4711");
  text.col().SetEditMask("00-00;0;_");
  EXPECT_TRUE(text.col().IsMasked());
  EXPECT_EQ(text.col().GetDisplayText(), "47-11");
  // The empty text puts the blank character in every mask position and keeps the literal.
  EXPECT_EQ(text.col().EmptyMaskText(), "__-__");

  // FormatSettings is global, so it is saved here and restored at the end; the EXPECTs do not
  // abort, so the restore is always reached.
  const TFormatSettings saved = FormatSettings();
  FormatSettings().DateSeparator = '/';
  FormatSettings().ShortDateFormat = "dd/mm/yyyy";
  OneColumn date({SQL_TYPE_DATE + 1, 4});
  // The default date mask follows ShortDateFormat: 9s for each digit, the separator '/', and a
  // blank ' '.
  EXPECT_EQ(date.col().GetEditMask(), "!99/99/9999;1; ");
  // Both %d and %D become the date separator '/'.
  date.col().SetEditMask("!99%d99%D9999;1;_");
  EXPECT_EQ(date.col().GetEditMask(), "!99/99/9999;1;_");
  date.col().SetAsDate(46368);  // 2026-12-12
  date.col().SetDisplayFormat("yyyy");
  EXPECT_EQ(date.col().GetDisplayText(), "2026");
  FormatSettings().ShortDateFormat = "mmm d, yyyy";
  OneColumn spelled({SQL_TYPE_DATE + 1, 4});
  EXPECT_EQ(spelled.col().GetEditMask(), "") << "only day, month and year parts get a mask";
  // A timestamp with NODATE gets a time mask.
  OneColumn time({SQL_TIMESTAMP + 1, 8}, {{"NODATE", ""}});
  EXPECT_EQ(time.col().GetEditMask(), "!99:99:99;1; ");
  FormatSettings() = saved;
}

TEST(ColumnDisplay, SetIndexMovesWithinTheRow) {
  RowHost host;
  host.vars = {{SQL_LONG + 1, 4, 0, 0, "A"}, {SQL_LONG + 1, 4, 0, 0, "B"}, {SQL_LONG + 1, 4, 0, 0, "C"}};
  auto row = MakeRow(host, rtField);
  TIB_Column* a = row->Columns(0);
  // SetIndex clamps to the row: 5 becomes 2, the last of three columns, and B moves to 0; -3
  // becomes 0.
  a->SetIndex(5);
  EXPECT_EQ(a->GetIndex(), 2);
  EXPECT_EQ(row->Columns(0)->FieldName(), "B");
  a->SetIndex(-3);
  EXPECT_EQ(a->GetIndex(), 0);
  a->SetAsInteger(9);
  EXPECT_EQ(a->AsInteger(), 9) << "the buffer stays with the column";
}

TEST(ColumnDisplay, TextEventsAndHandOver) {
  RowHost host;
  host.vars = {{SQL_VARYING + 1, 10, 0, 0, "S"}, {SQL_VARYING + 1, 10, 0, 0, "T"}, {SQL_LONG + 1, 4, 0, 0, "N"}};
  auto row = MakeRow(host, rtField);
  TIB_Column& s = *row->Columns(0);
  TIB_Column& t = *row->Columns(1);
  TIB_Column& n = *row->Columns(2);
  // The get-text event rewrites every text read, so AsString returns "<ab>".
  s.OnGetText = [](TIB_Column&, std::string& text) { text = "<" + text + ">"; };
  s.SetAsString("ab");
  EXPECT_EQ(s.AsString(), "<ab>");
  // The set-text event rewrites the text before it is parsed, so "many" stores 1000; reading back
  // has no event and gives "1000".
  n.OnSetText = [](TIB_Column&, std::string& text) {
    if (text == "many") text = "1000";
  };
  n.SetAsString("many");
  EXPECT_EQ(n.AsInteger(), 1000);
  EXPECT_EQ(n.AsString(), "1000");
  // Assigning hands the source's set-text event to the target for the call.
  s.OnGetText = nullptr;
  s.OnSetText = [](TIB_Column&, std::string& text) { text += "!"; };
  // While t takes s's value "ab", s's set-text event runs on it and gives "ab!".
  t.Assign(&s);
  EXPECT_EQ(t.AsString(), "ab!");
  t.SetAsString("plain");
  EXPECT_EQ(t.AsString(), "plain") << "only during the assignment";
}

}  // namespace
}  // namespace lumbro

namespace lumbro {
namespace {

// A host whose coding entries come from the coding map and which records every coding call in
// calls.
struct CodingHost : test::RowHost {
  std::map<std::string, std::string> coding;
  // Keys are looked up as the tests store them, for example "T.NOTE".
  bool GetColumnCodingEntry(const std::string& Key, std::string& Value) override {
    const auto it = coding.find(Key);
    if (it == coding.end()) return false;
    Value = it->second;
    return true;
  }
  // The connection's OnColumnCoding: encoding writes the key, ":" and the
  // bytes reversed; decoding undoes it (trailing pad blanks dropped first)
  // and marks bytes without the key's prefix "raw:".
  struct Call {
    TIB_CodingDirection direction;
    std::string key, bytes;
    // The defaulted comparison lets whole call lists be compared at once.
    bool operator==(const Call&) const = default;
  };
  std::vector<Call> calls;
  bool DoColumnCoding(std::string& Bytes, TIB_CodingDirection Direction, const std::string& Key) override {
    calls.push_back({Direction, Key, Bytes});
    if (Direction == cdEncode) {
      Bytes = Key + ":" + std::string(Bytes.rbegin(), Bytes.rend());
      return true;
    }
    // For empty or all-blank bytes, find_last_not_of gives npos, and npos + 1 wraps to 0, so text
    // becomes empty.
    std::string text = Bytes.substr(0, Bytes.find_last_not_of(' ') + 1);
    const std::string prefix = Key + ":";
    // Reversing everything after the prefix undoes the encoding: "K1:olleh" gives "hello".
    Bytes = text.compare(0, prefix.size(), prefix) == 0 ? std::string(text.rbegin(), text.rend() - prefix.size())
                                                         : "raw:" + text;
    return true;
  }
};

TEST(ColumnCoding, NameAndKey) {
  struct Case {
    const char* entry;  // nullptr: no entry
    const char* name;
    const char* key;
  };
  // No entry gives empty name and key; an empty entry gives "<default>"; a quoted name may hold a
  // comma, and the key after it loses its outer blanks.
  const Case cases[] = {{nullptr, "", ""},
                        {"", "<default>", ""},
                        {"AES", "AES", ""},
                        {"'AES,256', secret key ", "AES,256", "secret key"},
                        {"\"XOR\",k", "XOR", "k"}};
  for (const Case& c : cases) {
    CodingHost host;
    host.vars = {{SQL_VARYING + 1, 10, 0, 0, "NOTE", "NOTE", "T"}};
    if (c.entry) host.coding["T.NOTE"] = c.entry;
    auto row = MakeRow(host, rtField);
    // Both start as "x" so the test shows they are overwritten even when there is no entry.
    std::string name = "x", key = "x";
    row->Columns(0)->GetColumnCodingInfo(name, key);
    EXPECT_EQ(name, c.name) << (c.entry ? c.entry : "none");
    EXPECT_EQ(key, c.key) << (c.entry ? c.entry : "none");
  }
}

// Text and memo columns with an encoding name pass their stored bytes
// through the coding, in both directions, with the column's key, and use
// what it gives back; a column without an entry is not coded.
TEST(ColumnCoding, TextAndMemoColumnsCodeTheirStoredBytes) {
  struct Case {
    const char* kind;
    VarSpec var;
    std::string stored;  // the column's bytes after writing "hello"
  };
  // CHAR(12) pads the 8 coded bytes with four blanks; VARCHAR and memo keep 8 bytes.
  const Case cases[] = {
      {"CHAR", {SQL_TEXT + 1, 12, 0, 0, "NOTE", "NOTE", "T"}, "K1:olleh    "},
      {"VARCHAR", {SQL_VARYING + 1, 12, 0, 0, "NOTE", "NOTE", "T"}, "K1:olleh"},
      {"memo", {SQL_BLOB + 1, 8, 0, isc_blob_text, "NOTE", "NOTE", "T"}, "K1:olleh"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    CodingHost host;
    host.vars = {c.var};
    // The entry gives the name REV and the key K1.
    host.coding["T.NOTE"] = "REV, K1";
    auto row = MakeRow(host, rtField);
    row->SetRowState(rsUnmodified);
    TIB_Column& col = *row->Columns(0);

    col.SetAsString("hello");
    EXPECT_EQ(host.calls, (std::vector<CodingHost::Call>{{cdEncode, "K1", "hello"}}));
    EXPECT_EQ(col.AsRawString(), c.stored);
    host.calls.clear();
    EXPECT_EQ(col.AsString(), "hello");
    // The decoder receives the stored bytes with any CHAR pad and trims them itself.
    EXPECT_EQ(host.calls, (std::vector<CodingHost::Call>{{cdDecode, "K1", c.stored}}));

    // Wide text takes the same road.
    col.SetAsWideString(u"world");
    // Only the first 8 bytes are compared, which skips the CHAR pad.
    EXPECT_EQ(col.AsRawString().substr(0, 8), "K1:dlrow");
    EXPECT_EQ(col.GetAsWideString(), u"world");

    // Bytes stored without the coding (written raw) read as the coding
    // gives them back.
    host.calls.clear();
    // A raw write bypasses the encoder, so the decoder finds no "K1:" prefix and marks the text.
    col.SetAsRawString("plain");
    EXPECT_EQ(col.AsString(), "raw:plain");
    EXPECT_EQ(host.calls.size(), 1u);
    EXPECT_EQ(host.calls[0].direction, cdDecode);

    // NULL is not coded.
    host.calls.clear();
    col.Clear();
    EXPECT_EQ(col.AsString(), "");
    EXPECT_TRUE(host.calls.empty());
  }
  // The same three kinds again, this time with no coding entry.
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.kind) + " without an entry");
    CodingHost host;
    host.vars = {c.var};
    auto row = MakeRow(host, rtField);
    row->SetRowState(rsUnmodified);
    TIB_Column& col = *row->Columns(0);
    col.SetAsString("hello");
    // (CHAR keeps its pad: this host asks for no trimming.)
    EXPECT_EQ(col.AsRawString().substr(0, 5), "hello");
    EXPECT_EQ(col.AsString().substr(0, 5), "hello");
    EXPECT_TRUE(host.calls.empty());
  }
}

}  // namespace
}  // namespace lumbro
