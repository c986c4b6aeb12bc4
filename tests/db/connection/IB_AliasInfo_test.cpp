// The legacy engine's alias reader on configuration files that the tests
// write, found through a scratch machine registry.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "db/connection/IB_Connection.h"
#include "db/connection/IB_SchemaInfo.h"
#include "platform/plRegistry.h"
#include "rtl/rtlComponent.h"
#include "tests/support/testServices.h"

namespace lumbro {
namespace {

using namespace std::string_literals;

// Records of the configuration's byte format.
std::string Node(const std::string& name) { return "\0"s + name + "\0\1\0"s; }
// A parameter record is its name, fixed separator bytes, the value and a closing zero; the s
// suffix keeps the embedded zero bytes that a C string would end at.
std::string Param(const std::string& name, const std::string& value) {
  return "\0"s + name + "\0\4\0"s + value + "\0"s;
}
// The sample closes an alias's parameters with EndOfParams and closes the last alias with the
// longer EndOfDatabases.
const std::string EndOfParams = "\2\0\2\0"s;
const std::string EndOfDatabases = "\2\0\2\0\2\0"s;

// Two leading bytes, then every record closed by byte 3 and one more byte.
std::string ConfigFile(const std::vector<std::string>& records) {
  // Every record, parameter or marker alike, gets the same closing pair appended.
  std::string file = "\x13\x01"s;
  for (const std::string& r : records) file += r + "\3\x01"s;
  return file;
}

// Two aliases between a part before and a part after the databases, each
// with parameters that must not be taken for an alias's.
const std::vector<std::string> SampleRecords = {
    Node("DRIVERS"),      Node("INTRBASE"),      Node("DB INFO"),        Param("TYPE", "SERVER"),
    EndOfParams,          Node("DATABASES"),     Node("EMPLOYEE"),       Node("DB INFO"),
    Param("TYPE", "INTRBASE"), Param("SERVER NAME", "srv:/data/employee.fdb"), Param("USER NAME", "SYSDBA"),
    "\0OPEN MODE\0"s,     EndOfParams,           Node("DBDEMOS"),        Node("DB INFO"),
    Param("TYPE", "STANDARD"), Param("PATH", "/data/demos"), EndOfDatabases, Node("SYSTEM"),
    Node("DB INFO"),      Param("TYPE", "INTRBASE"), EndOfParams};

class AliasInfoTest : public ::testing::Test {
 protected:
  // Each test starts with an empty in-memory machine registry, so only keys it writes are seen;
  // TearDown removes the store.
  void SetUp() override { SetRegistryStore(TRegRootKey::rkLocalMachine, std::make_shared<TMemoryRegistryStore>()); }
  void TearDown() override { SetRegistryStore(TRegRootKey::rkLocalMachine, nullptr); }

  // Writes the file and names it in the engine's machine key.
  void InstallFile(const std::string& bytes) {
    const std::string path = (dir.path() / "engine.cfg").string();
    // The temporary stream is flushed and closed at the end of this statement, before the file is
    // named.
    std::ofstream(path, std::ios::binary) << bytes;
    NameFile(path);
  }
  static void NameFile(const std::string& path) {
    TRegistry reg(TRegRootKey::rkLocalMachine);
    // The key is created when absent, since the store starts empty.
    ASSERT_TRUE(reg.OpenKey(BDEConfigRegKey, true));
    reg.WriteString("CONFIGFILE01", path);
  }
  static std::vector<std::string> Lines(const std::string& type, const std::string& name) {
    TStringList list;
    // A line placed in the list beforehand shows the reader clears the list, since every
    // expectation below lacks it.
    list.Add("left over");
    GetBDEAliasInfo(type, name, list);
    std::vector<std::string> lines;
    for (int i = 0; i < list.Count(); ++i) lines.push_back(list[i]);
    return lines;
  }

