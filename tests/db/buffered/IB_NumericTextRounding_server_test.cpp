// Decimal text with more decimals than its column keeps, written into exact numerics of every storage
// form and scales 0 to 8 through each road a text takes (a field's AsString and AsVariant of a text in a
// live buffered dataset, inserting and editing, a cached row applied, a statement parameter's
// AsString): each stores what the server's own INSERT of the same literal stores, ties too, read back
// through a second attachment; a text with an exponent stores its exact decimal value.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>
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
enum class Road { FieldAsString, FieldAsVariant, FieldEdit, CachedApply, ParamAsString };

std::string RoadName(const ::testing::TestParamInfo<Road>& Info) {
  switch (Info.param) {
    case Road::FieldAsString: return "FieldAsString";
    case Road::FieldAsVariant: return "FieldAsVariantOfText";
    case Road::FieldEdit: return "FieldEdit";
    case Road::CachedApply: return "CachedApply";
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

  // Writes texts[t] into every column of row t + 1 by the road, and commits.
  void WriteTexts(const std::vector<std::string>& texts) {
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
      if (GetParam() == Road::FieldEdit) {
        for (size_t t = 0; t < texts.size(); ++t) {
          ASSERT_EQ(scratch->Execute("INSERT INTO NUMS (ID) VALUES (" + std::to_string(t + 1) + ")"), "");
        }
      }
      ds = NewDataset("SELECT * FROM NUMS ORDER BY ID", "ID", true);
      ds->SetRequestLive(true);
      ds->SetCachedUpdates(GetParam() == Road::CachedApply);
      ds->Open();
    }
    for (size_t t = 0; t < texts.size(); ++t) {
      const int id = static_cast<int>(t) + 1;
      if (GetParam() == Road::ParamAsString) {
        insert->ParamByName("ID")->SetAsInteger(id);
        for (const NumericColumn& c : kColumns) insert->ParamByName(c.name)->SetAsString(texts[t]);
        insert->Execute();
        continue;
      }
      if (GetParam() == Road::FieldEdit) {
        ASSERT_TRUE(ds->Locate("ID", Variant(int32_t{id}), 0));
        ds->Edit();
      } else {
        ds->Insert();
        ds->FieldByName("ID")->SetAsInteger(id);
      }
      for (const NumericColumn& c : kColumns) {
        if (GetParam() == Road::FieldAsVariant)
          ds->FieldByName(c.name)->SetAsVariant(Variant(texts[t]));
        else
          ds->FieldByName(c.name)->SetAsString(texts[t]);
      }
      ds->Post();
    }
    if (GetParam() == Road::CachedApply) ds->ApplyUpdates();
    transaction->Commit();
  }

  // Row t + 1 holds in every column what the server stores for literals[t].
  void ExpectServerRows(const std::vector<std::string>& texts, const std::vector<std::string>& literals) {
    for (size_t t = 0; t < texts.size(); ++t) {
      const int serverId = 1000 + static_cast<int>(t);
      ServerInsert(serverId, literals[t]);
      const std::vector<std::optional<std::string>> server = ServerRow(serverId);
      const std::vector<std::optional<std::string>> written = ServerRow(static_cast<int>(t) + 1);
      ASSERT_EQ(server.size(), kColumns.size());
      ASSERT_EQ(written.size(), kColumns.size());
      for (size_t i = 0; i < kColumns.size(); ++i)
        EXPECT_EQ(written[i].value_or("<null>"), server[i].value_or("<null>"))
            << "'" << texts[t] << "' into " << kColumns[i].type;
    }
  }
};

INSTANTIATE_TEST_SUITE_P(Roads, NumericTextRoundingTest,
                         ::testing::Values(Road::FieldAsString, Road::FieldAsVariant, Road::FieldEdit,
                                           Road::CachedApply, Road::ParamAsString),
                         RoadName);

TEST_P(NumericTextRoundingTest, TextIsRoundedOnceFromAllItsDigitsAsTheServerRoundsIt) {
  std::vector<std::string> texts;
  for (const std::string& t : kTexts) {
    texts.push_back(t);
    texts.push_back(Negated(t));
  }
  WriteTexts(texts);
  ExpectServerRows(texts, texts);
}

// Ties at some scale (rounded half away from zero, as the server rounds the literal), and texts with
// an exponent, stored as the server stores their exact value written without one.
TEST_P(NumericTextRoundingTest, TiesAndExponentsAreStoredAsTheServerStoresTheExactValue) {
  const std::pair<const char*, const char*> kCases[] = {
      {"0.125", "0.125"},         {"2.5", "2.5"},           {"0.5", "0.5"},
      {"1.005", "1.005"},         {"0.00000000005", "0.00000000005"}, {"12.345", "12.345"},
      {"1.5E-1", "0.15"},         {"1.25E-2", "0.0125"},    {"125E-3", "0.125"},
      {"2.5E0", "2.5"},           {"1.0005E+1", "10.005"},  {"5E-9", "0.000000005"},
  };
  std::vector<std::string> texts, literals;
  for (const auto& [text, literal] : kCases) {
    texts.push_back(text);
    literals.push_back(literal);
    texts.push_back(Negated(text));
    literals.push_back(Negated(literal));
  }
  WriteTexts(texts);
  ExpectServerRows(texts, literals);
}

}  // namespace
}  // namespace lumbro
