// The layer's character-set ids against the Firebird server's own table.
#include <dlfcn.h>

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "db/client/IB_Header.h"
#include "db/client/IB_Utils.h"
#include "tests/support/testFbClient.h"
#include "tests/support/testServices.h"

namespace {

using namespace lumbro;

using ClientCalls = test::FbClient;

// One row of RDB$CHARACTER_SETS: the trimmed name and the bytes per character.
struct ServerCharSet {
  std::string name;
  int bytesPerChar;
};

// RDB$CHARACTER_SETS by id.
std::map<int, ServerCharSet> ReadServerCharSets(const ClientCalls& api, isc_db_handle* db) {
  // Runs one query in its own transaction and collects its rows by id; a failure to start is
  // reported but reading still goes on, and the map may then be empty.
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
  // The casts fix the column types to INTEGER and VARCHAR, which the bindings below rely on; TRIM
  // removes the padding of the CHAR name column.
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
    // 63 characters of up to 4 bytes each, since the name may come in a multi-byte connection set;
    // the check below makes sure the server's length fits.
    char text[63 * 4];
  } name{};
  ISC_SHORT nulls[kColumns] = {};
  // Bound in the order of the selected columns: id, name, bytes per character.
  void* data[kColumns] = {&id, &name, &bytes};
  for (short i = 0; i < kColumns; ++i) {
    da->sqlvar[i].sqldata = static_cast<ISC_SCHAR*>(data[i]);
    da->sqlvar[i].sqlind = &nulls[i];
  }
  // Masking the low bit ignores the nullable flag and compares only the type.
  EXPECT_EQ(da->sqlvar[0].sqltype & ~1, SQL_LONG);
  EXPECT_EQ(da->sqlvar[1].sqltype & ~1, SQL_VARYING);
  EXPECT_LE(static_cast<size_t>(da->sqlvar[1].sqllen), sizeof(name.text));

  api.execute(status, &tr, &stmt, SQLDA_VERSION1, nullptr);
  EXPECT_EQ(status[1], 0) << "execute";
  // fetch returns 0 for each row and nonzero at the end; a failed status also ends the loop. The
  // name's length prefix bounds the copied text.
  while (status[1] == 0 && api.fetch(status, &stmt, SQLDA_VERSION1, da) == 0) {
    sets[id] = ServerCharSet{std::string(name.text, name.length), bytes};
  }
  // The statement is dropped and the read-only transaction committed whatever the fetch result.
  api.freeStatement(status, &stmt, DSQL_drop);
  api.commit(status, &tr);
  return sets;
}

// The single OCTETS value of a one-row query; nothing when the server
// refuses the query.
std::optional<std::string> ServerOctets(const ClientCalls& api, isc_db_handle* db, const std::string& sql) {
  // Returns nothing if the transaction does not start, the query fails to prepare, the result is
  // not one VARYING column that fits in 512 bytes, no row comes back, or the value is NULL.
  ISC_STATUS_ARRAY status{};
  isc_tr_handle tr = 0;
  api.start(status, &tr, 1, db, 0, nullptr);
  if (status[1] != 0) return std::nullopt;
  isc_stmt_handle stmt = 0;
  api.allocate(status, db, &stmt);
  std::vector<char> area(XSQLDA_Length(1));
  auto* da = reinterpret_cast<XSQLDA*>(area.data());
  da->version = SQLDA_VERSION1;
  da->sqln = 1;
  struct {
    ISC_USHORT length;
    char text[512];
  } value{};
  ISC_SHORT null = 0;
  std::optional<std::string> result;
  api.prepare(status, &tr, &stmt, 0, sql.c_str(), SQL_DIALECT_V6, da);
  if (status[1] == 0 && da->sqld == 1 && (da->sqlvar[0].sqltype & ~1) == SQL_VARYING &&
      static_cast<size_t>(da->sqlvar[0].sqllen) <= sizeof(value.text)) {
    da->sqlvar[0].sqldata = reinterpret_cast<ISC_SCHAR*>(&value);
    da->sqlvar[0].sqlind = &null;
    api.execute(status, &tr, &stmt, SQLDA_VERSION1, nullptr);
    if (status[1] == 0 && api.fetch(status, &stmt, SQLDA_VERSION1, da) == 0 && null == 0)
      result = std::string(value.text, value.length);
  }
  // A separate status vector for cleanup, so a cleanup error cannot change the result.
  ISC_STATUS_ARRAY ignored{};
  api.freeStatement(ignored, &stmt, DSQL_drop);
  api.commit(ignored, &tr);
  return result;
}

