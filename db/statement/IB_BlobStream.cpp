// The blob stream over a row's blob nodes, and the blob column's contents.
#include "db/statement/IB_BlobStream.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <istream>
#include <memory>
#include <optional>
#include <stdexcept>

#include "db/client/IB_ArraySlice.h"
#include "db/client/IB_Constants.h"
#include "db/client/IB_Error.h"
#include "db/client/IB_Utils.h"
#include "db/connection/IB_Connection.h"
#include "db/statement/IB_ArrayVariant.h"
#include "db/statement/IB_Column.h"
#include "db/statement/IB_Row.h"
#include "rtl/rtlStringList.h"
#include "rtl/rtlText.h"

namespace lumbro {

namespace {

// The low bit of an SQL type marks a nullable variable (the column constructor reads it so);
// clearing it lets nullable and non-nullable blob and array columns test alike.
bool IsBlobOrArrayType(short type) {
  type &= ~1;
  return type == SQL_BLOB || type == SQL_ARRAY;
}

// Copies a blob id out of a column buffer with memcpy, so the buffer needs no particular
// alignment; a null source leaves the id all zero.
ISC_QUAD IdIn(const char* data) {
  ISC_QUAD q{};
  if (data) std::memcpy(&q, data, sizeof q);
  return q;
}

// The size the write buffer is rounded up to when the column reports no segment length of its own
// (see SegmentLength).
constexpr int32_t DefaultSegmentLength = 512;

// Looks the column up by SQL number; a miss raises E_UndefinedColumn, so the delegating
// constructor never dereferences a null column.
TIB_Column& ColumnWithFieldNo(TIB_Row& Row, int FieldNo) {
  TIB_Column* column = nullptr;
  if (!Row.GetBySQLNo(FieldNo, column)) throw EIB_Error(&Row, E_UndefinedColumn);
  return *column;
}

}  // namespace

// The head of the row's blob list is taken once here and shared with the row's other streams and
// columns; Initialize then picks or creates the node this stream works on, so Read and Write can
// be called as soon as the stream is built.
TIB_BlobStream::TIB_BlobStream(TIB_Column& Column, TIB_BlobStreamMode Mode)
    : FRow(Column.Row()), FColumn(Column), FMode(Mode), FPBlobHead(Column.Row().GetPBlobHead()) {
  Initialize();
}

TIB_BlobStream::TIB_BlobStream(TIB_Row& Row, TIB_BlobStreamMode Mode, int FieldNo)
    : TIB_BlobStream(ColumnWithFieldNo(Row, FieldNo), Mode) {}

// Finish runs here only when the owner did not call it; any error it raises is dropped.
TIB_BlobStream::~TIB_BlobStream() {
  if (FFinished) return;
  try {
    Finish();
  } catch (...) {
    // A destructor never raises; Finish restored the previous value.
  }
}

// Pushes a new node onto the front of the row's shared list, tagged with this column's field
// number, so later lookups by id or field find it. Without Load the node stays empty for writing;
// with Load the id comes from IdSource and the node is filled by the statement unless the branch
// below applies.
TIB_BlobNode* TIB_BlobStream::GetNewBlobNode(bool Load, const char* IdSource) {
  // A row that offers no list cannot take a node: pushing would dereference a null head.
  if (!FPBlobHead) throw std::runtime_error("This blob has no home.");
  auto* node = new TIB_BlobNode();
  node->BlobFieldNo = FColumn.FieldNo();
  node->BlobSize = 0;
  node->Next = *FPBlobHead;
  *FPBlobHead = node;
  if (Load) {
    node->BlobID = IdIn(IdSource);
    // A zero id on a column with a non-negative field number leaves nothing to fetch: the node
    // keeps size 0 and only gets a non-zero tick count. Otherwise size -1 marks the node as not
    // yet loaded, the mark GetIsLoaded tests, until GetBlobNodeData fills it.
    if (FColumn.FieldNo() >= 0 && isc_quad_is_zero(node->BlobID)) {
      node->Ticks = GetTickCountNoZero();
    } else {
      node->BlobSize = -1;
      FRow.Statement().GetBlobNodeData(FRow, *FColumn.PSQLVAR(), FColumn.ArrayDesc(), *node);
    }
  }
  return node;
}

// Chooses FBlobNode by mode. Writing starts from an empty value; the read modes take the id from
// the new or old buffer and reuse a node that already holds those contents before creating and
// loading another.
void TIB_BlobStream::Initialize() {
  const bool blobVar = IsBlobOrArrayType(FColumn.SQLType());
  TIB_BlobNode* rowNode = FRow.GetBlobNode(FColumn.FieldNo());
  if (FMode == bsmWrite) {
    // Reusing the row's node keeps one node per column in the list; its old contents are dropped
    // and its size reset for the write.
    if (rowNode) {
      ClearBlobNodeData(rowNode);
      rowNode->BlobSize = 0;
      FBlobNode = rowNode;
    } else {
      FBlobNode = GetNewBlobNode(false, nullptr);
    }
    // A column holding a value is marked modified and set NULL at once; only a Write puts the
    // indicator back to 0, so a write stream finished without any Write, as Clear uses it, leaves
    // the column NULL.
    if (FColumn.IsNotNull()) {
      SetModified();
      FColumn.SetNewInd(-1);
    }
    // The column buffer keeps no id of the previous blob; the new contents live in the node.
    if (blobVar) std::memset(FColumn.FNewColumnBuffer, 0, sizeof(ISC_QUAD));
    return;
  }
  const bool old = FMode == bsmReadOld;
  // SettleBuffers runs before the old buffer is read, as OldIsNull also does.
  if (old) FColumn.Row().SettleBuffers();
  const char* idSource = old ? FColumn.FOldColumnBuffer : FColumn.FNewColumnBuffer;
  const bool null = old ? FColumn.OldIsNull() : FColumn.IsNull();
  // A NULL value leaves a read stream without a node, so Size and Read give 0; a read-write stream
  // still gets a node to write into.
  if (null) {
    if (FMode == bsmReadWrite) FBlobNode = rowNode ? rowNode : GetNewBlobNode(false, nullptr);
    return;
  }
  const ISC_QUAD id = IdIn(idSource);
  // The old value never comes from the row's (possibly edited) node.
  if (!old && rowNode &&
      (rowNode->BlobChanged || (rowNode->BlobSize > 0 && !isc_quad_is_zero(id) && isc_quad_equal(rowNode->BlobID, id)))) {
    // The row's node is used as is when it was edited, or when it is filled (size above 0) for
    // this same non-zero id; an unloaded node (size -1) or one for another id falls through.
    FBlobNode = rowNode;
    return;
  }
  // A read-write stream keeps working in the row's node: when the id has changed the stale
  // contents are dropped and the node retargeted, then it is loaded unless GetBlobNodeFromList
  // finds the contents in the list.
  if (FMode == bsmReadWrite && rowNode) {
    if (!isc_quad_equal(rowNode->BlobID, id)) {
      ClearBlobNodeData(rowNode);
      rowNode->BlobID = id;
    }
    if (!GetBlobNodeFromList(*FPBlobHead, false, rowNode))
      FRow.Statement().GetBlobNodeData(FRow, *FColumn.PSQLVAR(), FColumn.ArrayDesc(), *rowNode);
    FBlobNode = rowNode;
    return;
  }
  // A plain read searches the whole list by id and field number and falls back to a new node
  // loaded from idSource.
  TIB_BlobNode* previous = nullptr;
  TIB_BlobNode* hit = FindBlobNodeInList(*FPBlobHead, id, FColumn.FieldNo(), false, previous);
  // A stored id must match exactly: another blob of the column is no hit.
  if (hit && !isc_quad_is_zero(id) && !isc_quad_equal(hit->BlobID, id)) hit = nullptr;
  FBlobNode = hit ? hit : GetNewBlobNode(true, idSource);
}

// Only blob columns report a segment length; any other column, or a length below 1, gets
// DefaultSegmentLength, so a reported 0 gives 512.
int32_t TIB_BlobStream::SegmentLength() const {
  const auto* blob = dynamic_cast<const TIB_ColumnBlob*>(&FColumn);
  const int32_t seg = blob ? blob->GetSegLen() : -1;
  return seg < 1 ? DefaultSegmentLength : seg;
}

// Copies from the node's buffer at the position and advances it; near the end the count shrinks,
// e.g. size 10, position 8 and Count 5 copy 2 bytes, and at or past the end nothing is copied.
int32_t TIB_BlobStream::Read(void* Buffer, int32_t Count) {
  if (!FBlobNode || Count <= 0) return 0;
  const int32_t n = std::min(Count, Size() - FPosition);
  if (n <= 0) return 0;
  std::memcpy(Buffer, static_cast<const char*>(FBlobNode->BlobBuffer) + FPosition, static_cast<std::size_t>(n));
  FPosition += n;
  return n;
}

// The target is summed in 64 bits so a large Offset cannot overflow before the clamp: with size
// 100 and position 90, an Offset of 50 from soCurrent lands on 100 and -200 lands on 0. Any origin
// other than soBeginning and soCurrent counts from the end.
int32_t TIB_BlobStream::Seek(int32_t Offset, TSeekOrigin Origin) {
  if (!FBlobNode) return FPosition = 0;
  const int64_t base = Origin == soBeginning ? 0 : Origin == soCurrent ? FPosition : Size();
  FPosition = static_cast<int32_t>(std::clamp<int64_t>(base + Offset, 0, Size()));
  return FPosition;
}

// Writes at the position and grows the node's buffer as needed; read-only modes and a negative
// Count return 0 and change nothing.
int32_t TIB_BlobStream::Write(const void* Buffer, int32_t Count) {
  if (FMode != bsmWrite && FMode != bsmReadWrite) return 0;
  if (Count < 0) return 0;
  if (!FBlobNode) FBlobNode = GetNewBlobNode(false, nullptr);
  // Even a zero-byte write marks the stream modified and the column non-NULL, which turns an empty
  // write into an empty value instead of NULL.
  SetModified();
  FColumn.SetNewInd(0);
  const int64_t need = int64_t{FPosition} + Count;
  // Positions are 32-bit, so this raises before the sum could wrap.
  if (need > INT32_MAX) throw std::runtime_error("Unsupported blob length");
  // The buffer grows to the next multiple of the segment length: 700 bytes written at position 0
  // with 512-byte segments allocate 1024.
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
  // Overwriting inside the contents keeps the size; only writing past the end extends it.
  if (FPosition > FBlobNode->BlobSize) FBlobNode->BlobSize = FPosition;
  return Count;
}

// Runs once per stream. SysBeforeModify saves the column's value first, which Finish restores on
// failure; then the id in the buffer is zeroed and the node flagged changed, so GetIsModified sees
// the edit.
void TIB_BlobStream::SetModified() {
  if (FModified) return;
  FModified = true;
  FColumn.SysBeforeModify();
  if (IsBlobOrArrayType(FColumn.SQLType())) std::memset(FColumn.FNewColumnBuffer, 0, sizeof(ISC_QUAD));
  if (FBlobNode) FBlobNode->BlobChanged = true;
}

// Runs once, and an unmodified stream changes nothing. A CHAR or VARCHAR column takes the bytes
// into its buffer, a blob or array column keeps them in the node, and any other type gets its
// saved value back and raises; SysAfterModify then validates and notifies.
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
    // VARCHAR stores a two-byte length, low byte first, before the text: 300 bytes store 44 and
    // then 1.
    if (type == SQL_VARYING) {
      target[0] = static_cast<char>(size & 0xFF);
      target[1] = static_cast<char>(size >> 8);
      target += 2;
    }
    if (size > 0) std::memcpy(target, data, static_cast<std::size_t>(size));
    // The rest of the area is padded, CHAR with the column's pad character and VARCHAR with zero
    // bytes: 3 bytes into VARCHAR(10) leave 7 zero bytes.
    std::memset(target + size, type == SQL_TEXT ? FColumn.PadChar() : '\0', len - static_cast<std::size_t>(size));
    FColumn.SetNewInd(0);
    // The value now lives in the column buffer, not in the node.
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
  // FBlobNode is the row's node for this field when the column is made, possibly null; CachedNode
  // and the loaded and modified checks consult it.
  FIsBlob = true;
}

