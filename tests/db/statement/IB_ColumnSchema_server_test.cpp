// Column facts from the connection's schema cache against the real server:
// keys, defaults, computed columns, domains, collations and blob segment
// lengths, and the SQL text of the types built from them.
#include <gtest/gtest.h>

#include <unistd.h>

#include <memory>
#include <string>

#include "db/connection/IB_ComponentSession.h"
#include "db/connection/IB_Connection.h"
#include "db/connection/IB_SchemaCache.h"
#include "db/connection/IB_Transaction.h"
#include "db/statement/IB_Statement.h"
#include "db/statement/IB_StatementLink.h"
#include "tests/support/testConnection.h"
#include "tests/support/testFbClient.h"
#include "tests/support/testServices.h"

namespace lumbro {
namespace {

// Fixture for every test here: SetUp opens the "colschema" session and runs the DDL, then creates
// con and tr, which the tests share; the tables cover a primary key, a foreign key, a unique
// collated name, a domain with a column default, a computed column, a text blob with a segment
// size and a plain ISO8859_1 varchar.
class ColumnSchemaServerTest : public ::testing::Test, protected test::ServerSession {
 protected:
  void SetUp() override {
    // Without a reachable server SetUp returns early and leaves con and tr null, which is why
    // every test opens with LUMBRO_REQUIRE_FIREBIRD before using them.
    if (!test::Firebird().available) return;
    ASSERT_TRUE(api.Loaded());
    // Open returns an error text that is empty on success; asserting on it ends SetUp before any
    // DDL runs against a session that did not open.
    ASSERT_EQ(Open("colschema"), "");
    // Order matters: the domain must exist before measures declares m_channel with it, and jobs
    // before measures because m_job references j_id.
    const char* ddl[] = {
        "CREATE DOMAIN d_channel AS SMALLINT",
        "CREATE TABLE jobs (j_id INTEGER NOT NULL PRIMARY KEY, j_name VARCHAR(20) CHARACTER SET ISO8859_1 "
        "UNIQUE COLLATE DE_DE)",
        "CREATE TABLE measures (m_id INTEGER NOT NULL PRIMARY KEY, m_job INTEGER REFERENCES jobs (j_id), "
        "m_channel d_channel DEFAULT 3, m_value DOUBLE PRECISION, m_twice COMPUTED BY (m_value * 2), "
        "m_note BLOB SUB_TYPE TEXT SEGMENT SIZE 80, m_text VARCHAR(10) CHARACTER SET ISO8859_1)",
    };
    // The DDL runs through scratch, not the connection under test; each statement's error text
    // must be empty, and the failing SQL is printed with the assertion.
    for (const char* sql : ddl) ASSERT_EQ(scratch->Execute(sql), "") << sql;
    // The connection and its transaction are created only after the tables exist, so every
    // statement made on them sees the whole schema.
    con = NewConnection();
    tr = NewTransaction(con);
  }

  void TearDown() override { Close(); }

  // Prepares, but does not execute, a statement on the fixture's connection and transaction, so
  // its field and parameter columns can be inspected; session is passed to the constructor and the
  // statement is not freed here.
  TIB_DSQL* Select(const std::string& sql) {
    auto* s = new TIB_DSQL(session);
    s->SetConnection(con);
    s->SetTransaction(tr);
    s->SetSQLText(sql);
    s->Prepare();
    return s;
  }

