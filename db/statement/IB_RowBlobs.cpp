// A row's blob and array contents: its blob nodes, and posting, cancelling,
// keeping and trimming their data with the row's buffers.
#include "db/statement/IB_Row.h"

#include <cstring>

#include "db/client/IB_Utils.h"

namespace lumbro {

namespace {

// Masks off the low bit of sqltype, which marks a variable as nullable, so a nullable blob still
// compares equal to SQL_BLOB.
short BaseType(const XSQLVAR& v) { return v.sqltype & ~1; }

bool IsBlobOrArray(const XSQLVAR& v) { return BaseType(v) == SQL_BLOB || BaseType(v) == SQL_ARRAY; }

// A record's posted contents not yet written: no id, changed. (Its field
// number tells the column; the first column's is 0.)
bool IsPendingContents(const TIB_BlobNode& n) { return isc_quad_is_zero(n.BlobID) && n.BlobChanged; }

}  // namespace

// Two passes over the sqln variables. The first counts the blob and array variables so the node
// vector is sized once; the second stamps each node with its variable's number. For example,
// variables INTEGER, BLOB, VARCHAR, ARRAY give the map -1,0,-1,1, and nodes 0 and 1 get
// BlobFieldNo 1 and 3.
void TIB_Row::AllocateBlobNodes() {
  FBlobFieldMap.assign(static_cast<std::size_t>(FPSQLDA->sqln), -1);
  FBlobNodeList.clear();
  int count = 0;
  for (int i = 0; i < FPSQLDA->sqln; ++i)
    if (IsBlobOrArray(FPSQLDA->sqlvar[i])) FBlobFieldMap[static_cast<std::size_t>(i)] = count++;
  FBlobNodeList.resize(static_cast<std::size_t>(count));
  for (int i = 0; i < FPSQLDA->sqln; ++i) {
    const int k = FBlobFieldMap[static_cast<std::size_t>(i)];
    if (k >= 0) FBlobNodeList[static_cast<std::size_t>(k)].BlobFieldNo = i;
  }
}

TIB_BlobNode* TIB_Row::GetBlobNode(int FieldNo) {
  // A negative field number, or one past the map, gives nullptr, just like a variable that is
  // neither a blob nor an array.
  if (FieldNo < 0 || FieldNo >= static_cast<int>(FBlobFieldMap.size())) return nullptr;
  const int k = FBlobFieldMap[static_cast<std::size_t>(FieldNo)];
  return k < 0 ? nullptr : &FBlobNodeList[static_cast<std::size_t>(k)];
}

// Key rows, buffer field rows and rows without blob or array columns have nothing to post, repost
// or cancel.
bool TIB_Row::BlobRowsSkipped() const { return FBlobNodeList.empty() || FIsKeyFields || FIsBufferFields; }

namespace {

ISC_QUAD BufferId(const char* data) {
  ISC_QUAD q;
  std::memcpy(&q, data, sizeof q);
  return q;
}

void SetBufferId(char* data, const ISC_QUAD& q) { std::memcpy(data, &q, sizeof q); }

}  // namespace

// Writes a column's contents only when its node is changed, its buffer id is still zero and the
// column is not NULL. The server's new id then goes into the new buffer, so the row's write
// carries it.
void TIB_Row::PostBlobBuffers(bool UseCache) {
  if (BlobRowsSkipped()) return;
  FTempBlobIDCount = 0;
  for (const auto& col : FColumnList) {
    TIB_BlobNode* node = GetBlobNode(col->FieldNo());
    if (!node) continue;
    ISC_QUAD id = BufferId(col->FNewColumnBuffer);
    // For an unchanged row node, the record's cache entry for this id and field number stands in.
    // That way contents that StoreBlobsToNode left pending in the record's list get written too.
    if (UseCache && !node->BlobChanged) {
      TIB_BlobNode* previous = nullptr;
      if (TIB_BlobNode* cached = FindBlobNodeInList(*GetPBlobHead(), id, col->FieldNo(), false, previous))
        node = cached;
    }
    if (node->BlobChanged && isc_quad_is_zero(id) && col->IsNotNull()) {
      FStatement.PutBlobNodeData(*this, *col->PSQLVAR(), col->ArrayDesc(), *node);
      id = node->BlobID;
      SetBufferId(col->FNewColumnBuffer, id);
      // Counts the new ids whose high half is 0 and low half is not; the count restarts with every
      // post.
      if (id.gds_quad_high == 0 && id.gds_quad_low != 0) ++FTempBlobIDCount;
    }
  }
}

bool TIB_Row::RepostUnknownBlobs() {
  if (BlobRowsSkipped()) return false;
  bool renewed = false;
  for (const auto& col : FColumnList) {
    TIB_BlobNode* node = GetBlobNode(col->FieldNo());
    if (!node || !node->BlobChanged || col->IsNull()) continue;
    const ISC_QUAD id = BufferId(col->FNewColumnBuffer);
    if (isc_quad_is_zero(id)) continue;
    bool held = false;
    // Linear scan of the cache list for a node holding the same id.
    for (const TIB_BlobNode* n = *GetPBlobHead(); n && !held; n = n->Next) held = isc_quad_equal(n->BlobID, id);
    if (held) continue;
    SetBufferId(col->FNewColumnBuffer, ISC_QUAD{});
    node->BlobID = ISC_QUAD{};
    renewed = true;
  }
  // Posting with UseCache false writes the row's own nodes, whose ids were just cleared above.
  if (renewed) PostBlobBuffers(false);
  return renewed;
}

void TIB_Row::AfterPostBuffers(bool KeepCache) {
  // A row without blob or array columns has no node to settle; its cache
  // list is trimmed all the same.
  if (!FBlobNodeList.empty()) SettleBlobNodesAfterPost(KeepCache);
  if (KeepCache) TrimBlobNodeCache();
}

void TIB_Row::SettleBlobNodesAfterPost(bool KeepCache) {
  for (const auto& col : FColumnList) {
    TIB_BlobNode* node = GetBlobNode(col->FieldNo());
    if (!node || !node->BlobChanged) continue;
    // Unless a field row keeps its cache, a changed node and its buffer lose the id. It stays
    // marked changed.
    if (!KeepCache || FRowType != rtField) {
      SetBufferId(col->FNewColumnBuffer, ISC_QUAD{});
      node->BlobID = ISC_QUAD{};
      continue;
    }
    node->BlobChanged = false;
    const ISC_QUAD id = BufferId(col->FNewColumnBuffer);
    if (!isc_quad_is_zero(id) && col->IsNotNull()) {
      node->BlobID = id;
      node->BlobFieldNo = col->FieldNo();
      // The id is the server's only once the writing transaction commits.
      PutBlobNodeIntoList(*GetPBlobHead(), node, false)->WrittenUnsettled = true;
    }
  }
}

void TIB_Row::TrimBlobNodeCache() {
  // Walks by link pointer, so a node is unlinked without tracking its predecessor. A node stays
  // only while some blob column's new buffer holds its id; each check costs columns times nodes.
  TIB_BlobNode** link = GetPBlobHead();
  // Without blob columns no node is in use: every cached one goes.
  const bool anyBlobColumn = !FBlobNodeList.empty();
  while (*link) {
    TIB_BlobNode* node = *link;
    bool used = false;
    if (anyBlobColumn) {
      for (const auto& col : FColumnList)
        if (GetBlobNode(col->FieldNo()) && isc_quad_equal(BufferId(col->FNewColumnBuffer), node->BlobID)) used = true;
    }
    if (used) {
      link = &node->Next;
    } else {
      *link = node->Next;
      FreeBlobNodeData(node);
      delete node;
    }
  }
}

void TIB_Row::DropChangedBlobNodes() {
  for (TIB_BlobNode& node : FBlobNodeList)
    if (node.BlobChanged) ClearBlobNodeData(&node);
}

void TIB_Row::CancelBlobBuffers() {
  if (BlobRowsSkipped()) return;
  DropChangedBlobNodes();
  // Field rows on a record also clear that record's pending contents. The trim then drops nodes
  // left with no id and no change.
  if (FRowType == rtField && FRowNode) {
    for (TIB_BlobNode* n = FRowNode->BlobHead; n; n = n->Next)
      if (IsPendingContents(*n)) ClearBlobNodeData(n);
    TrimBlobsFromList();
  }
}

void TIB_Row::ClearBlobNodes(bool FreeCache) {
  for (TIB_BlobNode& node : FBlobNodeList) {
    // Parameter rows keep their contents and forget only the id, so the next post writes them
    // again; other rows clear the data.
    if (FRowType == rtParam) node.BlobID = ISC_QUAD{};
    else ClearBlobNodeData(&node);
  }
  if (FreeCache) FreeBlobRefList(*GetPBlobHead());
}

void TIB_Row::StoreBlobsToNode() {
  if (!FRowNode) return;
  // Settles first, so a quietly refreshed buffer is cleaned before PutRecord copies it into the
  // record.
  SettleBuffers();
  PutRecord(FRowNode, FPSQLDA.get(), FRowBuffer.get(), rbtNewRec);
  if (FRowType != rtField) return;
  for (const auto& col : FColumnList) {
    TIB_BlobNode* node = GetBlobNode(col->FieldNo());
    // A nullable column whose changed contents are empty is skipped; it stays NULL rather than
    // pending.
    if (!node || !node->BlobChanged || (node->BlobSize <= 0 && col->IsNullable())) continue;
    node->BlobID = ISC_QUAD{};
    node->BlobFieldNo = col->FieldNo();
    PutBlobNodeIntoList(FRowNode->BlobHead, node, false);
  }
}

void TIB_Row::LoadBlobsFromNode() {
  if (FRowType != rtField || !FRowNode) return;
  for (TIB_BlobNode* n = FRowNode->BlobHead; n; n = n->Next)
    if (IsPendingContents(*n)) TransferBlobNodeData(n, GetBlobNode(n->BlobFieldNo), false);
  TrimBlobsFromList();
}

bool TIB_Row::PendUndoneBlobs() {
  if (FBlobNodeList.empty() || FIsKeyFields || FRowType != rtField || !FRowNode) return false;
  bool pended = false;
  for (const auto& col : FColumnList) {
    const int fieldNo = col->FieldNo();
    if (!GetBlobNode(fieldNo) || col->IsNull()) continue;
    const ISC_QUAD id = BufferId(col->FNewColumnBuffer);
    if (isc_quad_is_zero(id)) continue;
    // The cached copy of the column's written contents: the one of the
    // record's id, else (the row was read again after its write, which
    // gave the blob its lasting id) the column's only one.
    TIB_BlobNode* written = nullptr;
    // Prefers the node whose id matches the buffer. Otherwise it takes the first unsettled node of
    // that field.
    for (TIB_BlobNode* n = FRowNode->BlobHead; n; n = n->Next) {
      if (!n->WrittenUnsettled || n->BlobFieldNo != fieldNo) continue;
      if (isc_quad_equal(n->BlobID, id)) {
        written = n;
        break;
      }
      if (!written) written = n;
    }
    if (!written) continue;
    // Pending as a posted change is (StoreBlobsToNode): no id, the
    // contents waiting for the next write.
    SetBufferId(col->FNewColumnBuffer, ISC_QUAD{});
    written->BlobID = ISC_QUAD{};
    written->BlobChanged = true;
    written->WrittenUnsettled = false;
    pended = true;
  }
  return pended;
}

void TIB_Row::TrimBlobsFromList() {
  TIB_BlobNode** link = GetPBlobHead();
  while (*link) {
    TIB_BlobNode* node = *link;
    // Only nodes with neither an id nor changed contents are unlinked and freed; the rest stay in
    // order.
    if (isc_quad_is_zero(node->BlobID) && !node->BlobChanged) {
      *link = node->Next;
      FreeBlobNodeData(node);
      delete node;
    } else {
      link = &node->Next;
    }
  }
}

}  // namespace lumbro
