// Packing and unpacking of row records, and the memory of node records.
#include "db/client/IB_Node.h"

#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>

#include "db/client/IB_SQLValue.h"
#include "db/client/IB_Utils.h"

namespace lumbro {

namespace {

constexpr const char* E_UnexpectedLength = "Internal error: Unexpected length";

[[noreturn]] void NotNullable(int line) {
  throw std::logic_error("Assertion failed: variable without the nullable flag (IB_Node.cpp, line " +
                         std::to_string(line) + ")");
}

void CheckVar(const XSQLVAR& v, int line) {
  // Bit 0 of sqltype is the nullable flag; every column handled here must carry it, since the
  // records always hold a 2-byte indicator, and sqllen must not be negative.
  if ((v.sqltype & 1) == 0 || v.sqllen < 0) NotNullable(line);
}

int16_t LoadInd(const char* p) {
  int16_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

void StoreInd(char* p, int16_t v) { std::memcpy(p, &v, sizeof v); }

// A VARCHAR length that a record or buffer claims, checked against sqllen.
uint16_t CheckedLen(const XSQLVAR& v, const char* p) {
  const uint16_t len = LoadLen(p);
  // Guards the copies that follow: a length above sqllen would read or write past the column's
  // fixed space.
  if (len > static_cast<uint16_t>(v.sqllen)) throw std::runtime_error(E_UnexpectedLength);
  return len;
}

// Fixed form: 2-byte indicator, then sqllen data bytes, plus a 2-byte length in front of them for
// VARCHAR; e.g. VARCHAR(10) takes 2 + 10 + 2 = 14 bytes.
int32_t FixedColLength(const XSQLVAR& v) { return 2 + v.sqllen + (SQLVAR_IsVarText(v) ? 2 : 0); }

// Where a column's indicator and data are: in a fixed buffer, or (nil
// buffer) through the variable's own pointers.
struct ColSource {
  // Indicator value; negative means the column is null.
  int16_t ind;
  const char* data;
};

// The fixed pointer advances one column per call, so columns must be read in order from the first.
ColSource SourceOf(const XSQLVAR& v, const char*& fixed) {
  if (fixed) {
    ColSource s{LoadInd(fixed), fixed + 2};
    fixed += FixedColLength(v);
    return s;
  }
  // Without a buffer the variable's own indicator and data pointers are read, and both must be
  // set.
  if (!v.sqlind || !v.sqldata) throw std::logic_error("Assertion failed: unbound variable (IB_Node.cpp)");
  return ColSource{LoadInd(reinterpret_cast<const char*>(v.sqlind)), v.sqldata};
}

// Bytes of the packed form of one column.
int32_t PackedColLength(const XSQLVAR& v, const ColSource& s) {
  // Packed form: a null column keeps only its indicator, a VARCHAR keeps indicator, length and
  // used bytes, other types keep their full sqllen; e.g. VARCHAR(10) holding "abc" packs to 2 + 2
  // + 3 = 7 bytes against 14 fixed.
  if (s.ind < 0) return 2;
  if (SQLVAR_IsVarText(v)) return 4 + CheckedLen(v, s.data);
  return 2 + v.sqllen;
}

// Frees each entry's two data buffers and the entry itself; head ends null.
void FreeConflictList(TIB_ConflictNode*& head) {
  while (head) {
    TIB_ConflictNode* next = head->Next;
    std::free(head->ConflictDataBuf);
    std::free(head->ReplacedDataBuf);
    delete head;
    head = next;
  }
}

}  // namespace

// FreeNodeDataBuffers leaves KeyData in place, so the key buffers are freed in a second step.
TIB_Node::~TIB_Node() {
  FreeNodeDataBuffers(this, true, true);
  FreeNodeKeyBuffers(this);
}

// Masks off the nullable bit before comparing the type code.
bool SQLVAR_IsVarText(const XSQLVAR& AVar) { return (AVar.sqltype & ~1) == SQL_VARYING; }

// ---- Whole records ---------------------------------------------------------

int32_t FixedRecordLength(const XSQLDA* ASQLDA) {
  // A null descriptor area gives 0.
  int32_t len = 0;
  for (int i = 0; ASQLDA && i < ASQLDA->sqld; ++i) len += FixedColLength(ASQLDA->sqlvar[i]);
  return len;
}

int32_t PackedRecordLength(const XSQLDA* ASQLDA, const void* ARowBuffer) {
  const char* fixed = static_cast<const char*>(ARowBuffer);
  int32_t len = 0;
  // Every variable is checked here, so ResetRecord, which calls this first, can copy without
  // repeating the checks.
  for (int i = 0; ASQLDA && i < ASQLDA->sqld; ++i) {
    const XSQLVAR& v = ASQLDA->sqlvar[i];
    CheckVar(v, __LINE__);
    len += PackedColLength(v, SourceOf(v, fixed));
  }
  return len;
}

void ResetRecord(const XSQLDA* ASQLDA, const void* ARowBuffer, int32_t& ALength, void*& ABuffer) {
  // The length is computed first so the buffer is resized once; with an equal size IB_ReallocMem
  // keeps the old block and it is overwritten in place.
  const int32_t len = PackedRecordLength(ASQLDA, ARowBuffer);
  IB_ReallocMem(ABuffer, ALength, len);
  ALength = len;
  char* out = static_cast<char*>(ABuffer);
  const char* fixed = static_cast<const char*>(ARowBuffer);
  for (int i = 0; ASQLDA && i < ASQLDA->sqld; ++i) {
    const XSQLVAR& v = ASQLDA->sqlvar[i];
    const ColSource s = SourceOf(v, fixed);
    StoreInd(out, s.ind);
    out += 2;
    if (s.ind < 0) continue;
    // For VARCHAR the 2-byte length is copied with the used bytes; other types copy their full
    // sqllen.
    const int32_t n = SQLVAR_IsVarText(v) ? 2 + LoadLen(s.data) : v.sqllen;
    std::memcpy(out, s.data, static_cast<std::size_t>(n));
    out += n;
  }
}

void GetRecord(const XSQLDA* ASQLDA, int32_t ASourceLen, const void* ASource, void* ARowBuffer) {
  const char* in = static_cast<const char*>(ASource);
  // A null source means no stored record: every column comes out null with zeroed data.
  const char* end = in ? in + (ASourceLen > 0 ? ASourceLen : 0) : nullptr;
  char* out = static_cast<char*>(ARowBuffer);
  // Each read is checked against the source end, so a short or damaged record throws instead of
  // reading past it.
  auto need = [&](int32_t n) {
    if (end - in < n) throw std::runtime_error(E_UnexpectedLength);
  };
  for (int i = 0; ASQLDA && i < ASQLDA->sqld; ++i) {
    const XSQLVAR& v = ASQLDA->sqlvar[i];
    CheckVar(v, __LINE__);
    const int32_t dataLen = FixedColLength(v) - 2;
    int16_t ind = -1;
    if (in) {
      need(2);
      ind = LoadInd(in);
      in += 2;
    }
    StoreInd(out, ind);
    out += 2;
    if (ind < 0) {
      std::memset(out, 0, static_cast<std::size_t>(dataLen));
    } else if (SQLVAR_IsVarText(v)) {
      need(2);
      const uint16_t len = CheckedLen(v, in);
      need(2 + len);
      std::memcpy(out, in, 2u + len);
      // The unused tail of the VARCHAR space is zeroed so the fixed column holds no leftover
      // bytes.
      std::memset(out + 2 + len, 0, static_cast<std::size_t>(dataLen - 2 - len));
      in += 2 + len;
    } else {
      need(dataLen);
      std::memcpy(out, in, static_cast<std::size_t>(dataLen));
      in += dataLen;
    }
    out += dataLen;
  }
}

void PutRecord(TIB_Node* ANode, const XSQLDA* ASQLDA, const void* ARowBuffer, TIB_RecordBufferType AType) {
  if (!ANode) throw std::runtime_error("Invalid node in PutRecord()");
  // Without a descriptor area or row buffer the call clears a stored record instead; only the old
  // and current records can be cleared this way.
  if (!ASQLDA || !ARowBuffer) {
    if (AType == rbtOldRec) {
      FreeAndNilMem(ANode->OldRecData);
      ANode->OldRecLen = 0;
    } else if (AType == rbtCurRec) {
      if (ANode->CurRecInfo) {
        FreeAndNilMem(ANode->CurRecInfo->CurRecData);
        ANode->CurRecInfo->CurRecLen = 0;
      }
    } else {
      throw std::runtime_error("Unsupported operation");
    }
    return;
  }
  // New and old records live on the node itself; the current and both original records need the
  // cached-record info, made on first use.
  if (AType != rbtNewRec && AType != rbtOldRec && !ANode->CurRecInfo) ANode->CurRecInfo = new TIB_CachedRecInfo();
  TIB_CachedRecInfo* info = ANode->CurRecInfo;
  switch (AType) {
    case rbtNewRec:
      ResetRecord(ASQLDA, ARowBuffer, ANode->RecordLen, ANode->RecordData);
      break;
    case rbtOldRec:
      ResetRecord(ASQLDA, ARowBuffer, ANode->OldRecLen, ANode->OldRecData);
      break;
    case rbtCurRec:
      ResetRecord(ASQLDA, ARowBuffer, info->CurRecLen, info->CurRecData);
      info->CurRecLoadedTickCount = GetTickCountNoZero();
      // The load generation counts 1 to 65535 and wraps to 1, never 0: 65535 becomes 1.
      info->CurRecLoadedGEN = info->CurRecLoadedGEN >= 65535 ? 1 : info->CurRecLoadedGEN + 1;
      break;
    case rbtOrigNewRec:
      // The original records are kept from the first put only; later puts leave them until their
      // buffers are freed.
      if (!info->OrigNewRecData) ResetRecord(ASQLDA, ARowBuffer, info->OrigNewRecLen, info->OrigNewRecData);
      break;
    case rbtOrigOldRec:
      if (!info->OrigOldRecData) ResetRecord(ASQLDA, ARowBuffer, info->OrigOldRecLen, info->OrigOldRecData);
      break;
  }
}

// ---- Single columns --------------------------------------------------------

void SQLVAR_MovePointer(const XSQLVAR& AVar, const char*& APtr, bool IsNodeData) {
  // IsNodeData means APtr walks packed data, where a null column is just its indicator and a
  // VARCHAR only its used length; in fixed data each column keeps its full size.
  if (IsNodeData && LoadInd(APtr) < 0) {
    APtr += 2;
  } else if (!SQLVAR_IsVarText(AVar)) {
    APtr += 2 + AVar.sqllen;
  } else if (IsNodeData) {
    APtr += 4 + CheckedLen(AVar, APtr + 2);
  } else {
    APtr += 4 + AVar.sqllen;
  }
}

void SQLVAR_FillBlank(const XSQLVAR& AVar, char*& APtr) {
  // APtr points at the data part after the indicator; it is zeroed and the pointer moves past it.
  const int32_t n = FixedColLength(AVar) - 2;
  std::memset(APtr, 0, static_cast<std::size_t>(n));
  APtr += n;
}

int32_t SQLVAR_DataBufLen(const XSQLVAR& AVar, const void* APackedCol) {
  const char* p = static_cast<const char*>(APackedCol);
  // Same sizes as the packed form of a column.
  if (LoadInd(p) < 0) return 2;
  if (SQLVAR_IsVarText(AVar)) return 4 + CheckedLen(AVar, p + 2);
  return 2 + AVar.sqllen;
}

void SQLVAR_CopyColData(const XSQLVAR& AVar, const void* APackedCol, void* AFixedCol) {
  const char* in = static_cast<const char*>(APackedCol);
  char* out = static_cast<char*>(AFixedCol);
  // Packed column to fixed form; the output always fills the full fixed size, unused bytes zeroed.
  const int16_t ind = LoadInd(in);
  const int32_t dataLen = FixedColLength(AVar) - 2;
  StoreInd(out, ind);
  if (ind < 0) {
    std::memset(out + 2, 0, static_cast<std::size_t>(dataLen));
  } else if (SQLVAR_IsVarText(AVar)) {
    const uint16_t len = CheckedLen(AVar, in + 2);
    std::memcpy(out + 2, in + 2, 2u + len);
    std::memset(out + 4 + len, 0, static_cast<std::size_t>(dataLen - 2 - len));
  } else {
    std::memcpy(out + 2, in + 2, static_cast<std::size_t>(dataLen));
  }
}

void SQLVAR_ResetCol(const XSQLVAR& AVar, const void* APackedCol, int32_t& ALength, void*& ABuffer) {
  // A null packed column frees the buffer and leaves length 0 and a null buffer.
  const int32_t len = APackedCol ? SQLVAR_DataBufLen(AVar, APackedCol) : 0;
  IB_ReallocMem(ABuffer, ALength, len);
  ALength = len;
  if (len > 0) std::memcpy(ABuffer, APackedCol, static_cast<std::size_t>(len));
}

bool SQLVAR_AreSame(const XSQLVAR& AVar, const void* AFixed1, const void* AFixed2) {
  const char* a = static_cast<const char*>(AFixed1);
  const char* b = static_cast<const char*>(AFixed2);
  // Indicators must match; VARCHARs are then compared on their used bytes only, other types on all
  // sqllen bytes.
  if (LoadInd(a) != LoadInd(b)) return false;
  if (!SQLVAR_IsVarText(AVar)) return std::memcmp(a + 2, b + 2, static_cast<std::size_t>(AVar.sqllen)) == 0;
  const uint16_t la = CheckedLen(AVar, a + 2);
  const uint16_t lb = CheckedLen(AVar, b + 2);
  return la == lb && std::memcmp(a + 4, b + 4, la) == 0;
}

// ---- Node buffers ----------------------------------------------------------

void FreeAndNilMem(void*& APtr) {
  // Resetting the pointer lets a second free of the same field do nothing.
  std::free(APtr);
  APtr = nullptr;
}

void FreeAndNilMem(XSQLDA*& APtr) {
  std::free(APtr);
  APtr = nullptr;
}

void FreeNodeKeyBuffers(TIB_Node* ANode) {
  if (!ANode) return;
  FreeAndNilMem(ANode->KeyData);
  FreeAndNilMem(ANode->OldKeyData);
}

void FreeCurRecInfo(TIB_Node* ANode) {
  if (!ANode || !ANode->CurRecInfo) return;
  TIB_CachedRecInfo* info = ANode->CurRecInfo;
  // Frees the three record buffers, then the info record, and clears the node's pointer so
  // PutRecord makes it anew.
  std::free(info->CurRecData);
  std::free(info->OrigNewRecData);
  std::free(info->OrigOldRecData);
  delete info;
  ANode->CurRecInfo = nullptr;
}

void FreeConflictInfo(TIB_Node* ANode) {
  if (!ANode) return;
  for (TIB_ConflictNode*& head : ANode->ConflictHead) FreeConflictList(head);
  ANode->ConflictHead.clear();
}

void FreeNodeDataBuffers(TIB_Node* ANode, bool FreeBlobs, bool ClearFlags) {
  if (!ANode) return;
  // Lengths are zeroed with the buffers so that a later IB_ReallocMem sees a null block of size 0.
  ANode->RecordLen = 0;
  ANode->OldRecLen = 0;
  FreeAndNilMem(ANode->RecordData);
  FreeAndNilMem(ANode->OldRecData);
  // KeyData is kept; only the old key goes here.
  FreeAndNilMem(ANode->OldKeyData);
  FreeCurRecInfo(ANode);
  FreeConflictInfo(ANode);
  // Blob nodes and row flags are dropped only when asked.
  if (FreeBlobs) FreeBlobRefList(ANode->BlobHead);
  if (ClearFlags) ANode->RowFlags.Clear();
}

// ---- Conflicts -------------------------------------------------------------

TIB_ConflictNode* Node_SetConflict(const XSQLDA* ASQLDA, TIB_Node* ANode, int AColNo, TIB_ConflictNodeType AType,
                                   TIB_ConflictNodeStatus AStatus, const void* AConflictData,
                                   const void* AReplacedData) {
  if (!ASQLDA || !ANode) return nullptr;
  // The per-column list heads are made on first use, one per column of the descriptor area.
  if (ANode->ConflictHead.empty()) ANode->ConflictHead.assign(static_cast<std::size_t>(ASQLDA->sqld), nullptr);
  // An out-of-range column number gives null.
  if (AColNo < 0 || AColNo >= static_cast<int>(ANode->ConflictHead.size()) || AColNo >= ASQLDA->sqld)
    return nullptr;
  TIB_ConflictNode*& head = ANode->ConflictHead[static_cast<std::size_t>(AColNo)];
  TIB_ConflictNode* entry = head;
  while (entry && entry->ConflictType != AType) entry = entry->Next;
  // Each column keeps at most one entry per conflict type: an existing one is updated, a new one
  // goes in front.
  if (!entry) {
    entry = new TIB_ConflictNode();
    entry->ConflictType = AType;
    entry->Next = head;
    head = entry;
  }
  const XSQLVAR& v = ASQLDA->sqlvar[AColNo];
  entry->ConflictStatus = AStatus;
  entry->ConflictTicks = GetTickCountNoZero();
  // Both values are stored in packed form; a null pointer leaves that buffer empty.
  SQLVAR_ResetCol(v, AConflictData, entry->ConflictDataLen, entry->ConflictDataBuf);
  SQLVAR_ResetCol(v, AReplacedData, entry->ReplacedDataLen, entry->ReplacedDataBuf);
  return entry;
}

void Node_PurgeConflict(TIB_Node* ANode, int AColNo, TIB_ConflictNodeType AType) {
  if (!ANode) return;
  const int count = static_cast<int>(ANode->ConflictHead.size());
  // A negative column number purges the type from every column; otherwise only the given column is
  // touched.
  for (int col = AColNo < 0 ? 0 : AColNo; col < count; ++col) {
    TIB_ConflictNode** link = &ANode->ConflictHead[static_cast<std::size_t>(col)];
    while (*link && (*link)->ConflictType != AType) link = &(*link)->Next;
    if (*link) {
      TIB_ConflictNode* gone = *link;
      *link = gone->Next;
      // The entry is cut loose first, so FreeConflictList frees it alone and not the rest of the
      // list.
      gone->Next = nullptr;
      FreeConflictList(gone);
    }
    if (AColNo >= 0) break;
  }
}

// ---- Blob nodes ------------------------------------------------------------

void ClearBlobNodeData(TIB_BlobNode* ANode) {
  if (!ANode) return;
  // The buffer and field number are kept; FreeBlobNodeData also releases the buffer.
  ANode->BlobID = ISC_QUAD{};
  ANode->BlobSize = -1;
  ANode->BlobChanged = false;
  ANode->WrittenUnsettled = false;
}

void FreeBlobNodeData(TIB_BlobNode* ANode) {
  if (!ANode) return;
  ClearBlobNodeData(ANode);
  FreeAndNilMem(ANode->BlobBuffer);
  ANode->BlobBufLen = 0;
}

void FreeBlobRefList(TIB_BlobNode*& AHead) {
  while (AHead) {
    TIB_BlobNode* next = AHead->Next;
    FreeBlobNodeData(AHead);
    delete AHead;
    AHead = next;
  }
}

TIB_BlobNode* FindBlobNodeInList(TIB_BlobNode*& AHead, const ISC_QUAD& ABlobID, int32_t AFieldNo,
                                 bool ByBlobIDOnly, TIB_BlobNode*& APrevious) {
  // Each walk starts its own trail, so that APrevious always is the found
  // node's neighbour (a caller unlinks with it).
  APrevious = nullptr;
  // A zero ID never matches by ID; the search then falls back to the field number, where
  // ByBlobIDOnly admits only nodes whose BlobChanged is set.
  if (!isc_quad_is_zero(ABlobID)) {
    for (TIB_BlobNode* n = AHead; n; n = n->Next) {
      if (isc_quad_equal(n->BlobID, ABlobID)) return n;
      APrevious = n;
    }
  }
  APrevious = nullptr;
  for (TIB_BlobNode* n = AHead; n; n = n->Next) {
    if (n->BlobFieldNo == AFieldNo && (!ByBlobIDOnly || n->BlobChanged)) return n;
    APrevious = n;
  }
  APrevious = nullptr;
  return nullptr;
}

void TransferBlobNodeData(TIB_BlobNode* ASource, TIB_BlobNode* ATarget, bool ClearSourceNode) {
  if (!ASource || !ATarget || ASource == ATarget) return;
  // The target's old buffer goes first, so it is neither leaked nor mixed with the source's bytes.
  FreeBlobNodeData(ATarget);
  ATarget->BlobID = ASource->BlobID;
  ATarget->BlobFieldNo = ASource->BlobFieldNo;
  ATarget->BlobSize = ASource->BlobSize;
  ATarget->BlobChanged = ASource->BlobChanged;
  // Only the post that wrote contents marks its cached copy.
  ATarget->WrittenUnsettled = false;
  if (ClearSourceNode) {
    // Moving hands the buffer over without copying and leaves the source cleared and without a
    // buffer.
    ATarget->BlobBuffer = ASource->BlobBuffer;
    ATarget->BlobBufLen = ASource->BlobBufLen;
    ASource->BlobBuffer = nullptr;
    ASource->BlobBufLen = 0;
    ClearBlobNodeData(ASource);
  } else if (ASource->BlobSize > 0) {
    // Never more than the source holds.
    const int32_t n = ASource->BlobSize <= ASource->BlobBufLen ? ASource->BlobSize : ASource->BlobBufLen;
    // The old size 0 matches the target, freed above; the new BlobSize-byte block is zero-filled
    // past what is copied, e.g. BlobSize 100 with 60 buffered bytes copies 60 and leaves 40 zero.
    // A size of 0 or below leaves the target without a buffer.
    IB_ReallocMem(ATarget->BlobBuffer, 0, ASource->BlobSize);
    ATarget->BlobBufLen = ASource->BlobSize;
    if (n > 0) std::memcpy(ATarget->BlobBuffer, ASource->BlobBuffer, static_cast<std::size_t>(n));
  }
}

TIB_BlobNode* PutBlobNodeIntoList(TIB_BlobNode*& AHead, TIB_BlobNode* ABlobNode, bool ClearSourceNode) {
  if (!ABlobNode) return nullptr;
  TIB_BlobNode* previous = nullptr;
  // Matching is by ID or by field number whether changed or not; with no match a new node goes to
  // the front of the list.
  TIB_BlobNode* target = FindBlobNodeInList(AHead, ABlobNode->BlobID, ABlobNode->BlobFieldNo, false, previous);
  if (!target) {
    target = new TIB_BlobNode();
    target->Next = AHead;
    AHead = target;
  }
  TransferBlobNodeData(ABlobNode, target, ClearSourceNode);
  return target;
}

bool GetBlobNodeFromList(TIB_BlobNode*& AHead, bool ByBlobIDOnly, TIB_BlobNode* ABlobNode) {
  if (!ABlobNode) return false;
  TIB_BlobNode* previous = nullptr;
  TIB_BlobNode* found = FindBlobNodeInList(AHead, ABlobNode->BlobID, ABlobNode->BlobFieldNo, ByBlobIDOnly, previous);
  if (!found) return false;
  // Always a copy: the list keeps its node and buffer.
  TransferBlobNodeData(found, ABlobNode, false);
  return true;
}

}  // namespace lumbro
