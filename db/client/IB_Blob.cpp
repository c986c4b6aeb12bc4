// Moving whole blob and array values between the server and a blob node.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>

#include "db/client/IB_Constants.h"
#include "db/client/IB_Handles.h"
#include "db/client/IB_Node.h"
#include "db/client/IB_Session.h"

namespace lumbro {

namespace {

// A BLR blob (sub type 2) is read through the server's filter to text.
constexpr ISC_UCHAR BlrToTextBpb[] = {isc_bpb_version1, isc_bpb_target_type, 1, isc_blob_text,
                                      isc_bpb_source_type, 1, isc_blob_blr};
// The four items asked of isc_blob_info; GetBlobInfo matches each answer by its tag, so the order
// of the answer does not matter.
constexpr ISC_SCHAR BlobInfoRequest[] = {isc_info_blob_max_segment, isc_info_blob_total_length,
                                         isc_info_blob_num_segments, isc_info_blob_type, isc_info_end};
// isc_put_segment takes an unsigned short length, so one call writes at most 65535 bytes;
// SysPutBlobData clamps both its default and a callback's chosen segment to this.
constexpr int32_t MaxPutSegment = 65535;
// Used when a callback asks for the column's declared segment size and the descriptor lookup
// fails.
constexpr int32_t DefaultSegmentSize = 4000;

// A BLR value is opened through BlrToTextBpb, and its size accounting and read loop add a CR LF
// per segment.
bool IsBlr(const XSQLVAR& v) { return v.sqlsubtype == isc_blob_blr; }

// Only grows, so BlobBufLen stays the capacity. For example, a 100-byte buffer asked for 80 stays
// at 100. Sizes over INT32_MAX raise before any reallocation, because BlobBufLen is 32-bit.
void GrowBuffer(TIB_BlobNode& node, int64_t size) {
  if (size > INT32_MAX) throw std::runtime_error("Blob too large");
  if (node.BlobBufLen >= size) return;
  IB_ReallocMem(node.BlobBuffer, node.BlobBufLen, static_cast<std::ptrdiff_t>(size));
  node.BlobBufLen = static_cast<int32_t>(size);
}

// The callback may change segment through the reference. Callers that must not have their own size
// changed pass a copy.
void Notify(const TIB_BlobCallbackEvent& cb, const XSQLVAR& v, TIB_BlobCallbackStatus stage, int32_t& segment,
            int32_t bytes) {
  if (cb) cb(v, stage, segment, bytes);
}

}  // namespace

namespace {

// None covers every other SQL type, for which Get/PutBlobData only reset ErrCode and Status.
enum class TransferKind { None, Blob, Array };

// The start of both transfers: a clean result, a node to work on, and what
// the variable holds.
TransferKind StartTransfer(TObject* sender, const XSQLVAR& var, const ISC_ARRAY_DESC* desc, const TIB_BlobNode* node,
                           ISC_STATUS& ErrCode, TIB_StatusVector& Status) {
  // ErrCode and Status are cleared before the node check, so a throw for a missing node still
  // leaves them clean.
  ErrCode = 0;
  Status = BlankStatus;
  if (!node) throw EIB_Error(sender, E_UnassignedBlobNode);
  // The low bit of sqltype marks a nullable column; clearing it lets SQL_BLOB + 1 count as a blob.
  switch (var.sqltype & ~1) {
    case SQL_BLOB:
      return TransferKind::Blob;
    case SQL_ARRAY:
      if (!desc) throw std::logic_error("Assertion failed: array without descriptor (IB_Blob.cpp)");
      return TransferKind::Array;
    default:
      return TransferKind::None;
  }
}

}  // namespace

// Blob read failures go to HandleException, while array read failures come back in ErrCode and
// Status.
void TIB_SessionBase::GetBlobData(isc_db_handle* DBHandle, isc_tr_handle* TRHandle, XSQLVAR& Var,
                                  const ISC_ARRAY_DESC* ArrayDesc, TIB_BlobNode* BlobNode,
                                  const TIB_BlobCallbackEvent& Callback, ISC_STATUS& ErrCode,
                                  TIB_StatusVector& Status) {
  const TransferKind kind = StartTransfer(this, Var, ArrayDesc, BlobNode, ErrCode, Status);
  if (kind == TransferKind::Blob) SysGetBlobData(DBHandle, TRHandle, Var, *BlobNode, Callback);
  if (kind == TransferKind::Array)
    SysGetArrayData(DBHandle, TRHandle, *ArrayDesc, *BlobNode, ErrCode, Status);
}

// Both paths return server errors in ErrCode and Status; only a missing node or an inconsistent
// buffer throws.
void TIB_SessionBase::PutBlobData(isc_db_handle* DBHandle, isc_tr_handle* TRHandle, XSQLVAR& Var,
                                  const ISC_ARRAY_DESC* ArrayDesc, TIB_BlobNode* BlobNode,
                                  const TIB_BlobCallbackEvent& Callback, ISC_STATUS& ErrCode,
                                  TIB_StatusVector& Status) {
  const TransferKind kind = StartTransfer(this, Var, ArrayDesc, BlobNode, ErrCode, Status);
  if (kind == TransferKind::Blob) SysPutBlobData(DBHandle, TRHandle, Var, *BlobNode, Callback, ErrCode, Status);
  if (kind == TransferKind::Array) SysPutArrayData(DBHandle, TRHandle, Var, *ArrayDesc, *BlobNode, ErrCode, Status);
}

void TIB_SessionBase::GetBlobInfo(int32_t& MaxSegmentSize, int32_t& TotalSize, int32_t& NumSegments,
                                  int32_t& BlobType, isc_blob_handle* BlobHandle, const XSQLVAR& Var) {
  // Zeroed first, so an item missing from the answer or left unread after a cut-off reads as 0.
  MaxSegmentSize = TotalSize = NumSegments = BlobType = 0;
  ISC_SCHAR answer[32] = {};
  TIB_StatusVector status{};
  const ISC_STATUS rc = isc_blob_info(status.data(), BlobHandle, sizeof BlobInfoRequest, BlobInfoRequest,
                                      sizeof answer, answer);
  if (rc != 0) HandleException(this, rc, status.data(), true);
  // Items: a tag, a 2-byte length and a value of that length, each read
  // only while it lies inside the answer.
  const ISC_SCHAR* p = answer;
  const ISC_SCHAR* end = answer + sizeof answer;
  // Needs three bytes for a tag and its length word; stops at isc_info_end.
  while (end - p >= 3 && *p != isc_info_end) {
    const char tag = *p;
    const int32_t len = isc_vax_integer(p + 1, 2);
    // A value longer than 4 bytes cannot fit the int32 that isc_vax_integer returns; such an item,
    // or one running past the answer, ends the parse.
    if (len < 0 || len > 4 || end - (p + 3) < len) break;
    const int32_t value = isc_vax_integer(p + 3, static_cast<short>(len));
    if (tag == isc_info_blob_num_segments) NumSegments = value;
    else if (tag == isc_info_blob_max_segment) MaxSegmentSize = value;
    else if (tag == isc_info_blob_total_length) TotalSize = value;
    else if (tag == isc_info_blob_type) BlobType = value;
    else break;
    // Skips the tag, the 2-byte length and the value.
    p += 3 + len;
  }
  // SysGetBlobData appends CR LF after each BLR segment, so the sizes grow to match. For example,
  // 3 segments totalling 100 bytes with a largest segment of 40 give 106 and 42.
  if (IsBlr(Var) && TotalSize > 0) {
    TotalSize += 2 * NumSegments;
    MaxSegmentSize += 2;
  }
}

void TIB_SessionBase::SysGetBlobData(isc_db_handle* DBHandle, isc_tr_handle* TRHandle, const XSQLVAR& Var,
                                     TIB_BlobNode& BlobNode, const TIB_BlobCallbackEvent& Callback) {
  const bool blr = IsBlr(Var);
  TIB_StatusVector status{};
  // Closed when it goes, also when a step or a callback below raises.
  TIB_BlobHandle blob(this);
  // The filter BPB is passed only for BLR, so other sub types arrive as stored.
  ISC_STATUS rc = isc_open_blob2(status.data(), DBHandle, TRHandle, blob.Address(), &BlobNode.BlobID,
                                 blr ? sizeof BlrToTextBpb : 0, blr ? BlrToTextBpb : nullptr);
  // The return covers a handler that does not raise; BlobSize is still untouched here.
  if (rc != 0) {
    HandleException(this, rc, status.data(), true);
    return;
  }

  // Until the value is complete the node says "not loaded": a failure
  // below must not leave a partial value that looks whole.
  BlobNode.BlobSize = -1;
  // Resets the handle before the error is handed to HandleException.
  auto fail = [&](ISC_STATUS code, const TIB_StatusVector& failed) {
    blob.Reset();
    HandleException(this, code, failed.data(), true);
  };

  int32_t maxSegment = 0, total = 0, segments = 0, type = 0;
  GetBlobInfo(maxSegment, total, segments, type, blob.Address(), Var);
  if (total > 0) {
    if (Callback) {
      // The callback starts from the server's largest segment. A reply below 1 asks for the
      // column's declared segment size, looked up by relation and column name.
      int32_t segment = maxSegment;
      Callback(Var, bcsInitGet, segment, total);
      if (segment < 1) {
        ISC_BLOB_DESC desc{};
        ISC_UCHAR global[32] = {};
        const std::string rel = isc_ident_to_string(Var.relname, Var.relname_length);
        const std::string col = isc_ident_to_string(Var.sqlname, Var.sqlname_length);
        TIB_StatusVector lookup{};
        const ISC_STATUS lrc = isc_blob_lookup_desc(lookup.data(), DBHandle, TRHandle,
                                                    reinterpret_cast<const ISC_UCHAR*>(rel.c_str()),
                                                    reinterpret_cast<const ISC_UCHAR*>(col.c_str()), &desc, global);
        // A failed lookup is reported with false and falls back to DefaultSegmentSize.
        if (lrc != 0) {
          HandleException(this, lrc, lookup.data(), false);
          segment = DefaultSegmentSize;
        } else {
          segment = desc.blob_desc_segment_size;
        }
      }
      // A chosen size can only shrink the request size. For example, with maxSegment 8000, a
      // choice of 4000 gives 4000, while 10000 leaves 8000.
      if (segment >= 1 && segment <= maxSegment) maxSegment = segment;
    }
    // With no usable segment size the whole value is read in one request.
    if (maxSegment < 1) maxSegment = total;
    // A single read needs exactly total bytes. Otherwise one extra segment of slack is allocated;
    // for example, total 10000 with segment 4000 gives a 14000-byte buffer.
    const bool single = maxSegment == total;
    GrowBuffer(BlobNode, single ? int64_t{total} : int64_t{total} + maxSegment);
    char* buffer = static_cast<char*>(BlobNode.BlobBuffer);
    const int32_t lineEnd = blr ? 2 : 0;
    int32_t read = 0;
    for (;;) {
      // Each request asks for at most the room left (keeping room for the
      // line end of a BLR segment).
      const int32_t room = BlobNode.BlobBufLen - read - lineEnd;
      // Stops once the buffer is full.
      if (room <= 0) break;
      // Capped at 65535 because the request length is an unsigned short.
      const auto want = static_cast<unsigned short>(std::min({maxSegment, room, int32_t{65535}}));
      unsigned short got = 0;
      rc = isc_get_segment(status.data(), blob.Address(), &got, want, buffer + read);
      // isc_segment (a segment only partly read) and isc_segstr_eof (no more data) are normal
      // outcomes here.
      if (rc != 0 && rc != isc_segment && rc != isc_segstr_eof) {
        fail(rc, status);
        return;  // the handler chose not to raise
      }
      read += got;
      // The line end goes only after a completed segment or final data at end of file. A segment
      // split over requests by isc_segment therefore gets a single CR LF, which the lineEnd
      // reservation left room for.
      if (blr && (rc == 0 || (rc == isc_segstr_eof && got > 0))) {
        buffer[read++] = '\r';
        buffer[read++] = '\n';
      }
      // Progress is reported after each request, except an end of file that brought no bytes.
      if (rc != isc_segstr_eof || got > 0) {
        int32_t segment = maxSegment;
        Notify(Callback, Var, bcsRefreshGet, segment, read);
      }
      // Ends at end of file, after the single read, or when a partial read returned nothing and
      // the loop would otherwise spin.
      if (rc == isc_segstr_eof || single || (rc == isc_segment && got == 0)) break;
    }
    int32_t segment = maxSegment;
    Notify(Callback, Var, bcsFinalGet, segment, read);
    // Drops the read slack, trimming the buffer to the reported total.
    if (BlobNode.BlobBufLen > total) {
      IB_ReallocMem(BlobNode.BlobBuffer, BlobNode.BlobBufLen, total);
      BlobNode.BlobBufLen = total;
    }
    // Stamped only when data was read.
    BlobNode.Ticks = GetTickCountNoZero();
  }
  // A close failure is handled before BlobSize is set, so if the handler raises, the node stays at
  // -1 (not loaded).
  rc = blob.Free(status.data());
  if (rc != 0) HandleException(this, rc, status.data(), true);
  // 0 for an empty blob.
  BlobNode.BlobSize = total;
}

void TIB_SessionBase::SysPutBlobData(isc_db_handle* DBHandle, isc_tr_handle* TRHandle, const XSQLVAR& Var,
                                     TIB_BlobNode& BlobNode, const TIB_BlobCallbackEvent& Callback,
                                     ISC_STATUS& ErrCode, TIB_StatusVector& Status) {
  // Closed when it goes, also when a callback below raises.
  TIB_BlobHandle blob(this);
  // On a creation failure, ErrCode and Status already hold the error.
  ErrCode = isc_create_blob2(Status.data(), DBHandle, TRHandle, blob.Address(), &BlobNode.BlobID, 0, nullptr);
  if (ErrCode != 0) return;
  const int32_t size = BlobNode.BlobSize;
  // A BlobSize of 0 or below writes an empty blob, so the buffer is checked only when there is
  // data.
  if (size > 0 && (!BlobNode.BlobBuffer || BlobNode.BlobBufLen < size))
    throw std::logic_error("Assertion failed: blob size beyond its buffer (IB_Blob.cpp)");
  // For example, size 200000 gives segments of 65535: three full writes, then 3395 bytes.
  int32_t segment = std::min(size, MaxPutSegment);
  if (size >= 1) {
    Notify(Callback, Var, bcsInitPut, segment, size);
    if (segment < 1 || segment > MaxPutSegment) segment = std::min(size, MaxPutSegment);
    const char* data = static_cast<const char*>(BlobNode.BlobBuffer);
    int32_t done = 0;
    // Stops at the first failed write; done counts only the bytes accepted.
    while (ErrCode == 0 && done < size) {
      const int32_t n = std::min(segment, size - done);
      ErrCode = isc_put_segment(Status.data(), blob.Address(), static_cast<unsigned short>(n), data + done);
      if (ErrCode != 0) break;
      done += n;
      int32_t s = segment;
      Notify(Callback, Var, bcsRefreshPut, s, done);
    }
    int32_t s = segment;
    // The final notice comes even after a failed write, carrying the bytes written so far.
    Notify(Callback, Var, bcsFinalPut, s, done);
  }
  // The blob is closed in every case; a failed write keeps its own error,
  // so that a successful close cannot report the write as done.
  TIB_StatusVector closing{};
  const ISC_STATUS closeCode = blob.Free(closing.data());
  if (ErrCode == 0 && closeCode != 0) {
    ErrCode = closeCode;
    Status = closing;
  }
}

// Multiplies each dimension's extent by the element's bytes in 64 bits so overflow can be caught.
// Zero dimensions give one element, and an upper bound below its lower gives none. For example,
// bounds 1..3 and 0..4 of a 10-byte varying type give 15 × 12 = 180.
int32_t TIB_SessionBase::GetArrayBufferLength(const ISC_ARRAY_DESC& ArrayDesc) {
  int64_t elements = 1;
  const int dims = std::clamp<int>(ArrayDesc.array_desc_dimensions, 0, 16);
  for (int i = 0; i < dims; ++i) {
    const ISC_ARRAY_BOUND& b = ArrayDesc.array_desc_bounds[i];
    elements *= std::max<int64_t>(0, int64_t{b.array_bound_upper} - b.array_bound_lower + 1);
  }
  // The descriptor gives the length in bytes, whatever the character set.
  int64_t element = ArrayDesc.array_desc_length;
  // Varying types add their 2-byte length word.
  if (ArrayDesc.array_desc_dtype == blr_varying || ArrayDesc.array_desc_dtype == blr_varying2) element += 2;
  const int64_t total = elements * element;
  if (total > INT32_MAX) throw std::runtime_error("Array slice too large");
  return static_cast<int32_t>(total);
}

void TIB_SessionBase::SysGetArrayData(isc_db_handle* DBHandle, isc_tr_handle* TRHandle,
                                      const ISC_ARRAY_DESC& ArrayDesc, TIB_BlobNode& BlobNode,
                                      ISC_STATUS& ErrCode, TIB_StatusVector& Status) {
  const int32_t len = GetArrayBufferLength(ArrayDesc);
  // Set before the fetch, so it holds the full slice length even when ErrCode reports a failure.
  BlobNode.BlobSize = len;
  GrowBuffer(BlobNode, len);
  ISC_LONG sliceLen = len;
  ErrCode = isc_array_get_slice(Status.data(), DBHandle, TRHandle, &BlobNode.BlobID, &ArrayDesc,
                                BlobNode.BlobBuffer, &sliceLen);
}

void TIB_SessionBase::SysPutArrayData(isc_db_handle* DBHandle, isc_tr_handle* TRHandle, XSQLVAR& Var,
                                      const ISC_ARRAY_DESC& ArrayDesc, TIB_BlobNode& BlobNode,
                                      ISC_STATUS& ErrCode, TIB_StatusVector& Status) {
  // No data writes no slice: the variable's bytes are zeroed and its indicator set to -1 (null).
  if (BlobNode.BlobSize <= 0) {
    // No elements: the array becomes null.
    if (Var.sqldata && Var.sqllen > 0) std::memset(Var.sqldata, 0, static_cast<std::size_t>(Var.sqllen));
    if (Var.sqlind) {
      const ISC_SHORT null = -1;
      std::memcpy(Var.sqlind, &null, sizeof null);
    }
    ErrCode = 0;
    return;
  }
  if (!BlobNode.BlobBuffer || BlobNode.BlobBufLen < BlobNode.BlobSize)
    throw std::logic_error("Assertion failed: array size beyond its buffer (IB_Blob.cpp)");
  // The node's BlobSize is passed as the slice length, so it must match the descriptor's layout.
  ISC_LONG sliceLen = BlobNode.BlobSize;
  ErrCode = isc_array_put_slice(Status.data(), DBHandle, TRHandle, &BlobNode.BlobID, &ArrayDesc,
                                BlobNode.BlobBuffer, &sliceLen);
}

}  // namespace lumbro
