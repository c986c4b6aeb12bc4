// Rows: layout and binding, the column class table, duplicate parameters,
// name lookup, row states and events, buffers and row data.
#include <gtest/gtest.h>

#include <cstring>
#include <typeinfo>

#include "db/client/IB_Error.h"
#include "tests/db/statement/rowHost.h"

namespace lumbro {
namespace {

using test::MakeRow;
using test::RowHost;
using test::VarSpec;

// Adding 1 sets the low bit of the sqltype, which Firebird uses to mark a variable that may be
// NULL, so these variables get an indicator slot in the row buffer.
constexpr short kInt = SQL_LONG + 1;
constexpr short kVarchar = SQL_VARYING + 1;

// One nullable INTEGER and one nullable VARCHAR(10) from relation T; several tests build on it, so
// their offsets and lengths all follow from this pair.
RowHost IntVarcharHost() {
  RowHost host;
  host.vars = {{kInt, 4, 0, 0, "ID", "ID", "T"}, {kVarchar, 10, 0, 0, "NAME", "NAME", "T"}};
  return host;
}

// Byte distance of a variable's indicator or data pointer from the start of the row's current
// buffer.
std::ptrdiff_t Offset(const TIB_Row& row, const void* p) {
  return static_cast<const char*>(p) - row.RowBuffer();
}

TEST(Row, LayoutOfIntegerAndVarchar) {
  RowHost host = IntVarcharHost();
  auto row = MakeRow(host, rtField);
  // Traced: ID takes a 2-byte indicator at 0 and 4 data bytes at 2, so it ends at 6. NAME takes
  // its indicator at 6 and, at 8, 10 characters plus a 2-byte length prefix: 8 + 12 = 20.
  EXPECT_EQ(row->BufferLength(), 20);
  const XSQLDA* da = row->PSQLDA();
  EXPECT_EQ(Offset(*row, da->sqlvar[0].sqlind), 0);
  EXPECT_EQ(Offset(*row, da->sqlvar[0].sqldata), 2);
  EXPECT_EQ(Offset(*row, da->sqlvar[1].sqlind), 6);
  EXPECT_EQ(Offset(*row, da->sqlvar[1].sqldata), 8);
  EXPECT_EQ(row->RowState(), rsNone);
  EXPECT_TRUE(row->BySQLNo(0)->IsNull()) << "buffers start cleared";
  // Binding to the old buffer moves the variables, not the columns.
  row->UpdateBufferPointers(1);
  // The variable keeps offset 8, now measured from OldBuffer instead of RowBuffer.
  EXPECT_EQ(static_cast<const char*>(static_cast<void*>(da->sqlvar[1].sqldata)) - row->OldBuffer(), 8);
}

TEST(Row, CalculatedColumnsFollowTheVariables) {
  RowHost host = IntVarcharHost();
  host.calcFields = {"INTEGER"};
  auto row = MakeRow(host, rtField);
  ASSERT_EQ(row->ColumnCount(), 3);
  EXPECT_EQ(row->PSQLDA()->sqln, 3);
  EXPECT_EQ(row->PSQLDA()->sqld, 2);
  TIB_Column* calc = row->BySQLNo(-1);
  EXPECT_EQ(calc, row->Columns(2));
  EXPECT_EQ(row->CalcCount(), 1);
  // The calculated INTEGER is appended after the 20 bytes of the two variables: its indicator is
  // at 20 and its data at 22, so the buffer grows to 26.
  EXPECT_EQ(row->BufferLength(), 26);
  EXPECT_EQ(Offset(*row, row->PSQLDA()->sqlvar[2].sqldata), 22);
  EXPECT_TRUE(calc->GetIsCalculated());

  // Same host, built as a parameter row, so calcFields must be ignored.
  auto params = MakeRow(host, rtParam);
  EXPECT_EQ(params->ColumnCount(), 2) << "parameter rows have no calculated columns";
}

TEST(Row, ColumnClassByType) {
  struct Case {
    VarSpec var;
    const std::type_info& cls;
  };
  // Each case is one variable and the column class it must produce. A nonzero scale gives a
  // numeric column on any integer or double base. DB_KEY needs length 8 and the upper-case name or
  // alias, otherwise the column is text. Blob sub-type 1, 2 or 0 selects memo, BLR or binary. Both
  // 590 and SQL_BOOLEAN + 1 give a boolean column.
  const Case cases[] = {
      {{SQL_LONG + 1, 4, -2}, typeid(TIB_ColumnNumeric)},
      {{SQL_INT64 + 1, 8, -3, 1}, typeid(TIB_ColumnNumeric)},
      {{SQL_DOUBLE + 1, 8, -2}, typeid(TIB_ColumnNumeric)},
      {{SQL_VARYING + 1, 5}, typeid(TIB_ColumnVarText)},
      {{SQL_TEXT + 1, 8, 0, 0, "DB_KEY"}, typeid(TIB_ColumnDB_KEY)},
      {{SQL_TEXT + 1, 8, 0, 0, "K", "RDB$DB_KEY"}, typeid(TIB_ColumnDB_KEY)},
      {{SQL_TEXT + 1, 10, 0, 0, "DB_KEY"}, typeid(TIB_ColumnText)},
      {{SQL_TEXT + 1, 8, 0, 0, "db_key"}, typeid(TIB_ColumnText)},
      {{SQL_DOUBLE, 8}, typeid(TIB_ColumnDouble)},
      {{SQL_FLOAT + 1, 4}, typeid(TIB_ColumnFloat)},
      {{SQL_LONG, 4}, typeid(TIB_ColumnInteger)},
      {{SQL_SHORT + 1, 2}, typeid(TIB_ColumnSmallInt)},
      {{SQL_TIMESTAMP + 1, 8}, typeid(TIB_ColumnTimeStamp)},
      {{SQL_BLOB + 1, 8, 0, 1}, typeid(TIB_ColumnMemo)},
      {{SQL_BLOB + 1, 8, 0, 2}, typeid(TIB_ColumnBLR)},
      {{SQL_BLOB + 1, 8, 0, 0}, typeid(TIB_ColumnBinary)},
      {{SQL_ARRAY + 1, 8}, typeid(TIB_ColumnArray)},
      {{SQL_QUAD + 1, 8}, typeid(TIB_ColumnQuad)},
      {{SQL_TYPE_TIME + 1, 4}, typeid(TIB_ColumnTime)},
      {{SQL_TYPE_DATE + 1, 4}, typeid(TIB_ColumnDate)},
      {{SQL_INT64 + 1, 8}, typeid(TIB_ColumnInt64)},
      {{590, 2}, typeid(TIB_ColumnBoolean)},
      {{SQL_BOOLEAN + 1, 1}, typeid(TIB_ColumnBoolean)},
  };
  for (const Case& c : cases) {
    RowHost host;
    host.vars = {c.var};
    auto row = MakeRow(host, rtField);
    ASSERT_EQ(row->ColumnCount(), 1);
    const TIB_Column& column = *row->Columns(0);
    EXPECT_EQ(typeid(column), c.cls) << c.var.type << " " << c.var.alias;
  }
  // A type with no matching class must make MakeRow throw, with the raw type number in the
  // message.
  RowHost host;
  host.vars = {{530, 8}};
  try {
    MakeRow(host, rtField);
    ADD_FAILURE() << "no error";
  } catch (const EIB_StatementError& e) {
    EXPECT_STREQ(e.what(), "Unsupported column type: 530");
  }
}

TEST(Row, DuplicateParametersShareOneBuffer) {
  RowHost host;
  // ID appears as INTEGER at position 0 and as NUMERIC(18,2)-like INT64 at position 2. NAME
  // appears as VARCHAR(5) at 1 and VARCHAR(10) at 3. The row must fold them into two columns.
  host.vars = {{kInt, 4}, {kVarchar, 5}, {SQL_INT64 + 1, 8, -2}, {kVarchar, 10}};
  host.paramNames = {"ID", "NAME", "ID", "NAME"};
  auto row = MakeRow(host, rtParam);
  ASSERT_EQ(row->ColumnCount(), 2);
  EXPECT_EQ(row->DupParamRef(2), 0) << "equal lengths: the first keeps its column";
  EXPECT_EQ(row->DupParamRef(1), 3) << "the longer variable keeps its column";
  const XSQLDA* da = row->PSQLDA();
  for (int i : {0, 2}) {
    EXPECT_EQ(da->sqlvar[i].sqltype, SQL_INT64 + 1);
    EXPECT_EQ(da->sqlvar[i].sqllen, 8);
    // Merging 0 and -2 keeps -2, so the shared slot can hold the scaled value of either
    // occurrence.
    EXPECT_EQ(da->sqlvar[i].sqlscale, -2) << "the smaller scale";
  }
  EXPECT_EQ(da->sqlvar[0].sqldata, da->sqlvar[2].sqldata);
  EXPECT_EQ(da->sqlvar[0].sqlind, da->sqlvar[2].sqlind);
  EXPECT_EQ(da->sqlvar[1].sqldata, da->sqlvar[3].sqldata);
  EXPECT_EQ(da->sqlvar[1].sqllen, 10);
  // ID: 8 data bytes + 2 indicator bytes = 10. NAME: 10 characters + 2 length bytes + 2 indicator
  // bytes = 14.
  EXPECT_EQ(row->BufferLength(), 10 + 14);

  TIB_Column* id = row->ByName("ID");
  EXPECT_EQ(id->FieldNo(), 0);
  // Writing through the single column must show up in both variables, because they point at one
  // data slot.
  id->SetColData(std::string("\x39\x30\0\0\0\0\0\0", 8));  // 12345
  int64_t first, second;
  std::memcpy(&first, da->sqlvar[0].sqldata, 8);
  std::memcpy(&second, da->sqlvar[2].sqldata, 8);
  EXPECT_EQ(first, 12345);
  EXPECT_EQ(second, 12345);
}

TEST(Row, DuplicateParameterCoercion) {
  struct Case {
    const char* what;
    int dialect;
    VarSpec a, b;
    short type;
    short len;
  };
  // Each case gives the dialect, the two variable specs sharing the name P, and the type and
  // length both variables must end with. In dialect 1 no INT64 is used, so SMALLINT and INTEGER
  // meet at INTEGER. Two DATEs widen to TIMESTAMP. CHARs of 5 and 3 become a VARCHAR of the longer
  // length.
  const Case cases[] = {
      {"integers in dialect 3", 3, {kInt, 4, 0}, {SQL_INT64 + 1, 8, -1}, SQL_INT64 + 1, 8},
      {"integers in dialect 1", 1, {SQL_SHORT + 1, 2}, {kInt, 4}, SQL_LONG + 1, 4},
      {"dates", 3, {SQL_TYPE_DATE + 1, 4}, {SQL_TYPE_DATE + 1, 4}, SQL_TIMESTAMP + 1, 8},
      {"chars", 3, {SQL_TEXT + 1, 5}, {SQL_TEXT + 1, 3}, SQL_VARYING + 1, 5},
  };
  for (const Case& c : cases) {
    RowHost host;
    host.dialect = c.dialect;
    host.vars = {c.a, c.b};
    host.paramNames = {"P", "P"};
    auto row = MakeRow(host, rtParam);
    EXPECT_EQ(row->ColumnCount(), 1) << c.what;
    for (int i = 0; i < 2; ++i) {
      EXPECT_EQ(row->PSQLDA()->sqlvar[i].sqltype, c.type) << c.what;
      EXPECT_EQ(row->PSQLDA()->sqlvar[i].sqllen, c.len) << c.what;
    }
  }
  // An INTEGER and a BLOB under one name have no common type, so combining them fails.
  RowHost host;
  host.vars = {{kInt, 4}, {SQL_BLOB + 1, 8}};
  host.paramNames = {"P", "P"};
  try {
    MakeRow(host, rtParam);
    ADD_FAILURE();
  } catch (const EIB_Error& e) {
    EXPECT_STREQ(e.what(), "Invalid parameters with duplicate names");
  }
  // With combining switched off, the same incompatible pair is kept as two separate columns and no
  // error is raised.
  host.combine = false;
  EXPECT_EQ(MakeRow(host, rtParam)->ColumnCount(), 2);
}

TEST(Row, ParameterNames) {
  RowHost host;
  host.vars = {{kInt, 4}, {kInt, 4}, {kInt, 4}, {kInt, 4}};
  // A dotted name is split into relation and field. A given name is kept as written. An unnamed
  // marker gets PRM__ plus its position, here 3.
  host.paramNames = {"A", "T.B", "PRM_2"};  // the fourth "?" has no parsed name
  auto row = MakeRow(host, rtParam);
  EXPECT_EQ(row->Columns(0)->FieldName(), "A");
  EXPECT_EQ(row->Columns(1)->FieldName(), "B");
  EXPECT_EQ(row->Columns(1)->RelName(), "T");
  EXPECT_EQ(row->Columns(1)->SQLName(), "B");
  EXPECT_EQ(row->Columns(2)->FieldName(), "PRM_2");
  EXPECT_EQ(row->Columns(3)->FieldName(), "PRM__3");
  EXPECT_EQ(row->Columns(0)->RelName(), "") << "relname_length -1 reads as no name";
  // The generated name is found regardless of case.
  EXPECT_EQ(row->ByName("prm__3"), row->Columns(3));
}

TEST(Row, ProcedureParametersAreNamedAfterTheProcedure) {
  RowHost host;
  host.vars = {{kInt, 4}, {kInt, 4}, {kInt, 4}, {kInt, 4}};
  // Parameter spellings: plain upper case, unquoted lower case, quoted mixed case, and one
  // qualified by a relation.
  host.paramNames = {"A", "m_id", "\"Mixed\"", "T.B"};
  host.procedure = "SET_CHANNEL";
  auto row = MakeRow(host, rtParam);
  struct Case {
    const char* fieldName;
    const char* relName;
    const char* sqlName;  // the parameter's name as the server holds it
  };
  const Case cases[] = {
      {"A", "SET_CHANNEL", "A"},
      {"\"m_id\"", "SET_CHANNEL", "M_ID"},
      {"\"Mixed\"", "SET_CHANNEL", "\"Mixed\""},
      {"B", "T", "B"},  // a named relation stays
  };
  for (int i = 0; i < 4; ++i) {
    const Case& c = cases[i];
    EXPECT_EQ(row->Columns(i)->FieldName(), c.fieldName) << i;
    EXPECT_EQ(row->Columns(i)->RelName(), c.relName) << i;
    EXPECT_EQ(row->Columns(i)->SQLName(), c.sqlName) << i;
  }
  EXPECT_EQ(row->Columns(0)->FullFieldName(), "SET_CHANNEL.A");
  EXPECT_EQ(row->Columns(1)->FullSQLName(), "SET_CHANNEL.M_ID");
  EXPECT_EQ(row->ByName("m_id"), row->Columns(1));
  EXPECT_EQ(row->ByName("SET_CHANNEL.A"), row->Columns(0));
}

TEST(Row, SystemParametersStayAtTheEnd) {
  RowHost host;
  host.vars = {{kInt, 4}, {kInt, 4}, {kInt, 4}};
  // MLNK_ID is supplied first but must be moved behind the ordinary parameters and counted as a
  // system column.
  host.paramNames = {"MLNK_ID", "A", "B"};
  host.combine = false;
  auto row = MakeRow(host, rtParam);
  EXPECT_EQ(row->Columns(0)->FieldName(), "A");
  EXPECT_EQ(row->Columns(1)->FieldName(), "B");
  EXPECT_EQ(row->Columns(2)->FieldName(), "MLNK_ID");
  EXPECT_EQ(row->SysColumnCount(), 1);
}

TEST(Row, NameLookup) {
  RowHost host;
  host.vars = {{kInt, 4, 0, 0, "NAME", "NAME", "T"},
               {kInt, 4, 0, 0, "my col", "my col", "T"},
               {kInt, 4, 0, 0, "X", "X", "U"}};
  auto row = MakeRow(host, rtField);
  struct Case {
    const char* name;
    int index;  // -1: not found
  };
  // Lookups trim surrounding spaces and ignore case unless the name is quoted. A quoted lower-case
  // "name" misses the upper-case column NAME. A relation prefix must match the column's relation:
  // U.NAME fails because NAME belongs to T. A name with a space is found quoted or bare.
  const Case cases[] = {
      {"name", 0},     {"NAME", 0},       {" NAME ", 0},      {"\"name\"", -1}, {"\"NAME\"", 0},
      {"my col", 1},   {"\"my col\"", 1}, {"T.NAME", 0},      {"t.name", 0},    {"\"T\".\"NAME\"", 0},
      {"U.NAME", -1},  {"U.X", 2},        {"T.\"my col\"", 1}, {"T.my col", 1},  {"", -1},
      {"nothing", -1},
  };
  for (const Case& c : cases) {
    TIB_Column* col = nullptr;
    const bool found = row->GetByName(c.name, col);
    EXPECT_EQ(found, c.index >= 0) << c.name;
    if (c.index >= 0) {
      EXPECT_EQ(col, row->Columns(c.index)) << c.name;
    }
  }
  try {
    row->ByName("nothing");
    ADD_FAILURE();
  } catch (const EIB_StatementError& e) {
    EXPECT_STREQ(e.what(), "FieldName: nothing not found");
  }
  // Dialect 3 compares the case of quoted names; dialect 1 never.
  TIB_Column* col = nullptr;
  EXPECT_FALSE(row->GetByName("MY COL", col));
  // The row reads the dialect from its host at lookup time, so changing it after MakeRow takes
  // effect.
  host.dialect = 1;
  EXPECT_TRUE(row->GetByName("MY COL", col));
  EXPECT_EQ(col, row->Columns(1));
}

TEST(Row, RowStatesAndEvents) {
  RowHost host = IntVarcharHost();
  auto params = MakeRow(host, rtParam);
  std::vector<TIB_Column*> events;
  // A parameter row still reports the change through AfterModify, with the changed column, even
  // though it settles back to rsUnmodified.
  params->AfterModify = [&](TIB_Row&, TIB_Column* c) { events.push_back(c); };
  params->ByName("ID")->SetAsString("7");
  EXPECT_EQ(params->RowState(), rsUnmodified) << "parameter rows return to unmodified";
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0], params->ByName("ID"));

