// The blob stream over a row's blob nodes, and the blob column's contents.
#include "db/statement/IB_BlobStream.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "db/client/IB_Utils.h"
#include "db/statement/IB_Column.h"
#include "db/statement/IB_Row.h"

namespace lumbro {

namespace {

bool IsBlobOrArrayType(short type) {
  type &= ~1;
  return type == SQL_BLOB || type == SQL_ARRAY;
}

ISC_QUAD IdIn(const char* data) {
  ISC_QUAD q{};
  if (data) std::memcpy(&q, data, sizeof q);
  return q;
}

constexpr int32_t DefaultSegmentLength = 512;

}  // namespace

TIB_BlobStream::TIB_BlobStream(TIB_Column& Column, TIB_BlobStreamMode Mode)
    : FRow(Column.Row()), FColumn(Column), FMode(Mode), FPBlobHead(Column.Row().GetPBlobHead()) {
  Initialize();
}

TIB_BlobStream::~TIB_BlobStream() {
  if (FFinished) return;
  try {
    Finish();
  } catch (...) {
    // A destructor never raises; Finish restored the previous value.
  }
}

TIB_BlobNode* TIB_BlobStream::GetNewBlobNode(bool Load, const char* IdSource) {
  if (!FPBlobHead) throw std::runtime_error("This blob has no home.");
  auto* node = new TIB_BlobNode();
  node->BlobFieldNo = FColumn.FieldNo();
  node->BlobSize = 0;
  node->Next = *FPBlobHead;
  *FPBlobHead = node;
  if (Load) {
    node->BlobID = IdIn(IdSource);
    if (FColumn.FieldNo() >= 0 && isc_quad_is_zero(node->BlobID)) {
      node->Ticks = GetTickCountNoZero();
    } else {
      node->BlobSize = -1;
      FRow.Statement().GetBlobNodeData(FRow, *FColumn.PSQLVAR(), *node);
    }
  }
  return node;
}

void TIB_BlobStream::Initialize() {
  const bool blobVar = IsBlobOrArrayType(FColumn.SQLType());
  TIB_BlobNode* rowNode = FRow.GetBlobNode(FColumn.FieldNo());
  if (FMode == bsmWrite) {
    if (rowNode) {
      ClearBlobNodeData(rowNode);
      rowNode->BlobSize = 0;
      FBlobNode = rowNode;
    } else {
      FBlobNode = GetNewBlobNode(false, nullptr);
    }
    if (FColumn.IsNotNull()) {
      SetModified();
      FColumn.SetNewInd(-1);
    }
    if (blobVar) std::memset(FColumn.FNewColumnBuffer, 0, sizeof(ISC_QUAD));
    return;
  }
  const bool old = FMode == bsmReadOld;
  const char* idSource = old ? FColumn.FOldColumnBuffer : FColumn.FNewColumnBuffer;
  const bool null = old ? FColumn.OldIsNull() : FColumn.IsNull();
  if (null) {
    if (FMode == bsmReadWrite) FBlobNode = rowNode ? rowNode : GetNewBlobNode(false, nullptr);
    return;
  }
  const ISC_QUAD id = IdIn(idSource);
  // The old value never comes from the row's (possibly edited) node.
  if (!old && rowNode &&
      (rowNode->BlobChanged || (rowNode->BlobSize > 0 && !isc_quad_is_zero(id) && isc_quad_equal(rowNode->BlobID, id)))) {
    FBlobNode = rowNode;
    return;
  }
  if (FMode == bsmReadWrite && rowNode) {
    if (!isc_quad_equal(rowNode->BlobID, id)) {
      ClearBlobNodeData(rowNode);
      rowNode->BlobID = id;
    }
    if (!GetBlobNodeFromList(*FPBlobHead, false, rowNode))
      FRow.Statement().GetBlobNodeData(FRow, *FColumn.PSQLVAR(), *rowNode);
    FBlobNode = rowNode;
    return;
  }
  TIB_BlobNode* previous = nullptr;
  TIB_BlobNode* hit = FindBlobNodeInList(*FPBlobHead, id, FColumn.FieldNo(), false, previous);
  // A stored id must match exactly: another blob of the column is no hit.
  if (hit && !isc_quad_is_zero(id) && !isc_quad_equal(hit->BlobID, id)) hit = nullptr;
  FBlobNode = hit ? hit : GetNewBlobNode(true, idSource);
}

int32_t TIB_BlobStream::SegmentLength() const { return DefaultSegmentLength; }

int32_t TIB_BlobStream::Read(void* Buffer, int32_t Count) {
  if (!FBlobNode || Count <= 0) return 0;
  const int32_t n = std::min(Count, Size() - FPosition);
  if (n <= 0) return 0;
  std::memcpy(Buffer, static_cast<const char*>(FBlobNode->BlobBuffer) + FPosition, static_cast<std::size_t>(n));
  FPosition += n;
  return n;
}

int32_t TIB_BlobStream::Seek(int32_t Offset, TSeekOrigin Origin) {
  if (!FBlobNode) return FPosition = 0;
  const int64_t base = Origin == soBeginning ? 0 : Origin == soCurrent ? FPosition : Size();
  FPosition = static_cast<int32_t>(std::clamp<int64_t>(base + Offset, 0, Size()));
  return FPosition;
}

int32_t TIB_BlobStream::Write(const void* Buffer, int32_t Count) {
  if (FMode != bsmWrite && FMode != bsmReadWrite) return 0;
  if (Count < 0) return 0;
  if (!FBlobNode) FBlobNode = GetNewBlobNode(false, nullptr);
  SetModified();
  FColumn.SetNewInd(0);
  const int64_t need = int64_t{FPosition} + Count;
  if (need > INT32_MAX) throw std::runtime_error("Unsupported blob length");
  if (need > FBlobNode->BlobBufLen) {
    const int32_t seg = SegmentLength();
    const int64_t grown = (need + seg - 1) / seg * seg;
    IB_ReallocMem(FBlobNode->BlobBuffer, FBlobNode->BlobBufLen, static_cast<std::ptrdiff_t>(grown));
    FBlobNode->BlobBufLen = static_cast<int32_t>(grown);
  }
  if (Count > 0) {
    std::memcpy(static_cast<char*>(FBlobNode->BlobBuffer) + FPosition, Buffer, static_cast<std::size_t>(Count));
  }
  FPosition += Count;
  if (FPosition > FBlobNode->BlobSize) FBlobNode->BlobSize = FPosition;
  return Count;
}

void TIB_BlobStream::SetModified() {
  if (FModified) return;
  FModified = true;
  FColumn.SysBeforeModify();
  if (IsBlobOrArrayType(FColumn.SQLType())) std::memset(FColumn.FNewColumnBuffer, 0, sizeof(ISC_QUAD));
  if (FBlobNode) FBlobNode->BlobChanged = true;
}

void TIB_BlobStream::Finish() {
  if (FFinished) return;
  FFinished = true;
  if (!FModified) return;
  const short type = FColumn.SQLType() & ~1;
  const int32_t size = Size();
  const auto len = static_cast<std::size_t>(FColumn.SQLLen());
  const char* data = FBlobNode ? static_cast<const char*>(FBlobNode->BlobBuffer) : nullptr;
  char* target = FColumn.FNewColumnBuffer;
  if (type == SQL_VARYING || type == SQL_TEXT) {
    if (static_cast<std::size_t>(size) > len) {
      // The saved value goes back before the error leaves.
      FColumn.RestoreBeforeModify();
      throw std::runtime_error("Unsupported blob length");
    }
    if (type == SQL_VARYING) {
      target[0] = static_cast<char>(size & 0xFF);
      target[1] = static_cast<char>(size >> 8);
      target += 2;
    }
    if (size > 0) std::memcpy(target, data, static_cast<std::size_t>(size));
    std::memset(target + size, type == SQL_TEXT ? FColumn.PadChar() : '\0', len - static_cast<std::size_t>(size));
    FColumn.SetNewInd(0);
    if (FBlobNode) FBlobNode->BlobChanged = false;
  } else if (!IsBlobOrArrayType(type)) {
    FColumn.RestoreBeforeModify();
    throw std::runtime_error("Unsupported blob column");
  }
  FColumn.SysAfterModify();
}

// ---- Blob columns ---------------------------------------------------------------

TIB_ColumnBlob::TIB_ColumnBlob(TIB_Row& ARow, int AFieldNo, XSQLVAR& AVar)
    : TIB_Column(ARow, AFieldNo, AVar), FBlobNode(ARow.GetBlobNode(AFieldNo)) {
  FIsBlob = true;
}

std::string TIB_ColumnBlob::ReadAll() const {
  if (IsNull()) return std::string();
  TIB_BlobStream stream(const_cast<TIB_ColumnBlob&>(*this), bsmRead);
  std::string bytes(static_cast<std::size_t>(stream.Size()), '\0');
  bytes.resize(static_cast<std::size_t>(stream.Read(bytes.data(), stream.Size())));
  return bytes;
}

std::string TIB_ColumnBlob::GetAsString() const { return zurDecodeA(GetCharID(), ReadAll()); }

std::string TIB_ColumnBlob::AsRawString() const { return ReadAll(); }

void TIB_ColumnBlob::SetAsString(const std::string& Value) { SetAsRawString(zurEncodeA(GetCharID(), Value)); }

void TIB_ColumnBlob::SetAsRawString(const std::string& Value) {
  TIB_BlobStream stream(*this, bsmWrite);
  // Empty text: NULL with BLANKISNULL, else an empty value.
  if (!Value.empty() || !BlankIsNull()) stream.Write(Value.data(), static_cast<int32_t>(Value.size()));
  stream.Finish();
}

void TIB_ColumnBlob::SetBlobData(const void* Buffer, int32_t Size) {
  TIB_BlobStream stream(*this, bsmWrite);
  stream.Write(Buffer, Size);
  stream.Finish();
}

void TIB_ColumnBlob::Clear() {
  TIB_BlobStream stream(*this, bsmWrite);
  stream.Finish();
}

int32_t TIB_ColumnBlob::GetBlobSize() const {
  if (IsNull()) return 0;
  TIB_BlobStream stream(const_cast<TIB_ColumnBlob&>(*this), bsmRead);
  return stream.Size();
}

void TIB_ColumnBlob::SysSetIsNull(bool Value) {
  TIB_Column::SysSetIsNull(Value);
  if (Value && FBlobNode) FBlobNode->BlobChanged = false;
}

}  // namespace lumbro
