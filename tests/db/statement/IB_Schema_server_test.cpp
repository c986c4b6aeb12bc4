// The schema queries and the schema cache against the real Firebird server,
// on a database with a table, a view, a domain, a generator, primary,
// foreign and unique keys, a descending index, defaults, a computed column
// and a procedure with parameters; ZUR$SCHEMA_VERSION made where a test
// needs it. The cache files go to a temporary folder of each test.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "db/client/IB_ClientLib.h"
#include "db/client/IB_Error.h"
#include "db/client/IB_Session.h"
#include "db/connection/IB_ComponentSession.h"
#include "db/connection/IB_Connection.h"
#include "db/connection/IB_SchemaCache.h"
#include "db/connection/IB_SchemaInfo.h"
#include "db/connection/IB_Transaction.h"
#include "db/statement/IB_Schema.h"
#include "rtl/rtlComponent.h"
#include "tests/support/testConnection.h"
#include "tests/support/testFbClient.h"
#include "tests/support/testServices.h"

namespace lumbro {
namespace {

// Shared between CountingPrepare and PrepareCounter: each statement prepared through the client
// library while the hook is set adds one.
int gPrepares = 0;
// Forwards every argument to the real prepare call unchanged, so counting does not alter what the
// code under test sees.
ISC_STATUS CountingPrepare(TIB_ClientLib* lib, ISC_STATUS* a1, isc_tr_handle* a2, isc_stmt_handle* a3,
                           unsigned short a4, const ISC_SCHAR* a5, unsigned short a6, XSQLDA* a7) {
  ++gPrepares;
  return lib->Fdll_dsql_prepare(a1, a2, a3, a4, a5, a6, a7);
}

// Counts the statements prepared while it lives.
struct PrepareCounter {
  // Resets the count and installs the hook. Counters must not overlap, because both share
  // gPrepares and the single hook slot.
  PrepareCounter() {
    gPrepares = 0;
    monitor_dsql_prepare = &CountingPrepare;
  }
  // Clearing the hook at scope exit limits counting to the block holding the counter.
  ~PrepareCounter() { monitor_dsql_prepare = nullptr; }
  int count() const { return gPrepares; }
};

// Joins the list's entries with '|', so a whole list can be compared as one string; an empty list
// gives "".
std::string Lines(const TStringList& l) {
  std::string s;
  for (int i = 0; i < l.Count(); ++i) s += (i ? "|" : "") + l.Strings(i);
  return s;
}

std::string ReadFile(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

class SchemaServerTest : public ::testing::Test {
 protected:
  // When no Firebird server is available, setup stops early and leaves session and cn null. Each
  // test must then skip itself with LUMBRO_REQUIRE_FIREBIRD before touching them.
  void SetUp() override {
    if (!test::Firebird().available) return;
    ASSERT_TRUE(api.Loaded());
    const auto& fb = test::Firebird();
    file = test::ScratchFileName("sch");
    scratch = std::make_unique<test::FbScratchDatabase>(api, fb, file);
    ASSERT_EQ(scratch->Error(), "");
    // The DDL runs before the connection under test opens, so that connection sees the complete
    // schema from its first query.
    for (const char* ddl : {
             "CREATE DOMAIN D_JOB AS VARCHAR(32) DEFAULT 'J0' NOT NULL",
             "CREATE GENERATOR G_IDS",
             "CREATE TABLE MEASURES (M_ID INTEGER NOT NULL, M_JOB D_JOB, M_CHANNEL_NR INTEGER DEFAULT 0 NOT NULL, "
             "M_VALUE DOUBLE PRECISION, M_TWICE COMPUTED BY (M_VALUE * 2), "
             "CONSTRAINT PK_MEASURES PRIMARY KEY (M_ID), CONSTRAINT UQ_MEASURES UNIQUE (M_JOB, M_CHANNEL_NR))",
             "CREATE TABLE NOTES (N_ID INTEGER NOT NULL PRIMARY KEY, N_MEASURE INTEGER, N_TEXT BLOB SUB_TYPE TEXT, "
             "N_FLAG SMALLINT default 1, "
             "CONSTRAINT FK_NOTES FOREIGN KEY (N_MEASURE) REFERENCES MEASURES (M_ID) ON DELETE CASCADE)",
             "CREATE DESCENDING INDEX IX_NOTES_TEXT_ID ON NOTES (N_ID, N_MEASURE)",
             "CREATE VIEW V_JOBS AS SELECT M_JOB FROM MEASURES",
             "CREATE PROCEDURE P_SCALE (A INTEGER, B D_JOB) RETURNS (R INTEGER) AS BEGIN R = A * 2; SUSPEND; END",
         })
      ASSERT_EQ(scratch->Execute(ddl), "") << ddl;
    session = new TIB_Session(nullptr);
    cn = test::NewTestConnection(session, fb.dir + "/" + file);
    cn->SetName("cnSchema");
    cn->Connect();
  }

  void TearDown() override {
    if (session) TComponent::Free(session);
    scratch.reset();
  }

  // Kept out of SetUp because several tests depend on the version table being absent.
  void AddVersionTable() {
    ASSERT_EQ(scratch->Execute("CREATE TABLE ZUR$SCHEMA_VERSION (ZUR$ITEM VARCHAR(31) NOT NULL PRIMARY KEY, "
                               "ZUR$VERSION INTEGER NOT NULL)"),
              "");
  }

  test::FbClient api;
  std::unique_ptr<test::FbScratchDatabase> scratch;
  std::string file;
  TIB_Session* session = nullptr;
  TIB_Connection* cn = nullptr;
};

TEST_F(SchemaServerTest, RelationNamesByKind) {
  LUMBRO_REQUIRE_FIREBIRD();
  TStringList l;
  l.Add("stale");
  // With both kind flags false nothing is selected, and the stale entry shows the list is cleared
  // before filling.
  SchemaRelationNames(cn, nullptr, false, false, false, l);
  EXPECT_EQ(l.Count(), 0);
  SchemaRelationNames(cn, nullptr, false, true, false, l);
  EXPECT_EQ(Lines(l), "MEASURES|NOTES");
  SchemaRelationNames(cn, nullptr, false, false, true, l);
  EXPECT_EQ(Lines(l), "V_JOBS");
  SchemaRelationNames(cn, nullptr, false, true, true, l);
  EXPECT_EQ(Lines(l), "MEASURES|NOTES|V_JOBS");
  // Without a connection the call leaves an empty list instead of failing.
  SchemaRelationNames(nullptr, nullptr, false, true, true, l);
  EXPECT_EQ(l.Count(), 0);
}

TEST_F(SchemaServerTest, SchemaVersionInfoWithAndWithoutTheTable) {
  LUMBRO_REQUIRE_FIREBIRD();
  TStringList l;
  // Without ZUR$SCHEMA_VERSION there are no versions, and the call returns an empty list rather
  // than an error.
  SchemaVersionInfo(cn, nullptr, l);
  EXPECT_EQ(l.Count(), 0);
  AddVersionTable();
  ASSERT_EQ(scratch->Execute("INSERT INTO ZUR$SCHEMA_VERSION VALUES ('A', 3)"), "");
  SchemaVersionInfo(cn, nullptr, l);
  EXPECT_EQ(Lines(l), "A=3");
}

TEST_F(SchemaServerTest, FieldNamesInTheirThreeForms) {
  LUMBRO_REQUIRE_FIREBIRD();
  TStringList l;
  // "<BY TABLE>" gives one RELATION=fields line per table or view. A relation name, in any case,
  // gives its bare column names. An empty filter gives RELATION.FIELD for all of them: 5 + 4 + 1 =
  // 10.
  SchemaFieldNames(cn, nullptr, l, "<BY TABLE>");
  EXPECT_EQ(Lines(l),
            "MEASURES=M_ID,M_JOB,M_CHANNEL_NR,M_VALUE,M_TWICE|NOTES=N_ID,N_MEASURE,N_TEXT,N_FLAG|V_JOBS=M_JOB");
  SchemaFieldNames(cn, nullptr, l, "measures");
  EXPECT_EQ(Lines(l), "M_ID|M_JOB|M_CHANNEL_NR|M_VALUE|M_TWICE");
  SchemaFieldNames(cn, nullptr, l, "");
  EXPECT_EQ(l.Strings(0), "MEASURES.M_ID");
  EXPECT_EQ(l.Count(), 10);
  SchemaStoredProcParamNames(cn, nullptr, l, "<BY STOREDPROC>");
  EXPECT_EQ(Lines(l), "P_SCALE=A,B,R");
}

TEST_F(SchemaServerTest, KeysIndexesDefaultsAndComputedColumns) {
  LUMBRO_REQUIRE_FIREBIRD();
  TStringList l;
  // By table, the unique key (M_JOB, M_CHANNEL_NR) shows up beside the primary key. The
  // key-oriented forms split primary keys from the columns of unique keys.
  SchemaPrimaryKeyInfo(cn, nullptr, "<BY TABLE>", l);
  EXPECT_EQ(Lines(l), "MEASURES=M_ID|MEASURES=M_JOB,M_CHANNEL_NR|NOTES=N_ID");
  SchemaPrimaryKeyInfo(cn, nullptr, "<BY KEYS>", l);
  EXPECT_EQ(Lines(l), "M_ID=MEASURES|N_ID=NOTES");
  SchemaPrimaryKeyInfo(cn, nullptr, "<BY UNIQUE KEYS>", l);
  EXPECT_EQ(Lines(l), "M_JOB,MEASURES|M_CHANNEL_NR,MEASURES");
  SchemaPrimaryKeyInfo(cn, nullptr, "MEASURES", l);
  EXPECT_EQ(Lines(l), "M_ID");
  SchemaForeignKeyInfo(cn, nullptr, "", "", l);
  EXPECT_EQ(Lines(l), "N_MEASURE,NOTES");
  SchemaComputedCols(cn, nullptr, false, "", l);
  EXPECT_EQ(Lines(l), "M_TWICE,MEASURES");
  SchemaRequiredCols(cn, nullptr, false, "MEASURES", l);
  // Only NOT NULL columns without a default are required, so M_JOB, with its domain default, is
  // not listed.
  EXPECT_EQ(Lines(l), "M_ID|M_CHANNEL_NR");
  // The view's column takes the domain's default too; "default" is found
  // in any case.
  TIB_StringList defaults;
  SchemaDefaultedCols(cn, nullptr, false, true, "", defaults);
  ASSERT_EQ(defaults.Count(), 4);
  EXPECT_EQ(defaults.Names(0), "MEASURES.M_JOB");
  EXPECT_EQ(defaults.IndexParamValue(0, "DV"), "'J0'");
  EXPECT_EQ(defaults.IndexParamValue(0, "FT"), "37");
  EXPECT_EQ(defaults.Names(1), "MEASURES.M_CHANNEL_NR");
  EXPECT_EQ(defaults.IndexParamValue(1, "DV"), "0");
  EXPECT_EQ(defaults.IndexParamValue(1, "FT"), "8");
  EXPECT_EQ(defaults.Names(2), "NOTES.N_FLAG");
  EXPECT_EQ(defaults.IndexParamValue(2, "DV"), "1");
  EXPECT_EQ(defaults.Names(3), "V_JOBS.M_JOB");
  SchemaDefaultedCols(cn, nullptr, false, false, "MEASURES", l);
  EXPECT_EQ(Lines(l), "M_JOB|M_CHANNEL_NR");
  SchemaIndexDefinitions(cn, nullptr, false, l);
  std::string desc;
  for (int i = 0; i < l.Count(); ++i)
    if (l.Strings(i).rfind("IX_NOTES_TEXT_ID=", 0) == 0) desc = l.Strings(i);
  // The descending index is marked DESC, with its relation and its segments in index order.
  EXPECT_EQ(desc, "IX_NOTES_TEXT_ID=DESC;REL=NOTES;SEGS=N_ID,N_MEASURE;");
  std::string fk;
  for (int i = 0; i < l.Count(); ++i)
    if (l.Strings(i).find("CNST=FK_NOTES;") != std::string::npos) fk = l.Strings(i);
  EXPECT_NE(fk.find("REL=NOTES;CNST=FK_NOTES;FK="), std::string::npos) << fk;
  EXPECT_NE(fk.find(";DR=CASCADE;SEGS=N_MEASURE;"), std::string::npos) << fk;
  // FK_NOTES declares only ON DELETE CASCADE, so the entry has a delete rule and no update rule.
  EXPECT_EQ(fk.find("UR="), std::string::npos) << fk;
  SchemaDomainNames(cn, nullptr, false, l);
  EXPECT_EQ(Lines(l), "D_JOB");
  SchemaGeneratorNames(cn, nullptr, false, l);
  EXPECT_EQ(Lines(l), "G_IDS");
  SchemaProcedureInfo(cn, nullptr, l);
  EXPECT_EQ(Lines(l), "P_SCALE");
  SchemaProcParamDomains(cn, nullptr, l);
  EXPECT_EQ(Lines(l), "P_SCALE.B=D_JOB");
  SchemaBlobInfo(cn, nullptr, l);
  EXPECT_EQ(Lines(l), "NOTES.N_TEXT=SL=80;");
}

TEST_F(SchemaServerTest, CharacterSetListAlwaysHoldsTheFirstFive) {
  LUMBRO_REQUIRE_FIREBIRD();
  TStringList l;
  SchemaCharacterSetList(cn, nullptr, l);
  for (int id = 0; id <= 4; ++id) {
    bool found = false;
    // Each id from 0 to 4 must appear as a "=CS=<id>;" part of some entry.
    for (int i = 0; i < l.Count(); ++i) found |= l.Strings(i).find("=CS=" + std::to_string(id) + ";") != std::string::npos;
    EXPECT_TRUE(found) << id << ": " << Lines(l);
  }
  SchemaCharacterSetInfo(cn, nullptr, l);
  ASSERT_GT(l.Count(), 0);
  EXPECT_EQ(l.Strings(0).rfind("ZUR$DATABASE.ZUR$DEF_CHAR_SET_NAME=CS=", 0), 0u);
}

TEST_F(SchemaServerTest, GeneratorValueOwnTransactionSurvivesTheCallersRollback) {
  LUMBRO_REQUIRE_FIREBIRD();
  auto* tr = new TIB_Transaction(session);
  tr->SetName("trCaller");
  tr->SysAddConnection(cn);
  tr->StartTransaction();
  int64_t v = 0;
  // GetGeneratorValue uses its own transaction, so rolling back trCaller does not undo the step:
  // 1, then 1 + 5 = 6.
  ASSERT_TRUE(GetGeneratorValue(cn, nullptr, "G_IDS", 1, v));
  EXPECT_EQ(v, 1);
  tr->Rollback();
  ASSERT_TRUE(GetGeneratorValue(cn, nullptr, "G_IDS", 5, v));
  EXPECT_EQ(v, 6);
  // A generator name carrying extra SQL is refused with EIB_Error.
  EXPECT_THROW(GetGeneratorValue(cn, nullptr, "G_IDS, 1) FROM RDB$DATABASE --", 1, v), EIB_Error);
  cn->Disconnect();
  // Once disconnected, the call reports failure and sets the value to -1.
  EXPECT_FALSE(GetGeneratorValue(cn, nullptr, "G_IDS", 1, v));
  EXPECT_EQ(v, -1);
}

TEST_F(SchemaServerTest, SameDomainLookedUpTwiceRunsOneQuery) {
  LUMBRO_REQUIRE_FIREBIRD();
  TIB_SchemaCache& cache = cn->SchemaCache();
  EXPECT_EQ(cache.GetDomainName("MEASURES", "M_JOB"), "D_JOB");
  // Filling these two lists here keeps any query they need outside the counted block below.
  cache.GetSchemaCacheList(sciProcParamDomains);
  cache.GetSchemaCacheList(sciProcedureNames);
  {
    PrepareCounter counter;
    EXPECT_EQ(cache.GetDomainName("MEASURES", "M_JOB"), "D_JOB");
    EXPECT_EQ(counter.count(), 0);
  }
  // A column of no user domain: one query of its own, then from the list.
  std::string first;
  {
    PrepareCounter counter;
    first = cache.GetDomainName("MEASURES", "M_VALUE");
    EXPECT_EQ(counter.count(), 1);
  }
  // A column outside any user domain reports the server's own domain, whose name starts with RDB$.
  EXPECT_EQ(first.rfind("RDB$", 0), 0u);
  {
    PrepareCounter counter;
    EXPECT_EQ(cache.GetDomainName("MEASURES", "M_VALUE"), first);
    EXPECT_EQ(counter.count(), 0);
  }
}

TEST_F(SchemaServerTest, LookupsOfKeysFieldsParametersAndCharacterSets) {
  LUMBRO_REQUIRE_FIREBIRD();
  TIB_SchemaCache& cache = cn->SchemaCache();
  TStringList keys;
  // Index 0 is the primary key and 1 the first unique key; there is no third key, so 2 gives an
  // empty list. -1 gives every key as a comma list without the table prefix. The table name is
  // matched in any case.
  cache.GetTableKeys("measures", keys, 0);
  EXPECT_EQ(Lines(keys), "MEASURES.M_ID");
  cache.GetTableKeys("MEASURES", keys, 1);
  EXPECT_EQ(Lines(keys), "MEASURES.M_JOB|MEASURES.M_CHANNEL_NR");
  cache.GetTableKeys("MEASURES", keys, 2);
  EXPECT_EQ(keys.Count(), 0);
  cache.GetTableKeys("MEASURES", keys, -1);
  EXPECT_EQ(Lines(keys), "M_ID|M_JOB,M_CHANNEL_NR");
  TStringList fields;
  cache.GetTableFields("NOTES", fields);
  EXPECT_EQ(Lines(fields), "N_ID|N_MEASURE|N_TEXT|N_FLAG");
  TIB_StringList attrs;
  cache.GetProcParamAttr("P_SCALE", "B", attrs);
  EXPECT_EQ(attrs.LinkValues("DEFAULT_SOURCE"), "DEFAULT 'J0'");
  EXPECT_EQ(cache.GetCharIDFromCharSet("UTF8"), 4);
  EXPECT_EQ(cache.GetCharIDFromCharSet("NO_SUCH_SET"), -1);
  // The longest default source here, "DEFAULT 'J0'", has 12 characters.
  EXPECT_GE(cache.GetMaxDefaultLength(), 12);
}

TEST_F(SchemaServerTest, RawCursorRefusesOtherCountsAndTypes) {
  LUMBRO_REQUIRE_FIREBIRD();
  TIB_SchemaRawCursor cur(cn->SchemaCache());
  try {
    // PrepareCursor takes the expected parameter count and then the column count. A mismatch in
    // either throws and leaves the cursor unprepared.
    cur.PrepareCursor("SELECT 1, 2 FROM RDB$DATABASE", 0, 1);
    FAIL() << "no error";
  } catch (const EIB_Error& e) {
    EXPECT_STREQ(e.what(), "Invalid column count");
  }
  EXPECT_FALSE(cur.Prepared());
  try {
    cur.PrepareCursor("SELECT RDB$RELATION_ID FROM RDB$DATABASE WHERE RDB$RELATION_ID = ?", 2, 1);
    FAIL() << "no error";
  } catch (const EIB_Error& e) {
    EXPECT_STREQ(e.what(), "Invalid param count");
  }
  ASSERT_TRUE(cur.PrepareCursor("SELECT RDB$RELATION_ID FROM RDB$DATABASE", 0, 1));
  ASSERT_TRUE(cur.FetchSingle());
  try {
    // The column's type is not one GetCursorFieldValue can read.
    cur.GetCursorFieldValue(0);
    FAIL() << "no error";
  } catch (const EIB_Error& e) {
    EXPECT_STREQ(e.what(), "Unsupported data type");
  }
  cur.UnprepareCursor();
  // A server error that is not one of the dropped codes is an internal fault.
  EXPECT_THROW(cur.PrepareCursor("SELECT NO_SUCH_COLUMN FROM RDB$DATABASE", 0, 1), std::logic_error);
}

TEST_F(SchemaServerTest, ListsAreFilledOnceAndNotWhileDisconnected) {
  LUMBRO_REQUIRE_FIREBIRD();
  TIB_SchemaCache& cache = cn->SchemaCache();
  EXPECT_EQ(Lines(cache.GetSchemaCacheList(sciTableNames)), "MEASURES|NOTES");
  EXPECT_TRUE(cache.ItemValid(sciTableNames));
  {
    PrepareCounter counter;
    // A valid list is served from memory without preparing any statement.
    cache.GetSchemaCacheList(sciTableNames);
    EXPECT_EQ(counter.count(), 0);
  }
  cn->Disconnect();
  EXPECT_FALSE(cache.ItemValid(sciTableNames));
  // Disconnecting invalidates the list. Asking for it while disconnected returns it empty and does
  // not mark it valid again.
  EXPECT_EQ(cache.GetSchemaCacheList(sciTableNames).Count(), 0);
  EXPECT_FALSE(cache.ItemValid(sciTableNames));
}

TEST_F(SchemaServerTest, CacheFilesWithoutVersionTableAreReused) {
  LUMBRO_REQUIRE_FIREBIRD();
  test::TempDir dir;
  // The cache file lands in a subfolder of the configured directory. The trailing slash here, and
  // its absence in the next test, both work.
  cn->SetSchemaCacheDir(dir.path().string() + "/");
  TIB_SchemaCache& cache = cn->SchemaCache();
  cache.GetSchemaCacheList(sciTableNames);
  const std::filesystem::path f = cache.GetLocalFileName(sciTableNames);
  EXPECT_EQ(f.parent_path().parent_path(), dir.path());
  EXPECT_EQ(ReadFile(f), "MEASURES\nNOTES\n");
  // The folder the cache creates may be used by its owner only.
  EXPECT_EQ(std::filesystem::status(f.parent_path()).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_all);
  { std::ofstream(f, std::ios::binary) << "MEASURES\r\nNOTES\r\nEXTRA\r\n"; }
  cache.InvalidateAllItems();
  // Lines ending in CRLF are accepted. With no version table, the file's contents are trusted even
  // when they differ from the server.
  EXPECT_EQ(Lines(cache.GetSchemaCacheList(sciTableNames)), "MEASURES|NOTES|EXTRA");
  // An entry that is no identifier is not taken into the list.
  { std::ofstream(f, std::ios::binary) << "MEASURES\nX; DROP TABLE NOTES\n"; }
  cache.InvalidateAllItems();
  // One entry that is not an identifier rejects the whole file, and the list comes from the server
  // again.
  EXPECT_EQ(Lines(cache.GetSchemaCacheList(sciTableNames)), "MEASURES|NOTES");
}

TEST_F(SchemaServerTest, ChangedVersionRewritesTheFileAndTheClientVersions) {
  LUMBRO_REQUIRE_FIREBIRD();
  AddVersionTable();
  ASSERT_EQ(scratch->Execute("INSERT INTO ZUR$SCHEMA_VERSION VALUES ('TableNames', 1)"), "");
  test::TempDir dir;
  cn->SetSchemaCacheDir(dir.path().string());
  TIB_SchemaCache& cache = cn->SchemaCache();
  // Invalidation forces the next request to compare versions again. The client versions file
  // records the version of each list written.
  cache.InvalidateAllItems();
  cache.GetSchemaCacheList(sciTableNames);
  const std::filesystem::path f = cache.GetLocalFileName(sciTableNames);
  const std::filesystem::path cv = cache.GetLocalFileName(sciClientSchemaVer);
  EXPECT_EQ(ReadFile(f), "MEASURES\nNOTES\nZUR$SCHEMA_VERSION\n");
  EXPECT_EQ(ReadFile(cv), "TableNames=1\n");
  // Same version: the file is used as it is.
  { std::ofstream(f, std::ios::binary) << "MEASURES\n"; }
  cache.InvalidateAllItems();
  // An unchanged version means the file is trusted as it stands, even if it differs from the
  // server.
  EXPECT_EQ(Lines(cache.GetSchemaCacheList(sciTableNames)), "MEASURES");
  // A new version: queried again, both files rewritten.
  ASSERT_EQ(scratch->Execute("UPDATE ZUR$SCHEMA_VERSION SET ZUR$VERSION = 2"), "");
  cache.InvalidateAllItems();
  EXPECT_EQ(Lines(cache.GetSchemaCacheList(sciTableNames)), "MEASURES|NOTES|ZUR$SCHEMA_VERSION");
  EXPECT_EQ(ReadFile(f), "MEASURES\nNOTES\nZUR$SCHEMA_VERSION\n");
  EXPECT_EQ(ReadFile(cv), "TableNames=2\n");
}

}  // namespace
}  // namespace lumbro
