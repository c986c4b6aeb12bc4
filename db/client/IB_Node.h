// Row buffer layouts and the records a buffered row is kept in.
//
// A row has two forms. The fixed row buffer is what a row object works on:
// for every variable of its descriptor area, in order, a 2-byte signed null
// indicator (-1 null) and the data area (a VARCHAR as a 2-byte little-endian
// length and sqllen bytes, the unused tail zero; other types sqllen bytes).
// The packed record is what a node keeps: the indicator, then only for a
// value that is not null, a VARCHAR's length and exactly that many bytes or
// the sqllen bytes of another type.
//
// Row data carry no alignment: every field is read and written with memcpy.
// Lengths that come from a record are checked on every call (a record may
// come from outside text, a row-data string), and unpacking never reads
// past the record's stated length.
//
// Ownership: a TIB_Node owns its key buffers, records, cached-record
// information, blob list and conflict lists; its destructor frees them. The
// records and buffers are malloc'ed blocks (IB_ReallocMem); blob and
// conflict entries are made with new and freed by the routines below.
#pragma once

#include <cstdint>
#include <vector>

#include "db/client/IB_Header.h"

namespace lumbro {

enum TIB_RowFlags {
  rfBof, rfEof, rfPos, rfNeg, rfSelected, rfFiltered, rfInserted, rfEdited, rfDeleted, rfApplied,
  rfSkipped, rfNeedNodeSync, rfNeedServerSync, rfNeedBlobSync, rfNeedCalcFields, rfServerIgnore,
  rfBlobMissing, rfUnsorted, rfTruncated, rfExpanded, rfVisible, rfRetainedDelete, rfRetainedEdit,
  rfRetainedInsert
};

// A set of row flags in 32 bits (bit n = flag n).
class TIB_RowFlagSet {
 public:
  constexpr TIB_RowFlagSet() = default;
  constexpr TIB_RowFlagSet(std::initializer_list<TIB_RowFlags> flags) {
    for (TIB_RowFlags f : flags) Include(f);
  }
  constexpr bool Contains(TIB_RowFlags f) const { return (bits_ >> f) & 1u; }
  constexpr void Include(TIB_RowFlags f) { bits_ |= 1u << f; }
  constexpr void Exclude(TIB_RowFlags f) { bits_ &= ~(1u << f); }
  constexpr bool Empty() const { return bits_ == 0; }
  constexpr void Clear() { bits_ = 0; }
  constexpr uint32_t Bits() const { return bits_; }
  constexpr bool operator==(const TIB_RowFlagSet&) const = default;

 private:
  uint32_t bits_ = 0;
};

enum TIB_RecordBufferType { rbtNewRec, rbtOldRec, rbtCurRec, rbtOrigNewRec, rbtOrigOldRec };
enum TIB_UpdateStatus { ustUnmodified, ustModified, ustInserted, ustDeleted };
enum TIB_ConflictNodeType { cntHardValue, cntSoftValue, cntReturnedValue, cntNewValue, cntOldValue };
enum TIB_ConflictNodeStatus { cnsAbsent, cnsUnresolved, cnsApplied, cnsIgnored };

// What the server held of a cached row before the first of its changes that
// an apply wrote since the cached updates were last committed or rolled back:
// not known (nothing applied), the row (kept as the first-stored old record),
// or no row (the change was an insert).
enum TIB_AppliedBase { abNone, abRow, abNoRow };

// Which cached changes an apply writes: all of them, the inserts and edits
// only, or the deletes only (a master's new rows must reach the server
// before its details' and its deleted rows after theirs).
enum TIB_ApplyPart { apAll, apChanges, apDeletes };

// The server's current record of a node, and the first-stored records of a
// cached update.
struct TIB_CachedRecInfo {
  uint32_t CurRecLoadedTickCount = 0;  // when CurRecData was stored
  uint32_t CurRecLoadedGEN = 0;        // 1 .. 65535, 0 never loaded
  int32_t CurRecLen = 0;
  void* CurRecData = nullptr;
  int32_t OrigNewRecLen = 0;
  int32_t OrigOldRecLen = 0;
  void* OrigNewRecData = nullptr;
  void* OrigOldRecData = nullptr;
  TIB_AppliedBase AppliedBase = abNone;
  // The transaction start whose cursor read the row's key when the row's
  // change became pending (0: not known).
  uint64_t KeyReadInStart = 0;
};

// A cached blob or array value of a row.
struct TIB_BlobNode {
  ISC_QUAD BlobID{};
  void* BlobBuffer = nullptr;
  int32_t BlobBufLen = 0;  // bytes allocated
  int32_t BlobSize = -1;   // -1: not loaded
  bool BlobChanged = false;
  // A cached copy of contents that a post wrote to a new server blob whose
  // transaction has not ended yet: when that transaction is undone, the id
  // names no blob and the contents are pending again.
  bool WrittenUnsettled = false;
  int32_t BlobFieldNo = 0;
  TIB_BlobNode* Next = nullptr;
  uint32_t Ticks = 0;
};

// A value of one column that disagrees with the row, in packed form.
struct TIB_ConflictNode {
  TIB_ConflictNodeType ConflictType = cntHardValue;
  TIB_ConflictNodeStatus ConflictStatus = cnsAbsent;
  int32_t ConflictDataLen = 0;
  void* ConflictDataBuf = nullptr;
  int32_t ReplacedDataLen = 0;
  void* ReplacedDataBuf = nullptr;
  uint32_t ConflictTicks = 0;
  TIB_ConflictNode* Next = nullptr;
};

// One row of a buffered dataset.
struct TIB_Node {
  TIB_Node() = default;
  ~TIB_Node();
  TIB_Node(const TIB_Node&) = delete;
  TIB_Node& operator=(const TIB_Node&) = delete;