  auto fields = MakeRow(host, rtField);
  std::vector<TIB_RowState> states;
  fields->OnRowStateChanged = [&](TIB_Row& r) { states.push_back(r.RowState()); };
  fields->ByName("ID")->SetAsString("7");
  EXPECT_EQ(fields->RowState(), rsModified);
  EXPECT_EQ(states, std::vector<TIB_RowState>{rsModified});

  events.clear();
  fields->AfterModify = [&](TIB_Row&, TIB_Column* c) { events.push_back(c); };
  // Between BeginUpdate and EndUpdate no AfterModify fires. EndUpdate(true) sends one event with a
  // null column for the whole batch.
  fields->BeginUpdate();
  fields->ByName("ID")->SetAsString("8");
  fields->ByName("NAME")->SetAsString("x");
  fields->ByName("ID")->SetAsString("9");
  EXPECT_TRUE(events.empty()) << "deferred";
  fields->EndUpdate(true);
  EXPECT_EQ(events, std::vector<TIB_Column*>{nullptr}) << "one combined event";

  events.clear();
  fields->BeginUpdate();
  fields->ByName("ID")->SetAsString("1");
  fields->ByName("NAME")->SetAsString("y");
  // EndUpdate(false) instead replays one event per changed column, in the order ID, NAME.
  fields->EndUpdate(false);
  EXPECT_EQ(events, (std::vector<TIB_Column*>{fields->ByName("ID"), fields->ByName("NAME")}));
}

