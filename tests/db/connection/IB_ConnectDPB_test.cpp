// The DPB bytes of a connection's parameters and the connection path check.
#include "db/connection/IB_ConnectDPB.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "db/client/IB_Error.h"

namespace lumbro {
namespace {

// Packs each int into one char, so values above 127 such as 0xFF keep their low byte in the
// expected block.
std::string Str(std::initializer_list<int> bytes) {
  std::string s;
  for (int b : bytes) s.push_back(static_cast<char>(b));
  return s;
}

struct DpbCase {
  const char* name;
  std::vector<std::string> params;  // entries besides none
  std::string expectedTail;         // bytes after the version, user name and password items
};

class DpbTest : public ::testing::Test {
 protected:
  // Returns the finished block's bytes. The default login is SYSDBA with password pw, no role and
  // no trusted authentication. BuildDPB also fills connectedCharSet.
  std::string Build(const std::vector<std::string>& entries, TIB_DPBLogin login = {"SYSDBA", "pw", "", false}) {
    TIB_StringList params;
    for (const auto& e : entries) params.Add(e);
    TIB_DPB dpb;
    BuildDPB(params, login, dpb, connectedCharSet, nullptr);
    return dpb.Bytes();
  }
  std::string connectedCharSet;
};

TEST_F(DpbTest, ConverterParametersGiveExactBytes) {
  const std::string password = "p4ss";
  const std::string bytes = Build({"CHARACTER SET=ISO8859_1", "SERVER=127.0.0.1", "PATH=/db/Lumbro.fdb",
                                   "PROTOCOL=TCP/IP", "USER NAME=SYSDBA"},
                                  {"SYSDBA", password, "", false});
  // The version byte comes first. Each item follows as a tag, one length byte and its text: SYSDBA
  // has length 6, p4ss length 4 and ISO8859_1 length 9. The server, path, protocol and user name
  // lines add nothing.
  const std::string expected = Str({0x01, 0x1C, 0x06}) + "SYSDBA" + Str({0x1D, static_cast<int>(password.size())}) +
                               password + Str({0x30, 0x09}) + "ISO8859_1";
  EXPECT_EQ(bytes, expected);
  EXPECT_EQ(connectedCharSet, "ISO8859_1");
}

TEST_F(DpbTest, ItemsOfTheParameters) {
  const std::string head = Str({0x01, 0x1C, 0x06}) + "SYSDBA" + Str({0x1D, 0x02}) + "pw";
  // Buffer counts up to 255 go as one byte and larger ones as four little-endian bytes: 300 is
  // 0x012C, written 2C 01 00 00. Blanks are trimmed. The reserve page space value goes inverted.
  const DpbCase cases[] = {
      {"buffers 300 as number", {"BUFFERS=300"}, Str({0x05, 0x04, 0x2C, 0x01, 0x00, 0x00})},
      {"buffers 100 as byte", {"BUFFERS= 100 "}, Str({0x05, 0x01, 100})},
      {"buffers 255 as byte", {"BUFFERS=255"}, Str({0x05, 0x01, 0xFF})},
      {"buffers 256 as number", {"BUFFERS=256"}, Str({0x05, 0x04, 0x00, 0x01, 0x00, 0x00})},
      {"buffers default", {"BUFFERS=<default>"}, ""},
      {"no garbage", {"NOGARBAGE=true"}, Str({0x10, 0x01, 0x01})},
      {"garbage kept", {"NOGARBAGE=FALSE"}, ""},
      {"key scope connection", {"DB_KEY SCOPE=CONNECTION"}, Str({0x0D, 0x01, 0x01})},
      {"key scope transaction", {"DB_KEY SCOPE=TRANSACTION"}, Str({0x0D, 0x01, 0x00})},
      {"forced writes", {"FORCED WRITES=TRUE"}, Str({0x18, 0x01, 0x01})},
      {"no forced writes", {"FORCED WRITES=FALSE"}, Str({0x18, 0x01, 0x00})},
      {"reserve page space", {"RESERVE PAGE SPACE=TRUE"}, Str({0x1B, 0x01, 0x00})},
      {"no page space", {"RESERVE PAGE SPACE=FALSE"}, Str({0x1B, 0x01, 0x01})},
      {"sysdba license message", {"SYSDBA=adm", "LICENSE=L", "MESSAGE FILE=m"},
       Str({0x13, 0x03}) + "adm" + Str({0x12, 0x01}) + "L" + Str({0x2F, 0x01}) + "m"},
      {"character set upper-cased", {"CHARACTER SET=win1252"}, Str({0x30, 0x07}) + "WIN1252"},
      {"instance name not sent", {"INSTANCE NAME=x"}, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Build(c.params), head + c.expectedTail) << c.name;
  }
}

TEST_F(DpbTest, RoleAfterPassword) {
  EXPECT_EQ(Build({}, {"U", "P", "RDB$ADMIN", false}),
            Str({0x01, 0x1C, 0x01}) + "U" + Str({0x1D, 0x01}) + "P" + Str({0x3C, 0x09}) + "RDB$ADMIN");
}

// An empty user name or password still gives its item, with length 1 and a zero byte rather than
// length zero.
TEST_F(DpbTest, EmptyValueGoesAsOneZeroByte) {
  EXPECT_EQ(Build({}, {"", "", "", false}), Str({0x01, 0x1C, 0x01, 0x00, 0x1D, 0x01, 0x00}));
}

TEST_F(DpbTest, TrustedAuthenticationClearsTheCredentials) {
  TIB_DPBLogin login{"U", "P", "", true};
  TIB_StringList params;
  TIB_DPB dpb;
  // Only the version and one item of length 1 are sent. BuildDPB also empties the login's user
  // name and password.
  BuildDPB(params, login, dpb, connectedCharSet);
  EXPECT_EQ(dpb.Bytes(), Str({0x01, 0x49, 0x01, 0x00}));
  EXPECT_EQ(login.Username, "");
  EXPECT_EQ(login.Password, "");
}

// The EIB_ConnectionError handler comes first, so a case fails if that class is thrown, before the
// EIB_Error handler could take it.
TEST_F(DpbTest, BadBuffersDeclarationsRaise) {
  for (const char* v : {"0", "-5", "abc", "12x", "99999999999"}) {
    try {
      Build({std::string("BUFFERS=") + v});
      ADD_FAILURE() << v;
    } catch (const EIB_ConnectionError&) {
      ADD_FAILURE() << "wrong class for " << v;
    } catch (const EIB_Error& e) {
      EXPECT_EQ(std::string(e.what()), std::string("Invalid cache buffers declaration: ") + v);
    }
  }
}

TEST_F(DpbTest, ValueOf255BytesFitsAnd256Raise) {
  const std::string b255 = Build({}, {std::string(255, 'u'), "p", "", false});
  // Byte 2 is the user name's length byte, after the version and the tag.
  EXPECT_EQ(static_cast<unsigned char>(b255[2]), 255);
  try {
    Build({}, {std::string(256, 'u'), "p", "", false});
    FAIL();
  } catch (const EIB_ConnectionError& e) {
    EXPECT_STREQ(e.what(), "Invalid DPB: Contents over 255 characters");
  }
}

TEST_F(DpbTest, GrowsPastAThousandBytes) {
  // Nine strings of up to 255 bytes, more than a fixed kilobyte would hold.
  const std::string v(255, 'x');
  TIB_DPBLogin login{v, v, v, false};
  const std::string bytes = Build({"SYSDBA=" + v, "LICENSE=" + v, "MESSAGE FILE=" + v, "CHARACTER SET=NONE"}, login);
  // 1 version byte, then six items of tag, length and 255 bytes (user, password, role, SYSDBA,
  // license, message file), then a 6-byte item for NONE: 1 + 1542 + 6 = 1549.
  EXPECT_EQ(bytes.size(), 1 + 6 * 257 + 2 + 4u);
}

TEST_F(DpbTest, WipeLeavesTheVersionByteOnly) {
  TIB_DPB dpb;
  dpb.AddString(29, "secret");
  // Wipe drops every item, a password's too, but keeps the version byte.
  dpb.Wipe();
  EXPECT_EQ(dpb.Bytes(), Str({0x01}));
}

TEST(ConnectionPath, RefusesAServerNameInThePath) {
  struct {
    const char* path;
    bool ok;
  } cases[] = {{"srv:C:\\db.fdb", false}, {"C:\\db.fdb", true},       {"/var/lib/db.fdb", true},
               {"C:/db.fdb", true},       {"srv:/var/db.fdb", true},  {"C:", true},
               {"\"a:b\"/x.fdb", true},   {"db.fdb", true},           {"host:db.fdb", false}};
  // A name and colon before a drive path or a bare file name is refused. srv:/var/db.fdb, a bare
  // drive and a colon inside quotes pass.
  for (const auto& c : cases) {
    if (c.ok) {
      EXPECT_NO_THROW(CheckConnectionPath(c.path)) << c.path;
    } else {
      EXPECT_THROW(CheckConnectionPath(c.path), EIB_ConnectionError) << c.path;
    }
  }
}

}  // namespace
}  // namespace lumbro
