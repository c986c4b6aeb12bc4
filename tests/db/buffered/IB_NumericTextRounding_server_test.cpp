// Decimal text with more decimals than its column keeps, written into exact numerics of every storage
// form and scales 0 to 8 through each road a text takes (a field's AsString and AsVariant of a text in a
// live buffered dataset, a statement parameter's AsString): each stores what the server's own INSERT of
// the same literal stores, read back through a second attachment.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "db/buffered/IB_BDataset.h"
#include "db/connection/IB_Transaction.h"
#include "db/statement/IB_Statement.h"
#include "tests/db/buffered/shuffledRows.h"

namespace lumbro {
namespace {

// NUMERIC and DECIMAL columns on SMALLINT, INTEGER and BIGINT storage.
struct NumericColumn {
  const char* name;
  const char* type;
};

const std::vector<NumericColumn> kColumns = {
    {"S0", "NUMERIC(4,0)"},  {"S1", "NUMERIC(4,1)"},  {"S2", "NUMERIC(4,2)"},  {"S3", "NUMERIC(4,3)"},
    {"I0", "NUMERIC(9,0)"},  {"I1", "NUMERIC(9,1)"},  {"I2", "NUMERIC(9,2)"},  {"I3", "NUMERIC(9,3)"},
    {"I4", "NUMERIC(9,4)"},  {"I5", "NUMERIC(9,5)"},  {"I6", "NUMERIC(9,6)"},  {"I7", "NUMERIC(9,7)"},
    {"I8", "NUMERIC(9,8)"},  {"B0", "NUMERIC(18,0)"}, {"B1", "NUMERIC(18,1)"}, {"B2", "NUMERIC(18,2)"},
    {"B3", "NUMERIC(18,3)"}, {"B4", "NUMERIC(18,4)"}, {"B5", "NUMERIC(18,5)"}, {"B6", "NUMERIC(18,6)"},
    {"B7", "NUMERIC(18,7)"}, {"B8", "NUMERIC(18,8)"}, {"D0", "DECIMAL(18,0)"}, {"D2", "DECIMAL(4,2)"},
    {"D3", "DECIMAL(9,3)"},
};

// Texts (each also negated) whose digits past every scale decide the rounding, none of them a tie:
// tails just above and below a half, carries through every digit, more digits than a double holds (as
// many as a literal of the server may have).
const std::vector<std::string> kTexts = {
    "1.00501",           "0.0050001",           "9.99999",          "1.234567",
    "1.4545454545454545", "2.5454545454545455", "0.99999999999",    "1.23456789012345678",
    "3.0000000004999",   "0.00000000500001",   "2.000000005000001", "7",
};

std::string Negated(const std::string& Text) { return "-" + Text; }

// The roads a text takes into a column.
enum class Road { FieldAsString, FieldAsVariant, ParamAsString };

std::string RoadName(const ::testing::TestParamInfo<Road>& Info) {
  switch (Info.param) {
    case Road::FieldAsString: return "FieldAsString";
    case Road::FieldAsVariant: return "FieldAsVariantOfText";
    case Road::ParamAsString: return "ParamAsString";
  }
  return "?";
}

class NumericTextRoundingTest : public test::ShuffledRowsTest, public ::testing::WithParamInterface<Road> {
 protected:
  std::vector<std::string> Schema() const override {
    std::string sql = "CREATE TABLE NUMS (ID INTEGER NOT NULL PRIMARY KEY";
    for (const NumericColumn& c : kColumns) sql += std::string(", ") + c.name + " " + c.type;
    return {sql + ")"};
  }

  // Every column of row Id as the server's own text, from its own attachment.
  std::vector<std::optional<std::string>> ServerRow(int Id) {
    std::vector<std::string> names;
    for (const NumericColumn& c : kColumns) names.push_back(c.name);
    return ServerTexts("NUMS", names, Id);
  }

  // The server stores Text as a literal into every column of row Id.
  void ServerInsert(int Id, const std::string& Text) {
    std::string sql = "INSERT INTO NUMS VALUES (" + std::to_string(Id);
    for (size_t i = 0; i < kColumns.size(); ++i) sql += ", " + Text;
    ASSERT_EQ(scratch->Execute(sql + ")"), "") << sql;
  }
};

INSTANTIATE_TEST_SUITE_P(Roads, NumericTextRoundingTest,
                         ::testing::Values(Road::FieldAsString, Road::FieldAsVariant, Road::ParamAsString),
                         RoadName);

TEST_P(NumericTextRoundingTest, TextIsRoundedOnceFromAllItsDigitsAsTheServerRoundsIt) {
  std::vector<std::string> texts;
  for (const std::string& t : kTexts) {
    texts.push_back(t);
    texts.push_back(Negated(t));
  }
  TIB_BDataset* ds = nullptr;
  std::unique_ptr<TIB_DSQL, TComponentDeleter> insert;
  if (GetParam() == Road::ParamAsString) {
    insert.reset(new TIB_DSQL(nullptr));
    insert->SetConnection(connection);
    insert->SetTransaction(transaction);
    std::string sql = "INSERT INTO NUMS (ID";
    for (const NumericColumn& c : kColumns) sql += std::string(", ") + c.name;
    sql += ") VALUES (:ID";
    for (const NumericColumn& c : kColumns) sql += std::string(", :") + c.name;
    insert->SetSQLText(sql + ")");
  } else {
    ds = NewDataset("SELECT * FROM NUMS ORDER BY ID", "ID", true);
    ds->SetRequestLive(true);
    ds->Open();
  }
  for (size_t t = 0; t < texts.size(); ++t) {
    const int id = static_cast<int>(t) + 1;
    if (GetParam() == Road::ParamAsString) {
      insert->ParamByName("ID")->SetAsInteger(id);
      for (const NumericColumn& c : kColumns) insert->ParamByName(c.name)->SetAsString(texts[t]);
      insert->Execute();
    } else {
      ds->Insert();
      ds->FieldByName("ID")->SetAsInteger(id);
      for (const NumericColumn& c : kColumns) {
        if (GetParam() == Road::FieldAsString)
          ds->FieldByName(c.name)->SetAsString(texts[t]);
        else
          ds->FieldByName(c.name)->SetAsVariant(Variant(texts[t]));
      }
      ds->Post();
    }
  }
  transaction->Commit();
  for (size_t t = 0; t < texts.size(); ++t) {
    const int serverId = 1000 + static_cast<int>(t);
    ServerInsert(serverId, texts[t]);
    const std::vector<std::optional<std::string>> server = ServerRow(serverId);
    const std::vector<std::optional<std::string>> written = ServerRow(static_cast<int>(t) + 1);
    ASSERT_EQ(server.size(), kColumns.size());
    ASSERT_EQ(written.size(), kColumns.size());
    for (size_t i = 0; i < kColumns.size(); ++i)
      EXPECT_EQ(written[i].value_or("<null>"), server[i].value_or("<null>"))
          << "'" << texts[t] << "' into " << kColumns[i].type;
  }
}

}  // namespace
}  // namespace lumbro
