// Transaction parameter blocks and the start blocks of isc_start_multiple.
// The TPB is a function of the transaction's settings alone (plus, per
// member, whether its server reports a Firebird version); the transaction
// fills a TIB_TransactionTEB with one TPB per member connection.
#pragma once

#include <ibase.h>

#include <cstdint>
#include <string>
#include <vector>

#include "db/client/IB_Header.h"
#include "db/connection/IB_TransactionTypes.h"
#include "rtl/rtlObject.h"

namespace lumbro {

inline constexpr int16_t DefaultTPBLength = 1024;

// The settings a TPB is built from.
struct TIB_TPBSettings {
  bool ReadOnly = false;  // the transaction's, or a member database is read-only
  TIB_Isolation Isolation = tiCommitted;
  bool RecVersion = true;
  bool ServerAutoCommit = false;
  bool NoAutoUndo = false;
  bool LockWait = false;
  int32_t LockTimeout = 0;
};

// The part every member shares: version, access, isolation, auto-commit and
// auto-undo items.
std::string CommonTPB(const TIB_TPBSettings& s);
// A member's TPB: the common part and its lock-wait items. The lock time-out
// item goes only to a server that reports a Firebird version.
std::string MemberTPB(const std::string& common, const TIB_TPBSettings& s, bool firebirdVersion);

// Raises EIB_Error "TPB buffer overrun: Increase TPBLength setting to at
// least N." when needed is outside 0..TPBLength.
void CheckTPBLength(TObject* sender, int64_t needed, int16_t tpbLength);

// The start blocks of isc_start_multiple: one isc_teb per member (the
// header's native record: pointer, 32-bit length, pointer; 24 bytes on
// 64-bit Linux) and one TPB area of TPBLength bytes per member.
class TIB_TransactionTEB {
 public:
  TIB_TransactionTEB(int count, int16_t tpbLength);
  TIB_TransactionTEB(const TIB_TransactionTEB&) = delete;
  TIB_TransactionTEB& operator=(const TIB_TransactionTEB&) = delete;

  int Count() const { return static_cast<int>(FBlocks.size()); }
  int16_t TPBLength() const { return FTPBLength; }
  // Sets member i's database and TPB (raises the overrun error when the TPB
  // does not fit its area).
  void SetMember(TObject* sender, int i, isc_db_handle* db, const std::string& tpb);
  // Member i's TPB area (TPBLength bytes) and its length, for a hook that
  // customises it in place; call CheckMember afterwards.
  char* Area(int i) { return FAreas.data() + static_cast<size_t>(i) * static_cast<size_t>(FTPBLength); }
  ISC_LONG& Length(int i) { return FBlocks.at(static_cast<size_t>(i)).tpb_len; }
  void CheckMember(TObject* sender, int i) const;
  std::string MemberTPBBytes(int i) const;
  isc_teb* Blocks() { return FBlocks.data(); }

 private:
  int16_t FTPBLength;
  std::vector<isc_teb> FBlocks;
  std::vector<char> FAreas;
};

}  // namespace lumbro