  TIB_Connection* con = nullptr;
  TIB_Transaction* tr = nullptr;
};

// The key, default, computed and required flags each selected column gets from the schema cache;
// CALC is an expression with no table column behind it, so every flag is false and its default is
// empty.
TEST_F(ColumnSchemaServerTest, KeysDefaultsAndComputedColumns) {
  LUMBRO_REQUIRE_FIREBIRD();
  TIB_DSQL* s = Select("SELECT m_id, m_job, m_channel, m_value, m_twice, m_value + 1 AS calc FROM measures");
  struct Case {
    const char* name;
    bool primary, foreign, indexed, defaulted, computed, required;
    const char* defaultSource;
  };
  // M_ID is primary, indexed and NOT NULL; M_JOB is indexed through its foreign key but nullable;
  // M_CHANNEL carries the column's DEFAULT 3; M_TWICE is only computed.
  const Case cases[] = {
      {"M_ID", true, false, true, false, false, true, ""},
      {"M_JOB", false, true, true, false, false, false, ""},
      {"M_CHANNEL", false, false, false, true, false, false, "3"},
      {"M_VALUE", false, false, false, false, false, false, ""},
      {"M_TWICE", false, false, false, false, true, false, ""},
      {"CALC", false, false, false, false, false, false, ""},
  };
  for (const Case& c : cases) {
    TIB_Column* col = s->FieldByName(c.name);
    ASSERT_NE(col, nullptr) << c.name;
    EXPECT_EQ(col->GetIsPrimary(), c.primary) << c.name;
    // No column of measures is under a UNIQUE constraint, so the alternate flag is false in all
    // six cases.
    EXPECT_FALSE(col->GetIsAlternate()) << c.name;
    EXPECT_EQ(col->GetIsForeign(), c.foreign) << c.name;
    EXPECT_EQ(col->GetIsIndexField(), c.indexed) << c.name;
    EXPECT_EQ(col->GetIsDefaulted(), c.defaulted) << c.name;
    EXPECT_EQ(col->GetComputed(), c.computed) << c.name;
    EXPECT_EQ(col->GetRequired(), c.required) << c.name;
    // The default source is the default's SQL text without the DEFAULT keyword, "3" here, and ""
    // for columns that have none.
    EXPECT_EQ(col->GetDefaultSource(), c.defaultSource) << c.name;
  }
  // The type text spells the domain's base type, SMALLINT, followed by the column's own default.
  EXPECT_EQ(s->FieldByName("M_CHANNEL")->GetSQLTypeSource(), "SMALLINT DEFAULT 3");
  // The fixture's Select never switches domain-name retrieval off, and this shows it is on by
  // default.
  EXPECT_EQ(s->FieldByName("M_CHANNEL")->GetDomainName(), "D_CHANNEL");
  // M_ID was declared with a plain type, so it carries a server-generated domain name; only the
  // RDB$ prefix is predictable.
  EXPECT_EQ(s->FieldByName("M_ID")->GetDomainName().substr(0, 4), "RDB$");
}

// J_NAME's UNIQUE constraint makes it an indexed alternate key; its explicit collation is reported
// and repeated in its type text.
TEST_F(ColumnSchemaServerTest, UniqueKeysCollationsAndSegmentLengths) {
  LUMBRO_REQUIRE_FIREBIRD();
  TIB_DSQL* jobs = Select("SELECT j_id, j_name FROM jobs");
  TIB_Column* name = jobs->FieldByName("J_NAME");
  EXPECT_TRUE(name->GetIsAlternate());
  EXPECT_FALSE(name->GetIsPrimary());
  EXPECT_TRUE(name->GetIsIndexField());
  EXPECT_EQ(name->GetCollation(), "DE_DE");
  // Type text format: length inside spaced parentheses, then the character set, then COLLATE when
  // the column names its own collation.
  EXPECT_EQ(name->GetSQLTypeSource(), "VARCHAR( 20 ) CHARACTER SET ISO8859_1 COLLATE DE_DE");
  TIB_DSQL* m = Select("SELECT m_note, m_text FROM measures");
  // Only a BLOB column is built as TIB_ColumnBlob; for any other column class the cast yields null
  // and the assertion stops the test.
  auto* note = dynamic_cast<TIB_ColumnBlob*>(m->FieldByName("M_NOTE"));
  ASSERT_NE(note, nullptr);
  // The segment length is the SEGMENT SIZE 80 from the DDL.
  EXPECT_EQ(note->GetSegLen(), 80);
  EXPECT_EQ(note->GetSQLTypeSource(), "BLOB SUB_TYPE TEXT SEGMENT SIZE 80");
  // With no COLLATE clause the reported collation is simply the character set's name.
  EXPECT_EQ(m->FieldByName("M_TEXT")->GetCollation(), "ISO8859_1");
  // M_TEXT and J_NAME are both ISO8859_1 and share one character set id; the native length is the
  // declared 10 characters.
  EXPECT_EQ(m->FieldByName("M_TEXT")->GetNativeCharID(), 21);
  EXPECT_EQ(m->FieldByName("M_TEXT")->GetNativeCharLen(), 10);
  EXPECT_EQ(name->GetNativeCharID(), 21);
  EXPECT_GT(name->GetNativeCollateID(), 0) << "DE_DE is not the set's first collation";
  // -1 marks a column that has no character set at all.
  EXPECT_EQ(jobs->FieldByName("J_ID")->GetNativeCharID(), -1) << "not a text column";
  EXPECT_EQ(m->FieldByName("M_TEXT")->GetSQLTypeSource(), "VARCHAR( 10 ) CHARACTER SET ISO8859_1")
      << "the set's own collation is not repeated";
}

// The connection's NOCASE default counts as set for every column until a column entry cancels it,
// and the check is made when asked, so flipping the default after Prepare changes the answer.
TEST_F(ColumnSchemaServerTest, ConnectionDefaultsOfAttributes) {
  LUMBRO_REQUIRE_FIREBIRD();
  con->SetDefaultNoCase(true);
  TIB_DSQL* s = Select("SELECT j_id, j_name FROM jobs");
  TIB_Column* name = s->FieldByName("J_NAME");
  EXPECT_TRUE(s->GetIsAttributeSet(*name, "NOCASE")) << "the connection's default";
  EXPECT_FALSE(s->GetIsAttributeSet(*name, "NOTRAILING"));
  // YESCASE cancels the connection's NOCASE default for J_NAME alone.
  s->ColumnAttributes().Add("J_NAME=YESCASE");
  EXPECT_FALSE(s->GetIsAttributeSet(*name, "NOCASE")) << "cancelled for the column";
  // J_ID, an INTEGER, still answers true for NOCASE under the default.
  EXPECT_TRUE(s->GetIsAttributeSet(*s->FieldByName("J_ID"), "NOCASE"));
  // The change after Prepare is seen at once, so the attribute is looked up on each call rather
  // than fixed when the statement was prepared.
  con->SetDefaultNoCase(false);
  EXPECT_FALSE(s->GetIsAttributeSet(*s->FieldByName("J_ID"), "NOCASE"));
}

// A 100000-byte text blob is stored and read back; its size is known before its content has been
// read.
TEST_F(ColumnSchemaServerTest, BlobSizeFromTheServerWithoutReading) {
  LUMBRO_REQUIRE_FIREBIRD();
  std::string text(100000, 'x');
  // Newlines at indexes 0, 81, 162 and so on split the text into runs of 80 'x' characters.
  for (std::size_t i = 0; i < text.size(); i += 81) text[i] = '\n';
  auto* insert = new TIB_DSQL(session);
  insert->SetConnection(con);
  insert->SetTransaction(tr);
  insert->SetSQLText("INSERT INTO measures (m_id, m_note) VALUES (1, :note)");
  // ParamByName takes the parameter name without its colon.
  insert->ParamByName("note")->SetAsString(text);
  // The insert runs in tr, and the select below uses the same transaction, so it sees the row
  // without a commit.
  insert->Execute();
  TIB_DSQL* s = Select("SELECT m_note FROM measures");
  s->Execute();
  auto* note = dynamic_cast<TIB_ColumnBlob*>(s->FieldByName("M_NOTE"));
  ASSERT_NE(note, nullptr);
  // Executing the select fetches the row but not the blob's content.
  EXPECT_FALSE(note->GetIsLoaded());
  EXPECT_EQ(note->GetBlobSize(), 100000);
  EXPECT_FALSE(note->GetIsLoaded()) << "the size came from the server's blob info";
  // AsString is what reads the content; after it the column counts as loaded and the size is
  // unchanged.
  EXPECT_EQ(note->AsString(), text);
  EXPECT_TRUE(note->GetIsLoaded());
  EXPECT_EQ(note->GetBlobSize(), 100000);
}

// Domain names appear only when SetRetrieveDomainNames is on and the statement is a SELECT; the
// RETURNING column of an UPDATE gets "" even when they are requested.
TEST_F(ColumnSchemaServerTest, DomainNamesOnlyForSelectsThatAskForThem) {
  LUMBRO_REQUIRE_FIREBIRD();
  struct Case {
    const char* sql;
    bool retrieve;
    const char* domain;
  };
  const Case cases[] = {
      {"SELECT m_channel FROM measures", true, "D_CHANNEL"},
      {"SELECT m_channel FROM measures", false, ""},
      {"UPDATE measures SET m_value = 1 WHERE m_id = 0 RETURNING m_channel", true, ""},
  };
  for (const Case& c : cases) {
    auto* s = new TIB_DSQL(session);
    s->SetConnection(con);
    s->SetTransaction(tr);
    s->SetRetrieveDomainNames(c.retrieve);
    s->SetSQLText(c.sql);
    s->Prepare();
    EXPECT_EQ(s->FieldByName("M_CHANNEL")->GetDomainName(), c.domain) << c.sql << " " << c.retrieve;
  }
}

// TIB_SQLStrings answers type texts by parameter name, field name or field index; every miss
// returns false and also empties the output string instead of leaving what it held.
TEST_F(ColumnSchemaServerTest, TypeTextsOfParametersAndFields) {
  LUMBRO_REQUIRE_FIREBIRD();
  TIB_DSQL* s = Select("SELECT m_id, m_channel FROM measures WHERE m_job = :j");
  TIB_SQLStrings& sql = s->SQL();
  // Pre-filled so each lookup is seen to overwrite the output rather than append to it.
  std::string text = "left over";
  EXPECT_TRUE(sql.GetParamInfo("j", text));
  // The parameter's text must equal its column's GetSQLTypeSource; only that, and that it is
  // non-empty, is checked.
  EXPECT_EQ(text, s->ParamByName("j")->GetSQLTypeSource());
  EXPECT_FALSE(text.empty());
  EXPECT_TRUE(sql.GetFieldInfo("M_CHANNEL", text));
  EXPECT_EQ(text, "SMALLINT DEFAULT 3");
  // Index 1 is M_CHANNEL, the second selected column, so field indexes count from 0.
  EXPECT_TRUE(sql.GetFieldInfo(1, text));
  EXPECT_EQ(text, "SMALLINT DEFAULT 3");
  text = "left over";
  EXPECT_FALSE(sql.GetParamInfo("NONE", text));
  EXPECT_EQ(text, "");
  text = "left over";
  EXPECT_FALSE(sql.GetFieldInfo("NONE", text));
  EXPECT_EQ(text, "");
  // -1 and 2 sit just outside the two fields at indexes 0 and 1.
  for (int index : {-1, 2}) {
    text = "left over";
    EXPECT_FALSE(sql.GetFieldInfo(index, text)) << index;
    EXPECT_EQ(text, "") << index;
  }
}

}  // namespace
}  // namespace lumbro