// A scratch database on the real server for each test.
class CharSetsOnServer : public ::testing::Test {
 protected:
  void SetUp() override {
    // Skips the whole test when no server is set up; then the client library must be loaded, with
    // dlerror() saying why not, and every entry point found.
    LUMBRO_REQUIRE_FIREBIRD();
    ASSERT_NE(api.lib, nullptr) << dlerror();
    ASSERT_TRUE(api.Complete());
    // Each test gets its own scratch database, so tests never share state on the server.
    db.emplace(api, test::Firebird(), test::ScratchFileName("cv"));
    ASSERT_NE(db->Handle(), nullptr) << db->Error();
  }

  const ClientCalls api;
  std::optional<test::FbScratchDatabase> db;
};

TEST_F(CharSetsOnServer, EveryIdNamesTheServersSet) {

  const auto server = ReadServerCharSets(api, db->Handle());
  // A sanity floor: an almost empty result points to a failed query rather than a real mismatch.
  ASSERT_GT(server.size(), 40u);
  for (const auto& cs : CharSetTable()) {
    const auto it = server.find(cs.Id);
    if (cs.Id == ZUR_UNICODE_BE_ID || cs.Id == ZUR_BASE64_ID) {
      // InterBase's sets: Firebird has none with these ids.
      EXPECT_EQ(it, server.end()) << cs.Id;
      continue;
    }
    // Every other id in the layer's table must exist on the server with the same name and bytes
    // per character.
    ASSERT_NE(it, server.end()) << "id " << cs.Id << " (" << cs.Name << ") is not on the server";
    EXPECT_EQ(it->second.name, cs.Name) << "id " << cs.Id;
    EXPECT_EQ(it->second.bytesPerChar, GetBytesPerChar(cs.Id)) << "id " << cs.Id << " " << cs.Name;
    // Only sets flagged KnownByName must map back from the server's name to the same id.
    if (cs.KnownByName) {
      EXPECT_EQ(GetCharIDFromCharSet(it->second.name), cs.Id) << cs.Name;
    }
  }
}