  test::TempDir dir;
};

TEST_F(AliasInfoTest, AliasesOfTheDatabasesPart) {
  InstallFile(ConfigFile(SampleRecords));
  struct Case {
    std::string type, name;
    std::vector<std::string> lines;
  };
  // ALIAS names match without regard to case, while TYPE values match case exactly; an empty TYPE
  // lists every alias in file order; a record with a name but no value gives "OPEN MODE="; only
  // entries under DATABASES count.
  const Case cases[] = {
      {"ALIAS", "employee",
       {"TYPE=INTRBASE", "SERVER NAME=srv:/data/employee.fdb", "USER NAME=SYSDBA", "OPEN MODE="}},
      {"ALIAS", "DBDEMOS", {"TYPE=STANDARD", "PATH=/data/demos"}},
      {"ALIAS", "INTRBASE", {}},  // a driver, not an alias
      {"ALIAS", "MISSING", {}},
      {"TYPE", "INTRBASE", {"EMPLOYEE"}},
      {"TYPE", "STANDARD", {"DBDEMOS"}},
      {"TYPE", "", {"EMPLOYEE", "DBDEMOS"}},
      {"TYPE", "intrbase", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(Lines(c.type, c.name), c.lines) << c.type << " " << c.name;
}

TEST_F(AliasInfoTest, FilesWithoutAliasesGiveAnEmptyList) {
  struct Case {
    const char* what;
    std::string bytes;
  };
  const Case cases[] = {
      {"empty file", ""},
      {"only the leading bytes", "\x13\x01"s},
      {"no databases part", ConfigFile({Node("DRIVERS"), Node("DB INFO"), Param("TYPE", "SERVER"), EndOfParams})},
      {"records without their end byte", "\x13\x01"s + Node("DATABASES") + Node("EMPLOYEE")},
  };
  for (const Case& c : cases) {
    InstallFile(c.bytes);
    // Each broken form gives an empty list for both queries instead of raising.
    EXPECT_EQ(Lines("ALIAS", "EMPLOYEE"), std::vector<std::string>{}) << c.what;
    EXPECT_EQ(Lines("TYPE", ""), std::vector<std::string>{}) << c.what;
  }
}

TEST_F(AliasInfoTest, ACutFileKeepsOnlyItsWholeRecords) {
  const std::string whole = ConfigFile(SampleRecords);
  const std::string cutAt = "srv:/data/emp";
  // The file is cut inside the first alias's server name, so that record and all after it are
  // incomplete.
  InstallFile(whole.substr(0, whole.find(cutAt) + cutAt.size()));
  EXPECT_EQ(Lines("ALIAS", "EMPLOYEE"), (std::vector<std::string>{"TYPE=INTRBASE"}))
      << "the cut server name is not taken";
  // The cut alias is still listed, and DBDEMOS, wholly after the cut, is not.
  EXPECT_EQ(Lines("TYPE", ""), (std::vector<std::string>{"EMPLOYEE"}));
}

TEST_F(AliasInfoTest, AMissingFileGivesAnEmptyList) {
  // Nothing is named in the fresh registry yet.
  EXPECT_EQ(Lines("TYPE", ""), std::vector<std::string>{}) << "no key";
  NameFile("");
  EXPECT_EQ(Lines("TYPE", ""), std::vector<std::string>{}) << "no file named";
  NameFile((dir.path() / "gone.cfg").string());
  EXPECT_EQ(Lines("TYPE", ""), std::vector<std::string>{}) << "the named file is missing";
  // A folder path is named, which cannot be read as a file.
  NameFile(dir.path().string());
  EXPECT_EQ(Lines("TYPE", ""), std::vector<std::string>{}) << "a folder is no file";
}

TEST_F(AliasInfoTest, AConnectionTakesItsAliasParametersFromTheFile) {
  InstallFile(ConfigFile(SampleRecords));
  std::unique_ptr<TIB_Connection, TComponentDeleter> cn(new TIB_Connection(nullptr));
  // The alias is given in mixed case and still found, and the connection reaches the file through
  // the same registry key.
  cn->SetAliasName("Employee");
  EXPECT_EQ(cn->GetAliasParams().LinkValues("SERVER NAME"), "srv:/data/employee.fdb");
  EXPECT_EQ(cn->GetAliasParams().LinkValues("USER NAME"), "SYSDBA");
}

}  // namespace
}  // namespace lumbro
