// The schema cache's parts that need no server: a raw column as text, the
// cache folder and file names, reading and writing the files, which files
// are current, the entries that may reach SQL, the key offsets, parameter
// names, the dropped error codes, and the version comparison with queries
// that stand in for the server's.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "db/client/IB_Error.h"
#include "db/connection/IB_SchemaCache.h"
#include "db/connection/IB_SchemaIdent.h"
#include "db/connection/IB_SchemaInfo.h"
#include "tests/db/connection/connectionTestSupport.h"

namespace lumbro {
namespace {

using test::FakeAttachConnection;
using test::Make;

TStringList ListOf(std::initializer_list<const char*> lines) {
  TStringList l;
  for (const char* s : lines) l.Add(s);
  return l;
}

// Puts | between entries, so an empty list gives an empty string.
std::string Lines(const TStringList& l) {
  std::string s;
  for (int i = 0; i < l.Count(); ++i) s += (i ? "|" : "") + l.Strings(i);
  return s;
}

std::string ReadFile(const std::filesystem::path& p) {
  // Binary mode leaves LF and CRLF line ends as written.
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(SchemaGetVarStr, NullTextIntegerAndOtherTypes) {
  TIB_XSQLDAPtr da = NewXSQLDA(4);
  da->sqln = da->sqld = 4;
  short inds[4] = {0, 0, -1, 0};
  ISC_LONG n = -42;
  char text[6] = {'a', 'b', 'c', ' ', ' ', ' '};
  double d = 1.5;
  auto set = [&](int i, short type, short len, void* data) {
    // Setting the low bit marks the column nullable, so its indicator is read: column 2 also holds
    // -42, but its indicator of -1 makes it NULL.
    da->sqlvar[i].sqltype = static_cast<short>(type | 1);
    da->sqlvar[i].sqllen = len;
    da->sqlvar[i].sqldata = static_cast<char*>(data);
    da->sqlvar[i].sqlind = &inds[i];
  };
  set(0, SQL_LONG, 4, &n);
  set(1, SQL_TEXT, 6, text);
  set(2, SQL_LONG, 4, &n);
  set(3, SQL_DOUBLE, 8, &d);
  // Index -1 gives an empty string, an integer gives decimal text, text loses its trailing blanks,
  // and a double raises EIB_Error.
  EXPECT_EQ(GetVarStr(-1, da.get(), 0), "");
  EXPECT_EQ(GetVarStr(0, da.get(), 0), "-42");
  EXPECT_EQ(GetVarStr(1, da.get(), 0), "abc");
  EXPECT_EQ(GetVarStr(2, da.get(), 0), "");
  try {
    GetVarStr(3, da.get(), 0);
    FAIL() << "no error";
  } catch (const EIB_Error& e) {
    EXPECT_STREQ(e.what(), "Unsupported datatype in schema cache code");
  }
}

TEST(SchemaCacheFiles, FolderIsKeyedOnServerAndPath) {
  // The key is the base name, an underscore and 16 more characters. It changes with the server and
  // with the folder of the path.
  const std::string key = SchemaCacheFolderKey("", "/data/Main.fdb");
  EXPECT_EQ(key.substr(0, 5), "Main_");
  EXPECT_EQ(key.size(), 5u + 16u);
  EXPECT_EQ(SchemaCacheFolder("/cache/", "", "/data/Main.fdb"), "/cache/" + key);
  EXPECT_NE(SchemaCacheFolderKey("srv1", "/data/Main.fdb"), SchemaCacheFolderKey("srv2", "/data/Main.fdb"));
  EXPECT_NE(SchemaCacheFolderKey("", "/a/Main.fdb"), SchemaCacheFolderKey("", "/b/Main.fdb"));
  struct Case {
    const char* path;
    const char* base;
  };
  // The base is the name up to its first dot, after any drive, server or folders with either
  // slash. An empty path, or a name starting with a dot, gives DB.
  for (const Case& c : std::vector<Case>{{"D:\\data\\Main.fdb", "Main"},
                                          {"host:/srv/db/x.y.fdb", "x"},
                                          {"Main", "Main"},
                                          {"", "DB"},
                                          {"/data/.fdb", "DB"}}) {
    const std::string k = SchemaCacheFolderKey("", c.path);
    EXPECT_EQ(k.substr(0, k.rfind('_')), c.base) << c.path;
  }
  // A cache folder of blanks only gives no folder.
  EXPECT_EQ(SchemaCacheFolder("  ", "", "/data/Main.fdb"), "");

  auto cn = Make<TIB_Connection>(nullptr);
  cn->SetPath("/data/Main.fdb");
  cn->SetSchemaCacheDir("/cache/");
  // Each item's file sits in the keyed folder, named after the item with the ZUR extension.
  EXPECT_EQ(cn->SchemaCache().GetLocalFileName(sciTableNames), "/cache/" + key + "/TableNames.ZUR");
  EXPECT_EQ(cn->SchemaCache().GetGDBFilename(), "Main");
  cn->SetSchemaCacheDir("");
  // Without a cache folder no item has a file name.
  EXPECT_EQ(cn->SchemaCache().GetLocalFileName(sciTableNames), "");
}

TEST(SchemaCacheFiles, SaveWritesLinesWithLfInAPrivateFolderAndLoadTakesCrLf) {
  test::TempDir dir;
  // Neither cache nor Main_1 exists yet; saving creates them.
  const std::string file = (dir.path() / "cache" / "Main_1" / "TableNames.ZUR").string();
  SaveSchemaCacheFile(file, ListOf({"MEASURES", "NOTES"}));
  // Every entry ends with an LF, the last one too.
  EXPECT_EQ(ReadFile(file), "MEASURES\nNOTES\n");
  struct stat st {};
  ASSERT_EQ(::stat((dir.path() / "cache" / "Main_1").c_str(), &st), 0);
  // The folder is open to its owner only.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  TStringList l;
  ASSERT_TRUE(LoadSchemaCacheFile(file, l));
  EXPECT_EQ(Lines(l), "MEASURES|NOTES");
  { std::ofstream(file, std::ios::binary) << "A\r\nB\r\nC"; }
  ASSERT_TRUE(LoadSchemaCacheFile(file, l));
  EXPECT_EQ(Lines(l), "A|B|C");
  EXPECT_FALSE(LoadSchemaCacheFile((dir.path() / "missing.ZUR").string(), l));
}

TEST(SchemaCacheFiles, WhichFileIsCurrent) {
  struct Case {
    TIB_SchemaCacheItems item;
    TStringList db;
    TStringList client;
    bool current;
  };
  std::vector<Case> cases;
  // Two empty version lists match.
  cases.push_back({sciTableNames, ListOf({}), ListOf({}), true});
  cases.push_back({sciTableNames, ListOf({"TableNames=3"}), ListOf({"TableNames=3"}), true});
  // A changed value for the item, even one differing only in case, makes the file stale.
  cases.push_back({sciTableNames, ListOf({"TableNames=3"}), ListOf({"TableNames=2"}), false});
  cases.push_back({sciTableNames, ListOf({"TableNames=a"}), ListOf({"TableNames=A"}), false});
  // A server version the client never stored also makes it stale.
  cases.push_back({sciTableNames, ListOf({"TableNames=3"}), ListOf({}), false});
  // Matching entries for another item leave this item stale.
  cases.push_back({sciTableNames, ListOf({"ViewNames=3"}), ListOf({"ViewNames=3"}), false});
  // The client version item counts as current whatever the server lists.
  cases.push_back({sciClientSchemaVer, ListOf({"TableNames=3"}), ListOf({}), true});
  for (const Case& c : cases)
    EXPECT_EQ(SchemaCacheFileIsCurrent(c.item, c.db, c.client), c.current)
        << GetSchemaCacheItemName(c.item) << " " << Lines(c.db) << " / " << Lines(c.client);
}

TEST(SchemaCacheFiles, OnlyIdentifiersReachGeneratedSQL) {
  // Plain names, quoted names with spaces and names with $ pass. A semicolon clause or an unclosed
  // quote fails.
  EXPECT_TRUE(SchemaCacheEntriesValid(sciTableNames, ListOf({"MEASURES", "\"My Table\"", "T$1"})));
  EXPECT_FALSE(SchemaCacheEntriesValid(sciTableNames, ListOf({"MEASURES", "X; DROP TABLE Y"})));
  EXPECT_FALSE(SchemaCacheEntriesValid(sciTableNames, ListOf({"\"open"})));
  // A key entry is a table, an equals sign and columns separated by commas, each of which must be
  // an identifier.
  EXPECT_TRUE(SchemaCacheEntriesValid(sciTableKeys, ListOf({"MEASURES=M_ID", "MEASURES=M_JOB,\"Nr\""})));
  EXPECT_FALSE(SchemaCacheEntriesValid(sciTableKeys, ListOf({"MEASURES=M_ID) OR (1=1"})));
  EXPECT_FALSE(SchemaCacheEntriesValid(sciFieldDomains, ListOf({"MEASURES.M_JOB=D'"})));
  EXPECT_TRUE(SchemaCacheEntriesValid(sciIndexNames, ListOf({"PK_MEASURES,MEASURES"})));
  EXPECT_TRUE(SchemaCacheEntriesValid(sciIndexDefs, ListOf({"IX=DESC;REL=MEASURES;SEGS=A;"})));

  EXPECT_TRUE(IsSchemaIdent("G_IDS"));
  // Inside quotes, a quote must be doubled. A leading digit or an empty string fails.
  EXPECT_TRUE(IsSchemaIdent("\"a \"\"b\"\"\""));
  EXPECT_FALSE(IsSchemaIdent("\"a\"b\""));
  EXPECT_FALSE(IsSchemaIdent("1ABC"));
  EXPECT_FALSE(IsSchemaIdent(""));
}

TEST(SchemaCacheKeys, OffsetsChooseAmongTheEntriesOfOneTable) {
  TStringList tk = ListOf({"A=X", "T=K1", "T=U1,U2", "U=Z"});
  struct Case {
    int offset;
    const char* keys;
  };
  // An offset picks one of T's entries and prefixes each column with T. An offset past them gives
  // nothing. -1 gives each entry's column list unprefixed, one line per entry.
  for (const Case& c : std::vector<Case>{{0, "T.K1"}, {1, "T.U1|T.U2"}, {2, ""}, {5, ""}, {-1, "K1|U1,U2"}}) {
    TStringList keys;
    // A table that has entries returns true even when the offset selects none.
    EXPECT_TRUE(SelectTableKeys(tk, "T", c.offset, keys));
    EXPECT_EQ(Lines(keys), c.keys) << c.offset;
  }
  TStringList keys;
  // A table without entries returns false and leaves the list empty.
  EXPECT_FALSE(SelectTableKeys(tk, "NONE", 0, keys));
  EXPECT_EQ(keys.Count(), 0);
}

TEST(SchemaCacheParams, ExtractParamNameForms) {
  auto cn = Make<TIB_Connection>(nullptr);
  struct Case {
    const char* name;
    const char* rel;
    const char* col;
    const char* code;
  };
  // A lower-case new. prefix is matched too. NEW. before a table gives the same result as the
  // table form alone, and a quoted name starting with Old_ is a plain column.
  for (const Case& c : std::vector<Case>{{"M_ID", "", "M_ID", ""},
                                          {"MEASURES.M_ID", "MEASURES", "M_ID", ".r"},
                                          {"NEW.M_ID", "", "M_ID", ".f"},
                                          {"new.M_ID", "", "M_ID", ".f"},
                                          {"NEW.MEASURES.M_ID", "MEASURES", "M_ID", ".r"},
                                          {"OLD.M_ID", "", "M_ID", "_f"},
                                          {"OLD.\"m id\"", "", "\"m id\"", "_fxq"},
                                          {"OLD.MEASURES.M_ID", "MEASURES", "M_ID", "_r"},
                                          {"OLD_M_ID", "", "M_ID", "_"},
                                          {"OLD_\"m id\"", "", "\"m id\"", "_xq"},
                                          {"OLD_MEASURES.M_ID", "MEASURES", "M_ID", "_r"},
                                          {"OLD_MEASURES.\"m\"", "MEASURES", "\"m\"", "_rxq"},
                                          {"\"Old_x\"", "", "\"Old_x\"", ""}}) {
    std::string rel, col, code;
    cn->SchemaCache().ExtractParamName(c.name, rel, col, code, false);
    EXPECT_EQ(rel, c.rel) << c.name;
    EXPECT_EQ(col, c.col) << c.name;
    EXPECT_EQ(code, c.code) << c.name;
  }
  // Empty parts, more than three parts, an unclosed quote, a digit after OLD_, a space or a quote
  // each raise EIB_Error naming the whole input.
  for (const char* bad : {"", ".X", "A.", "A.B.C", "A.B.C.D", "\"open", "OLD_1X", "A B", "X'Y"}) {
    std::string rel, col, code;
    try {
      cn->SchemaCache().ExtractParamName(bad, rel, col, code, false);
      ADD_FAILURE() << bad;
    } catch (const EIB_Error& e) {
      EXPECT_EQ(std::string(e.what()), std::string("Invalid parameter name: ") + bad);
    }
  }
}

TEST(SchemaCacheErrors, NetworkMetadataAndUniqueKeyCodesAreDropped) {
  // The three listed codes return quietly. The other code raises std::logic_error whose text holds
  // its number.
  for (ISC_STATUS code : {335544721L, 335544351L, 335544665L}) EXPECT_NO_THROW(TIB_SchemaCache::DoHandleError(code));
  try {
    TIB_SchemaCache::DoHandleError(335544569L);
    FAIL() << "no error";
  } catch (const std::logic_error& e) {
    EXPECT_NE(std::string(e.what()).find("Internal SchemaCache ErrCode: 335544569"), std::string::npos);
  }
}

// Queries that stand in for the server's: a table list and a version table.
class FakeQueries final : public TIB_SchemaQueries {
 public:
  // Counts each call per item and answers from the two lists. The field domains query throws, and
  // every other item gets an empty list.
  bool Fill(TIB_SchemaCacheItems Item, TIB_Connection&, TIB_Transaction*, TStringList& L) override {
    ++runs[Item];
    if (Item == sciTableNames) {
      L.Assign(tables);
      return true;
    }
    if (Item == sciDatabaseSchemaVer) {
      L.Assign(versions);
      return true;
    }
    if (Item == sciFieldDomains) throw std::runtime_error("query failed");
    L.Clear();
    return true;
  }
  TStringList tables;
  TStringList versions;
  // Keyed by item, so a test can tell a queried list from one loaded out of its file.
  std::map<int, int> runs;
};

class SchemaCacheVersionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Installed before Connect so the connection uses these queries from the start.
    SetSchemaQueries(&queries);
    cn = Make<FakeAttachConnection>(nullptr);
    cn->SetPath("/data/Main.fdb");
    cn->SetSchemaCacheDir(dir.path().string());
    cn->Connect();
  }
  // Removed again because queries is destroyed with the fixture.
  void TearDown() override { SetSchemaQueries(nullptr); }
  std::string File(TIB_SchemaCacheItems item) { return cn->SchemaCache().GetLocalFileName(item); }