// Text typical of each set that has its own code page (the others, NONE,
// OCTETS, NEXT and InterBase's sets, use the system code page).
const std::map<int, std::u16string>& SampleTexts() {
  // Built once on first use; the map keys are the character-set ids that have a code page.
  static const std::map<int, std::u16string> samples = {
      {ZUR_ASCII_ID, u"Az09 ~{}"},
      {ZUR_UNICODE_FSS_ID, u"Gr\u00FC\u00DF \u20AC \u4E2D"},
      {ZUR_UTF8_ID, u"Gr\u00FC\u00DF \u20AC \u4E2D \U0001F600"},
      {ZUR_SJIS_0208_ID, u"\u65E5\u672C\u8A9E\u30C6\u30B9\u30C8"},
      {ZUR_EUCJ_0208_ID, u"\u65E5\u672C\u8A9E\u30C6\u30B9\u30C8"},
      {ZUR_DOS437_ID, u"\u00C7\u00FC\u00E9\u00E2\u00E4\u00E0\u2592\u256C"},
      {ZUR_DOS850_ID, u"\u00C7\u00FC\u00E9\u00A4\u00FF\u00D6"},
      {ZUR_DOS865_ID, u"\u00C6\u00D8\u00C5\u00E6\u00F8\u00E5"},
      {ZUR_DOS860_ID, u"\u00E3\u00F5\u00C3\u00D5\u00E7\u00C7"},
      {ZUR_DOS863_ID, u"\u00C9\u00C8\u00CA\u00E9\u00E8\u00EA"},
      {ZUR_ISO8859_1_ID, u"Gr\u00FC\u00DF \u00A9\u00BD"},
      {ZUR_ISO8859_2_ID, u"\u0104\u0105\u0141\u0142\u015A\u015B\u0179\u017A\u017B\u017C\u010C\u010D\u0158\u0159"},
      {ZUR_ISO8859_9_ID, u"\u011E\u011F\u0130\u0131\u015E\u015F"},
      {ZUR_KSC_5601_ID, u"\uD55C\uAD6D\uC5B4"},
      {ZUR_DOS852_ID, u"\u0104\u0105\u0141\u0142\u015A\u015B"},
      {ZUR_DOS857_ID, u"\u011E\u011F\u0130\u0131\u015E\u015F"},
      {ZUR_DOS861_ID, u"\u00D0\u00F0\u00DE\u00FE\u00C6\u00E6"},
      {ZUR_CYRL_ID, u"\u0416\u0436\u0401\u0451\u0402\u0452\u2116"},
      {ZUR_WIN1250_ID, u"\u0160\u0161\u017D\u017E\u0141\u0142\u20AC"},
      {ZUR_WIN1251_ID, u"\u0416\u0436\u0401\u0451\u20AC"},
      {ZUR_WIN1252_ID, u"Gr\u00FC\u00DF \u20AC\u2030"},
      {ZUR_WIN1253_ID, u"\u0395\u03BB\u03BB\u03B7\u03BD\u03B9\u03BA\u03AC"},
      {ZUR_WIN1254_ID, u"\u011E\u011F\u0130\u0131\u015E\u015F\u20AC"},
      {ZUR_BIG_5_ID, u"\u4E2D\u6587\u7E41\u9AD4\u5B57"},
      {ZUR_GB_2312_ID, u"\u4E2D\u6587\u7B80\u4F53"},
      {ZUR_WIN1255_ID, u"\u05E2\u05D1\u05E8\u05D9\u05EA"},
      {ZUR_WIN1256_ID, u"\u0639\u0631\u0628\u064A"},
      {ZUR_KOI8U_ID, u"\u0416\u0436\u0404\u0454\u0407\u0457"},
      {ZUR_GBK_ID, u"\u4E2D\u6587\u7B80\u4F53\u20AC"},
      {ZUR_CP943C_ID, u"\u65E5\u672C\u8A9E\u30C6\u30B9\u30C8\uFF71"},
      {ZUR_GB18030_ID, u"\u4E2D\u6587\u7B80\u4F53\u20AC\U00020000"},
  };
  return samples;
}

// Wide text goes to and comes from each set's bytes as the server itself
// transliterates them.
TEST_F(CharSetsOnServer, CodePagesEncodeLikeTheServer) {

  for (const auto& cs : CharSetTable()) {
    const auto sample = SampleTexts().find(cs.Id);
    if (sample == SampleTexts().end()) {
      // A set without a sample must have no code page of its own.
      EXPECT_EQ(cs.CodePage, 0) << "no sample text for " << cs.Name;
      continue;
    }
    const std::string utf8 = zurEncodeW(ZUR_UTF8_ID, sample->second);
    // The sample goes into the SQL as a hex UTF-8 literal, so the statement text stays ASCII; the
    // server then converts it to the set and casts it to OCTETS to return the raw bytes.
    const auto server =
        ServerOctets(api, db->Handle(),
                     "SELECT CAST(CAST(_UTF8 x'" + RawStringToHexText(utf8) + "' AS VARCHAR(40) CHARACTER SET " +
                         cs.Name + ") AS VARCHAR(200) CHARACTER SET OCTETS) FROM RDB$DATABASE");
    ASSERT_TRUE(server.has_value()) << cs.Name;
    // Comparing hex keeps any mismatch readable; decoding the server's bytes must give back the
    // sample.
    EXPECT_EQ(RawStringToHexText(zurEncodeW(cs.Id, sample->second)), RawStringToHexText(*server)) << cs.Name;
    EXPECT_TRUE(zurDecodeW(cs.Id, *server) == sample->second) << cs.Name;
  }
}

}  // namespace