  TIB_Node* Prev = nullptr;
  TIB_Node* Next = nullptr;
  TIB_RowFlagSet RowFlags;
  void* KeyData = nullptr;  // the node list's FKeyDataLength bytes
  int32_t RecordLen = 0;
  void* RecordData = nullptr;
  int32_t OldRecLen = 0;
  void* OldRecData = nullptr;
  void* OldKeyData = nullptr;
  TIB_CachedRecInfo* CurRecInfo = nullptr;
  TIB_BlobNode* BlobHead = nullptr;
  std::vector<TIB_ConflictNode*> ConflictHead;  // one list per column
};
using PIB_Node = TIB_Node*;

// ---- Whole records ---------------------------------------------------------

// Packs the fixed row buffer into the chosen record of the node. A nil
// descriptor area or row buffer frees the old (rbtOldRec) or current
// (rbtCurRec) record and raises "Unsupported operation" for the others.
// rbtOrigNewRec/rbtOrigOldRec keep the first record stored. A nil node
// raises "Invalid node in PutRecord()".
void PutRecord(TIB_Node* ANode, const XSQLDA* ASQLDA, const void* ARowBuffer, TIB_RecordBufferType AType);
// Packs a fixed row buffer (nil: the variables' own sqlind/sqldata) into a
// malloc'ed block, reallocated only when its length changes.
void ResetRecord(const XSQLDA* ASQLDA, const void* ARowBuffer, int32_t& ALength, void*& ABuffer);
// Length of the packed form of a fixed row buffer (nil as above).
int32_t PackedRecordLength(const XSQLDA* ASQLDA, const void* ARowBuffer);
// Unpacks ASourceLen bytes of a packed record into a fixed row buffer; a
// nil source makes every column null. A VARCHAR length outside 0 .. sqllen
// or a record shorter than its columns raise "Internal error: Unexpected
// length".
void GetRecord(const XSQLDA* ASQLDA, int32_t ASourceLen, const void* ASource, void* ARowBuffer);
// Bytes of the fixed row buffer of a descriptor area.
int32_t FixedRecordLength(const XSQLDA* ASQLDA);

// ---- Single columns --------------------------------------------------------

bool SQLVAR_IsVarText(const XSQLVAR& AVar);
// Advances over one column, packed (IsNodeData) or fixed.
void SQLVAR_MovePointer(const XSQLVAR& AVar, const char*& APtr, bool IsNodeData);
// Writes a blank data area (no indicator) and advances over it.
void SQLVAR_FillBlank(const XSQLVAR& AVar, char*& APtr);
// Bytes of one packed column.
int32_t SQLVAR_DataBufLen(const XSQLVAR& AVar, const void* APackedCol);
// One packed column into the fixed form.
void SQLVAR_CopyColData(const XSQLVAR& AVar, const void* APackedCol, void* AFixedCol);
// One packed column into a block of its own (nil source: freed, length 0).
void SQLVAR_ResetCol(const XSQLVAR& AVar, const void* APackedCol, int32_t& ALength, void*& ABuffer);
// Two fixed columns hold the same value (indicators included).
bool SQLVAR_AreSame(const XSQLVAR& AVar, const void* AFixed1, const void* AFixed2);

// ---- Node buffers ----------------------------------------------------------

void FreeAndNilMem(void*& APtr);
void FreeAndNilMem(XSQLDA*& APtr);
void FreeNodeKeyBuffers(TIB_Node* ANode);
void FreeCurRecInfo(TIB_Node* ANode);
void FreeConflictInfo(TIB_Node* ANode);
// Frees the records, the old key, the cached-record information and the
// conflicts; the blob list with FreeBlobs; clears the flags with
// ClearFlags. KeyData stays.
void FreeNodeDataBuffers(TIB_Node* ANode, bool FreeBlobs, bool ClearFlags);

// ---- Conflicts -------------------------------------------------------------

// The node's entry of that type for the column (made at the head of the
// column's list when missing), with its status, tick count and both packed
// values copied. Nil for a column outside the descriptor area.
TIB_ConflictNode* Node_SetConflict(const XSQLDA* ASQLDA, TIB_Node* ANode, int AColNo, TIB_ConflictNodeType AType,
                                   TIB_ConflictNodeStatus AStatus, const void* AConflictData,
                                   const void* AReplacedData);
// Removes the entry of that type in the column (every column when negative).
void Node_PurgeConflict(TIB_Node* ANode, int AColNo, TIB_ConflictNodeType AType);

// ---- Blob nodes ------------------------------------------------------------

void ClearBlobNodeData(TIB_BlobNode* ANode);
void FreeBlobNodeData(TIB_BlobNode* ANode);
void FreeBlobRefList(TIB_BlobNode*& AHead);
// The first node with the id (when not zero), else the first node of the
// column (with ByBlobIDOnly, only a changed one). APrevious is the node
// before the one found (nil when it is the head or none was found).
TIB_BlobNode* FindBlobNodeInList(TIB_BlobNode*& AHead, const ISC_QUAD& ABlobID, int32_t AFieldNo,
                                 bool ByBlobIDOnly, TIB_BlobNode*& APrevious);
void TransferBlobNodeData(TIB_BlobNode* ASource, TIB_BlobNode* ATarget, bool ClearSourceNode);
// Answers the list's node that took the contents.
TIB_BlobNode* PutBlobNodeIntoList(TIB_BlobNode*& AHead, TIB_BlobNode* ABlobNode, bool ClearSourceNode);
bool GetBlobNodeFromList(TIB_BlobNode*& AHead, bool ByBlobIDOnly, TIB_BlobNode* ABlobNode);

}  // namespace lumbro