namespace lumbro {
namespace {

// An attribute word's parameters with whether an entry sets it, and the
// NOCASE form a text column takes from them when it is made.
TEST_F(ColumnSchemaServerTest, AttributeParametersAndNoCaseForm) {
  LUMBRO_REQUIRE_FIREBIRD();
  // Each case sets a statement entry, a connection entry and the connection's NOCASE default,
  // prepares a new statement, then reads one column's parameters for one word and the NOCASE
  // expression it was given.
  struct Case {
    const char* what;
    const char* statementEntry;   // "" none
    const char* connectionEntry;  // "" none
    bool defaultNoCase;
    const char* column;
    const char* word;
    bool set;
    const char* params;
    const char* noCaseForm;
  };
  // Entries read COLUMN=WORD=PARAMS; %UCFN% in the NOCASE parameters stands for UPPER( JOBS.J_NAME
  // ). A statement entry without parameters takes them from the connection's entry, and the NOCASE
  // default supplies the UPPER form while the set flag stays false, unlike GetIsAttributeSet in
  // the earlier test. J_ID is set but, not being text, gets no form.
  const Case cases[] = {
      {"no entry", "", "", false, "J_NAME", "NOCASE", false, "", ""},
      {"word alone", "J_NAME=NOCASE", "", false, "J_NAME", "NOCASE", true, "", "UPPER( JOBS.J_NAME )"},
      {"a shadow column", "J_NAME=NOCASE=J_NAME_UC", "", false, "J_NAME", "NOCASE", true, "J_NAME_UC", "J_NAME_UC"},
      {"the placeholder in an expression", "J_NAME=NOCASE=%UCFN% COLLATE DE_DE", "", false, "J_NAME", "NOCASE", true,
       "%UCFN% COLLATE DE_DE", "UPPER( JOBS.J_NAME ) COLLATE DE_DE"},
      {"the connection's entry", "", "JOBS.J_NAME=NOCASE=NAME_UC", false, "J_NAME", "NOCASE", true, "NAME_UC",
       "NAME_UC"},
      {"the statement sets it, the connection gives the parameters", "J_NAME=NOCASE", "J_NAME=NOCASE=NAME_UC", false,
       "J_NAME", "NOCASE", true, "NAME_UC", "NAME_UC"},
      {"another word", "J_NAME=BLANKISNULL", "", false, "J_NAME", "NOCASE", false, "", ""},
      {"set without parameters", "J_NAME=BLANKISNULL", "", false, "J_NAME", "BLANKISNULL", true, "", ""},
      {"the connection's default", "", "", true, "J_NAME", "NOCASE", false, "", "UPPER( JOBS.J_NAME )"},
      {"the default cancelled", "J_NAME=YESCASE", "", true, "J_NAME", "NOCASE", false, "", ""},
      {"not a text column", "J_ID=NOCASE", "", false, "J_ID", "NOCASE", true, "", ""},
  };
  for (const Case& c : cases) {
    TStringList conList;
    // An empty list is still assigned, so a connection entry from the previous case cannot carry
    // over.
    if (*c.connectionEntry) conList.Add(c.connectionEntry);
    con->SetColumnSetting(TIB_Connection::csColumnAttributes, conList);
    // The default is reset in every case for the same reason.
    con->SetDefaultNoCase(c.defaultNoCase);
    auto* s = new TIB_DSQL(session);
    s->SetConnection(con);
    s->SetTransaction(tr);
    if (*c.statementEntry) s->ColumnAttributes().Add(c.statementEntry);
    s->SetSQLText("SELECT j_id, j_name FROM jobs");
    s->Prepare();
    const TIB_Column* col = s->FieldByName(c.column);
    ASSERT_NE(col, nullptr) << c.what;
    // Starts as the opposite of the expected flag, so the check below proves GetAttributeParamsEx
    // wrote it.
    bool set = !c.set;
    EXPECT_EQ(col->GetAttributeParamsEx(c.word, set), c.params) << c.what;
    EXPECT_EQ(set, c.set) << c.what;
    // GetAttributeParams returns the same parameters without reporting the flag.
    EXPECT_EQ(col->GetAttributeParams(c.word), c.params) << c.what;
    EXPECT_EQ(col->GetNoCaseFieldname(), c.noCaseForm) << c.what;
    // Each case's statement is freed before the next case's settings are applied.
    TComponent::Free(s);
  }
}

// A connection entry keyed by a domain name reaches a column only after
// SetFieldEntryTypes(fetDomainName), and a DOMAIN entry on a column makes it report that domain.
TEST_F(ColumnSchemaServerTest, AttributesOfADomain) {
  LUMBRO_REQUIRE_FIREBIRD();
  TStringList attrs;
  attrs.Add("D_CHANNEL=CURRENCY");
  con->SetColumnSetting(TIB_Connection::csColumnAttributes, attrs);
  TIB_DSQL* s = Select("SELECT m_channel, m_value FROM measures");
  EXPECT_FALSE(s->GetIsAttributeSet(*s->FieldByName("M_CHANNEL"), "CURRENCY")) << "domains are not listed";
  // d is prepared after this call, so its columns are also matched by domain name.
  con->SetFieldEntryTypes(fetDomainName);
  TIB_DSQL* d = Select("SELECT m_channel, m_value FROM measures");
  EXPECT_TRUE(d->GetIsAttributeSet(*d->FieldByName("M_CHANNEL"), "CURRENCY"));
  EXPECT_FALSE(d->GetIsAttributeSet(*d->FieldByName("M_VALUE"), "CURRENCY"));
  // The entry is added to an already prepared statement; Unprepare and Prepare then rebuild the
  // columns so the DOMAIN entry takes effect.
  d->ColumnAttributes().Add("M_VALUE=DOMAIN=D_CHANNEL");
  d->Unprepare();
  d->Prepare();
  EXPECT_EQ(d->FieldByName("M_VALUE")->GetDomainName(), "D_CHANNEL") << "named by its attribute";
}

// Parameters of an INSERT take the character set and length of the table column they fill, just as
// fields do.
TEST_F(ColumnSchemaServerTest, ParametersTakeTheirTablesCharacterSet) {
  LUMBRO_REQUIRE_FIREBIRD();
  auto* insert = new TIB_DSQL(session);
  insert->SetConnection(con);
  insert->SetTransaction(tr);
  insert->SetSQLText("INSERT INTO measures (m_id, m_text) VALUES (:m_id, :m_text)");
  insert->Prepare();
  TIB_Column* text = insert->ParamByName("m_text");
  ASSERT_NE(text, nullptr);
  // Same character set id and 10-character length that M_TEXT reports as a field.
  EXPECT_EQ(text->GetNativeCharID(), 21);
  EXPECT_EQ(text->GetNativeCharLen(), 10);
}

TEST_F(ColumnSchemaServerTest, ProcedureParametersTakeTheirDefaults) {
  LUMBRO_REQUIRE_FIREBIRD();
  // Both the DEFAULT and the = forms are declared; each parameter's default source keeps the form
  // that was written.
  ASSERT_EQ(scratch->Execute("CREATE PROCEDURE set_channel (m_id INTEGER, ch SMALLINT DEFAULT 5, "
                             "note VARCHAR(10) = 'none') AS BEGIN END"),
            "");
  // A quoted mixed-case procedure name keeps its quotes in RelName, while unquoted names come back
  // upper-cased.
  ASSERT_EQ(scratch->Execute("CREATE PROCEDURE \"Mixed\" (x INTEGER DEFAULT 7) AS BEGIN END"), "");
  struct Case {
    const char* sql;
    const char* param;
    const char* relName;
    const char* source;
  };
  // The lower-case call with parentheses and a single argument still resolves to SET_CHANNEL.
  const Case cases[] = {
      {"EXECUTE PROCEDURE set_channel :m_id, :ch, :note", "m_id", "SET_CHANNEL", ""},
      {"EXECUTE PROCEDURE set_channel :m_id, :ch, :note", "ch", "SET_CHANNEL", "DEFAULT 5"},
      {"EXECUTE PROCEDURE set_channel :m_id, :ch, :note", "note", "SET_CHANNEL", "= 'none'"},
      {"execute procedure Set_Channel(:m_id)", "m_id", "SET_CHANNEL", ""},
      {"EXECUTE PROCEDURE \"Mixed\" :x", "x", "\"Mixed\"", "DEFAULT 7"},
  };
  for (const Case& c : cases) {
    TIB_DSQL* s = Select(c.sql);
    // RelName is filled only for EXECUTE PROCEDURE statements; the last check below shows a SELECT
    // parameter left with "".
    ASSERT_EQ(s->StatementType(), stExecProcedure) << c.sql;
    TIB_Column* p = s->ParamByName(c.param);
    ASSERT_NE(p, nullptr) << c.sql << " " << c.param;
    EXPECT_EQ(p->RelName(), c.relName) << c.sql << " " << c.param;
    EXPECT_EQ(p->GetDefaultSource(), c.source) << c.sql << " " << c.param;
  }
  TIB_DSQL* s = Select(cases[0].sql);
  EXPECT_EQ(s->ParamByName("ch")->GetSQLTypeSource(), "SMALLINT DEFAULT 5");
  EXPECT_EQ(s->ParamByName("m_id")->GetSQLTypeSource(), "INTEGER");
  // A parameter can also be found by its procedure-qualified name, yielding the same column
  // object.
  EXPECT_EQ(s->ParamByName("SET_CHANNEL.CH"), s->ParamByName("ch"));
  s->ParamByName("m_id")->SetAsInteger(1);
  s->ParamByName("ch")->SetAsInteger(2);
  s->ParamByName("note")->SetAsString("x");
  s->Execute();
  // A lookup that finds nothing leaves the cache's cursor ready for the next.
  TIB_SchemaCache* cache = s->GetSchemaCache();
  ASSERT_NE(cache, nullptr);
  TIB_StringList attr;
  // Asking for a parameter the procedure does not have leaves attr empty.
  cache->GetProcParamAttr("SET_CHANNEL", "NO_SUCH_PARAM", attr);
  EXPECT_EQ(attr.Count(), 0);
  // The same list is reused for a successful lookup; it holds named link values such as
  // DEFAULT_SOURCE.
  cache->GetProcParamAttr("SET_CHANNEL", "CH", attr);
  EXPECT_EQ(attr.LinkValues("DEFAULT_SOURCE"), "DEFAULT 5");
  // Other statements keep their parameters unnamed.
  TIB_DSQL* select = Select("SELECT m_id FROM measures WHERE m_job = :j");
  EXPECT_EQ(select->ParamByName("j")->RelName(), "");
}

// Connection entries keyed by SQL type names reach columns only once fetSQLType is set; the match
// is by type name, so the NUMERIC cast is marked while the DECIMAL cast and INTEGER m_id, which
// have no entry, are not.
TEST_F(ColumnSchemaServerTest, AttributesOfASQLType) {
  LUMBRO_REQUIRE_FIREBIRD();
  TStringList attrs;
  for (const char* e : {"SMALLINT=MARKED", "DOUBLE PRECISION=MARKED", "VARCHAR=MARKED", "NUMERIC=MARKED",
                        "BLOB SUB_TYPE TEXT=MARKED"})
    attrs.Add(e);
  con->SetColumnSetting(TIB_Connection::csColumnAttributes, attrs);
  const char* sql =
      "SELECT m_id, m_channel, m_value, m_text, m_note, CAST(m_value AS NUMERIC(18, 3)) AS n, "
      "CAST(m_value AS DECIMAL(18, 3)) AS d FROM measures";
  struct Case {
    const char* name;
    bool marked;
  };
  // M_VALUE matches DOUBLE PRECISION, M_TEXT VARCHAR and M_NOTE BLOB SUB_TYPE TEXT.
  const Case cases[] = {
      {"M_ID", false}, {"M_CHANNEL", true}, {"M_VALUE", true}, {"M_TEXT", true},
      {"M_NOTE", true}, {"N", true},        {"D", false},
  };
  TIB_DSQL* plain = Select(sql);
  for (const Case& c : cases)
    EXPECT_FALSE(plain->GetIsAttributeSet(*plain->FieldByName(c.name), "MARKED")) << "types are not listed " << c.name;
  con->SetFieldEntryTypes(fetSQLType);
  TIB_DSQL* typed = Select(sql);
  for (const Case& c : cases)
    EXPECT_EQ(typed->GetIsAttributeSet(*typed->FieldByName(c.name), "MARKED"), c.marked) << c.name;
  EXPECT_EQ(typed->FieldByName("M_CHANNEL")->GetSQLTypeSource(), "SMALLINT DEFAULT 3")
      << "the default is no part of the type";
}

// Text columns with no table column behind them, the DB_KEY and the casts, still report character
// set, collation, length and type text.
TEST_F(ColumnSchemaServerTest, NativeCharacterSetOfUnlistedTextColumns) {
  LUMBRO_REQUIRE_FIREBIRD();
  TIB_DSQL* jobs = Select("SELECT j_name FROM jobs");
  // DE_DE's collation id is read from J_NAME, so the cast that applies COLLATE DE_DE can be
  // compared against it.
  const int deDe = jobs->FieldByName("J_NAME")->GetNativeCollateID();
  TIB_DSQL* s = Select(
      "SELECT m.RDB$DB_KEY, CAST('a' AS VARCHAR(10) CHARACTER SET UTF8) AS u, "
      "CAST('b' AS CHAR(3) CHARACTER SET WIN1252) AS w, "
      "CAST('c' AS VARCHAR(5) CHARACTER SET ISO8859_1) COLLATE DE_DE AS de, m_text FROM measures m");
  struct Case {
    const char* name;
    int charId;
    int collateId;
    const char* charSet;
    int charLen;
    const char* typeSource;
  };
  // RDB$DB_KEY appears as CHAR( 8 ) in OCTETS; only the cast carrying COLLATE gets a nonzero
  // collation id.
  const Case cases[] = {
      {"DB_KEY", ZUR_OCTETS_ID, 0, "OCTETS", 8, "CHAR( 8 ) CHARACTER SET OCTETS"},
      {"U", ZUR_UTF8_ID, 0, "UTF8", 10, "VARCHAR( 10 ) CHARACTER SET UTF8"},
      {"W", ZUR_WIN1252_ID, 0, "WIN1252", 3, "CHAR( 3 ) CHARACTER SET WIN1252"},
      {"DE", ZUR_ISO8859_1_ID, deDe, "ISO8859_1", 5, "VARCHAR( 5 ) CHARACTER SET ISO8859_1 COLLATE DE_DE"},
      {"M_TEXT", ZUR_ISO8859_1_ID, 0, "ISO8859_1", 10, "VARCHAR( 10 ) CHARACTER SET ISO8859_1"},
  };
  for (const Case& c : cases) {
    TIB_Column* col = s->FieldByName(c.name);
    ASSERT_NE(col, nullptr) << c.name;
    EXPECT_EQ(col->GetNativeCharID(), c.charId) << c.name;
    EXPECT_EQ(col->GetNativeCollateID(), c.collateId) << c.name;
    EXPECT_EQ(col->NativeCharSet(), c.charSet) << c.name;
    EXPECT_EQ(col->GetNativeCharLen(), c.charLen) << c.name;
    EXPECT_EQ(col->GetSQLTypeSource(), c.typeSource) << c.name;
  }
  // Without this check, a zero id for DE_DE would let the DE case pass on the default collation.
  EXPECT_GT(deDe, 0);
}

// The database's default character set comes from the database: the first
// line of the cache's character-set information, the connection's default
// and a text blob of a connection that names no character set.
TEST_F(ColumnSchemaServerTest, DefaultCharacterSetIsTheDatabases) {
  LUMBRO_REQUIRE_FIREBIRD();
  // The database default changes after the fixture's DDL, so columns declared without a character
  // set, such as m_note, now report WIN1252.
  ASSERT_EQ(scratch->Execute("ALTER DATABASE SET DEFAULT CHARACTER SET WIN1252"), "");
  // Before any statement is prepared con is not connected, so it has no default character set to
  // report.
  EXPECT_EQ(con->GetDefaultCharSet(), "") << "not connected";
  TIB_DSQL* s = Select("SELECT m_note FROM measures");
  // Preparing the select connected con, and the default was then read from the database.
  EXPECT_EQ(con->GetDefaultCharSet(), "WIN1252");
  const TIB_StringList& info = con->SchemaCache().GetSchemaCacheList(sciCharacterSetInfo);
  ASSERT_GT(info.Count(), 0);
  EXPECT_EQ(info.Strings(0), "ZUR$DATABASE.ZUR$DEF_CHAR_SET_NAME=CS=WIN1252;");
  TIB_Column* note = s->FieldByName("M_NOTE");
  // m_note was declared without a character set, so it takes the database default.
  EXPECT_EQ(note->NativeCharSet(), "WIN1252");
  EXPECT_EQ(note->GetNativeCharID(), ZUR_WIN1252_ID);
}

// FocusControl on a column raises setFocusControl on the links of its statement, with the column
// itself as the info pointer.
TEST_F(ColumnSchemaServerTest, FocusControlReachesTheLinks) {
  LUMBRO_REQUIRE_FIREBIRD();
  TIB_DSQL* s = Select("SELECT j_id, j_name FROM jobs");
  auto* link = new TIB_StatementLink(session);
  link->SetStatement(s);
  const void* focused = nullptr;
  // Only the focus event is recorded; any other event the link receives leaves focused untouched.
  link->OnProcessEvent = [&](TIB_StatementLink&, TIB_StatementEventType e, const void* Info) {
    if (e == setFocusControl) focused = Info;
  };
  TIB_Column* name = s->FieldByName("J_NAME");
  name->FocusControl();
  EXPECT_EQ(focused, name);
}

// The connection's column coding reaches the columns of its statements:
// parameters encode what they send, fields decode what they read, each
// with its own key, and what the handler gives back is what the server
// keeps and the program reads.
TEST_F(ColumnSchemaServerTest, ColumnCodingOfTheConnection) {
  LUMBRO_REQUIRE_FIREBIRD();
  ASSERT_EQ(scratch->Execute("INSERT INTO measures (m_id) VALUES (1)"), "");
  TStringList coding;
  // Entries read TABLE.COLUMN=NAME,KEY; the handler receives the key after the comma, K1 for
  // M_TEXT and K2 for M_NOTE.
  coding.Add("MEASURES.M_TEXT=REV,K1");
  coding.Add("MEASURES.M_NOTE=REV,K2");
  con->SetColumnSetting(TIB_Connection::csColumnCoding, coding);
  std::vector<std::string> calls;
  con->OnColumnCoding = [&](TIB_Connection&, std::string& text, TIB_CodingDirection direction, const std::string& key) {
    const std::string prefix = key + ":";
    if (direction == cdEncode) {
      calls.push_back("encode " + key + " " + text);
      // Encoding reverses the text and prefixes the key, so "hello" under K1 becomes "K1:olleh".
      text = prefix + std::string(text.rbegin(), text.rend());
    } else {
      calls.push_back("decode " + key + " " + text);
      // Decoding acts only on a matching prefix: reversing from rbegin up to rend minus the prefix
      // length drops the leading "K1:" and turns "K1:olleh" back into "hello".
      if (text.compare(0, prefix.size(), prefix) == 0) text = std::string(text.rbegin(), text.rend() - prefix.size());
    }
  };
  // The parameter names carry the table-qualified column names that the coding entries list.
  TIB_DSQL* update = Select("UPDATE measures SET m_text = :MEASURES.M_TEXT, m_note = :MEASURES.M_NOTE WHERE m_id = 1");
  // Parameters are set by position: 0 is M_TEXT and 1 is M_NOTE.
  update->Params().GetColumns(0)->SetAsString("hello");
  update->Params().GetColumns(1)->SetAsString("world");
  update->Execute();
  tr->Commit();
  // Exactly one encode per parameter, in parameter order, each with its own key.
  EXPECT_EQ(calls, (std::vector<std::string>{"encode K1 hello", "encode K2 world"}));
  calls.clear();

  TIB_DSQL* select = Select("SELECT m_text, m_note FROM measures WHERE m_id = 1");
  select->Execute();
  // AsRawString returns the stored bytes and makes no decode call.
  EXPECT_EQ(select->Fields().GetColumns(0)->AsRawString(), "K1:olleh") << "the server keeps the coded bytes";
  EXPECT_EQ(select->Fields().GetColumns(1)->AsRawString(), "K2:dlrow");
  EXPECT_TRUE(calls.empty());
  // AsString decodes, calling the handler once per field.
  EXPECT_EQ(select->Fields().GetColumns(0)->AsString(), "hello");
  EXPECT_EQ(select->Fields().GetColumns(1)->AsString(), "world");
  EXPECT_EQ(calls, (std::vector<std::string>{"decode K1 K1:olleh", "decode K2 K2:dlrow"}));
  // Cleared because the handler captures calls, a local of this test, by reference.
  con->OnColumnCoding = nullptr;
}

}  // namespace
}  // namespace lumbro