// A NULL column reads as empty without opening a stream; otherwise the string is sized to the
// stream and cut to the bytes actually read.
std::string TIB_ColumnBlob::ReadAll() const {
  if (IsNull()) return std::string();
  TIB_BlobStream stream(const_cast<TIB_ColumnBlob&>(*this), bsmRead);
  std::string bytes(static_cast<std::size_t>(stream.Size()), '\0');
  bytes.resize(static_cast<std::size_t>(stream.Read(bytes.data(), stream.Size())));
  return bytes;
}

// The column's coding is looked up once here; an empty coding name makes DecodeStored and
// EncodeStored do nothing.
TIB_ColumnMemo::TIB_ColumnMemo(TIB_Row& ARow, int AFieldNo, XSQLVAR& AVar) : TIB_ColumnBlob(ARow, AFieldNo, AVar) {
  FIsText = true;
  GetColumnCodingInfo(FEncodingName, FEncodingKey);
}

void TIB_ColumnMemo::DecodeStored(std::string& Bytes) const {
  if (!FEncodingName.empty()) ApplyColumnCoding(Bytes, cdDecode, FEncodingKey);
}

void TIB_ColumnMemo::EncodeStored(std::string& Bytes) const {
  if (!FEncodingName.empty()) ApplyColumnCoding(Bytes, cdEncode, FEncodingKey);
}