TEST(Row, BufferOperations) {
  RowHost host = IntVarcharHost();
  auto row = MakeRow(host, rtField);
  row->ByName("ID")->SetAsString("5");
  // Taking the current values as the committed ones makes 5 the old value and returns the row to
  // rsUnmodified. CancelBuffers then has 5 to go back to.
  row->RefreshBuffers(false, false, false);
  EXPECT_EQ(row->RowState(), rsUnmodified);
  row->ByName("ID")->SetAsString("6");
  EXPECT_TRUE(row->ByName("ID")->IsModified());
  row->CancelBuffers();
  EXPECT_EQ(row->ByName("ID")->AsString(), "5");
  // Clearing to rsNone nulls every column and leaves a state in which GetRowData yields nothing.
  row->ClearBuffers(rsNone);
  EXPECT_TRUE(row->ByName("ID")->IsNull());
  EXPECT_EQ(row->RowState(), rsNone);
  EXPECT_EQ(row->GetRowData(), "") << "no data in state rsNone";
}

TEST(Row, RowDataRoundTripAndChecks) {
  RowHost host = IntVarcharHost();
  auto row = MakeRow(host, rtField);
  row->ByName("ID")->SetAsString("7");
  row->ByName("NAME")->SetAsString("ab");
  const std::string data = row->GetRowData();
  // Two hex digits per buffer byte, so the 20-byte buffer gives 40 characters. The first 12 cover
  // ID's indicator and its four data bytes.
  ASSERT_EQ(data.size(), 40u);
  EXPECT_EQ(data.substr(0, 12), "000007000000");

  auto copy = MakeRow(host, rtField);
  copy->SetRowData(data);
  copy->SetRowState(rsUnmodified);
  EXPECT_EQ(copy->ByName("NAME")->AsString(), "ab");
  copy->SetOldRowData(data);
  EXPECT_EQ(copy->GetOldRowData(), data);

  std::string lower = data;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  copy->SetRowData(lower);
  EXPECT_EQ(copy->GetRowData(), data) << "lower-case hex is hex";

  struct Case {
    const char* what;
    std::string text;
  };
  // Each bad text is the valid one with one part broken. At character 0 is ID's indicator, set to
  // a value other than the null and not-null flags. At character 16, that is byte 8, is NAME's
  // length prefix.
  std::string badInd = data;
  badInd.replace(0, 4, "0500");
  std::string longVarchar = data;
  longVarchar.replace(16, 4, "0B00");  // 11 > sqllen 10
  const Case cases[] = {
      {"not hex", std::string(40, 'G')},
      {"short", data.substr(0, 38)},
      {"indicator 5", badInd},
      {"VARCHAR length above sqllen", longVarchar},
  };
  for (const Case& c : cases) {
    try {
      copy->SetRowData(c.text);
      ADD_FAILURE() << c.what;
    } catch (const EIB_StatementError& e) {
      EXPECT_STREQ(e.what(), "Invalid Bookmark String in SetRowData()") << c.what;
    }
  }
  // Old row data is checked the same way and fails for a text of the wrong length.
  EXPECT_THROW(copy->SetOldRowData("zz"), EIB_StatementError);
  EXPECT_EQ(copy->ByName("NAME")->AsString(), "ab") << "a refused text changes nothing";

  // An empty text is allowed and resets the row to rsNone instead of raising.
  copy->SetRowData("");
  EXPECT_EQ(copy->RowState(), rsNone);
}

