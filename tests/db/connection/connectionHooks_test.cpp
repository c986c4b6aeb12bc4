// A connection's hooks that need no server: search keys, Boolean
// resolution, alias parameters and the characteristics of an unattached
// connection.
#include <gtest/gtest.h>

#include "db/client/IB_Error.h"
#include "db/client/IB_Phonetic.h"
#include "db/connection/IB_Connection.h"
#include "rtl/rtlComponent.h"

namespace lumbro {
namespace {

using ConnectionPtr = std::unique_ptr<TIB_Connection, TComponentDeleter>;

// The connection has no owner and no server. Without handlers each Do...Parse must give the same
// key as the library's own function, so the first three checks pin that fallback; installing a
// handler then replaces it.
TEST(ConnectionHooks, SearchKeysUseTheHandlerElseTheLayersKeys) {
  ConnectionPtr cn(new TIB_Connection(nullptr));
  EXPECT_EQ(cn->DoMetaphoneParse("Thompson", 4), metaph("Thompson", 4));
  EXPECT_EQ(cn->DoSoundExParse("Robert"), std::to_string(TC_SoundEx("Robert")));
  EXPECT_EQ(cn->DoSoundExMaxParse("Rob"), std::to_string(TC_SoundExMax("Rob")));
  // The handler writes its answer into r, so "a" comes back as "sx:a".
  cn->OnSoundExParse = [](TIB_Connection&, const std::string& s, std::string& r) { r = "sx:" + s; };
  EXPECT_EQ(cn->DoSoundExParse("a"), "sx:a");
  // Without its own handler the maximum takes the Soundex handler.
  EXPECT_EQ(cn->DoSoundExMaxParse("b"), "sx:b");
  // The Metaphone handler also receives the requested length, so the length 7 comes back as the
  // text "7".
  cn->OnMetaphoneParse = [](TIB_Connection&, const std::string&, int n, std::string& r) { r = std::to_string(n); };
  EXPECT_EQ(cn->DoMetaphoneParse("x", 7), "7");
}

TEST(ConnectionHooks, BooleanResolutionNeedsItsHandler) {
  ConnectionPtr cn(new TIB_Connection(nullptr));
  // With no OnResolveBoolean installed, the text "ja" has no resolution and must raise EIB_Error.
  // FAIL() catches the case where nothing was thrown.
  try {
    cn->DoResolveBoolean(nullptr, "ja");
    FAIL();
  } catch (const EIB_Error& e) {
    EXPECT_STREQ(e.what(), "Unexpected Boolean Value");
  }
  // Once a handler is installed, its r becomes the result: "ja" gives 1 and any other text gives
  // 0.
  cn->OnResolveBoolean = [](TIB_Connection&, TObject*, const std::string& t, int& r) { r = t == "ja" ? 1 : 0; };
  EXPECT_EQ(cn->DoResolveBoolean(nullptr, "ja"), 1);
}

TEST(ConnectionHooks, AliasParametersComeFromTheLookupAndAreForgottenOnChange) {
  ConnectionPtr cn(new TIB_Connection(nullptr));
  int lookups = 0;
  // IB_AliasLookup is a global, so it is saved here and put back at the end for the other tests.
  const auto reader = IB_AliasLookup;
  IB_AliasLookup = [&](const std::string& alias, TIB_StringList& params) {
    ++lookups;
    params.Add("SERVER NAME=" + alias + ".fdb");
  };
  EXPECT_EQ(cn->GetAliasParams().Count(), 0);
  cn->SetAliasName("Sales");
  EXPECT_EQ(cn->GetAliasParams().LinkValues("SERVER NAME"), "Sales.fdb");
  EXPECT_EQ(cn->GetAliasParams().Count(), 1);
  // GetAliasParams was read twice after one SetAliasName but looked up once, so the parameters are
  // kept until the alias changes.
  EXPECT_EQ(lookups, 1);
  cn->SetAliasName("Stock");
  EXPECT_EQ(cn->GetAliasParams().LinkValues("SERVER NAME"), "Stock.fdb");
  // With the lookup cleared, switching back to "Sales" must drop the "Stock" entries rather than
  // keep them.
  IB_AliasLookup = nullptr;
  cn->SetAliasName("Sales");
  EXPECT_EQ(cn->GetAliasParams().Count(), 0) << "without a lookup an alias has no parameters";
  IB_AliasLookup = reader;
}

TEST(ConnectionHooks, UnattachedConnection) {
  ConnectionPtr cn(new TIB_Connection(nullptr));
  TIB_ConnectCharacteristics c;
  // Characteristics and dropping both need an attachment, so an unattached connection raises
  // EIB_ConnectionError for them. VerifyConnection still reports true.
  EXPECT_THROW(cn->GetCharacteristics(c), EIB_ConnectionError);
  EXPECT_TRUE(cn->VerifyConnection());
  EXPECT_THROW(cn->DropDatabase(), EIB_ConnectionError);
  // Dialect 3 until attached.
  EXPECT_EQ(cn->mkIdent("name"), "NAME");
  // mkIdent upper-cases a plain name, while mkVarIdent keeps its case and quotes it: name gives
  // "name" wrapped in double quotes.
  EXPECT_EQ(cn->mkVarIdent("name"), "\"name\"");
}

}  // namespace
}  // namespace lumbro
