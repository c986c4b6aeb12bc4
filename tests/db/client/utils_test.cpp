/*
 * Checks the client layer's standalone helpers against fixed expected values: phonetic keys, hex
 * text, string scrambling and its registry-held key, date-time text, tick-counter differences,
 * memory resizing, search-path editing, system details and name helpers. Most tests are tables of
 * cases, and each case's input is streamed into its failure message so a miss names the case.
 * Tests that depend on the scrambling prefix, the pool key phrase or PATH set those variables
 * through ScopedEnv for the test's scope only. JumbleKeyTest installs in-memory stores for both
 * registry roots in SetUp and, in TearDown, removes them and puts JumbleRegKey back to the
 * current-user root, so key creation and lookup stay inside the test.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <memory>
#include <string>

#include "db/client/IB_ClientLib.h"
#include "db/client/IB_Session.h"
#include "db/client/IB_Utils.h"
#include "tests/support/testUtil.h"

namespace lumbro {
namespace {

using test::ScopedEnv;

// ---- Phonetic keys ----------------------------------------------------------------

TEST(SoundExTest, KeysOfNames) {
  // R, then B=1, a vowel between (a 0 that takes a position), R=6, T=3.
  const int32_t robert = ('R' << 24) | (1 << 21) | (0 << 18) | (6 << 15) | (3 << 12);
  // ROBERT and RUPERT share one key because B and P give the same code, as do R and T's neighbours
  // here, so the expected value is built once from its parts.
  EXPECT_EQ(TC_SoundEx("ROBERT"), robert);
  EXPECT_EQ(TC_SoundEx("RUPERT"), robert);
  // Lower-case input must give the same key as upper case.
  EXPECT_EQ(TC_SoundEx("robert"), robert);  // first letter upper-cased, codes ignore case
  // An empty text gives 0 from both functions, so no key lies between its bounds.
  EXPECT_EQ(TC_SoundEx(""), 0);
  EXPECT_EQ(TC_SoundExMax(""), 0);
  // Codes sit in 3-bit slots from bit 21 down under the letter in the top byte, so a lone letter
  // leaves all 24 code bits zero, and the Max form sets those same 24 bits to ones.
  EXPECT_EQ(TC_SoundEx("R"), 'R' << 24);
  EXPECT_EQ(TC_SoundExMax("R"), ('R' << 24) | 0xFFFFFF);
  // Repeated codes count once; at most eight codes.
  EXPECT_EQ(TC_SoundEx("ABBBBC"), ('A' << 24) | (1 << 21) | (2 << 18));
  // Eight 3-bit slots fill the 24 bits, so codes after the eighth are dropped and the longer text
  // keys the same as its first nine letters.
  EXPECT_EQ(TC_SoundEx("ABCDLMRBCDLMRB"), TC_SoundEx("ABCDLMRBC"));
}

TEST(SoundExTest, KeysOfLongerTextsLieBetweenTheBoundsOfTheirStart) {
  // Every word starting with ROB keys at or above ROB's key and at or below its Max, so a range
  // query on a prefix can use the pair as bounds.
  for (const char* word : {"ROBERT", "ROBINSON", "ROBBINS", "ROB"}) {
    EXPECT_GE(TC_SoundEx(word), TC_SoundEx("ROB")) << word;
    EXPECT_LE(TC_SoundEx(word), TC_SoundExMax("ROB")) << word;
  }
  // A different second code (T for RUTH) puts the key above the whole ROB range.
  EXPECT_GT(TC_SoundEx("RUTH"), TC_SoundExMax("ROB"));
}

TEST(MetaphoneTest, Keys) {
  struct Case {
    const char* word;
    int length;
    const char* key;
  } cases[] = {
      {"KNIGHT", 10, "NT"},   {"WRITE", 10, "RT"},     {"XAVIER", 10, "SFR"}, {"PHONE", 10, "FN"},
      {"THOMAS", 10, "0MS"},  {"SCHOOL", 10, "SKL"},   {"DODGE", 10, "TJ"},   {"AUBREY", 10, "ABR"},
      {"thomas", 2, "0M"},    {"WHITE", 10, "WT"},     {"PSALM", 10, "SLM"},  {"CIAO", 10, "X"},
      {"SCIENCE", 10, "SNS"}, {"LAMB", 10, "LM"},      {"AXE", 10, "AKS"},    {"", 10, ""},
      {"GNAT", 10, "NT"},     {"VISION", 10, "FXN"},  {"NATION", 10, "NXN"}, {"WATCH", 10, "WX"},
  };
  // The length caps the key: "thomas" with length 2 keeps only "0M" of "0MS", and lower case is
  // read like upper.
  for (const Case& c : cases) EXPECT_EQ(metaph(c.word, c.length), c.key) << c.word;
}

// ---- Hex text and scrambling --------------------------------------------------------

TEST(HexTextTest, BinaryAndBack) {
  const unsigned char bytes[] = {0x0A, 0xFF};
  // Each byte gives two upper-case hex digits, and a null source gives an empty text whatever the
  // count.
  EXPECT_EQ(BinaryToHexText(bytes, 2), "0AFF");
  EXPECT_EQ(BinaryToHexText(nullptr, 5), "");
  // The explicit length keeps the leading zero byte, which a plain C string would end at.
  EXPECT_EQ(RawStringToHexText(std::string("\x00\x7f", 2)), "007F");

  unsigned char out[2] = {1, 1};
  // The two 1 bytes in out are overwritten, so the check shows both bytes were written.
  HexTextToBinary("0AFF", out, 2);
  EXPECT_EQ(out[0], 0x0A);
  EXPECT_EQ(out[1], 0xFF);
  // Lower-case or other characters add nothing for their half.
  EXPECT_EQ(HexTextToRawString("1fG2"), std::string("\x10\x02", 2));
  // An odd final digit is dropped: "41" becomes 0x41, the letter A, and the trailing 4 is ignored.
  EXPECT_EQ(HexTextToRawString("414"), "A");
}

TEST(HexTextTest, DestinationMustMatchTheText) {
  unsigned char out[4] = {};
  // The unary plus turns each captureless lambda into a plain function pointer, so all four share
  // one type in the braced list.
  for (auto call : {+[](unsigned char* o) { HexTextToBinary("ABC", o, 2); },     // odd text
                    +[](unsigned char* o) { HexTextToBinary("ABCDEF", o, 2); },  // longer than the buffer
                    +[](unsigned char* o) { HexTextToBinary("AB", o, 0); },      // no bound given
                    +[](unsigned char* o) { HexTextToBinary("AB", o, -1); }}) {
    // Every case must raise runtime_error with the same message; finishing without one records a
    // failure.
    try {
      call(out);
      ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "Invalid text in HexTextToBinary");
    }
  }
  // The 6-digit text into a 2-byte bound would need a third byte, so out[2] still being zero shows
  // the length is checked before anything is written.
  EXPECT_EQ(out[2], 0);  // nothing written past the buffer
  // Unlike "AB" with bound 0, an empty text needs no bytes, so a null buffer with bound 0 does not
  // raise.
  HexTextToBinary("", nullptr, 0);  // an empty text into an empty buffer is fine
}

TEST(JumbleTest, ScramblesWithTheKeyPhrase) {
  ScopedEnv env("LUMBRO_JUMBLE_PREFIX", nullptr);
  // With the prefix variable unset, output starts with the default marker, and unjumbling with the
  // same phrase returns the input.
  EXPECT_EQ(JumbleString("A", "Mirk", 1), ".QuIrKy.04.0C");
  EXPECT_EQ(UnJumbleString(".QuIrKy.04.0C", "Mirk"), "A");
  // The length is given so the control and 0xFF bytes are kept exactly.
  const std::string secret("pass\x01\xff word", 11);
  const std::string jumbled = JumbleString(secret, "Mirk", 1);
  // The plain text must not appear in the scrambled result.
  EXPECT_EQ(jumbled.find("pass"), std::string::npos);
  EXPECT_EQ(UnJumbleString(jumbled, "Mirk"), secret);
  // The wrong phrase must not recover the secret.
  EXPECT_NE(UnJumbleString(jumbled, "Other"), secret);
}

TEST(JumbleTest, LeavesTextAloneWhenItShould) {
  ScopedEnv env("LUMBRO_JUMBLE_PREFIX", nullptr);
  EXPECT_EQ(JumbleString(".QuIrKy.04.0C", "Mirk", 1), ".QuIrKy.04.0C");  // already scrambled
  EXPECT_EQ(JumbleString("secret", "", 1), "secret");                   // no key phrase
  EXPECT_EQ(JumbleString("secret", "Mirk", 2), "secret");               // unknown algorithm
  EXPECT_EQ(UnJumbleString("plain", "Mirk"), "plain");                  // no prefix
  EXPECT_EQ(UnJumbleString(".QuIrKy.04.", "Mirk"), ".QuIrKy.04.");      // nothing after it
  EXPECT_EQ(UnJumbleString(".QuIrKy.04.0C", ""), ".QuIrKy.04.0C");
}

TEST(JumbleTest, PrefixAndPoolKeyPhraseComeFromSettings) {
  {
    ScopedEnv env("LUMBRO_JUMBLE_PREFIX", "#x#");
    // A non-empty setting replaces the marker in both scrambling and unscrambling.
    EXPECT_EQ(JumblePrefix_v01(), "#x#");
    EXPECT_EQ(JumbleString("A", "Mirk", 1), "#x#0C");
    EXPECT_EQ(UnJumbleString("#x#0C", "Mirk"), "A");
  }
  {
    ScopedEnv env("LUMBRO_JUMBLE_PREFIX", "");
    // An empty setting falls back to the default marker, the same as unset.
    EXPECT_EQ(JumblePrefix_v01(), ".QuIrKy.04.");
  }
  {
    ScopedEnv env("LUMBRO_POOL_KEY_PHRASE", nullptr);
    // With the variable unset the built-in phrase is used.
    EXPECT_EQ(PoolKeyPhrase(), "Mirk");
  }
  ScopedEnv env("LUMBRO_POOL_KEY_PHRASE", "Other");
  EXPECT_EQ(PoolKeyPhrase(), "Other");
}

TEST(JumbleTest, NewKeysAreSixteenBytesWithoutZeroOrFF) {
  // Two calls must differ, so keys are not fixed.
  const std::string a = NewJumbleKey(), b = NewJumbleKey();
  ASSERT_EQ(a.size(), 16u);
  EXPECT_NE(a, b);
  for (char c : a + b) {
    // Zero and 0xFF bytes never appear in a key.
    EXPECT_NE(static_cast<unsigned char>(c), 0);
    EXPECT_NE(static_cast<unsigned char>(c), 255);
  }
}

// The scrambling key in a registry of its own (memory stores for both roots).
class JumbleKeyTest : public ::testing::Test {
 protected:
  // Both roots are replaced because the tests write and read under the current-user and
  // local-machine roots.
  void SetUp() override {
    SetRegistryStore(TRegRootKey::rkCurrentUser, user);
    SetRegistryStore(TRegRootKey::rkLocalMachine, machine);
  }
  void TearDown() override {
    // RootFollowsTheSettingAndIsRestored changes this global, so it is reset even when a test
    // fails midway.
    JumbleRegKey = TRegRootKey::rkCurrentUser;
    SetRegistryStore(TRegRootKey::rkCurrentUser, nullptr);
    SetRegistryStore(TRegRootKey::rkLocalMachine, nullptr);
  }
  void Preset(TRegRootKey root, const std::string& level, const std::string& key) {
    TRegistry reg(root);
    // The key is created if absent, so Preset works on an empty store.
    ASSERT_TRUE(reg.OpenKey(JumbleRegistryKey, true));
    reg.WriteString("Level", level);
    reg.WriteString("JumbleKey", key);
  }
  std::shared_ptr<TMemoryRegistryStore> user = std::make_shared<TMemoryRegistryStore>();
  std::shared_ptr<TMemoryRegistryStore> machine = std::make_shared<TMemoryRegistryStore>();
};

TEST_F(JumbleKeyTest, MadeOnceThenRead) {
  TRegistry reg(TRegRootKey::rkCurrentUser);
  // The store is empty, so this call makes a new 16-byte key at level 2 and stores it.
  const std::string key = GetJumbleKey(&reg, 2);
  ASSERT_EQ(key.size(), 16u);
  // The second call reads the stored key instead of making another.
  EXPECT_EQ(GetJumbleKey(&reg, 2), key);
  // Level 1 as default would give the marker, but the stored level 2 is used, so the stored key
  // comes back.
  EXPECT_EQ(GetJumbleKey(nullptr, 1), key);  // the stored level wins over the default
  TRegistry check(TRegRootKey::rkCurrentUser);
  // The stored values are read back at their literal path to show what was written.
  ASSERT_TRUE(check.OpenKeyReadOnly("Software\\RUD\\ZUR\\Security"));
  EXPECT_EQ(check.ReadString("Level"), "2");
  EXPECT_EQ(check.ReadString("JumbleKey"), key);
  // A password scrambled with it comes back.
  EXPECT_EQ(UnJumbleString(JumbleString("tallowfen", key, 1), key), "tallowfen");
}

TEST_F(JumbleKeyTest, ResultByLevel) {
  ScopedEnv env("LUMBRO_JUMBLE_PREFIX", nullptr);
  // Level 0 gives an empty key whatever key is stored.
  Preset(TRegRootKey::rkCurrentUser, "0", "ignored");
  EXPECT_EQ(GetJumbleKey(nullptr, 2), "");
  Preset(TRegRootKey::rkCurrentUser, "1", "ignored");
  // Level 1 gives the default marker, not the stored text.
  EXPECT_EQ(GetJumbleKey(nullptr, 2), ".QuIrKy.04.");
  Preset(TRegRootKey::rkCurrentUser, "3", "0123456789abcdef");
  // Level 3 gives the stored key as it stands.
  EXPECT_EQ(GetJumbleKey(nullptr, 2), "0123456789abcdef");
  // A new key at level 1 is the marker.
  TRegistry fresh(std::make_shared<TMemoryRegistryStore>());
  // A fresh store with no stored level uses the level passed in.
  EXPECT_EQ(GetJumbleKey(&fresh, 1), ".QuIrKy.04.");
}

TEST_F(JumbleKeyTest, RootFollowsTheSettingAndIsRestored) {
  Preset(TRegRootKey::rkLocalMachine, "2", "machine-key-0001");
  Preset(TRegRootKey::rkCurrentUser, "2", "user-key-0000001");
  TRegistry reg(TRegRootKey::rkCurrentUser);
  // The caller's registry is left open on another path to show it is not disturbed.
  ASSERT_TRUE(reg.OpenKey("Other", true));
  JumbleRegKey = TRegRootKey::rkLocalMachine;
  // With JumbleRegKey on the machine root, the machine's key is returned though reg is on the user
  // root.
  EXPECT_EQ(GetJumbleKey(&reg, 2), "machine-key-0001");
  // The lookup leaves reg on its own root and path afterwards.
  EXPECT_EQ(reg.RootKey(), TRegRootKey::rkCurrentUser);
  EXPECT_EQ(reg.CurrentPath(), "Other");
  JumbleRegKey = TRegRootKey::rkCurrentUser;
  // Switching the setting back gives the user key through the same reg.
  EXPECT_EQ(GetJumbleKey(&reg, 2), "user-key-0000001");
}

// ---- Date-time text ------------------------------------------------------------

TEST(DateTimeTextTest, EncodeAndBack) {
  struct Case {
    double value;
    const char* text;
  } cases[] = {
      {0.0, "1899/12/30 00:00:00.0000"},
      {36526.0, "2000/01/01 00:00:00.0000"},
      {36526.0 + (12 * 3600 + 30 * 60 + 15.123) / 86400.0, "2000/01/01 12:30:15.1230"},
      {-1.25, "1899/12/29 06:00:00.0000"},
      {2.0 + 0.999999999, "1900/01/02 00:00:00.0000"},  // rounds to the next day
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DateTimeToEncodeString(c.value), c.text) << c.value;
    // Each text must parse back within 1e-8 days of its value.
    EXPECT_NEAR(EncodeStringToDateTime(c.text), c.value, 1e-8) << c.text;
  }
  // A month/day/year text with hours and minutes only is also accepted.
  EXPECT_EQ(EncodeStringToDateTime("12/30/1899 00:00"), 0.0);
  // One or no fraction digits are accepted when parsing.
  EXPECT_NEAR(EncodeStringToDateTime("2000/01/01 00:00:00.5"), 36526.0 + 0.5 / 86400.0, 1e-9);
  EXPECT_NEAR(EncodeStringToDateTime("2000/01/01 00:00:00"), 36526.0, 1e-9);
}

TEST(DateTimeTextTest, MalformedTextRaises) {
  for (const char* text : {"", "2000-01-01", "2000/13/01 00:00:00.0000", "2000/02/30 00:00:00.0000",
                           "2000/01/01 24:00:00.0000", "abcd/01/01 00:00:00.0000"}) {
    // Each text has a wrong separator, a value out of range or a non-digit, and each must raise
    // invalid_argument.
    EXPECT_THROW(EncodeStringToDateTime(text), std::invalid_argument) << text;
  }
}

// ---- Ticks, memory, paths ------------------------------------------------------

TEST(TickTest, DifferenceAcrossTheWrap) {
  struct Case {
    uint32_t leading, lagging;
    int64_t diff;
  } cases[] = {
      {1000, 400, 600}, {400, 1000, -600}, {5, 0xFFFFFFF0u, 21}, {0xFFFFFFF0u, 5, -21}, {0, 0, 0},
      // Across the wrap the counter steps 4294967290, ..., 4294967295, 0,
      // ..., 5: eleven ticks, and back the same.
      {5, 4294967290u, 11}, {4294967290u, 5, -11}, {0, 0xFFFFFFFFu, 1}, {0xFFFFFFFFu, 0, -1},
      // Half the counter's range is the farthest reading back.
      {0x80000000u, 0, -2147483648LL}, {0x7FFFFFFFu, 0, 2147483647}, {0, 0x80000000u, -2147483648LL},
      {0, 0x7FFFFFFFu, -2147483647},
  };
  // The difference is leading minus lagging taken modulo 2^32 and read as signed: 5 minus
  // 0xFFFFFFF0 is 21, and 0x80000000 reads as -2147483648.
  for (const Case& c : cases) EXPECT_EQ(GetTickCountDiff(c.leading, c.lagging), c.diff) << c.leading << " " << c.lagging;
  // The NoZero form never returns 0, so 0 can stand for no reading.
  EXPECT_NE(GetTickCountNoZero(), 0u);
  // The one-argument form measures against the current count, so a just-taken reading gives zero
  // or more.
  EXPECT_GE(GetTickCountDiff(GetTickCountNoZero()), 0);
}

TEST(ReallocMemTest, GrowShrinkAndFree) {
  void* p = nullptr;
  // Growing from nothing allocates and zero-fills the new bytes.
  IB_ReallocMem(p, 0, 4);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(std::memcmp(p, "\0\0\0\0", 4), 0);
  std::memcpy(p, "abcd", 4);
  IB_ReallocMem(p, 4, 8);
  // The old bytes are kept and the added four are zeroed.
  EXPECT_EQ(std::memcmp(p, "abcd\0\0\0\0", 8), 0);
  IB_ReallocMem(p, 8, 2);
  EXPECT_EQ(std::memcmp(p, "ab", 2), 0);
  IB_ReallocMem(p, 2, 0);
  // A new size of 0 frees the block and sets the pointer to null.
  EXPECT_EQ(p, nullptr);
}

TEST(PathTest, DelimitersAndSearchPath) {
  // An empty path stays empty instead of becoming a bare delimiter.
  EXPECT_EQ(AppendPathDelim(""), "");
  EXPECT_EQ(AppendPathDelim("/usr/lib"), "/usr/lib/");
  EXPECT_EQ(AppendPathDelim("/usr/lib/"), "/usr/lib/");

  ScopedEnv env("PATH", "/a: /x :/b:/x:/c");
  AmendSystemSearchPath("/x", 3);
  // Spaces around entries are trimmed and both old /x entries are replaced by one, placed third.
  EXPECT_EQ(GetEnvVariable("PATH"), "/a:/b:/x:/c");
  AmendSystemSearchPath("/c", 0);
  // Position 0 puts /c first and removes its old entry.
  EXPECT_EQ(GetEnvVariable("PATH"), "/c:/a:/b:/x");
  AmendSystemSearchPath("/new", 99);
  // A position past the end appends.
  EXPECT_EQ(GetEnvVariable("PATH"), "/c:/a:/b:/x:/new");
  // Blank entries (the current folder to a search) are dropped, not kept.
  {
    ScopedEnv blanks("PATH", ":/a:: :/b:");
    AmendSystemSearchPath("/lib", 0);
    EXPECT_EQ(GetEnvVariable("PATH"), "/lib:/a:/b");
  }
  EXPECT_TRUE(SetEnvVariable("LUMBRO_UTILS_TEST", "v"));
  EXPECT_EQ(GetEnvVariable("LUMBRO_UTILS_TEST"), "v");
  // A name holding '=' is refused.
  EXPECT_FALSE(SetEnvVariable("A=B", "v"));
  ::unsetenv("LUMBRO_UTILS_TEST");
}

TEST(SystemTest, VersionAndModuleName) {
  const TOSVersionInfo& v = OSVersionInfo();
  EXPECT_EQ(v.szSysName, "Linux");
  EXPECT_GE(v.dwMajorVersion, 3u);
  EXPECT_FALSE(v.szRelease.empty());
  char exe[4096] = {};
  // Reading one byte less than the buffer keeps the zero it was filled with, so exe stays a
  // terminated string.
  ASSERT_GT(::readlink("/proc/self/exe", exe, sizeof exe - 1), 0);
  EXPECT_EQ(GetCurrent_DLL_EXE_Name(), exe);
}

TEST(NamesTest, FullIdentName) {
  std::unique_ptr<TComponent, TComponentDeleter> form(new TComponent(nullptr));
  auto* lib = new TIB_ClientLib(form.get());
  lib->SetName("lib");
  // With the owner unnamed, its class name in brackets stands in the path.
  EXPECT_EQ(GetFullIdentName(lib, false), "(TComponent).lib");
  form->SetName("frmMain");
  // Passing true adds the component's class name after a colon.
  EXPECT_EQ(GetFullIdentName(lib, true), "frmMain.lib: TIB_ClientLib");
  std::string name;
  GrabName(name, form.get());
  EXPECT_EQ(name, "frmMain");
  // Positions are 1-based: "lo" starts at the fourth character of "hello".
  EXPECT_EQ(zurPos("lo", "hello"), 4);
  EXPECT_EQ(zurCopy("hello", 2, 3), "ell");
  std::string s = "hello";
  // Deleting 2 characters from position 2 leaves "hlo"; inserting at 2 then gives "hXYlo".
  zurDelete(s, 2, 2);
  zurInsert("XY", s, 2);
  EXPECT_EQ(s, "hXYlo");
}

}  // namespace
}  // namespace lumbro