TEST(Row, LoadFromNodeAndCurrentBuffer) {
  RowHost host = IntVarcharHost();
  auto row = MakeRow(host, rtField);
  TIB_Node node;
  // Without a row node there is nothing to load from.
  EXPECT_THROW(row->LoadFromNode(true, false), EIB_StatementError);
  row->SetRowNode(&node);
  row->ByName("ID")->SetAsString("42");
  // Stores the current buffer in the node as its new record. After clearing, LoadFromNode must
  // restore ID from it.
  PutRecord(&node, row->PSQLDA(), row->RowBuffer(), rbtNewRec);
  row->ClearBuffers(rsNone);
  row->LoadFromNode(true, false);
  EXPECT_EQ(row->ByName("ID")->AsString(), "42");
  EXPECT_EQ(row->RowState(), rsUnmodified);

  EXPECT_NE(row->GetCurBuffer(), nullptr);
  // host.loads counts fetches of the current server record. A second call within the timeout
  // reuses the first load.
  row->GetCurBuffer();
  EXPECT_EQ(host.loads, 1) << "loaded once while not expired";

  // Only field rows have a current buffer; a parameter row refuses with EIB_Error.
  auto params = MakeRow(host, rtParam);
  try {
    params->GetCurBuffer();
    ADD_FAILURE();
  } catch (const EIB_Error& e) {
    EXPECT_STREQ(e.what(), "CurBuffer is not available");
  }
  row->SetRowNode(nullptr);
  EXPECT_THROW(row->GetCurBuffer(), EIB_Error);
}

