// Transaction parameter blocks and the start blocks.
#include "db/connection/IB_TPB.h"

#include <algorithm>

#include "db/client/IB_Constants.h"
#include "db/client/IB_Error.h"

namespace lumbro {

// Builds the items every member shares: the version byte first, then access, isolation and the
// optional flags. With the default settings (read-write, read committed, RecVersion) the result is
// four bytes: version3, write, read_committed, rec_version.
std::string CommonTPB(const TIB_TPBSettings& s) {
  std::string tpb;
  tpb += static_cast<char>(isc_tpb_version3);
  tpb += static_cast<char>(s.ReadOnly ? isc_tpb_read : isc_tpb_write);
  switch (s.Isolation) {
    case tiConcurrency:
      tpb += static_cast<char>(isc_tpb_concurrency);
      break;
    case tiConsistency:
      tpb += static_cast<char>(isc_tpb_consistency);
      break;
    case tiCommitted:
      tpb += static_cast<char>(isc_tpb_read_committed);
      // Only read committed takes a record-version item; concurrency and consistency add none.
      tpb += static_cast<char>(s.RecVersion ? isc_tpb_rec_version : isc_tpb_no_rec_version);
      break;
  }
  if (s.ServerAutoCommit) tpb += static_cast<char>(isc_tpb_autocommit);
  if (s.NoAutoUndo) tpb += static_cast<char>(isc_tpb_no_auto_undo);
  return tpb;
}

std::string MemberTPB(const std::string& common, const TIB_TPBSettings& s, bool firebirdVersion) {
  std::string tpb = common;
  if (s.LockWait) {
    tpb += static_cast<char>(isc_tpb_wait);
    // The time-out is a counted item: a length byte of 4, then the value least significant byte
    // first. A LockTimeout of 300 (0x12C) adds lock_timeout, 4, 0x2C, 0x01, 0, 0. A zero or
    // negative time-out adds nothing, leaving a plain wait.
    if (s.LockTimeout > 0 && firebirdVersion) {
      tpb += static_cast<char>(isc_tpb_lock_timeout);
      tpb += static_cast<char>(4);
      const auto v = static_cast<uint32_t>(s.LockTimeout);
      for (int shift = 0; shift < 32; shift += 8) tpb += static_cast<char>((v >> shift) & 0xFF);
    }
  } else {
    tpb += static_cast<char>(isc_tpb_nowait);
  }
  return tpb;
}

void CheckTPBLength(TObject* sender, int64_t needed, int16_t tpbLength) {
  // A negative length, as a hook may leave through Length, fails like one past TPBLength: with
  // 1024, lengths 0 to 1024 pass and 1025 raises.
  if (needed >= 0 && needed <= tpbLength) return;
  throw EIB_Error(sender, std::string(E_TPBBufferOverrun) + std::to_string(needed) + ".");
}

TIB_TransactionTEB::TIB_TransactionTEB(int count, int16_t tpbLength)
    : FTPBLength(std::max<int16_t>(tpbLength, 0)),
      FBlocks(static_cast<size_t>(std::max(count, 0)), isc_teb{nullptr, 0, nullptr}),
      FAreas(static_cast<size_t>(std::max(count, 0)) * static_cast<size_t>(FTPBLength)) {
  // Each block points at its own TPBLength-byte slice of FAreas, set once here; nothing in the
  // class resizes FAreas, so these pointers hold. A block's tpb_len starts at 0.
  for (int i = 0; i < Count(); ++i) FBlocks[static_cast<size_t>(i)].tpb_ptr = Area(i);
}

void TIB_TransactionTEB::SetMember(TObject* sender, int i, isc_db_handle* db, const std::string& tpb) {
  // The check comes before the copy, so a TPB that does not fit leaves the member's block and area
  // untouched.
  CheckTPBLength(sender, static_cast<int64_t>(tpb.size()), FTPBLength);
  isc_teb& block = FBlocks.at(static_cast<size_t>(i));
  block.db_ptr = db;
  std::copy(tpb.begin(), tpb.end(), Area(i));
  block.tpb_len = static_cast<ISC_LONG>(tpb.size());
}

void TIB_TransactionTEB::CheckMember(TObject* sender, int i) const {
  CheckTPBLength(sender, FBlocks.at(static_cast<size_t>(i)).tpb_len, FTPBLength);
}

std::string TIB_TransactionTEB::MemberTPBBytes(int i) const {
  const isc_teb& block = FBlocks.at(static_cast<size_t>(i));
  // Clamped because Length lets a hook write any value; the copy then never reads outside the
  // member's area.
  const ISC_LONG n = std::clamp<ISC_LONG>(block.tpb_len, 0, FTPBLength);
  return std::string(block.tpb_ptr, static_cast<size_t>(n));
}

}  // namespace lumbro
