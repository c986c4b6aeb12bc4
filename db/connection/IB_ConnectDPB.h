// The database parameter block (DPB) of an attachment, built from the
// connection's parameter list and the credentials chosen for the attach,
// plus the check of a connection's path. Nothing here talks to a server, so
// the bytes can be checked on their own.
//
// Life cycle: a TIB_DPB is a value owned by the attach step; it holds the
// password in the clear, so it wipes its bytes when it is cleared or
// destroyed. It grows as items are appended (there is no fixed size).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "db/client/IB_StringList.h"
#include "rtl/rtlObject.h"

namespace lumbro {

class TIB_DPB {
 public:
  TIB_DPB();  // holds the version byte isc_dpb_version1
  ~TIB_DPB();
  TIB_DPB(const TIB_DPB&) = delete;
  TIB_DPB& operator=(const TIB_DPB&) = delete;

  // A string item: tag, one length byte, the bytes (already converted to the
  // attachment's character set). An empty value goes as length 1 with one
  // zero byte. 256 bytes or more raise EIB_ConnectionError "Invalid DPB:
  // Contents over 255 characters" with Sender as sender.
  void AddString(uint8_t tag, std::string_view bytes, TObject* Sender = nullptr);
  // tag, 1, value.
  void AddByte(uint8_t tag, uint8_t value);
  // tag, 4, the value's four bytes, least significant first.
  void AddNumber(uint8_t tag, int32_t value);
  // A byte item with 1 or 0.
  void AddBoolean(uint8_t tag, bool value) { AddByte(tag, value ? 1 : 0); }
  // Raw bytes, for a customising handler that writes its own items.
  void AddBytes(std::string_view bytes);

  const char* Data() const { return FBytes.data(); }
  std::size_t Length() const { return FBytes.size(); }
  const std::string& Bytes() const { return FBytes; }
  // Overwrites every byte with zero and leaves the version byte only.
  void Wipe();

 private:
  std::string FBytes;
};

// The credentials an attach uses (after the alias and the environment have
// filled the gaps).
struct TIB_DPBLogin {
  std::string Username;
  std::string Password;
  std::string Rolename;
  bool TrustedAuthOnly = false;
};

// The trimmed, upper-cased value of a parameter entry ("" when missing).
std::string UpperEntry(const TIB_StringList& params, const std::string& name);

// Appends the items of the connection's parameters to Dpb, in this order:
// trusted authentication (then Login's user name and password are cleared)
// or user name and password; role; "BUFFERS"; "NOGARBAGE"; "DB_KEY SCOPE";
// "FORCED WRITES"; "RESERVE PAGE SPACE" (inverted into isc_dpb_no_reserve);
// "CHARACTER SET" (upper case, also returned in ConnectedCharSet);
// "SYSDBA"; "LICENSE"; "MESSAGE FILE". String values are converted to the
// "CHARACTER SET" parameter's encoding. The instance name is not sent: its
// tag is the trusted-role item in the installed client.
void BuildDPB(const TIB_StringList& Params, TIB_DPBLogin& Login, TIB_DPB& Dpb, std::string& ConnectedCharSet,
              TObject* Sender = nullptr);

// Raises EIB_ConnectionError "Invalid connection path" when the path holds
// a colon outside quotes that is not its last character and is not
// followed by "/" or "\" (a server name belongs in SERVER, not in PATH).
void CheckConnectionPath(std::string_view Path, TObject* Sender = nullptr);

}  // namespace lumbro
