// What the cached-update server tests share: their keyed table and their table without a key, the
// rows as a second attachment reads them and as a dataset shows them ("ID=value" by ID,
// comma-separated), and the statements the tables' triggers count into HITS.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "db/buffered/IB_BDataset.h"
#include "tests/db/buffered/shuffledRows.h"
#include "tests/support/keyLinksSetup.h"

namespace lumbro::test {

struct CachedTable {
  const char* name;
  bool keyed;
};
// K keyed on ID, U without a key (its rows keyed by their DB_KEY).
inline constexpr CachedTable kKeyedAndUnkeyed[] = {{"K", true}, {"U", false}};

class CachedRowsTest : public UnderKeyLinkSetups<ShuffledRowsTest> {
 protected:
  // A live dataset over Select with cached updates, keyed by the set-up (by hand on Key: a column,
  // or the table's DB_KEY), whose commit does Action.
  TIB_BDataset* LiveCached(const std::string& Select, const std::string& Key, TIB_CommitAction Action) {
    TIB_BDataset* ds = NewDataset(Select, "", GetParam().wholeRows);
    ApplyKeyLinks(ds, GetParam().keyLinks, Key);
    ds->SetRequestLive(true);
    ds->SetCachedUpdates(true);
    ds->SetCommitAction(Action);
    return ds;
  }
  // Its key on the table: ID, or the DB_KEY of a table without a key.
  static std::string KeyOf(const CachedTable& t) { return t.keyed ? "ID" : std::string(t.name) + ".RDB$DB_KEY"; }

  // What a second attachment reads of one text column ("" for no row or NULL).
  std::string ServerText(const std::string& sql) {
    int64_t rows = 0;
    std::vector<std::optional<std::string>> first;
    EXPECT_EQ(scratch->QueryTexts(sql, rows, first), "") << sql;
    return first.empty() || !first[0] ? std::string() : *first[0];
  }
  // The table's rows as a second attachment reads them.
  std::string ServerRows(const std::string& table, const std::string& col = "NAME") {
    return ServerText("SELECT CAST(LIST(ID || '=' || COALESCE(" + col +
                      ", '<null>'), ',') AS VARCHAR(2000)) FROM (SELECT ID, " + col + " FROM " + table + " ORDER BY ID)");
  }
  // The statements counted so far.
  int64_t Hits() {
    int64_t rows = 0, value = -1;
    EXPECT_EQ(scratch->Query("SELECT COUNT(*) FROM HITS", rows, value), "");
    return value;
  }

  // What the dataset shows from First, in the same form.
  static std::string Shown(TIB_BDataset* ds, const std::string& col = "NAME") {
    std::string s;
    for (ds->First(); !ds->Eof(); ds->Next())
      s += (s.empty() ? "" : ",") + ds->FieldByName("ID")->AsString() + "=" + ds->FieldByName(col)->AsString();
    return s;
  }
  // The rows of either form whatever their order (a new row stays where it was inserted).
  static std::multiset<std::string> RowSet(const std::string& rows) {
    std::multiset<std::string> set;
    size_t from = 0;
    while (!rows.empty()) {
      const size_t at = rows.find(',', from);
      set.insert(rows.substr(from, at == std::string::npos ? std::string::npos : at - from));
      if (at == std::string::npos) break;
      from = at + 1;
    }
    return set;
  }
};

}  // namespace lumbro::test