// Stored bytes are decoded from the column coding first and from the character set second;
// TextToBytes takes the same steps in reverse order, so the two round-trip.
std::string TIB_ColumnBlob::BytesToText(std::string Bytes) const {
  DecodeStored(Bytes);
  return zurDecodeA(GetCharID(), Bytes);
}

std::string TIB_ColumnBlob::TextToBytes(const std::string& Text) const {
  std::string bytes = zurEncodeA(GetCharID(), Text);
  EncodeStored(bytes);
  return bytes;
}

// A NULL still passes empty text through OnGetTextW.
std::u16string TIB_ColumnBlob::GetAsWideString() const {
  if (IsNull()) return DoGetTextW(std::u16string());
  std::string bytes = ReadAll();
  DecodeStored(bytes);
  return DoGetTextW(zurDecodeW(GetCharID(), bytes));
}

// The handlers run before encoding and may change the text; zurEncodeWExact gives no value when a
// character has no form in the set.
void TIB_ColumnBlob::SetAsWideString(const std::u16string& Value) {
  const std::u16string text = DoSetTextW(Value);
  std::optional<std::string> bytes = zurEncodeWExact(GetCharID(), text);
  // Never other characters in place of those the set lacks.
  if (!bytes) throw EIB_ColumnError(this, std::string(E_CannotTransliterate) + " " + BestFieldName());
  EncodeStored(*bytes);
  SetAsRawString(*bytes);
}

