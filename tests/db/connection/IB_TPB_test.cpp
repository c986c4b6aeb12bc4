// Transaction parameter blocks and start blocks, built from the settings
// alone.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "db/client/IB_Error.h"
#include "db/connection/IB_TPB.h"

namespace lumbro {
namespace {

// Each char is widened through unsigned char, so bytes above 127 compare as 128..255 rather than
// as negative values.
std::vector<int> Bytes(const std::string& s) {
  std::vector<int> v;
  for (char c : s) v.push_back(static_cast<unsigned char>(c));
  return v;
}

// Builds a one-member start block whose area holds tpbLength bytes and stores the member TPB in
// it. It returns the error text when the bytes do not fit, and an empty string when they do.
std::string OverrunMessage(const TIB_TPBSettings& s, int16_t tpbLength, bool firebird) {
  TIB_TransactionTEB teb(1, tpbLength);
  try {
    teb.SetMember(nullptr, 0, nullptr, MemberTPB(CommonTPB(s), s, firebird));
  } catch (const EIB_Error& e) {
    return e.what();
  }
  return "";
}

TEST(TPB, ConverterTransactionIsServerAutoCommitReadCommitted) {
  TIB_TPBSettings s;
  s.ServerAutoCommit = true;
  // Compared with the defaults case below, server auto-commit adds one byte, 16, just before the
  // last byte.
  EXPECT_EQ(Bytes(MemberTPB(CommonTPB(s), s, true)), (std::vector<int>{3, 9, 15, 17, 16, 7}));
}

TEST(TPB, ItemsFollowTheSettings) {
  struct Case {
    const char* name;
    TIB_TPBSettings s;
    bool firebird;
    std::vector<int> tpb;
  };
  // Starts from default settings and lets each case change only the fields it names.
  auto with = [](auto f) {
    TIB_TPBSettings s;
    f(s);
    return s;
  };
  const Case cases[] = {
      {"defaults", {}, true, {3, 9, 15, 17, 7}},
      {"no record version", with([](auto& s) { s.RecVersion = false; }), true, {3, 9, 15, 18, 7}},
      {"concurrency", with([](auto& s) { s.Isolation = tiConcurrency; }), true, {3, 9, 2, 7}},
      {"consistency read only",
       with([](auto& s) {
         s.Isolation = tiConsistency;
         s.ReadOnly = true;
       }),
       true,
       {3, 8, 1, 7}},
      {"no auto undo", with([](auto& s) { s.NoAutoUndo = true; }), true, {3, 9, 15, 17, 20, 7}},
      {"lock wait", with([](auto& s) { s.LockWait = true; }), true, {3, 9, 15, 17, 6}},
      {"lock time-out on Firebird",
       with([](auto& s) {
         s.LockWait = true;
         s.LockTimeout = 10;
       }),
       true,
       {3, 9, 15, 17, 6, 21, 4, 10, 0, 0, 0}},
      {"lock time-out without a Firebird version",
       with([](auto& s) {
         s.LockWait = true;
         s.LockTimeout = 10;
       }),
       false,
       {3, 9, 15, 17, 6}},
      {"time-out least significant byte first",
       with([](auto& s) {
         s.LockWait = true;
         // 0x01020304 comes out as 4, 3, 2, 1, which shows the byte order of the time-out value;
         // 10 likewise comes out as 10, 0, 0, 0.
         s.LockTimeout = 0x01020304;
       }),
       true,
       {3, 9, 15, 17, 6, 21, 4, 4, 3, 2, 1}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Bytes(MemberTPB(CommonTPB(c.s), c.s, c.firebird)), c.tpb) << c.name;
  }
}

// ReadOnly and LockWait over the defaults make a five-byte TPB. An area of 4 therefore fails and
// the message asks for exactly 5, while an area of 5 fits.
TEST(TPB, OverrunNamesTheNeededLength) {
  TIB_TPBSettings s;
  s.ReadOnly = true;
  s.LockWait = true;
  EXPECT_EQ(OverrunMessage(s, 4, true), "TPB buffer overrun: Increase TPBLength setting to at least 5.");
  EXPECT_EQ(OverrunMessage(s, 5, true), "");
}

TEST(TPB, StartBlocksAreTheHeadersNativeRecord) {
  // Pointer, 32-bit length, pointer: 24 bytes on 64-bit Linux.
  EXPECT_EQ(sizeof(isc_teb), 3 * sizeof(void*));
  TIB_TPBSettings s;
  s.LockWait = true;
  isc_db_handle db1 = 1, db2 = 2;
  TIB_TransactionTEB teb(2, 16);
  const std::string common = CommonTPB(s);
  teb.SetMember(nullptr, 0, &db1, MemberTPB(common, s, true));
  // The common part was built before the time-out was set, yet member 1 still gets the time-out
  // bytes. So the wait items come from the settings passed to MemberTPB, not from the common part.
  s.LockTimeout = 3;
  teb.SetMember(nullptr, 1, &db2, MemberTPB(common, s, true));
  EXPECT_EQ(teb.Count(), 2);
  EXPECT_EQ(teb.Blocks()[0].db_ptr, &db1);
  EXPECT_EQ(teb.Blocks()[1].db_ptr, &db2);
  EXPECT_EQ(Bytes(teb.MemberTPBBytes(0)), (std::vector<int>{3, 9, 15, 17, 6}));
  EXPECT_EQ(Bytes(teb.MemberTPBBytes(1)), (std::vector<int>{3, 9, 15, 17, 6, 21, 4, 3, 0, 0, 0}));
  // Each block points at its own member's area, and the areas lie back to back, TPBLength (here
  // 16) bytes apart.
  EXPECT_EQ(teb.Blocks()[1].tpb_ptr, teb.Area(1));
  EXPECT_EQ(teb.Area(1) - teb.Area(0), 16);
}

// Length(0) can be overwritten after SetMember. CheckMember accepts a length up to the area size
// of 8 and throws for 9 and for a negative length.
TEST(TPB, CustomisedLengthIsCheckedAgainstTheArea) {
  TIB_TransactionTEB teb(1, 8);
  teb.SetMember(nullptr, 0, nullptr, CommonTPB({}));
  teb.Length(0) = 8;
  EXPECT_NO_THROW(teb.CheckMember(nullptr, 0));
  teb.Length(0) = 9;
  EXPECT_THROW(teb.CheckMember(nullptr, 0), EIB_Error);
  teb.Length(0) = -1;
  EXPECT_THROW(teb.CheckMember(nullptr, 0), EIB_Error);
}

}  // namespace
}  // namespace lumbro