TEST(Row, SysUpdateRebuildsFromNothing) {
  RowHost host = IntVarcharHost();
  auto row = MakeRow(host, rtField);
  row->ByName("ID")->SetAsString("1");
  // Rebuilding from one variable drops NAME and leaves ID alone: 2 indicator + 4 data = 6 bytes.
  // The rebuild also resets the state.
  row->SysUpdate(1);
  EXPECT_EQ(row->ColumnCount(), 1);
  EXPECT_EQ(row->BufferLength(), 6);
  EXPECT_EQ(row->RowState(), rsNone);
  row->SysPrepareFailed();
  // After a failed prepare the row has no columns, and an index past the end gives nullptr rather
  // than throwing.
  EXPECT_EQ(row->ColumnCount(), 0);
  EXPECT_EQ(row->Columns(0), nullptr);
}

}  // namespace
}  // namespace lumbro

namespace lumbro {
namespace {

TEST(Row, ColumnValuesByNames) {
  RowHost host = IntVarcharHost();
  auto row = MakeRow(host, rtField);
  // A column that was never set reads as unassigned, and its string form is empty.
  EXPECT_TRUE(row->GetColumnValue("ID").IsUnassigned());
  EXPECT_EQ(row->GetColumnStrValues("ID"), "");
  int events = 0;
  row->AfterModify = [&](TIB_Row&, TIB_Column*) { ++events; };
  // Names may be separated by ';' or ','. Setting several columns at once is batched, so
  // AfterModify fires once.
  row->SetColumnValue("ID;NAME", Variant::FromArray({Variant(int32_t{7}), Variant("a\rb")}));
  EXPECT_EQ(events, 1) << "one combined event";
  EXPECT_EQ(row->GetColumnValue("ID"), Variant(int32_t{7}));
  EXPECT_EQ(row->GetColumnValue("ID, NAME"), Variant::FromArray({Variant(int32_t{7}), Variant("a\rb")}));
  // Each value is quoted. A control character is written as #13 outside the quotes, joined to the
  // neighbouring quoted parts.
  EXPECT_EQ(row->GetColumnStrValues("ID,NAME"), "'7','a'#13'b'");
  row->SetColumnValue("ID", Variant::FromArray({Variant(int32_t{9})}));
  EXPECT_EQ(row->ByName("ID")->AsInteger(), 9) << "the first element for a column that is not an array";
  row->SetColumnValue("NAME", Variant::Null());
  EXPECT_EQ(row->GetColumnValue("NAME"), Variant::Null());
  // A NULL value leaves its slot empty after the separating comma.
  EXPECT_EQ(row->GetColumnStrValues("ID,NAME"), "'9',");
  // No refresh has happened yet, so the old buffer still holds NULL for ID.
  EXPECT_TRUE(row->GetColumnOldValue("ID").IsNull());
}

}  // namespace
}  // namespace lumbro

