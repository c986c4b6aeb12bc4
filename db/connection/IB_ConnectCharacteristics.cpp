// Decoding the database-info answer into the connection characteristics.
#include "db/connection/IB_ConnectCharacteristics.h"

#include <cctype>
#include <vector>

#include "db/client/IB_Constants.h"
#include "db/client/IB_Error.h"
#include "db/client/IB_Session.h"

namespace lumbro {

namespace {

// The item list sent to isc_database_info, with one byte per item and isc_info_end last. Store
// handles these same tags when the answer comes back, so an item added here also needs a case
// there to reach TIB_ConnectCharacteristics.
const uint8_t kRequest[] = {isc_info_allocation,
                            isc_info_base_level,
                            isc_info_db_id,
                            isc_info_implementation,
                            isc_info_no_reserve,
                            isc_info_forced_writes,
                            isc_info_ods_minor_version,
                            isc_info_ods_version,
                            isc_info_page_size,
                            isc_info_version,
                            isc_info_firebird_version,
                            isc_info_sweep_interval,
                            isc_info_set_page_buffers,
                            isc_info_db_sql_dialect,
                            isc_info_db_read_only,
                            isc_info_db_size_in_pages,
                            isc_info_db_eua_active,
                            isc_info_end};

// A little-endian signed integer of up to 8 bytes (more are ignored).
int64_t Number(std::string_view d) {
  // At most 8 bytes are read. For example, the clump FE FF FF FF gives n = 4 and v = 0xFFFFFFFE,
  // which sign-extends to -2.
  const std::size_t n = d.size() < 8 ? d.size() : 8;
  // An empty clump counts as 0.
  if (n == 0) return 0;
  uint64_t v = 0;
  for (std::size_t i = 0; i < n; ++i) v |= static_cast<uint64_t>(static_cast<uint8_t>(d[i])) << (8 * i);
  // Sign extension applies only below 8 bytes, which also keeps the shift under 64. For example,
  // 00 80 has bit 15 set, so the upper 48 bits are filled and the result is -32768.
  if (n < 8 && (v >> (8 * n - 1)) & 1) v |= ~uint64_t{0} << (8 * n);  // sign-extend
  return static_cast<int64_t>(v);
}

// An index past the clump reads as 0, so a short clump leaves its prefix and level fields at zero.
uint8_t Byte(std::string_view d, std::size_t i) { return i < d.size() ? static_cast<uint8_t>(d[i]) : 0; }

// The texts of a counted string: a count byte, then per text a length byte
// and its bytes, all within the clump.
std::vector<std::string> Texts(std::string_view d) {
  std::vector<std::string> r;
  // Reading starts after the count byte. For example, {2, 3,'a','b','c', 1,'x'} gives "abc" and
  // "x".
  std::size_t pos = 1;
  for (uint8_t k = Byte(d, 0); k > 0 && pos < d.size(); --k) {
    const std::size_t len = static_cast<uint8_t>(d[pos++]);
    // A text whose length runs past the clump ends the walk, and the texts read before it are
    // kept.
    if (pos + len > d.size()) break;
    r.emplace_back(d.substr(pos, len));
    pos += len;
  }
  return r;
}

// Writes one answer clump into C by its tag. Numeric items go through Number and are then narrowed
// to the field's width.
void Store(uint8_t item, std::string_view d, TIB_ConnectCharacteristics& c) {
  // This is a lambda so that only the numeric cases decode the data as a number.
  const auto num = [&] { return Number(d); };
  switch (item) {
    case isc_info_allocation: c.dbAllocation = static_cast<int32_t>(num()); break;
    case isc_info_base_level:
      c.dbLevelPrefix = Byte(d, 0);
      c.dbBase_Level = Byte(d, 1);
      break;
    case isc_info_db_id: {
      // The first byte is stored as dbFilePrefix and is also the count that Texts reads. The first
      // text becomes the file and the second becomes the site.
      c.dbFilePrefix = Byte(d, 0);
      const auto t = Texts(d);
      if (!t.empty()) c.dbFile = t[0];
      if (t.size() > 1) c.dbSite = t[1];
      break;
    }
    case isc_info_implementation:
      c.dbImplementationPrefix = Byte(d, 0);
      c.dbImplementation = Byte(d, 1);
      c.dbClass = Byte(d, 2);
      break;
    case isc_info_no_reserve: c.dbNo_Reserve = static_cast<uint8_t>(num()); break;
    case isc_info_forced_writes: c.dbForced_Writes = static_cast<uint8_t>(num()); break;
    case isc_info_ods_minor_version: c.dbODS_Minor_Version = static_cast<uint16_t>(num()); break;
    case isc_info_ods_version: c.dbODS_Version = static_cast<uint16_t>(num()); break;
    case isc_info_page_size: c.dbPage_Size = static_cast<uint16_t>(num()); break;
    case isc_info_version: {
      c.dbVersionPrefix = Byte(d, 0);
      const auto t = Texts(d);
      if (!t.empty()) c.dbVersion = t[0];
      break;
    }
    case isc_info_firebird_version: {
      c.dbFBVersionPrefix = Byte(d, 0);
      const auto t = Texts(d);
      if (!t.empty()) c.dbFBVersion = t[0];
      break;
    }
    case isc_info_sweep_interval: c.dbSweep_Interval = static_cast<int32_t>(num()); break;
    case isc_info_set_page_buffers: c.dbPage_Buffers = static_cast<int32_t>(num()); break;
    case isc_info_db_sql_dialect: c.dbSQLDialect = static_cast<int32_t>(num()); break;
    // Any nonzero value means read-only.
    case isc_info_db_read_only: c.dbReadOnly = num() != 0; break;
    case isc_info_db_size_in_pages: c.dbSizeInPages = static_cast<int32_t>(num()); break;
    case isc_info_db_eua_active: c.dbEUA_Active = num() != 0; break;
    default: break;  // isc_info_error and items we did not ask for
  }
}

// A run of digits at pos as a number; false when it does not fit.
bool Digits(const std::string& s, std::size_t& pos, int32_t& value) {
  // The digits are summed in 64 bits, so the INT32_MAX check runs before any overflow:
  // "2147483648" fails on its last digit. An empty run succeeds with value 0 and leaves pos
  // unmoved.
  int64_t v = 0;
  while (pos < s.size() && std::isdigit(static_cast<unsigned char>(s[pos]))) {
    v = v * 10 + (s[pos++] - '0');
    if (v > INT32_MAX) return false;
  }
  value = static_cast<int32_t>(v);
  return true;
}

}  // namespace

// The string includes the closing isc_info_end byte.
std::string DatabaseInfoRequest() { return std::string(reinterpret_cast<const char*>(kRequest), sizeof kRequest); }

void DecodeDatabaseInfo(std::string_view Answer, TIB_ConnectCharacteristics& C, TObject* Sender) {
  // C is reset first, so items the server did not answer stay zero or empty, and nothing is left
  // over from an earlier decode.
  C = TIB_ConnectCharacteristics{};
  std::size_t pos = 0;
  while (pos < Answer.size()) {
    const auto item = static_cast<uint8_t>(Answer[pos]);
    if (item == isc_info_end || item == isc_info_truncated) break;
    // A header cut short by the end of the buffer ends the walk.
    if (pos + 3 > Answer.size()) break;
    // Each clump is a tag byte, a two-byte little-endian length, and then the data. For example,
    // the header bytes 4, 0 give a length of 4, and data 00 10 00 00 for the page size item stores
    // 4096.
    const std::size_t len = static_cast<uint8_t>(Answer[pos + 1]) | (static_cast<uint8_t>(Answer[pos + 2]) << 8);
    pos += 3;
    if (pos + len > Answer.size()) break;
    Store(item, Answer.substr(pos, len), C);
    pos += len;
  }
  // This runs even when dbFBVersion is empty. The version fields are then cleared and nothing is
  // raised.
  ParseServerVersion(C.dbFBVersion, C, Sender);
}

void ParseServerVersion(const std::string& Text, TIB_ConnectCharacteristics& C, TObject* Sender) {
  C.dbPlatform.clear();
  C.dbBuildType.clear();
  C.dbBuildInfo.clear();
  C.dbServer_Major_Version = C.dbServer_Minor_Version = C.dbServer_Release = C.dbServer_Build = 0;
  if (Text.empty()) return;
  // Each failure raises the same error, with the whole text appended.
  const auto fail = [&] { return EIB_Error(Sender, std::string(E_InvalidServerVersion) + Text); };
  const std::size_t dash = Text.find('-');
  if (dash == std::string::npos) throw fail();
  std::string platform = Text.substr(0, dash);
  std::size_t pos = dash + 1;
  std::string buildType;
  while (pos < Text.size() && !std::isdigit(static_cast<unsigned char>(Text[pos]))) buildType += Text[pos++];
  int32_t runs[4] = {0, 0, 0, 0};
  int count = 0;
  // Up to four dot-separated runs are read. A run that does not follow a dot ends the numbers, so
  // "WI-V" yields a single run of 0.
  while (count < 4) {
    if (!Digits(Text, pos, runs[count])) throw fail();
    ++count;
    if (count == 4 || pos >= Text.size() || Text[pos] != '.') break;
    ++pos;
  }
  while (pos < Text.size() && Text[pos] == ' ') ++pos;
  C.dbPlatform = std::move(platform);
  C.dbBuildType = std::move(buildType);
  C.dbServer_Major_Version = runs[0];
  C.dbServer_Minor_Version = runs[1];
  // With one or two runs, runs[2] is still 0, so "LI-V6.3" gives major 6, minor 3 and build 0.
  if (count == 4) {
    C.dbServer_Release = runs[2];
    C.dbServer_Build = runs[3];
  } else {
    // Three numbers: the last one is the build.
    C.dbServer_Build = runs[2];
  }
  // Whatever follows the numbers and the skipped spaces becomes the build information, which is
  // empty when nothing follows.
  C.dbBuildInfo = Text.substr(pos);
}

void ReadCharacteristics(TIB_SessionBase& Session, isc_db_handle* DbHandle, TIB_ConnectCharacteristics& C,
                         TObject* Sender) {
  const std::string items = DatabaseInfoRequest();
  // The buffer is DatabaseInfoBufferSize bytes long and zero-filled, and the whole buffer is
  // decoded. The walk ends at the server's end tag or at the end of the buffer.
  std::string answer(DatabaseInfoBufferSize, '\0');
  ISC_STATUS_ARRAY status = {};
  const ISC_STATUS rc = Session.isc_database_info(status, DbHandle, static_cast<short>(items.size()), items.data(),
                                                  static_cast<short>(answer.size()), answer.data());
  // Passing true raises the error, so decoding is reached only after a successful call.
  if (rc != 0) Session.HandleException(Sender, rc, status, true);
  DecodeDatabaseInfo(answer, C, Sender);
}

bool VerifyAttachment(TIB_SessionBase& Session, isc_db_handle* DbHandle, TObject* Sender, bool& Lost) {
  // Lost is cleared first, so it is false on success.
  Lost = false;
  const char items[] = {static_cast<char>(isc_info_forced_writes), static_cast<char>(isc_info_end)};
  char answer[1024] = {};
  ISC_STATUS_ARRAY status = {};
  const ISC_STATUS rc =
      Session.isc_database_info(status, DbHandle, sizeof items, items, static_cast<short>(sizeof answer), answer);
  if (rc == 0) return true;
  // In the status vector, status[1] holds the first error code and status[0] holds its kind.
  Lost = IsConnectionLostError(static_cast<int32_t>(status[1]));
  // Passing false reports the error without raising, so the function goes on to return false.
  Session.HandleException(Sender, rc, status, false);
  return false;
}

}  // namespace lumbro