std::string TIB_ColumnBlob::SysGetAsString() const { return IsNull() ? std::string() : BytesToText(ReadAll()); }

// The stored bytes exactly, with no coding or character set conversion.
std::string TIB_ColumnBlob::AsRawString() const { return ReadAll(); }

void TIB_ColumnBlob::SysSetAsString(const std::string& Value) { SetAsRawString(TextToBytes(Value)); }

void TIB_ColumnBlob::SetAsRawString(const std::string& Value) {
  // The write stream starts the column NULL; without a Write it stays so, while a Write of even
  // zero bytes leaves an empty non-NULL value.
  TIB_BlobStream stream(*this, bsmWrite);
  // Empty text: NULL with BLANKISNULL, else an empty value.
  if (!Value.empty() || !BlankIsNull()) stream.Write(Value.data(), static_cast<int32_t>(Value.size()));
  stream.Finish();
}

// Size 0 stores an empty value; a negative Size writes nothing and the column ends NULL.
void TIB_ColumnBlob::SetBlobData(const void* Buffer, int32_t Size) {
  TIB_BlobStream stream(*this, bsmWrite);
  stream.Write(Buffer, Size);
  stream.Finish();
}

// A write stream finished with no Write leaves the column NULL.
void TIB_ColumnBlob::Clear() {
  TIB_BlobStream stream(*this, bsmWrite);
  stream.Finish();
}

