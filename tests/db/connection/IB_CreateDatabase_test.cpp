// The CREATE DATABASE text.
#include "db/connection/IB_CreateDatabase.h"

#include <gtest/gtest.h>

#include "db/client/IB_Error.h"

namespace lumbro {
namespace {

TEST(CreateDatabaseSQL, FullText) {
  EXPECT_EQ(CreateDatabaseSQL("/tmp/t.fdb", "SYSDBA", "x", 4000, "UTF8"),
            "CREATE DATABASE '/tmp/t.fdb' USER 'SYSDBA' PASSWORD 'x' PAGE_SIZE = 4096 DEFAULT CHARACTER SET UTF8");
}

// A page size goes to the nearest power of two, with a midpoint rounding up: 1500 gives 1024, 1536
// gives 2048, 4000 gives 4096. Below 1024 the clause is left out, and empty user, password and
// character set add no clauses.
TEST(CreateDatabaseSQL, PageSizes) {
  struct {
    int pageSize;
    const char* clause;
  } cases[] = {{1000, ""}, {1023, ""}, {1024, " PAGE_SIZE = 1024"}, {1500, " PAGE_SIZE = 1024"},
               {1536, " PAGE_SIZE = 2048"}, {4000, " PAGE_SIZE = 4096"}, {16384, " PAGE_SIZE = 16384"}};
  for (const auto& c : cases) {
    EXPECT_EQ(CreateDatabaseSQL("d", "", "", c.pageSize, ""), std::string("CREATE DATABASE 'd'") + c.clause)
        << c.pageSize;
  }
}

TEST(CreateDatabaseSQL, ValuesAreLiteralsWithQuotesDoubled) {
  // Each single quote inside a value is doubled, so a password holding quoted SQL stays one
  // literal.
  EXPECT_EQ(CreateDatabaseSQL("/tmp/o'k.fdb", "a'b", "'x' PAGE_SIZE = 1", 0, ""),
            "CREATE DATABASE '/tmp/o''k.fdb' USER 'a''b' PASSWORD '''x'' PAGE_SIZE = 1'");
  // A value that already looks like a literal is still only a value.
  EXPECT_EQ(CreateDatabaseSQL("'d'", "", "", 0, ""), "CREATE DATABASE '''d'''");
}

TEST(CreateDatabaseSQL, CharacterSetMustBeAPlainName) {
  EXPECT_EQ(CreateDatabaseSQL("d", "", "", 0, "ISO8859_1"), "CREATE DATABASE 'd' DEFAULT CHARACTER SET ISO8859_1");
  // A COLLATE clause, a semicolon, a hyphen or quotes each raise EIB_Error naming the value.
  for (const char* bad : {"UTF8 COLLATE X", "UTF8;", "WIN-1252", "\"UTF8\""}) {
    try {
      CreateDatabaseSQL("d", "", "", 0, bad);
      ADD_FAILURE() << bad;
    } catch (const EIB_Error& e) {
      EXPECT_EQ(std::string(e.what()), std::string("Invalid character set name: ") + bad);
    }
  }
}

}  // namespace
}  // namespace lumbro
