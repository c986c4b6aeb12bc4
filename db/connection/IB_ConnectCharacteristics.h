// The characteristics of an attached database as the database-info call
// reports them, and the server version numbers taken from its version text.
// TIB_ConnectCharacteristics is a plain value; a connection keeps one while
// it is valid and hands out copies.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "db/client/IB_Header.h"
#include "rtl/rtlObject.h"

namespace lumbro {

class TIB_SessionBase;

// InterBase's item for its embedded user authentication; Firebird answers
// it as an unknown item.
inline constexpr uint8_t isc_info_db_eua_active = 78;

struct TIB_ConnectCharacteristics {
  int32_t dbAllocation = 0;
  uint8_t dbLevelPrefix = 0;
  uint8_t dbBase_Level = 0;
  uint8_t dbFilePrefix = 0;
  std::string dbFile;
  std::string dbSite;
  uint8_t dbImplementationPrefix = 0;
  uint8_t dbImplementation = 0;
  uint8_t dbClass = 0;
  uint8_t dbNo_Reserve = 0;
  uint8_t dbForced_Writes = 0;
  uint16_t dbODS_Minor_Version = 0;
  uint16_t dbODS_Version = 0;
  uint16_t dbPage_Size = 0;
  uint8_t dbVersionPrefix = 0;
  std::string dbVersion;
  uint8_t dbFBVersionPrefix = 0;
  std::string dbFBVersion;  // empty on servers that do not answer it
  std::string dbPlatform;
  std::string dbBuildType;
  std::string dbBuildInfo;
  int32_t dbServer_Major_Version = 0;
  int32_t dbServer_Minor_Version = 0;
  int32_t dbServer_Release = 0;
  int32_t dbServer_Build = 0;
  int32_t dbSweep_Interval = 0;
  int32_t dbPage_Buffers = 0;
  int32_t dbSQLDialect = 0;
  bool dbReadOnly = false;
  int32_t dbSizeInPages = 0;
  bool dbEUA_Active = false;
};

// The item list of the characteristics request, isc_info_end last.
std::string DatabaseInfoRequest();

// Bytes of the answer buffer (the answer to the request fits with room).
inline constexpr std::size_t DatabaseInfoBufferSize = 2048;

// Fills C from an answer to DatabaseInfoRequest (C starts cleared). The walk
// stops at isc_info_end, at isc_info_truncated and at the end of the
// buffer; error and unknown items are skipped by their length, and a
// clump that does not fit the buffer ends the walk. Then the version
// numbers are taken from dbFBVersion (ParseServerVersion).
void DecodeDatabaseInfo(std::string_view Answer, TIB_ConnectCharacteristics& C, TObject* Sender = nullptr);

// Takes platform, build type, the four numbers and the build information
// from a version text such as "WI-V2.5.0.26074 Firebird 2.5" (WI, V, 2, 5,
// 0, 26074, "Firebird 2.5"); "LI-V6.3.4" gives LI, V, 6, 3, release 0,
// build 4. All seven are cleared first; an empty text leaves them so. A
// text without "-" or with a number too big raises EIB_Error "Invalid
// server version: " with the text.
void ParseServerVersion(const std::string& Text, TIB_ConnectCharacteristics& C, TObject* Sender = nullptr);

// Asks the attachment for its characteristics; a client error goes to the
// session's HandleException with Sender, raising.
void ReadCharacteristics(TIB_SessionBase& Session, isc_db_handle* DbHandle, TIB_ConnectCharacteristics& C,
                         TObject* Sender);

// Whether the attachment still answers: asks for isc_info_forced_writes
// with a 1024-byte answer buffer. A failure is reported to HandleException
// without raising and gives false; Lost tells whether its code is one of a
// lost server connection.
bool VerifyAttachment(TIB_SessionBase& Session, isc_db_handle* DbHandle, TObject* Sender, bool& Lost);

}  // namespace lumbro
