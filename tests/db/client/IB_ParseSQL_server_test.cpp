// The server SQL and the count statements that the SQL text layer makes,
// prepared and run on the real Firebird server.
#include <gtest/gtest.h>

#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "db/client/IB_Parse.h"
#include "tests/db/client/sqlTestList.h"
#include "tests/support/testFbClient.h"
#include "tests/support/testServices.h"
#include "tests/support/testUtil.h"

namespace lumbro {
namespace {

std::string ServerSQL(const std::string& client, TStringList* params = nullptr) {
  std::string server;
  int commentLen = 0;
  MakeServerSQL(client, params, nullptr, nullptr, server, ':', true, commentLen, false);
  return server;
}

// The server SQL of `client` and the values of its markers, in order, from
// the values by parameter name.
std::string ServerSQL(const std::string& client, const std::map<std::string, int64_t>& values,
                      std::vector<int64_t>& inputs) {
  TStringList params;
  const std::string server = ServerSQL(client, &params);
  inputs.clear();
  for (const std::string& name : params.ToVector()) inputs.push_back(values.at(name));
  return server;
}

class ParseSQLOnServer : public ::testing::Test {
 protected:
  void SetUp() override {
    LUMBRO_REQUIRE_FIREBIRD();
    ASSERT_TRUE(api_.Loaded());
    ASSERT_TRUE(api_.Complete());
    // One file per test and process: ctest runs the tests of this fixture
    // side by side, and other worktrees run them too.
    const std::string file = test::ScratchFileName("sq_parse");
    db_ = std::make_unique<test::FbScratchDatabase>(api_, test::Firebird(), file);
    ASSERT_NE(db_->Handle(), nullptr) << db_->Error();
    ASSERT_EQ(db_->Execute(test::MeasuresTableDDL(20)), "");
    ASSERT_EQ(db_->Execute(test::MeasuresIndexDDL), "");
    const char* rows[] = {
        "'J1', 1, '2024-01-01 10:00:00', 1.5", "'J1', 2, '2024-01-01 10:00:00', 2.5",
        "'J1', 1, '2024-01-01 10:05:00', 1.5", "'J2', 1, '2024-01-01 10:00:00', NULL",
        "'J2', 2, '2024-01-01 10:00:00', NULL", "'J3', 1, '2024-01-01 10:00:00', 7",
        "'J3', 2, '2024-01-01 10:00:00', NULL",
    };
    for (const char* r : rows) {
      ASSERT_EQ(db_->Execute(std::string("INSERT INTO measures (m_job, m_channel_nr, m_time, m_value) VALUES (") +
                             r + ")"),
                "");
    }
  }

  // The count statement of `select` must give the number of rows that the
  // select itself returns.
  void ExpectCountMatches(const std::string& select, test::TTestSQLList& list,
                          const std::map<std::string, int64_t>& values = {}) {
    list.SetText(select);
    std::string count;
    list.ParsedSQLInfo().GetCountSQL(count);
    ASSERT_FALSE(count.empty()) << select;
    int64_t rows = 0;
    int64_t ignored = 0;
    std::vector<int64_t> inputs;
    const std::string server = ServerSQL(select, values, inputs);
    ASSERT_EQ(db_->Query(server, rows, ignored, inputs), "") << select;
    int64_t countRows = 0;
    int64_t counted = -1;
    const std::string countServer = ServerSQL(count, values, inputs);
    ASSERT_EQ(db_->Query(countServer, countRows, counted, inputs), "") << count;
    EXPECT_EQ(countRows, 1) << count;
    EXPECT_EQ(counted, rows) << count;
    EXPECT_GT(rows, 0);
  }

  test::FbClient api_;
  std::unique_ptr<test::FbScratchDatabase> db_;
};

TEST_F(ParseSQLOnServer, ConvertersInsertPrepares) {
  const std::string server = ServerSQL(
      "INSERT INTO measures (m_job, m_channel_nr, m_time, m_value)\r\n"
      "VALUES (:m_job, :m_channel_nr, :m_time, :m_value);");
  int inputs = 0;
  int outputs = 0;
  ASSERT_EQ(db_->Prepare(server, inputs, outputs), "") << server;
  EXPECT_EQ(inputs, 4);
  EXPECT_EQ(outputs, 0);
}

TEST_F(ParseSQLOnServer, CountStatements) {
  struct Case {
    const char* select;
    bool execBlock;
  } cases[] = {
      {"SELECT m_job, m_channel_nr, m_value FROM measures WHERE m_channel_nr > 0 "
       "ORDER BY m_time, m_channel_nr",
       false},
      {"SELECT DISTINCT m_job, m_value FROM measures ORDER BY m_job", false},
      {"SELECT DISTINCT m_job AS job, m_value FROM measures ORDER BY 1", false},
      {"SELECT FIRST 100 DISTINCT m_time FROM measures", false},
      {"SELECT m_job FROM measures UNION SELECT m_job || 'x' FROM measures ORDER BY 1", false},
      {"WITH j AS (SELECT m_job FROM measures WHERE m_channel_nr = 1) SELECT m_job FROM j "
       "UNION SELECT 'other' FROM RDB$DATABASE;",
       false},
      {"SELECT DISTINCT m_job, m_value FROM measures ORDER BY m_job", true},
      // Columns of a union without a name, or with a name twice.
      {"SELECT m_channel_nr + 1 FROM measures UNION SELECT m_channel_nr FROM measures", false},
      {"SELECT m_job, m_job FROM measures UNION SELECT m_job, m_job FROM measures", false},
      // Parameters of a counting block: one used twice, unnamed markers.
      {"SELECT DISTINCT m_job, m_value FROM measures WHERE m_channel_nr > :c OR m_channel_nr < :c", true},
      {"SELECT DISTINCT m_job, m_value FROM measures WHERE m_channel_nr > ? OR m_job = 'J3' AND m_channel_nr = ?",
       true},
  };
  const std::map<std::string, int64_t> values = {{"c", 1}, {"PRM_0", 1}, {"PRM_1", 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.select);
    test::TTestSQLList list;
    list.execBlock = c.execBlock;
    list.fieldTypes = {"VARCHAR(20)", "DOUBLE PRECISION"};
    list.paramInfo = "INTEGER";
    ExpectCountMatches(c.select, list, values);
  }
}

}  // namespace
}  // namespace lumbro