// Reads the value as fetched, through the old buffer's id, never through the row's edited node.
std::string TIB_ColumnBlob::ReadAllOld() const {
  if (OldIsNull()) return std::string();
  TIB_BlobStream stream(const_cast<TIB_ColumnBlob&>(*this), bsmReadOld);
  std::string bytes(static_cast<std::size_t>(stream.Size()), '\0');
  bytes.resize(static_cast<std::size_t>(stream.Read(bytes.data(), stream.Size())));
  return bytes;
}

std::string TIB_ColumnBlob::GetOldAsString() const {
  // An unedited column's old value equals its current one, so the current one is read instead.
  if (!IsModified() && !(FBlobNode && FBlobNode->BlobChanged)) return GetAsString();
  if (OldIsNull()) return std::string();
  return BytesToText(ReadAllOld());
}

std::string TIB_ColumnBlob::GetOldAsRawString() const {
  if (!IsModified() && !(FBlobNode && FBlobNode->BlobChanged)) return AsRawString();
  return ReadAllOld();
}

// Non-text contents show as the display name in parentheses, e.g. "( NOTES )".
std::string TIB_ColumnBlob::GetDisplayText() const {
  if (IsNull()) return std::string();
  if (IsText()) return GetAsString();
  return "( " + GetDisplayName() + " )";
}

// The statement is asked by relation and column name.
int32_t TIB_ColumnBlob::GetSegLen() const {
  return Row().Statement().GetBlobSegLen(isc_ident_to_string(PSQLVAR()->relname, PSQLVAR()->relname_length),
                                         isc_ident_to_string(PSQLVAR()->sqlname, PSQLVAR()->sqlname_length));
}

// For contents not yet read the server's blob info gives the size; when that call fails, a read
// stream loads the contents and its size is returned.
int32_t TIB_ColumnBlob::GetBlobSize() const {
  if (IsNull()) return 0;
  if (!GetIsLoaded()) {
    // The server tells the size without the contents being read.
    int32_t maxSegment = 0, total = 0, segments = 0, type = 0;
    if (Row().Statement().GetBlobInfo(*PSQLVAR(), maxSegment, total, segments, type)) return total;
  }
  TIB_BlobStream stream(const_cast<TIB_ColumnBlob&>(*this), bsmRead);
  return stream.Size();
}

namespace {

// Picture header: two 16-bit values and a 32-bit byte count, in host byte order.
constexpr int32_t GraphicHeaderSize = 8;

// Only the two subtypes tested here carry the header.
bool HasGraphicHeader(short SubType) { return SubType == 22 || SubType == 24; }

}  // namespace

// Searches the row's list by the id now in the column buffer and this field number; there is no
// result when the column had no node when built or the row has no list.
TIB_BlobNode* TIB_ColumnBlob::CachedNode() const {
  if (!FBlobNode) return nullptr;
  TIB_BlobNode** head = Row().GetPBlobHead();
  if (!head) return nullptr;
  ISC_QUAD id;
  std::memcpy(&id, NewData(), sizeof id);
  TIB_BlobNode* previous = nullptr;
  return FindBlobNodeInList(*head, id, FieldNo(), false, previous);
}

// Loaded means nothing is left to fetch: NULL, edited, a zero id, a node whose size is 0 or more
// (-1 marks an unfetched node), or a node found in the row's list.
bool TIB_ColumnBlob::GetIsLoaded() const {
  if (IsNull() || IsModified() || (FBlobNode && FBlobNode->BlobChanged)) return true;
  ISC_QUAD id;
  std::memcpy(&id, NewData(), sizeof id);
  if (id.gds_quad_high == 0 && id.gds_quad_low == 0) return true;
  if (FBlobNode && FBlobNode->BlobSize >= 0) return true;
  return CachedNode() != nullptr;
}

// Besides the buffer comparison, a changed flag on the column's node or on the listed node for its
// id counts, since a blob edit keeps its contents in the node.
bool TIB_ColumnBlob::GetIsModified() const {
  if (TIB_Column::GetIsModified()) return true;
  if (FBlobNode && FBlobNode->BlobChanged) return true;
  const TIB_BlobNode* cached = CachedNode();
  return cached && cached->BlobChanged;
}