  test::TempDir dir;
  FakeQueries queries;
  // Declared last, so it is destroyed before queries and the folder it uses.
  test::Owned<FakeAttachConnection> cn;
};

TEST_F(SchemaCacheVersionTest, ChangedVersionRewritesTableNamesAndClientVersions) {
  TIB_SchemaCache& cache = cn->SchemaCache();
  queries.tables = ListOf({"MEASURES"});
  queries.versions = ListOf({"TableNames=1"});
  // The first request runs the query and writes the list file and the client version file, the
  // latter copying the server's version list.
  EXPECT_EQ(Lines(cache.GetSchemaCacheList(sciTableNames)), "MEASURES");
  EXPECT_EQ(ReadFile(File(sciTableNames)), "MEASURES\n");
  EXPECT_EQ(ReadFile(File(sciClientSchemaVer)), "TableNames=1\n");
  // Same version, another server answer: the file stands.
  queries.tables = ListOf({"MEASURES", "NOTES"});
  // Invalidating drops only the lists in memory. With the version unchanged, the file is loaded
  // and the query count stays at 1.
  cache.InvalidateAllItems();
  EXPECT_EQ(Lines(cache.GetSchemaCacheList(sciTableNames)), "MEASURES");
  EXPECT_EQ(queries.runs[sciTableNames], 1);
  // New version: queried, both files rewritten.
  queries.versions = ListOf({"TableNames=2"});
  cache.InvalidateAllItems();
  EXPECT_EQ(Lines(cache.GetSchemaCacheList(sciTableNames)), "MEASURES|NOTES");
  EXPECT_EQ(queries.runs[sciTableNames], 2);
  EXPECT_EQ(ReadFile(File(sciTableNames)), "MEASURES\nNOTES\n");
  EXPECT_EQ(ReadFile(File(sciClientSchemaVer)), "TableNames=2\n");
  // The version list itself is never kept in a file.
  EXPECT_FALSE(std::filesystem::exists(File(sciDatabaseSchemaVer)));
}

TEST_F(SchemaCacheVersionTest, WithoutVersionTableEveryFileIsReusedUntilDeleted) {
  TIB_SchemaCache& cache = cn->SchemaCache();
  queries.tables = ListOf({"MEASURES"});
  // With no version rows both version lists are empty, which counts as current, so this file is
  // reused.
  cache.GetSchemaCacheList(sciTableNames);
  queries.tables = ListOf({"NOTES"});
  cache.InvalidateAllItems();
  EXPECT_EQ(Lines(cache.GetSchemaCacheList(sciTableNames)), "MEASURES");
  // Only deleting the files makes the next request query again.
  cache.DeleteLocalFiles();
  cache.InvalidateAllItems();
  EXPECT_EQ(Lines(cache.GetSchemaCacheList(sciTableNames)), "NOTES");
}

TEST_F(SchemaCacheVersionTest, AFailedQueryLeavesTheListInvalid) {
  TIB_SchemaCache& cache = cn->SchemaCache();
  // The exception reaches the caller and the item stays invalid, so the next request queries
  // again.
  EXPECT_THROW(cache.GetSchemaCacheList(sciFieldDomains), std::runtime_error);
  EXPECT_FALSE(cache.ItemValid(sciFieldDomains));
  EXPECT_THROW(cache.GetSchemaCacheList(sciFieldDomains), std::runtime_error);
  EXPECT_EQ(queries.runs[sciFieldDomains], 2);
  cn->Disconnect();
  // After disconnecting, a request yields an empty list that is not marked valid.
  EXPECT_EQ(cache.GetSchemaCacheList(sciTableNames).Count(), 0);
  EXPECT_FALSE(cache.ItemValid(sciTableNames));
}

}  // namespace
}  // namespace lumbro
