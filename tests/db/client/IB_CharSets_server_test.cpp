// The layer's character-set ids against the Firebird server's own table.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "IB_Header.h"
#include "IB_Utils.h"
#include "testFbClient.h"
#include "testServices.h"

namespace {

using namespace lumbro;

using ClientCalls = test::FbClient;

struct ServerCharSet {
  std::string name;
  int bytesPerChar;
};

// RDB$CHARACTER_SETS by id.
std::map<int, ServerCharSet> ReadServerCharSets(const ClientCalls& api, isc_db_handle* db) {
  std::map<int, ServerCharSet> sets;
  ISC_STATUS_ARRAY status{};
  isc_tr_handle tr = 0;
  api.start(status, &tr, 1, db, 0, nullptr);
  if (status[1] != 0) ADD_FAILURE() << "start transaction: " << status[1];
  isc_stmt_handle stmt = 0;
  api.allocate(status, db, &stmt);

  constexpr short kColumns = 3;
  std::vector<char> area(XSQLDA_Length(kColumns));
  auto* da = reinterpret_cast<XSQLDA*>(area.data());
  da->version = SQLDA_VERSION1;
  da->sqln = kColumns;
  const char* sql =
      "SELECT CAST(RDB$CHARACTER_SET_ID AS INTEGER), CAST(TRIM(RDB$CHARACTER_SET_NAME) AS VARCHAR(63)), "
      "CAST(RDB$BYTES_PER_CHARACTER AS INTEGER) FROM RDB$CHARACTER_SETS";
  api.prepare(status, &tr, &stmt, 0, sql, SQL_DIALECT_V6, da);
  EXPECT_EQ(status[1], 0) << "prepare";
  EXPECT_EQ(da->sqld, kColumns);

  ISC_LONG id = 0;
  ISC_LONG bytes = 0;
  struct {
    ISC_USHORT length;
    char text[63 * 4];
  } name{};
  ISC_SHORT nulls[kColumns] = {};
  void* data[kColumns] = {&id, &name, &bytes};
  for (short i = 0; i < kColumns; ++i) {
    da->sqlvar[i].sqldata = static_cast<ISC_SCHAR*>(data[i]);
    da->sqlvar[i].sqlind = &nulls[i];
  }
  EXPECT_EQ(da->sqlvar[0].sqltype & ~1, SQL_LONG);
  EXPECT_EQ(da->sqlvar[1].sqltype & ~1, SQL_VARYING);
  EXPECT_LE(static_cast<size_t>(da->sqlvar[1].sqllen), sizeof(name.text));

  api.execute(status, &tr, &stmt, SQLDA_VERSION1, nullptr);
  EXPECT_EQ(status[1], 0) << "execute";
  while (status[1] == 0 && api.fetch(status, &stmt, SQLDA_VERSION1, da) == 0) {
    sets[id] = ServerCharSet{std::string(name.text, name.length), bytes};
  }
  api.freeStatement(status, &stmt, DSQL_drop);
  api.commit(status, &tr);
  return sets;
}

TEST(CharSetsOnServer, EveryIdNamesTheServersSet) {
  LUMBRO_REQUIRE_FIREBIRD();
  const ClientCalls api;
  ASSERT_TRUE(api.Loaded());
  ASSERT_TRUE(api.Complete());
  test::FbScratchDatabase db(api, test::Firebird(), "cv_charsets.fdb");
  ASSERT_NE(db.Handle(), nullptr) << db.Error();

  const auto server = ReadServerCharSets(api, db.Handle());
  ASSERT_GT(server.size(), 40u);
  for (const auto& cs : CharSetTable()) {
    const auto it = server.find(cs.Id);
    if (cs.Id == ZUR_UNICODE_BE_ID || cs.Id == ZUR_BASE64_ID) {
      // InterBase's sets: Firebird has none with these ids.
      EXPECT_EQ(it, server.end()) << cs.Id;
      continue;
    }
    ASSERT_NE(it, server.end()) << "id " << cs.Id << " (" << cs.Name << ") is not on the server";
    EXPECT_EQ(it->second.name, cs.Name) << "id " << cs.Id;
    EXPECT_EQ(it->second.bytesPerChar, GetBytesPerChar(cs.Id)) << "id " << cs.Id << " " << cs.Name;
    if (cs.KnownByName) {
      EXPECT_EQ(GetCharIDFromCharSet(it->second.name), cs.Id) << cs.Name;
    }
  }
}

}  // namespace