// Reads in chunks of 8192 bytes: a 10000-byte stream writes 8192 and then the last 1808, after
// which the failed read ends the loop; an empty stream writes nothing and leaves the column NULL.
void TIB_ColumnBlob::LoadFromStream(std::istream& Stream) {
  TIB_BlobStream target(*this, bsmWrite);
  char chunk[8192];
  while (Stream.read(chunk, sizeof chunk) || Stream.gcount() > 0) {
    target.Write(chunk, static_cast<int32_t>(Stream.gcount()));
    if (!Stream) break;
  }
  target.Finish();
}

// Writes the raw stored bytes; a write failure is left in the stream's state.
void TIB_ColumnBlob::SaveToStream(std::ostream& Stream) const {
  const std::string bytes = ReadAll();
  Stream.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Opened in binary mode so the bytes are not translated.
void TIB_ColumnBlob::LoadFromFile(const std::string& FileName) {
  std::ifstream file(FileName, std::ios::binary);
  if (!file) throw EIB_ColumnError(this, "Cannot open file \"" + FileName + "\"");
  LoadFromStream(file);
}

void TIB_ColumnBlob::SaveToFile(const std::string& FileName) const {
  // The contents are read before the file is created.
  const std::string bytes = ReadAll();
  std::ofstream file(FileName, std::ios::binary | std::ios::trunc);
  if (!file) throw EIB_ColumnError(const_cast<TIB_ColumnBlob*>(this), "Cannot create file \"" + FileName + "\"");
  file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!file.flush()) throw EIB_ColumnError(const_cast<TIB_ColumnBlob*>(this), "Cannot write file \"" + FileName + "\"");
}

// Copies raw stored bytes without coding or character set conversion; a missing or NULL source
// clears this column.
void TIB_ColumnBlob::LoadFromBlob(const TIB_ColumnBlob* Source) {
  if (!Source || Source->IsNull()) {
    Clear();
    return;
  }
  SetAsRawString(Source->AsRawString());
}

// Goes through SetAsString, so the text handlers and the character set apply.
void TIB_ColumnBlob::LoadFromStrings(const TStringList& Strings) { SetAsString(Strings.Text()); }

void TIB_ColumnBlob::SaveToStrings(TStringList& Strings) const { Strings.SetText(GetAsString()); }

// Other subtypes store the picture as is; header subtypes get the 8-byte header first, so a
// 1000-byte picture stores 1008 bytes with the count 1000.
void TIB_ColumnBlob::LoadFromGraphic(const std::string& Picture) {
  if (!HasGraphicHeader(SQLSubType())) {
    SetAsRawString(Picture);
    return;
  }
  // Keeps header plus picture within the 32-bit stream size.
  if (Picture.size() > static_cast<std::size_t>(INT32_MAX - GraphicHeaderSize))
    throw std::runtime_error("Unsupported blob length");
  char header[GraphicHeaderSize];
  const int16_t one = 1, kind = 256;
  const int32_t count = static_cast<int32_t>(Picture.size());
  std::memcpy(header, &one, 2);
  std::memcpy(header + 2, &kind, 2);
  std::memcpy(header + 4, &count, 4);
  TIB_BlobStream stream(*this, bsmWrite);
  stream.Write(header, GraphicHeaderSize);
  stream.Write(Picture.data(), count);
  stream.Finish();
}

// The header is stripped only when its count equals the bytes after it; otherwise the bytes come
// back unchanged.
std::string TIB_ColumnBlob::SaveToGraphic() const {
  std::string bytes = ReadAll();
  if (HasGraphicHeader(SQLSubType()) && bytes.size() >= static_cast<std::size_t>(GraphicHeaderSize)) {
    int32_t count;
    std::memcpy(&count, bytes.data() + 4, 4);
    if (count >= 0 && static_cast<std::size_t>(count) == bytes.size() - GraphicHeaderSize) bytes.erase(0, GraphicHeaderSize);
  }
  return bytes;
}

