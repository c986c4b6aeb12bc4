// Decoding the database-info answer and the server version text.
#include "db/connection/IB_ConnectCharacteristics.h"

#include <gtest/gtest.h>

#include "db/client/IB_Error.h"

namespace lumbro {
namespace {

// One clump: item, 2-byte little-endian length, data.
std::string Clump(int item, const std::string& data) {
  std::string s;
  s.push_back(static_cast<char>(item));
  // The length goes low byte then high byte, so data must stay under 65536 bytes.
  s.push_back(static_cast<char>(data.size() & 0xFF));
  s.push_back(static_cast<char>(data.size() >> 8));
  return s + data;
}

std::string Int32(int32_t v) {
  std::string s;
  // Byte i holds bits 8*i up, low byte first; the cast to uint32_t keeps negative values well
  // defined under the shift.
  for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>((static_cast<uint32_t>(v) >> (8 * i)) & 0xFF));
  return s;
}

// A counted string of texts.
std::string Counted(std::initializer_list<std::string> texts) {
  // A count byte, then each text after its own length byte; counts and lengths over 255 do not
  // fit.
  std::string s(1, static_cast<char>(texts.size()));
  for (const auto& t : texts) s += static_cast<char>(t.size()) + t;
  return s;
}

TEST(ServerVersion, TakesPlatformBuildAndNumbers) {
  struct {
    const char* text;
    const char *platform, *buildType;
    int major, minor, release, build;
    const char* info;
  } cases[] = {
      {"WI-V2.5.0.26074 Firebird 2.5", "WI", "V", 2, 5, 0, 26074, "Firebird 2.5"},
      {"LI-V6.3.4", "LI", "V", 6, 3, 0, 4, ""},
      {"LI-V3.0.11.33703 Firebird 3.0", "LI", "V", 3, 0, 11, 33703, "Firebird 3.0"},
      {"LI-T4.0", "LI", "T", 4, 0, 0, 0, ""},
      {"XX-", "XX", "", 0, 0, 0, 0, ""},
  };
  // From "LI-V6.3.4" the third number goes to build, not release, so release stays 0; "XX-" fills
  // only the platform.
  for (const auto& c : cases) {
    TIB_ConnectCharacteristics ch;
    ParseServerVersion(c.text, ch);
    EXPECT_EQ(ch.dbPlatform, c.platform) << c.text;
    EXPECT_EQ(ch.dbBuildType, c.buildType) << c.text;
    EXPECT_EQ(ch.dbServer_Major_Version, c.major) << c.text;
    EXPECT_EQ(ch.dbServer_Minor_Version, c.minor) << c.text;
    EXPECT_EQ(ch.dbServer_Release, c.release) << c.text;
    EXPECT_EQ(ch.dbServer_Build, c.build) << c.text;
    EXPECT_EQ(ch.dbBuildInfo, c.info) << c.text;
  }
}

TEST(ServerVersion, EmptyTextClearsWithoutRaising) {
  TIB_ConnectCharacteristics ch;
  // A full text is parsed first so the empty parse is shown to clear earlier values.
  ParseServerVersion("LI-V3.0.1.2 x", ch);
  ParseServerVersion("", ch);
  EXPECT_EQ(ch.dbPlatform, "");
  EXPECT_EQ(ch.dbBuildInfo, "");
  EXPECT_EQ(ch.dbServer_Major_Version, 0);
  EXPECT_EQ(ch.dbServer_Build, 0);
}

TEST(ServerVersion, UnreadableTextRaises) {
  TIB_ConnectCharacteristics ch;
  // A text with no platform part raises, as does a number too large for int.
  EXPECT_THROW(ParseServerVersion("Firebird", ch), EIB_Error);
  EXPECT_THROW(ParseServerVersion("LI-V99999999999.0", ch), EIB_Error);
}

TEST(DatabaseInfo, RequestListsTheItemsThenEnd) {
  // The request is 18 bytes; the test pins the first, the last and two inner bytes, and 21 and 103
  // also appear as items answered in the decoding test.
  const std::string r = DatabaseInfoRequest();
  ASSERT_EQ(r.size(), 18u);
  EXPECT_EQ(r.front(), 21);
  EXPECT_EQ(r[10], 103);
  EXPECT_EQ(r[16], 78);
  EXPECT_EQ(r.back(), 1);
}

TEST(DatabaseInfo, DecodesEveryItem) {
  // One clump per item, then the single end byte 1; the 100 zero bytes after it must be ignored.
  const std::string answer =
      Clump(21, Int32(512)) + Clump(13, std::string("\x01\x0A", 2)) + Clump(4, Counted({"/db/x.fdb", "host"})) +
      Clump(11, std::string("\x01\x3C\x01", 3)) + Clump(34, Int32(0)) + Clump(52, Int32(1)) + Clump(33, Int32(0)) +
      Clump(32, Int32(12)) + Clump(14, Int32(8192)) + Clump(12, Counted({"LI-V3.0.11 Firebird 3.0", "other"})) +
      Clump(103, Counted({"LI-V3.0.11.33703 Firebird 3.0"})) + Clump(31, Int32(20000)) + Clump(61, Int32(0)) +
      Clump(62, Int32(3)) + Clump(63, Int32(0)) + Clump(64, Int32(200)) + Clump(3, std::string("\x00\x00", 2)) +
      std::string(1, 1) + std::string(100, '\0');
  TIB_ConnectCharacteristics c;
  DecodeDatabaseInfo(answer, c);
  EXPECT_EQ(c.dbAllocation, 512);
  EXPECT_EQ(c.dbLevelPrefix, 1);
  // Clump 13's two bytes split into a prefix of 1 and a level of 10.
  EXPECT_EQ(c.dbBase_Level, 10);
  EXPECT_EQ(c.dbFilePrefix, 2);
  // The counted string of clump 4 gives its count, 2, as the prefix and its two texts as file and
  // site.
  EXPECT_EQ(c.dbFile, "/db/x.fdb");
  EXPECT_EQ(c.dbSite, "host");
  EXPECT_EQ(c.dbImplementation, 0x3C);
  EXPECT_EQ(c.dbClass, 1);
  EXPECT_EQ(c.dbForced_Writes, 1);
  EXPECT_EQ(c.dbODS_Version, 12);
  EXPECT_EQ(c.dbPage_Size, 8192);
  EXPECT_EQ(c.dbVersion, "LI-V3.0.11 Firebird 3.0");
  EXPECT_EQ(c.dbFBVersion, "LI-V3.0.11.33703 Firebird 3.0");
  // The server numbers come from clump 103's text, which has a build, not from clump 12's shorter
  // version text.
  EXPECT_EQ(c.dbServer_Major_Version, 3);
  EXPECT_EQ(c.dbServer_Build, 33703);
  EXPECT_EQ(c.dbSweep_Interval, 20000);
  EXPECT_EQ(c.dbSQLDialect, 3);
  EXPECT_EQ(c.dbSizeInPages, 200);
  EXPECT_FALSE(c.dbEUA_Active);
}

TEST(DatabaseInfo, StopsAtTruncationAndAtTheBufferEnd) {
  TIB_ConnectCharacteristics c;
  // Byte 2 ends decoding, so the page-size clump after it is not read and the field stays 0.
  DecodeDatabaseInfo(Clump(62, Int32(3)) + std::string(1, 2) + Clump(14, Int32(4096)), c);
  EXPECT_EQ(c.dbSQLDialect, 3);
  EXPECT_EQ(c.dbPage_Size, 0);
  // A clump whose length runs past the answer is not read.
  const std::string cut = Clump(14, Int32(4096)).substr(0, 5);
  // The same object is reused: the dialect is overwritten with 1 and the page size is still
  // untouched.
  DecodeDatabaseInfo(Clump(62, Int32(1)) + cut, c);
  EXPECT_EQ(c.dbSQLDialect, 1);
  EXPECT_EQ(c.dbPage_Size, 0);
  // No end marker at all.
  DecodeDatabaseInfo(Clump(63, Int32(1)), c);
  EXPECT_TRUE(c.dbReadOnly);
}

TEST(DatabaseInfo, SkipsUnknownItemsByTheirLength) {
  TIB_ConnectCharacteristics c;
  // Item 200 is not recognised, and its 7-byte length is used to step to the next clump.
  DecodeDatabaseInfo(Clump(200, std::string(7, '\x01')) + Clump(62, Int32(3)) + std::string(1, 1), c);
  EXPECT_EQ(c.dbSQLDialect, 3);
}

TEST(DatabaseInfo, CountedStringRunningPastItsClump) {
  TIB_ConnectCharacteristics c;
  // The counted string says its first text takes 9 bytes but only 2 are left in the clump, so the
  // file stays empty and decoding goes on to the next clump.
  DecodeDatabaseInfo(Clump(4, std::string("\x02\x09/db", 4)) + Clump(62, Int32(3)), c);
  EXPECT_EQ(c.dbFile, "");
  EXPECT_EQ(c.dbSQLDialect, 3);
}

}  // namespace
}  // namespace lumbro
