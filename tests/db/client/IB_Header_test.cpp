// The API records' layout on this platform, the descriptor-area size and the
// message table's format strings.
#include <gtest/gtest.h>

#include <cstddef>
#include <memory>
#include <vector>

#include "db/client/IB_Constants.h"
#include "db/client/IB_Error.h"
#include "db/client/IB_Header.h"
#include "rtl/rtlText.h"

namespace {

using namespace lumbro;

// The 64-bit Linux layout of <ibase.h> that the layer's buffers rely on.
static_assert(sizeof(XSQLVAR) == 160);
// The four short fields before sqldata take bytes 0 to 7, so the pointer starts at 8.
static_assert(offsetof(XSQLVAR, sqldata) == 8);
static_assert(offsetof(XSQLVAR, sqlind) == 16);
static_assert(offsetof(XSQLVAR, sqlname_length) == 24);
// Each name is a short length followed by METADATALENGTH bytes. With sqlname at 26 and aliasname
// at 128, the four names fill bytes 24 to 160 only at 32 bytes each: 26 + 32 = 58, the next length
// at 58, the next name at 60, and so on.
static_assert(offsetof(XSQLVAR, sqlname) == 26);
static_assert(offsetof(XSQLVAR, aliasname) == 128);
static_assert(sizeof(XSQLVAR::sqlname) == METADATALENGTH);
// 184 is the 24-byte header plus the one XSQLVAR the struct declares; sqlvar starts at 24, the
// first 8-byte boundary after sqld.
static_assert(sizeof(XSQLDA) == 184);
static_assert(offsetof(XSQLDA, sqldabc) == 12);
static_assert(offsetof(XSQLDA, sqln) == 16);
static_assert(offsetof(XSQLDA, sqld) == 18);
static_assert(offsetof(XSQLDA, sqlvar) == 24);
// A status entry is 8 bytes here, and the status array holds 20 of them.
static_assert(sizeof(ISC_STATUS) == 8);
static_assert(sizeof(ISC_STATUS_ARRAY) == 20 * 8);
// The handles are 4-byte integers, not 8-byte pointers, which is why the handle tests compare them
// with 0.
static_assert(sizeof(isc_db_handle) == 4 && sizeof(isc_tr_handle) == 4 && sizeof(isc_stmt_handle) == 4);
static_assert(sizeof(isc_blob_handle) == 4);
static_assert(sizeof(ISC_QUAD) == 8);
// The date comes first and the time follows at byte 4.
static_assert(sizeof(ISC_TIMESTAMP) == 8 && offsetof(ISC_TIMESTAMP, timestamp_time) == 4);
static_assert(sizeof(ISC_ARRAY_BOUND) == 4);
// With 4-byte bounds starting at 72, the 136-byte size leaves room for (136 - 72) / 4 = 16 bounds.
static_assert(sizeof(ISC_ARRAY_DESC) == 136 && offsetof(ISC_ARRAY_DESC, array_desc_bounds) == 72);
static_assert(sizeof(ISC_BLOB_DESC) == 70);
// tpb_len sits at 8 after the 8-byte database pointer. Padding then puts tpb_ptr at 16 and brings
// the record to 24.
static_assert(sizeof(isc_teb) == 24 && offsetof(isc_teb, tpb_len) == 8 && offsetof(isc_teb, tpb_ptr) == 16);
static_assert(sizeof(TIB_RowsAffected) == 16);
// Colours are 0x00BBGGRR.
static_assert(DefaultEditingColor == 0xAAFFFF && DefaultSelectedColor == 0xFF0000);
static_assert(DefaultSearchingColor == 0xF0F0C8 && DefaultDeletingColor == 0xC8C8FF);
// The two boolean type codes stay distinct, and SQL_DATE names the timestamp type, as in ibase.h.
static_assert(SQL_BOOLFB3 == 32764 && SQL_BOOLEAN_IB == 590 && SQL_DATE == SQL_TIMESTAMP);

// XSQLDA_Length(n) is the 24-byte header plus n variables of 160 bytes each, and just the header
// when n is zero or negative. For example, n = 2 gives 24 + 2 * 160 = 344, and n = -3 gives 24.
TEST(XSQLDA_Length, FollowsTheHeader) {
  struct Case {
    short n;
    size_t bytes;
  };
  // Case{1, 184} matches sizeof(XSQLDA), since the struct already holds one variable.
  for (const Case c : {Case{0, 24}, Case{1, 184}, Case{2, 344}, Case{-3, 24}, Case{100, 24 + 100 * 160}}) {
    EXPECT_EQ(XSQLDA_Length(c.n), c.bytes) << "n = " << c.n;
  }
  // The library macro is compared only from 1 up, where it equals 184 + (n - 1) * 160 = 24 + n *
  // 160.
  for (short n = 1; n < 40; ++n) EXPECT_EQ(XSQLDA_Length(n), XSQLDA_LENGTH(n)) << "n = " << n;
}

// Indexing sqlvar past [0] relies on the allocated size. Variable i must start at 24 + i * 160 and
// end within the area, so for n = 7 the last one ends exactly at 24 + 7 * 160.
TEST(XSQLDA_Length, EveryVariableLiesInsideTheArea) {
  constexpr short n = 7;
  std::vector<std::byte> area(XSQLDA_Length(n));
  auto* da = reinterpret_cast<XSQLDA*>(area.data());
  for (short i = 0; i < n; ++i) {
    const auto* var = reinterpret_cast<const std::byte*>(&da->sqlvar[i]);
    EXPECT_EQ(var - area.data(), static_cast<std::ptrdiff_t>(24 + i * 160));
    EXPECT_LE(var + sizeof(XSQLVAR), area.data() + area.size());
  }
}

// Format puts its arguments into the message's placeholders in order. E_RecordKeyLost is used as
// it stands: two lines joined by CR LF, with no placeholder.
TEST(MessageTable, PlaceholdersAreFilled) {
  struct Case {
    std::string formatted;
    const char* expected;
  };
  // E_ColumnTooLong takes the expected and found lengths as strings, not numbers.
  const Case cases[] = {
      {Format(E_FieldNameNotFound, "M_JOB"), "FieldName: M_JOB not found"},
      {Format(E_FieldNoNotFound, 7), "FieldNo: 7 not found"},
      {Format(E_UnsupportedColumnType, 591), "Unsupported column type: 591"},
      {Format(E_CannotUpdateNotOwned, "IB_Query1", "IB_Transaction1"),
       "Cannot update, IB_Query1 is not owned by IB_Transaction1"},
      {Format(E_ColumnTooLong, "M_JOB", "10", "12"), "M_JOB too long: 10 characters expected but 12 characters found"},
      {Format(E_UnableToLocateDllImport, "isc_attach_database"), "Unable to locate DLL import isc_attach_database"},
      {Format(E_InvalidKeyLinksEntry, "M_ID="), "Invalid KeyLinks entry: M_ID="},
      {Format(E_ColumnReadOnly, "M_VALUE"), "M_VALUE is readonly"},
      {Format(E_RequiredField, "M_TIME"), "M_TIME is a required field"},
      {Format(E_UnableToInitializeDefault, "EditSQL"), "Unable to initialize default EditSQL"},
      {Format(E_CannotAssignFrom, "TIB_ColumnBlob"), "Cannot assign from TIB_ColumnBlob"},
      {E_RecordKeyLost, "Record key was lost\r\nFailed to open cursor"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.formatted, c.expected);
}

TEST(MessageTable, ErrorsCarryTheirSender) {
  TObject component;
  // Throws through a lambda so the error is caught as the EIB_Error base while its dynamic type is
  // checked below.
  const auto raise = [&]() { throw EIB_DatasetError(&component, Format(E_FieldNameNotFound, "M_JOB")); };
  try {
    raise();
    // Reached only if raise returns without throwing.
    FAIL() << "nothing raised";
  } catch (const EIB_Error& e) {
    EXPECT_STREQ(e.what(), "FieldName: M_JOB not found");
    EXPECT_EQ(e.Sender, &component);
    EXPECT_NE(dynamic_cast<const EIB_DatasetError*>(&e), nullptr);
  }
  // An error built from the message alone has a null Sender.
  const EIB_ConnectionError noSender(E_LoginFailed);
  EXPECT_EQ(noSender.Sender, nullptr);
}

}  // namespace