// Setting NULL clears the node's changed flag, so its contents stop counting as the value for
// GetIsLoaded and GetIsModified.
void TIB_ColumnBlob::SysSetIsNull(bool Value) {
  TIB_Column::SysSetIsNull(Value);
  if (Value && FBlobNode) FBlobNode->BlobChanged = false;
}

// ---- Array columns --------------------------------------------------------------

namespace {

// Element types are compared by their numeric codes: the fixed-width set decides blank padding,
// and the wider set decides whether a character set applies.
bool IsFixedTextElement(int type) { return type == 14 || type == 15 || type == 40 || type == 41; }
bool IsTextElement(int type) { return IsFixedTextElement(type) || type == 37 || type == 38; }

}  // namespace

// A param row uses its alias name and lets the statement map the parameter to a source first; the
// bounds then come from the statement by relation and column name, and element size and count are
// derived from them once.
TIB_ColumnArray::TIB_ColumnArray(TIB_Row& ARow, int AFieldNo, XSQLVAR& AVar) : TIB_Column(ARow, AFieldNo, AVar) {
  FIsArray = true;
  FPadChar = '\0';
  std::string rel = isc_ident_to_string(AVar.relname, AVar.relname_length);
  std::string col = ARow.RowType() == rtParam ? isc_ident_to_string(AVar.aliasname, AVar.aliasname_length)
                                               : isc_ident_to_string(AVar.sqlname, AVar.sqlname_length);
  if (ARow.RowType() == rtParam) ARow.Statement().ArrayParamSource(AFieldNo, rel, col);
  ARow.Statement().LookupArrayBounds(rel, col, FArrayDesc);
  FElementByteLen = SysGetElementByteLen(FArrayDesc);
  FElementCount = SysGetElementCount(FArrayDesc);
  // Fixed-width text elements pad with blanks unless the set is octets; every other element pads
  // with zero bytes.
  if (IsFixedTextElement(FArrayDesc.array_desc_dtype) && GetCharID() != ZUR_OCTETS_ID) FPadChar = ' ';
}

// Only text elements take a character set, the connection's; all others give -1.
int TIB_ColumnArray::GetCharID() const {
  return IsTextElement(FArrayDesc.array_desc_dtype) ? Row().Statement().ConnectionCharID() : -1;
}

// Builds the element type, then the bounds: a lower bound of 1 prints as the upper bound alone, so
// bounds 1..5 and 0..3 give "[ 5, 0:3 ]". At most 16 dimensions are printed.
std::string TIB_ColumnArray::GetSQLTypeSource(bool OnlyType) const {
  const int type = FArrayDesc.array_desc_dtype;
  // The element scale negated; at 0 the plain type name is used, otherwise the scaled form with
  // this number.
  const int scale = -SysGetElementScale(FArrayDesc);
  const std::string s = std::to_string(scale);
  auto scaled = [&](const char* plain, const std::string& withScale) { return scale == 0 ? std::string(plain) : withScale; };
  std::string text;
  switch (type) {
    case 7: text = scaled("SMALLINT", "DECIMAL( 4, " + s + " )"); break;
    case 8: text = scaled("INTEGER", "DECIMAL( 8, " + s + " )"); break;
    case 10: text = scaled("FLOAT", "NUMERIC( 4, " + s + " )"); break;
    case 11:
    case 27: text = scaled("DOUBLE PRECISION", "NUMERIC( 8, " + s + " )"); break;
    case 16: text = scaled("BIGINT", "DECIMAL( 18, " + s + " )"); break;
    case 14:
    case 15:
    case 40:
    case 41: text = "CHAR( " + std::to_string(FArrayDesc.array_desc_length) + " )"; break;
    case 37:
    case 38: text = "VARCHAR( " + std::to_string(FArrayDesc.array_desc_length) + " )"; break;
    case 17:
    case 21:
    case 23: text = "BOOLEAN"; break;
    case 35: text = "DATE"; break;
    default: text = TIB_Column::GetSQLTypeSource(true); break;
  }
  text += "[ ";
  for (int d = 0; d < FArrayDesc.array_desc_dimensions && d < 16; ++d) {
    const ISC_ARRAY_BOUND& b = FArrayDesc.array_desc_bounds[d];
    if (d > 0) text += ", ";
    text += b.array_bound_lower == 1 ? std::to_string(b.array_bound_upper)
                                     : std::to_string(b.array_bound_lower) + ":" + std::to_string(b.array_bound_upper);
  }
  text += " ]";
  if (!OnlyType) {
    const std::string rest = TIB_Column::GetSQLTypeSource(false);
    if (!rest.empty()) text += " " + rest;
  }
  return text;
}

