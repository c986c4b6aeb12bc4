#include "app/dmSystem.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "db/connection/IB_Connection.h"
#include "db/connection/IB_Transaction.h"
#include "db/statement/IB_Statement.h"
#include "tests/support/testServices.h"

namespace lumbro {
namespace {

TEST(DatabaseFilePath, JoinsWithThePathsOwnSeparator) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/var/lib/lumbro", "/var/lib/lumbro/Lumbro.fdb"},
      {"/var/lib/lumbro/", "/var/lib/lumbro/Lumbro.fdb"},
      {"C:\\Data", "C:\\Data\\Lumbro.fdb"},
      {"D:", "D:\\Lumbro.fdb"},
      {"\\\\srv\\share", "\\\\srv\\share\\Lumbro.fdb"},
      {"C:\\Data\\", "C:\\Data\\Lumbro.fdb"},
      {"", "Lumbro.fdb"},
  };
  for (const auto& [folder, file] : cases) EXPECT_EQ(DatabaseFilePath(folder), file) << folder;
}

class DataModule : public ::testing::Test {
 protected:
  void Write(const std::string& text) { std::ofstream(dir_.path() / "lumbro.ini", std::ios::binary) << text; }
  TSettings& Settings() {
    settings_ = std::make_unique<TSettings>((dir_.path() / "lumbro.ini").string());
    return *settings_;
  }

  test::TempDir dir_;
  std::unique_ptr<TSettings> settings_;
  TMemoryLogList log_;
};

TEST_F(DataModule, ComponentsAsConfigured) {
  Write("[DB]\nServer=db.example.org\nPath=/srv/lumbro\n");
  TdaSystem module(&log_, Settings());
  TIB_Connection& cn = *module.cnLumbro;
  EXPECT_FALSE(cn.LoginPrompt());
  EXPECT_FALSE(cn.Connected());
  EXPECT_FALSE(cn.CacheStatementHandles());
  EXPECT_EQ(cn.DefaultTransaction(), module.tnMain);
  EXPECT_EQ(cn.CharSet(), "ISO8859_1");
  EXPECT_EQ(cn.Protocol(), cpTCP_IP);
  EXPECT_EQ(cn.Server(), "db.example.org");
  EXPECT_EQ(cn.Path(), "/srv/lumbro/Lumbro.fdb");
  EXPECT_EQ(cn.Username(), "SYSDBA");
  EXPECT_EQ(cn.Password(), "tallowfen");
  EXPECT_EQ(cn.DatabaseName(), "db.example.org:/srv/lumbro/Lumbro.fdb");
  // The parameters were cleared: no dialect entry is left.
  EXPECT_EQ(cn.Params().Values("SQL DIALECT"), "");
  EXPECT_EQ(module.tnMain->IB_Connection(), &cn);
  EXPECT_TRUE(module.tnMain->ServerAutoCommit());
  EXPECT_EQ(module.tnMain->Isolation(), tiCommitted);
  EXPECT_EQ(module.dsqlMeasures->IB_Connection(), &cn);
  EXPECT_EQ(module.dsqlMeasures->SQL().Text(),
            "INSERT INTO measures (m_job, m_channel_nr, m_time, m_value)\r\n"
            "VALUES (:m_job, :m_channel_nr, :m_time, :m_value);\r\n");
  EXPECT_TRUE(log_.Lines().empty());
}

TEST_F(DataModule, PasswordIsASetting) {
  Write("[DB]\nPassword=s3cret\n");
  TdaSystem module(&log_, Settings());
  EXPECT_EQ(module.cnLumbro->Password(), "s3cret");
  EXPECT_EQ(module.cnLumbro->Path(), "Lumbro.fdb");
  EXPECT_EQ(module.cnLumbro->DatabaseName(), "Lumbro.fdb");
}

}  // namespace
}  // namespace lumbro
