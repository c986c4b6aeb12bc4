// Nearest locates of the buffered dataset against the real Firebird server:
// the row found is the first one at or after the values in the order of the
// columns in turn, whether the rows in memory or the server answer, and a
// NULL value is refused on either road.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "db/buffered/IB_BDataset.h"
#include "db/client/IB_Error.h"
#include "tests/db/buffered/shuffledRows.h"

namespace lumbro {
namespace {

// Key links defined by the dataset itself ("") or set by hand ("ID").
class BDatasetNearestTest : public test::ShuffledRowsTest, public ::testing::WithParamInterface<const char*> {
 protected:
  // An open dataset; with every row in memory it stands on its first row.
  TIB_BDataset* Opened(const std::string& sql, bool inMemory) {
    TIB_BDataset* ds = NewDataset(sql, GetParam(), true);
    ds->Open();
    if (inMemory) {
      ds->FetchAll();
      EXPECT_EQ(ds->BufferRowCount(), 10000);
      ds->First();
    }
    return ds;
  }
  static int Int(const std::string& cell) { return cell == "<null>" ? -1 : std::stoi(cell); }
  // ID and GRP of a row text "ID|GRP|NAME".
  static std::pair<int, int> IdGrp(const std::string& row) {
    const size_t a = row.find('|'), b = row.find('|', a + 1);
    return {Int(row.substr(0, a)), Int(row.substr(a + 1, b - a - 1))};
  }
};

TEST_P(BDatasetNearestTest, TheColumnsCompareInTurn) {
  struct Case {
    const char* name;
    const char* orderBy;
    bool grpDesc, idDesc;
  };
  const Case cases[] = {
      {"both ascending", "GRP, ID", false, false},
      {"both descending", "GRP DESC, ID DESC", true, true},
      {"group ascending, id descending", "GRP, ID DESC", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string sql = std::string("SELECT ID, GRP, NAME FROM PK ORDER BY ") + c.orderBy;
    const std::vector<std::string> rows = Plain(sql);
    ASSERT_EQ(rows.size(), 10000u);
    // (GRP, ID) of a row, each turned by its direction: the ordering is
    // then ascending in both.
    const auto turned = [&](int grp, int id) { return std::make_pair(c.grpDesc ? -grp : grp, c.idDesc ? -id : id); };
    // The first row not below the values.
    const auto nearest = [&](int grp, int id) {
      size_t at = 0;
      while (at < rows.size() && turned(IdGrp(rows[at]).second, IdGrp(rows[at]).first) < turned(grp, id)) ++at;
      return at;
    };
    // A group, and an id past every id of that group in its direction: no
    // row of the group is at or after it, so the answer is the first row of
    // the next group, though a later row of that group has an id past the
    // value too.
    std::vector<std::pair<int, int>> values;
    for (int grp = 0; grp < 13 && values.empty(); ++grp) {
      int edge = c.idDesc ? 1 << 30 : -1;
      for (const std::string& r : rows) {
        const auto [id, g] = IdGrp(r);
        if (g == grp) edge = c.idDesc ? std::min(edge, id - 1) : std::max(edge, id + 1);
      }
      const size_t at = nearest(grp, edge);
      if (at >= rows.size()) continue;
      for (size_t later = at + 1; later < rows.size() && IdGrp(rows[later]).second == IdGrp(rows[at]).second; ++later)
        if (turned(0, IdGrp(rows[later]).first) >= turned(0, edge)) {
          values.emplace_back(grp, edge);
          break;
        }
    }
    ASSERT_EQ(values.size(), 1u);
    // And a value that an existing row holds.
    values.emplace_back(IdGrp(rows[rows.size() / 2]).second, IdGrp(rows[rows.size() / 2]).first);
    for (const auto& [grp, id0] : values) {
      const size_t at = nearest(grp, id0);
      ASSERT_LT(at, rows.size());
      for (bool inMemory : {true, false}) {
        SCOPED_TRACE(inMemory ? "every row in memory" : "rows still on the server");
        TIB_BDataset* ds = Opened(sql, inMemory);
        ASSERT_TRUE(ds->Locate("GRP;ID", Variant::FromArray({Variant(int32_t{grp}), Variant(int32_t{id0})}),
                               lopFindNearest))
            << id0;
        EXPECT_EQ(test::RowText(ds->Fields()), rows[at]) << id0;
      }
    }
  }
}

TEST_P(BDatasetNearestTest, ANullValueIsRefusedOnEitherRoad) {
  const std::string sql = "SELECT ID, GRP, NAME FROM PK ORDER BY NAME, ID";
  const struct {
    const char* fields;
    Variant values;
  } cases[] = {
      {"NAME", Variant::Null()},
      {"NAME", Variant()},
      {"NAME;ID", Variant::FromArray({Variant::Null(), Variant(int32_t{5})})},
      {"NAME;ID", Variant::FromArray({Variant("Name50"), Variant::Null()})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fields);
    for (bool inMemory : {true, false}) {
      SCOPED_TRACE(inMemory ? "every row in memory" : "rows still on the server");
      TIB_BDataset* ds = Opened(sql, inMemory);
      const int before = ds->RowNum();
      try {
        ds->Locate(c.fields, c.values, lopFindNearest);
        ADD_FAILURE() << "no error";
      } catch (const EIB_Error& e) {
        EXPECT_STREQ(e.what(), "Cannot use LocateNearest with NULL");
      }
      EXPECT_EQ(ds->RowNum(), before);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(KeyLinks, BDatasetNearestTest, ::testing::Values("", "ID"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           return std::string(info.param).empty() ? std::string("Automatic") : std::string("ByHand");
                         });

}  // namespace
}  // namespace lumbro