// The buffer is element length times count, zero-filled, so a shorter blob leaves the last
// elements zero.
std::vector<char> TIB_ColumnArray::ReadSlice(TIB_BlobStreamMode Mode) const {
  TIB_BlobStream stream(const_cast<TIB_ColumnArray&>(*this), Mode);
  std::vector<char> slice(static_cast<std::size_t>(FElementByteLen) * static_cast<std::size_t>(FElementCount));
  stream.Read(slice.data(), static_cast<int32_t>(slice.size()));
  return slice;
}

// Each call copies the next element and advances the offset; past the end the element is left
// untouched. The offset sits in a shared pointer so copies of the callback go on from the same
// place; Slice must outlive the reader.
TIB_ArrayReader TIB_ColumnArray::SliceReader(const std::vector<char>& Slice) const {
  auto at = std::make_shared<std::size_t>(0);
  const auto len = static_cast<std::size_t>(FElementByteLen);
  return [&Slice, at, len](void* element) {
    if (*at + len <= Slice.size()) std::memcpy(element, Slice.data() + *at, len);
    *at += len;
  };
}

void TIB_ColumnArray::WriteSlice(const std::function<void(const TIB_ArrayWriter&)>& Fill) {
  // The whole value is converted before the column changes.
  std::vector<char> slice;
  const auto len = static_cast<std::size_t>(FElementByteLen);
  // Each element's bytes are appended in call order, so the slice is built in the order the writer
  // receives the elements.
  Fill([&](const void* element) {
    const auto* p = static_cast<const char*>(element);
    slice.insert(slice.end(), p, p + len);
  });
  TIB_BlobStream stream(*this, bsmWrite);
  stream.Write(slice.data(), static_cast<int32_t>(slice.size()));
  stream.Finish();
}

std::string TIB_ColumnArray::SysGetAsString() const {
  if (IsNull()) return std::string();
  const std::vector<char> slice = ReadSlice(bsmRead);
  return SysGetSliceArrayStr(FArrayDesc, SliceReader(slice), GetCharID(), PadChar());
}

std::string TIB_ColumnArray::GetOldAsString() const {
  if (OldIsNull()) return std::string();
  const std::vector<char> slice = ReadSlice(bsmReadOld);
  return SysGetSliceArrayStr(FArrayDesc, SliceReader(slice), GetCharID(), PadChar());
}

void TIB_ColumnArray::SysSetAsString(const std::string& Value) {
  // Blank text clears the column.
  if (Trim(Value).empty()) {
    Clear();
    return;
  }
  WriteSlice([&](const TIB_ArrayWriter& w) { SysPutSliceArrayStr(FArrayDesc, w, Value, GetCharID(), PadChar()); });
}

Variant TIB_ColumnArray::GetAsVariant() const {
  if (IsNull()) return Variant();
  const std::vector<char> slice = ReadSlice(bsmRead);
  return SysGetSliceArrayVar(FArrayDesc, SliceReader(slice), GetCharID(), PadChar());
}

void TIB_ColumnArray::SetAsVariant(const Variant& Value) {
  // An empty or null variant clears the column; any other value must be an array.
  if (Value.IsEmptyOrNull()) {
    Clear();
    return;
  }
  if (!Value.IsArray()) throw EIB_Error(this, E_VariantNotArray);
  WriteSlice([&](const TIB_ArrayWriter& w) { SysPutSliceArrayVar(FArrayDesc, w, Value, GetCharID(), PadChar()); });
}

void TIB_ColumnArray::Clear() {
  TIB_BlobStream stream(*this, bsmWrite);
  stream.Finish();
}

}  // namespace lumbro
