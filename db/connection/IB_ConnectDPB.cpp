// Builds the database parameter block and checks connection paths.
#include "db/connection/IB_ConnectDPB.h"

#include <ibase.h>
#include <string.h>

#include <charconv>

#include "db/client/IB_Constants.h"
#include "db/client/IB_Error.h"
#include "db/client/IB_Utils.h"
#include "rtl/rtlText.h"

namespace lumbro {

// Every block starts with the version byte, and Wipe restores it, so Data() always begins with it.
TIB_DPB::TIB_DPB() { FBytes.push_back(static_cast<char>(isc_dpb_version1)); }

TIB_DPB::~TIB_DPB() { Wipe(); }

void TIB_DPB::Wipe() {
  // explicit_bzero is not optimised away although the bytes die right after.
  if (!FBytes.empty()) ::explicit_bzero(FBytes.data(), FBytes.size());
  FBytes.assign(1, static_cast<char>(isc_dpb_version1));
}

void TIB_DPB::AddString(uint8_t tag, std::string_view bytes, TObject* Sender) {
  // The length is a single byte, so 256 bytes would wrap to 0. Such a value raises instead.
  if (bytes.size() > 255) throw EIB_ConnectionError(Sender, E_InvalidDPBContents);
  FBytes.push_back(static_cast<char>(tag));
  // An empty value is sent as a length of 1 followed by one zero byte.
  if (bytes.empty()) {
    FBytes.push_back(1);
    FBytes.push_back(0);
    return;
  }
  FBytes.push_back(static_cast<char>(bytes.size()));
  FBytes.append(bytes);
}

void TIB_DPB::AddByte(uint8_t tag, uint8_t value) {
  FBytes.push_back(static_cast<char>(tag));
  FBytes.push_back(1);
  FBytes.push_back(static_cast<char>(value));
}

void TIB_DPB::AddNumber(uint8_t tag, int32_t value) {
  FBytes.push_back(static_cast<char>(tag));
  FBytes.push_back(4);
  const auto v = static_cast<uint32_t>(value);
  // The least significant byte comes first: 300 is appended as 2C 01 00 00.
  for (int shift = 0; shift < 32; shift += 8) FBytes.push_back(static_cast<char>((v >> shift) & 0xFF));
}

void TIB_DPB::AddBytes(std::string_view bytes) { FBytes.append(bytes); }

std::string UpperEntry(const TIB_StringList& params, const std::string& name) {
  // The value is trimmed and then upper-cased, so " true " matches "TRUE".
  return AnsiUpperCase(Trim(params.LinkValues(name)));
}

namespace {

// "TRUE"/"FALSE" style flags: 1, 0, or -1 for neither.
int FlagEntry(const TIB_StringList& params, const std::string& name, const char* trueWord, const char* falseWord) {
  const std::string v = UpperEntry(params, name);
  if (v == trueWord) return 1;
  if (v == falseWord) return 0;
  return -1;
}

// A missing, empty or "<default>" entry adds nothing. from_chars must consume the whole trimmed
// entry and the value must be at least 1, so "12x" and "0" raise. Values up to 255 go as a byte
// item, and larger ones such as 2048 go as a 4-byte number.
void AddBuffers(const TIB_StringList& params, TIB_DPB& dpb, TObject* sender) {
  if (params.LinkIndex("BUFFERS") < 0) return;
  const std::string entry = Trim(params.LinkValues("BUFFERS"));
  if (entry.empty() || entry == "<default>") return;
  int32_t n = 0;
  const auto [end, ec] = std::from_chars(entry.data(), entry.data() + entry.size(), n);
  if (ec != std::errc() || end != entry.data() + entry.size() || n < 1) {
    throw EIB_Error(sender, std::string(E_InvalidCacheBuffers) + entry);
  }
  if (n <= 255) {
    dpb.AddByte(isc_dpb_num_buffers, static_cast<uint8_t>(n));
  } else {
    dpb.AddNumber(isc_dpb_num_buffers, n);
  }
}

}  // namespace

void BuildDPB(const TIB_StringList& Params, TIB_DPBLogin& Login, TIB_DPB& Dpb, std::string& ConnectedCharSet,
              TObject* Sender) {
  // The character set is read once. It sets the encoding of every string item and, when present,
  // is also sent as isc_dpb_lc_ctype.
  const std::string charSet = UpperEntry(Params, "CHARACTER SET");
  auto addText = [&](uint8_t tag, const std::string& value) {
    Dpb.AddString(tag, zurEncodeA(charSet, value), Sender);
  };

  // Trusted authentication sends a zero byte item and clears the caller's Login credentials, so
  // they are neither sent nor kept.
  if (Login.TrustedAuthOnly) {
    Dpb.AddByte(isc_dpb_trusted_auth, 0);
    Login.Username.clear();
    Login.Password.clear();
  } else {
    addText(isc_dpb_user_name, Login.Username);
    addText(isc_dpb_password, Login.Password);
  }
  if (!Login.Rolename.empty()) addText(isc_dpb_sql_role_name, Login.Rolename);
  AddBuffers(Params, Dpb, Sender);
  {
    const std::string v = UpperEntry(Params, "NOGARBAGE");
    // Only the first letter is checked, so "TRUE" and "T" both turn garbage collection off.
    if (!v.empty() && v[0] == 'T') Dpb.AddBoolean(isc_dpb_no_garbage_collect, true);
  }
  if (const int f = FlagEntry(Params, "DB_KEY SCOPE", "CONNECTION", "TRANSACTION"); f >= 0) {
    Dpb.AddBoolean(isc_dpb_dbkey_scope, f == 1);
  }
  if (const int f = FlagEntry(Params, "FORCED WRITES", "TRUE", "FALSE"); f >= 0) {
    Dpb.AddBoolean(isc_dpb_force_write, f == 1);
  }
  // Reserving page space is the default; the item says "no reserve".
  if (const int f = FlagEntry(Params, "RESERVE PAGE SPACE", "TRUE", "FALSE"); f >= 0) {
    // The item is inverted: a "FALSE" entry sends no_reserve as 1.
    Dpb.AddBoolean(isc_dpb_no_reserve, f == 0);
  }
  if (!charSet.empty()) {
    // ConnectedCharSet is set only when the parameter is given. Otherwise the caller's value is
    // left unchanged.
    ConnectedCharSet = charSet;
    addText(isc_dpb_lc_ctype, charSet);
  }
  const struct {
    const char* entry;
    uint8_t tag;
  } texts[] = {{"SYSDBA", isc_dpb_sys_user_name}, {"LICENSE", isc_dpb_license}, {"MESSAGE FILE", isc_dpb_lc_messages}};
  for (const auto& t : texts) {
    // These values are sent untrimmed and in their original case, only re-encoded.
    const std::string v = Params.LinkValues(t.entry);
    if (!v.empty()) addText(t.tag, v);
  }
}

// Only the first colon outside quotes decides. "C:\db.fdb" and "srv:/db" pass, "srv:db" raises,
// and "'a:b'" and "db:" pass.
void CheckConnectionPath(std::string_view Path, TObject* Sender) {
  char quote = 0;
  for (std::size_t i = 0; i < Path.size(); ++i) {
    const char c = Path[i];
    if (quote != 0) {
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == ':') {
      if (i + 1 == Path.size()) return;
      if (Path[i + 1] != '/' && Path[i + 1] != '\\') throw EIB_ConnectionError(Sender, E_InvalidConnectionPath);
      return;
    }
  }
}

}  // namespace lumbro