namespace lumbro {
namespace {

TEST(Row, CurrentServerValues) {
  RowHost host = IntVarcharHost();
  // A timeout of 0 is set for this test.
  host.timeout = 0;
  auto row = MakeRow(host, rtField);
  TIB_Node node;
  row->SetRowNode(&node);
  row->ByName("ID")->SetAsString("5");
  PutRecord(&node, row->PSQLDA(), row->RowBuffer(), rbtNewRec);
  // The node now holds ID 5 as the current record. Later edits to the live buffer do not touch it.
  PutRecord(&node, row->PSQLDA(), row->RowBuffer(), rbtCurRec);  // the server holds 5, NAME NULL
  row->ByName("ID")->SetAsString("6");
  // CurValue reads the server copy stored in the node, so it reports 5 while the edited column
  // holds 6.
  EXPECT_EQ(row->ByName("ID")->CurValue(), Variant(int32_t{5}));
  EXPECT_TRUE(row->ByName("NAME")->CurIsNull());
  EXPECT_EQ(row->ByName("NAME")->CurValue(), Variant::Null());
  EXPECT_EQ(row->ByName("ID")->AsInteger(), 6);
  EXPECT_EQ(host.loads, 0) << "loaded already";
  // The record is gone on the server: a current record of length 0.
  PutRecord(&node, row->PSQLDA(), nullptr, rbtCurRec);
  node.CurRecInfo->CurRecLoadedGEN = 2;
  EXPECT_TRUE(row->ByName("ID")->CurIsAbsent());
  EXPECT_TRUE(row->ByName("ID")->CurValue().IsUnassigned());
}

}  // namespace
}  // namespace lumbro
