// The buffered dataset: finding rows by column values (buffer, then server) and by key (node list, server, forward scan).
#include "db/buffered/IB_BDataset.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "db/buffered/IB_LocateCursor.h"
#include "db/client/IB_CharCase.h"
#include "db/client/IB_CharSetText.h"
#include "db/client/IB_Constants.h"
#include "db/client/IB_Error.h"
#include "db/client/IB_ErrorCodes.h"
#include "db/client/IB_Header.h"
#include "db/client/IB_NumberText.h"
#include "db/client/IB_Parse.h"
#include "db/client/IB_SQLValue.h"
#include "db/connection/IB_ComponentSession.h"
#include "db/connection/IB_Connection.h"
#include "db/connection/IB_Transaction.h"
#include "rtl/rtlFormat.h"
#include "rtl/rtlScopeGuard.h"
#include "rtl/rtlText.h"

#include "db/buffered/IB_BDatasetShared.h"

namespace lumbro {

using bdataset::IsSentinel;
using bdataset::SplitNames;

namespace {

constexpr int32_t kLastRow = std::numeric_limits<int32_t>::max();

// A variable's value bytes (the length word of a VARCHAR and its used part).
size_t ValueBytes(const XSQLVAR& Var) {
  if ((Var.sqltype & ~1) != SQL_VARYING) return static_cast<size_t>(Var.sqllen);
  uint16_t len = 0;
  std::memcpy(&len, Var.sqldata, 2);
  return 2u + std::min<size_t>(len, static_cast<size_t>(Var.sqllen));
}

// Same NULL state and, when not NULL, the same bytes.
bool VarDataIsSame(const XSQLVAR& A, const XSQLVAR& B) {
  if ((A.sqltype & 1) != (B.sqltype & 1))
    throw std::logic_error("Assertion failed: Nullability flag mismatch (IB_BDatasetLocate.cpp)");
  int16_t ia = 0, ib = 0;
  std::memcpy(&ia, A.sqlind, 2);
  std::memcpy(&ib, B.sqlind, 2);
  if ((ia < 0) != (ib < 0)) return false;
  if (ia < 0) return true;
  const size_t n = ValueBytes(A);
  return n == ValueBytes(B) && std::memcmp(A.sqldata, B.sqldata, n) == 0;
}

bool IsTextVar(const XSQLVAR& Var) {
  const short type = Var.sqltype & ~1;
  return type == SQL_TEXT || type == SQL_VARYING;
}

// A text value as the server compares it: the blanks that pad the shorter
// side count for nothing (CHAR pads to its length). A multi-byte set never
// has a blank byte inside a character; OCTETS is compared as stored.
std::string_view ServerText(const XSQLVAR& Var, const char* Data) {
  size_t n = static_cast<size_t>(Var.sqllen);
  if ((Var.sqltype & ~1) == SQL_VARYING) {
    uint16_t len = 0;
    std::memcpy(&len, Data, 2);
    n = std::min<size_t>(len, n);
    Data += 2;
  }
  if ((Var.sqlsubtype & 0xFF) != ZUR_OCTETS_ID)
    while (n > 0 && Data[n - 1] == ' ') --n;
  return {Data, n};
}

// Whether the server compares text of this character set and collation
// byte for byte (but for the blanks that pad it): each set's own collation
// and UCS_BASIC. The others may find differing texts equal.
bool CollationIsBinary(int CharID, int CollateID) {
  return CollateID == 0 || (CharID == ZUR_UTF8_ID && CollateID == 1);
}

// Whether two key buffers of the layout of Da (whose variables point into
// Base) hold keys that the server finds equal.
bool KeysEqualAsServer(const XSQLDA& Da, const char* Base, size_t Len, const char* A, const char* B) {
  for (int i = 0; i < Da.sqld; ++i) {
    const XSQLVAR& v = Da.sqlvar[i];
    const size_t ind = static_cast<size_t>(reinterpret_cast<const char*>(v.sqlind) - Base);
    const size_t data = static_cast<size_t>(v.sqldata - Base);
    const size_t bytes = static_cast<size_t>(v.sqllen) + ((v.sqltype & ~1) == SQL_VARYING ? 2 : 0);
    if (ind + 2 > Len || data + bytes > Len) return false;
    int16_t ia = 0, ib = 0;
    std::memcpy(&ia, A + ind, 2);
    std::memcpy(&ib, B + ind, 2);
    if ((ia < 0) != (ib < 0)) return false;
    if (ia < 0) continue;
    if (IsTextVar(v)) {
      if (ServerText(v, A + data) != ServerText(v, B + data)) return false;
    } else if (std::memcmp(A + data, B + data, bytes) != 0) {
      return false;
    }
  }
  return true;
}

// The sought key's first VARCHAR that is not NULL, as the node list's
// lookup takes it to find a buffered key that the server finds equal once
// the blanks that pad a VARCHAR are left out: a length and one byte a row
// let through the few rows that the whole comparison then decides.
struct TPaddedKey {
  const XSQLDA* Da = nullptr;
  // The key row's buffer, which the layout's variables point into.
  const char* Base = nullptr;
  size_t Len = 0;
  std::string Sought;
  TIB_NodeList::TKeyTwin Twin;

  TPaddedKey() = default;
  // Twin.Ctx points here.
  TPaddedKey(const TPaddedKey&) = delete;
  TPaddedKey& operator=(const TPaddedKey&) = delete;

  // False when the key has no such VARCHAR (or a layout beyond its length).
  bool Take(const XSQLDA& Kda, const char* KeyBase, size_t KeyLen) {
    int varTexts = 0;
    for (int i = 0; i < Kda.sqld; ++i) {
      const XSQLVAR& v = Kda.sqlvar[i];
      int16_t ind = 0;
      std::memcpy(&ind, v.sqlind, 2);
      if ((v.sqltype & ~1) != SQL_VARYING || ind < 0) continue;
      const size_t data = static_cast<size_t>(v.sqldata - KeyBase);
      if (data + 2 + static_cast<size_t>(v.sqllen) > KeyLen || v.sqllen <= 0) return false;
      if (varTexts++ > 0) continue;
      Twin.At = data;
      Twin.Len = LoadLen(KeyBase + data);
      Twin.Bare = static_cast<uint16_t>(ServerText(v, KeyBase + data).size());
      Twin.BlankAt = data + 2 + std::min<size_t>(Twin.Bare, static_cast<size_t>(v.sqllen) - 1);
    }
    if (varTexts == 0) return false;
    Da = &Kda;
    Base = KeyBase;
    Len = KeyLen;
    Sought.assign(KeyBase, KeyLen);
    Twin.Only = varTexts == 1;
    Twin.Ctx = this;
    Twin.Confirm = [](const void* Ctx, const char* Key) {
      const TPaddedKey& p = *static_cast<const TPaddedKey*>(Ctx);
      return std::memcmp(Key, p.Sought.data(), p.Len) != 0 && KeysEqualAsServer(*p.Da, p.Base, p.Len, p.Sought.data(), Key);
    };
    return true;
  }
};

// Whether the list's filters (deleted rows, the user's filter) hide the row.
bool HiddenRow(const TIB_NodeList& List, const TIB_Node& Node) {
  return (List.FilterDel() && Node.RowFlags.Contains(rfDeleted)) || (List.Filtered() && Node.RowFlags.Contains(rfFiltered));
}

// Copies one column's value into another: bytes when both have the same
// storage, else through the value conversion.
void CopyColumnValue(TIB_Column* Dest, TIB_Column* Source) {
  const XSQLVAR& s = *Source->PSQLVAR();
  XSQLVAR& d = *Dest->PSQLVAR();
  if ((s.sqltype & ~1) == (d.sqltype & ~1) && s.sqllen == d.sqllen && s.sqlscale == d.sqlscale) {
    std::memcpy(d.sqlind, s.sqlind, 2);
    std::memcpy(d.sqldata, s.sqldata, static_cast<size_t>(Source->DataSize()));
  } else if (Source->IsNull()) {
    Dest->SetIsNull(true);
  } else {
    Dest->Assign(Source);
  }
}

// An error that says only that a value could not be converted for the
// comparison: a bounded scan takes it as "no match". Everything else (a
// lost connection, a failed fetch) is the caller's.
bool IsValueConversionError(const std::exception_ptr& E) {
  try {
    std::rethrow_exception(E);
  } catch (const EIB_Error&) {
    return false;
  } catch (const std::invalid_argument&) {
    return true;
  } catch (const std::out_of_range&) {
    return true;
  } catch (const std::runtime_error&) {
    return true;
  } catch (...) {
    return false;
  }
}

}  // namespace

// ---- Fetching forward to a key ----------------------------------------------------------------------

int TIB_BDataset::ScanForKey(const void* ABuffer, int ABufLen, int MaxRows) {
  if (ABufLen != FKeyRow->BufferLength() && ABufLen != CursorFields().BufferLength())
    throw EIB_Error(this, E_InvalidBufferLength);
  // The key row takes every fetched key: the wanted key is kept apart.
  const std::string key(static_cast<const char*>(ABuffer), static_cast<size_t>(ABufLen));
  const uint32_t cursorGen = CursorGen();
  const uint32_t abortGen = FetchingAbortedGen();
  while (Active() && FCursorIsOpen && !FCursorEof) {
    if (!TIB_Dataset::SysFetchNext()) continue;
    if (cursorGen != CursorGen()) return 3;
    if (abortGen != FetchingAbortedGen()) return 2;
    if (std::memcmp(FKeyRow->RowBuffer(), key.data(), std::min<size_t>(key.size(), FKeyRow->BufferLength())) == 0)
      return 0;
    // Without a limit (MaxRows 0) the scan goes to the end.
    if (MaxRows > 0 && FCursorRowNum % MaxRows == 0) return 5;
  }
  if (!Active() || abortGen != FetchingAbortedGen()) return 2;
  return 1;
}

// ---- Key lookups ----------------------------------------------------------------------------------------

void TIB_BDataset::CalcLoadedRow(bool Buffer) {
  TIB_Row& row = Buffer ? *FBufferRow : *FFieldsRow;
  TIB_Node* node = row.RowNode();
  if (!node || IsSentinel(node) || !node->RowFlags.Contains(rfNeedCalcFields)) return;
  row.CalculateFields();
  node->RowFlags.Exclude(rfNeedCalcFields);
}

bool TIB_BDataset::MoveCurrentTo(int32_t Pos) {
  SysBeforeScroll();
  FNodeList.SetCurrentPos(Pos);
  const bool loaded = LoadRow(false);
  CalcLoadedRow(false);
  DataChange();
  SysAfterScroll();
  return loaded;
}

bool TIB_BDataset::PlaceBuffer(const TIB_NodeRef& Ref) {
  bool loaded = false;
  if (Ref.Pos == StoredNodePos) {
    FNodeList.HackBufferPos(StoredNodePos, 0, 0, 0, Ref.Node);
    loaded = FBufferCursor->QuickFetch(Ref.Node, false, false);
  } else {
    FNodeList.SetBufferPos(Ref.Pos);
    loaded = LoadRow(true);
  }
  CalcLoadedRow(true);
  return loaded;
}

bool TIB_BDataset::SeekKeyForBufferFields(TIB_NodeRef& ANodeRef, TTwinSeek* Twin) {
  const std::string key(FKeyRow->RowBuffer(), FKeyRow->BufferLength());
  bool found = Twin ? FNodeList.LookupNode(key.data(), true, ANodeRef, *Twin->Twin, Twin->Found)
                    : FNodeList.LookupNode(key.data(), true, ANodeRef);
  if (Twin) Twin->Known = !found;
  // A keys-only cursor brings keys cheaply: they are fetched until the key
  // comes or the rows end.
  if (!found && FCursorIsKeyFields && HasKeyLinks() && Active() && FCursorIsOpen && !FCursorEof) {
    if (Twin) Twin->Known = false;
    BeginCallbackFetching();
    TScopeGuard end{[this] { EndCallbackFetching(); }};
    if (ScanForKey(key.data(), static_cast<int>(key.size()), 0) == 0)
      found = FNodeList.LookupNode(key.data(), true, ANodeRef);
  }
  FKeyLookupHidden = false;
  if (found) {
    if (HiddenRow(FNodeList, *ANodeRef.Node)) {
      found = false;
      FKeyLookupHidden = true;
    }
  }
  if (found && !ANodeRef.Node->RecordData) found = PlaceBuffer(ANodeRef);
  if (!found) ANodeRef = InvalidNodeRef;
  FKeyLookupRef = ANodeRef;
  return found;
}

const TIB_BDataset::TKeyTextCompare& TIB_BDataset::KeyTextCompare() {
  if (FKeyTextCompare.Known) return FKeyTextCompare;
  TKeyTextCompare k;
  k.Known = true;
  const XSQLDA* kda = FKeyRow->PSQLDA();
  for (int i = 0; kda && i < kda->sqld; ++i) {
    const XSQLVAR& v = kda->sqlvar[i];
    if (!IsTextVar(v)) continue;
    // The collation is the server column's: the descriptor carries the
    // connection's character set once the text is transliterated.
    const int field = static_cast<size_t>(i) < FKeyVARMap.size() ? FKeyVARMap[static_cast<size_t>(i)] : -1;
    const TIB_Column* c = field >= 0 ? FFieldsRow->BySQLNo(field) : nullptr;
    if (!c || !CollationIsBinary(c->GetNativeCharID(), c->GetNativeCollateID())) k.NeedsServer = true;
  }
  FKeyTextCompare = k;
  return FKeyTextCompare;
}

bool TIB_BDataset::SeekKeyAsServerCompares(TIB_NodeRef& ANodeRef) {
  const XSQLDA* kda = FKeyRow->PSQLDA();
  const size_t len = FNodeList.KeyDataLength();
  // Only the blanks that pad a VARCHAR may differ between keys the server
  // finds equal: a key without one is found by its bytes alone.
  TPaddedKey padded;
  if (!kda || len == 0 || FKeyRow->BufferLength() != len || !padded.Take(*kda, FKeyRow->RowBuffer(), len))
    return SeekKeyForBufferFields(ANodeRef);
  TTwinSeek seek{&padded.Twin};
  if (SeekKeyForBufferFields(ANodeRef, &seek)) return true;
  // The walk that did not find the key's bytes found its twin, unless rows
  // came in after it, or the key's row was there but hidden.
  const TIB_Node* twin = seek.Known ? seek.Found : FNodeList.FindTwin(padded.Twin);
  if (!twin) return false;
  std::memcpy(FKeyRow->RowBuffer(), twin->KeyData, len);
  FKeyLookupRowData.assign(FKeyRow->RowBuffer(), FKeyRow->BufferLength());
  return SeekKeyForBufferFields(ANodeRef);
}

bool TIB_BDataset::DoBufferFieldsMatchKeyFields() {
  const XSQLDA* kda = FKeyRow->PSQLDA();
  if (!kda || kda->sqld == 0) return false;
  if (kda->sqld == 1 && !FKeyVARMap.empty() && FKeyVARMap[0] < 0) {
    // The synthetic key: the buffer row's node holds it.
    const TIB_Node* node = FBufferRow->RowNode();
    return node && !IsSentinel(node) && FKeyLookupRowData.size() == FNodeList.KeyDataLength() &&
           std::memcmp(node->KeyData, FKeyLookupRowData.data(), FKeyLookupRowData.size()) == 0;
  }
  if (FKeyLookupRowData.size() == FKeyRow->BufferLength())
    std::memcpy(FKeyRow->RowBuffer(), FKeyLookupRowData.data(), FKeyLookupRowData.size());
  TIB_Row& buffer = BufferFields();
  for (int i = 0; i < kda->sqld; ++i) {
    TIB_Column* k = FKeyRow->BySQLNo(i);
    if (!k) return false;
    TIB_Column* b = nullptr;
    for (int j = 0; j < buffer.ColumnCount() && !b; ++j) {
      TIB_Column* c = buffer.GetColumns(j);
      if (c && IdentsMatch(c->FullFieldName(), k->FullFieldName())) b = c;
    }
    for (int j = 0; j < buffer.ColumnCount() && !b; ++j) {
      TIB_Column* c = buffer.GetColumns(j);
      if (c && IdentsMatch(c->FullSQLName(), k->FullSQLName())) b = c;
    }
    if (!b || !VarDataIsSame(*k->PSQLVAR(), *b->PSQLVAR())) return false;
  }
  return true;
}

bool TIB_BDataset::SysLookupKeyForBufferFields() {
  if (!HasKeyLinks() || FKeySQLSelect.empty() || FKeyVARMap.empty() || FKeyVARMap[0] < 0) return false;
  for (int i = 0; i < FKeyRow->ColumnCount(); ++i)
    if (TIB_Column* k = FKeyRow->BySQLNo(i); !k || k->IsNull()) return false;
  // The row select honours the select's own WHERE; conditions that the
  // assembly added (master links, searches) only the key-seek statement does.
  if (SQLWhereChanged() && !SeekKeyOnServer()) return false;
  TIB_Node* node = FNodeList.GetNewNode();
  std::memcpy(node->KeyData, FKeyRow->RowBuffer(), FNodeList.KeyDataLength());
  const auto discard = [&] {
    if (FBufferRow->RowNode() == node) {
      FBufferRow->SetRowNode(nullptr);
      if (FBufferRow->ColumnCount() > 0) FBufferRow->ClearBuffers(rsNone);
    }
    FNodeList.DisposeNewNode(node);
  };
  bool got = false;
  try {
    got = FBufferCursor->QuickFetch(node, true, false) && node->RecordData;
  } catch (...) {
    discard();
    throw;
  }
  if (!got) {
    discard();
    return false;
  }
  // Kept off the row list: a fetch of its key takes it back.
  FNodeList.StoreNewNode(node);
  FNodeList.HackBufferPos(StoredNodePos, 0, 0, 0, node);
  CalcLoadedRow(true);
  return true;
}

bool TIB_BDataset::LookupKeyForBufferFields() {
  if (!Prepared() || !Active()) return false;
  FKeyRow->CleanBuffers(false);
  FKeyLookupRowData.assign(FKeyRow->RowBuffer(), FKeyRow->BufferLength());
  TIB_NodeRef ref;
  if (SeekKeyForBufferFields(ref)) return FBufferRow->RowNode() == ref.Node || PlaceBuffer(ref);
  if (FKeyLookupHidden) return false;
  // Keys read meanwhile (a keys-only cursor's) went through the KeyFields
  // row: the key sought is put back.
  std::memcpy(FKeyRow->RowBuffer(), FKeyLookupRowData.data(), FKeyLookupRowData.size());
  return SysLookupKeyForBufferFields();
}

bool TIB_BDataset::SeekKeyForward(const std::string& Key, TIB_NodeRef& Ref, bool& RowsEnded) {
  RowsEnded = false;
  if (FNodeList.LookupNode(Key.data(), false, Ref)) return true;
  if (HorizontalRefinement() && FRefineZone != rzTop) {
    // Opened in the middle or at the end: the positioning cursors read on
    // towards the end until the key comes.
    while (Active() && !FNodeList.BufferHasEof()) {
      const int32_t before = FNodeList.GetItemCount();
      bool aborted = false;
      NeedRefinedRecords(true, 1, aborted);
      if (FNodeList.LookupNode(Key.data(), false, Ref)) return true;
      if (aborted || FNodeList.GetItemCount() == before) break;
    }
    return false;
  }
  const int scanned = ScanForKey(Key.data(), static_cast<int>(Key.size()), 0);
  RowsEnded = scanned == 1;
  return scanned == 0 && FNodeList.LookupNode(Key.data(), false, Ref);
}

bool TIB_BDataset::SysLookupKeyForFields(const std::string& Key, bool MayReopen) {
  TIB_NodeRef ref;
  bool ended = false;
  if (!SeekKeyForward(Key, ref, ended) && ended && MayReopen && !Refreshing() && !OpenPending()) {
    // The row came after this result was read: the rows are read anew.
    BeginKeyDataFreeze();
    TScopeGuard thaw{[this] { EndKeyDataFreeze(); }};
    Close();
    Open();
    if (Active()) SeekKeyForward(Key, ref, ended);
  }
  if (!ref.Node || ref.Pos == InvalidNodePos || ref.Pos == StoredNodePos) return false;
  // The current row is never a hidden one.
  if (HiddenRow(FNodeList, *ref.Node)) return false;
  return MoveCurrentTo(ref.Pos);
}

bool TIB_BDataset::LookupKeyForFields(bool CheckOnServer) {
  if (!Prepared()) Prepare();
  if (!Active()) SysOpen();
  if (!Active()) return false;
  // A key set by value or from a bookmark taken before an edit: in the
  // form the fetched keys have.
  FKeyRow->CleanBuffers(false);
  const std::string key(FKeyRow->RowBuffer(), FKeyRow->BufferLength());
  FKeyLookupRowData = key;
  DisableControls();
  TScopeGuard enable{[this] { EnableControls(); }};
  CheckBrowseMode();
  BeginCallbackFetching();
  TScopeGuard end{[this] { EndCallbackFetching(); }};
  TIB_NodeRef ref;
  const bool buffered = SeekKeyForBufferFields(ref) && ref.Pos != StoredNodePos;
  // A row deleted here (its delete pending) or hidden by the filter is not
  // brought back by the server's row of its key.
  if (FKeyLookupHidden) return false;
  if (buffered && DoBufferFieldsMatchKeyFields()) return MoveCurrentTo(ref.Pos);
  // A row with a pending cached change is what the dataset holds, not the
  // server (a new row is not there at all): the row of its key is the one.
  if (buffered && TIB_NodeList::HasCachedChange(ref.Node) && (FBufferRow->RowNode() == ref.Node || PlaceBuffer(ref)))
    return MoveCurrentTo(ref.Pos);
  // Such a row kept aside by a refresh is taken back by the fetch of its
  // key. The server's row of that key is not read into a node of its own:
  // kept beside it, that node would be the one a later refresh takes back,
  // showing the server's values and taking a second change of the row.
  const bool keptChange = ref.Node && ref.Pos == StoredNodePos && TIB_NodeList::HasCachedChange(ref.Node);
  // The current row is a row of the list: a row read by its key says only
  // that the scan will find it, and a key the server does not give back is
  // not searched for at all.
  bool confirmed = false;
  if (CheckOnServer && !keptChange && HasKeyLinks() && !FKeySQLSelect.empty()) {
    std::memcpy(FKeyRow->RowBuffer(), key.data(), key.size());
    if (ref.Node && ref.Pos == StoredNodePos && DoBufferFieldsMatchKeyFields()) {
      confirmed = true;
    } else {
      std::memcpy(FKeyRow->RowBuffer(), key.data(), key.size());
      if (!SysLookupKeyForBufferFields() || !DoBufferFieldsMatchKeyFields()) return false;
      confirmed = true;
    }
  }
  if (HorizontalRefinement() && HasKeyLinks() && !FKeySQLSelect.empty()) {
    // Rather than reading every row before it, the rows are read again
    // from the place of the key's row in the ordering.
    std::string refine;
    if (keptChange) {
      std::memcpy(FKeyRow->RowBuffer(), key.data(), key.size());
      refine = RefineCriteriaOfKey();
    } else {
      if (!confirmed) {
        std::memcpy(FKeyRow->RowBuffer(), key.data(), key.size());
        confirmed = SysLookupKeyForBufferFields() && DoBufferFieldsMatchKeyFields();
      }
      if (confirmed) refine = GetRefineCriteria(*FBufferRow);
    }
    if (!refine.empty()) {
      SetOrderingRefineStr(refine);
      return SysLookupKeyForFields(key, false);
    }
  }
  return SysLookupKeyForFields(key, confirmed);
}

// ---- The key-seek statement ----------------------------------------------------------------------------

void TIB_BDataset::SysDeallocateSeekCursors() {
  if (!FSeekCursor) return;
  if (FSeekCursor->Allocated() && FSeekCursor->Drop() != 0) {
    try {
      Session().HandleException(this, FSeekCursor->Status()[1], FSeekCursor->Status(), false);
    } catch (...) {
      // The handle is gone either way.
    }
  }
  FSeekCursor.reset();
  FSeekSQL.clear();
}

void TIB_BDataset::FreeExtraCursors() {
  if (!FLocateCursor) return;
  TIB_LocateCursor* loc = FLocateCursor;
  FLocateCursor = nullptr;
  TComponent::Free(loc);
}

void TIB_BDataset::SysReallocate() {
  // Made again on their next use, on the renewed handles.
  FreeExtraCursors();
  SysDeallocateSeekCursors();
  TIB_Dataset::SysReallocate();
}

bool TIB_BDataset::SeekKeyOnServer() {
  TIB_Connection* con = GetConnection();
  if (!con || !Prepared()) return false;
  const std::string server = PreparedSQLList().ParsedSQLInfo().ParsedSQL();
  if (Trim(server).empty()) throw std::logic_error("Assertion failed: ServerSQL was blank (IB_BDatasetLocate.cpp)");
  std::string lookup;
  int selectParams = 0;
  const int fromParams = MakeLookupSQL(server, FKeySQLSelect, KeyLinks(), lookup, selectParams);
  TIB_Transaction* tr = CheckTransaction(true, tmReadRecord, true);
  if (!tr) throw EIB_Error(this, E_InvalidInternalTransaction);
  if (FSeekCursor && FSeekSQL != lookup) SysDeallocateSeekCursors();
  if (!FSeekCursor) {
    auto core = std::make_unique<TIB_StatementCore>(Session());
    const std::string text = zurEncodeA(con->CharID(), lookup);
    const ISC_STATUS rc =
        core->Prepare(con->GetPdbHandle(), tr->GetPtrHandle(), text, static_cast<unsigned short>(SQLDialect()));
    if (rc != 0) Session().HandleException(this, rc, core->Status(), true);
    ++FSeekPrepareCount;
    if (TIB_Session* s = IB_Session(); s && s->ClientMonitorHooksIn())
      OutputToMonitor("//>>> STATEMENT PREPARED <<<//\r\nTIB_BDataset.SysLookupKeyForBufferFields.GetSeekCursor()\r\n"
                      "TIB_BDataset: \"" + Name() + "\" #SC");
    FSeekCursor = std::move(core);
    FSeekSQL = lookup;
  }
  TIB_StatementCore& core = *FSeekCursor;
  // Its markers: those of the FROM clause, the key's, then the rest of the
  // select's own (those of the select list are gone with it).
  const int keys = FKeyRow->ColumnCount();
  std::vector<const XSQLVAR*> sources;
  for (int j = 0; j < core.ParamCount(); ++j) {
    const int own = j < fromParams ? selectParams + j : selectParams + j - keys;
    const TIB_Column* c = nullptr;
    if (j >= fromParams && j < fromParams + keys)
      c = FKeyRow->BySQLNo(j - fromParams);
    else if (own >= 0 && own < Params().ColumnCount())
      c = Params().BySQLNo(own);
    if (!c) throw std::logic_error("Assertion failed: key-seek parameter without a value (IB_BDatasetLocate.cpp)");
    sources.push_back(c->PSQLVAR());
  }
  for (int j = 0; j < core.ParamCount(); ++j) {
    XSQLVAR& p = core.Param(j);
    p.sqltype = static_cast<short>(sources[static_cast<size_t>(j)]->sqltype | 1);
    p.sqllen = sources[static_cast<size_t>(j)]->sqllen;
    p.sqlscale = sources[static_cast<size_t>(j)]->sqlscale;
    p.sqlsubtype = sources[static_cast<size_t>(j)]->sqlsubtype;
  }
  core.Bind();
  for (int j = 0; j < core.ParamCount(); ++j) {
    const XSQLVAR& s = *sources[static_cast<size_t>(j)];
    XSQLVAR& p = core.Param(j);
    std::memcpy(p.sqlind, s.sqlind, 2);
    const size_t len = (s.sqltype & ~1) == SQL_VARYING ? static_cast<size_t>(s.sqllen) + 2 : static_cast<size_t>(s.sqllen);
    std::memcpy(p.sqldata, s.sqldata, len);
  }
  if (TIB_Session* s = IB_Session(); s && s->ClientMonitorHooksIn())
    OutputToMonitor("Execute Lookup: " + lookup + "\r\n  Tran: " + tr->Name());
  ISC_STATUS rc = core.Execute(tr->GetPtrHandle());
  if (rc != 0) Session().HandleException(this, rc, core.Status(), true);
  rc = core.Fetch();
  const bool found = rc == 0;
  if (rc != 0 && !IsFetchEnd(rc)) Session().HandleException(this, rc, core.Status(), true);
  core.CloseCursor();
  return found;
}

// ---- Locate ---------------------------------------------------------------------------------------------

bool TIB_BDataset::RowMatches(TIB_Row& Row, const std::vector<TIB_Column*>& Columns,
                              const std::vector<Variant>& Values, TIB_LocateOptions AOptions,
                              const std::vector<bool>& NearestDesc, std::vector<TNoCaseSearch>& NoCase) {
  const bool nearest = (AOptions & lopFindNearest) != 0;
  for (size_t i = 0; i < Columns.size(); ++i) {
    TIB_Column* col = Row.BySQLNo(Columns[i]->FieldNo());
    if (!col) return false;
    const Variant& v = Values[i];
    if (LocateValueIsNull(v) || col->IsNull()) {
      // A nearest locate has no NULL values; a NULL column compares with
      // none of them, as on the server.
      if (nearest || !(LocateValueIsNull(v) && col->IsNull())) return false;
      continue;
    }
    int cmp = 0;
    const bool scaled = (v.kind() == Variant::Kind::Text || v.kind() == Variant::Kind::Double) &&
                        !((AOptions & lopPartialKey) && !nearest) && bdataset::StoresScaledInteger(*col);
    if (scaled && v.kind() == Variant::Kind::Text && !NoCase[i].Scaled && !NoCase[i].NotDecimal) {
      try {
        NoCase[i].Scaled = DecimalTextAtPlaces(v.AsText(), -col->SQLScale(), FormatSettings().DecimalSeparator);
      } catch (const std::runtime_error&) {
        NoCase[i].NotDecimal = true;
      }
    }
    int64_t stored = 0;
    if (scaled) col->GetStoredInteger(stored);
    if (scaled && NoCase[i].Scaled) {
      // The row's exact value against the text's.
      cmp = NoCase[i].Scaled->CompareWith(stored);
    } else if (scaled && v.kind() == Variant::Kind::Double) {
      // As the server compares the column with a double.
      const double a = ScaledToServerDouble(stored, -col->SQLScale()), b = v.AsDouble();
      cmp = a < b ? -1 : (a > b ? 1 : 0);
    } else if (!col->IsText() && (v.kind() == Variant::Kind::Int64 || v.kind() == Variant::Kind::Integer)) {
      const int64_t a = col->GetAsInt64(), b = v.AsInt();
      cmp = a < b ? -1 : (a > b ? 1 : 0);
    } else if (!col->IsText() && v.kind() == Variant::Kind::Double) {
      const double a = col->GetAsDouble(), b = v.AsDouble();
      cmp = a < b ? -1 : (a > b ? 1 : 0);
    } else {
      const std::string a = col->AsString();
      std::string b;
      if (v.kind() == Variant::Kind::Text) b = v.AsText();
      else if (v.kind() == Variant::Kind::Boolean) b.push_back(v.AsBool() ? '1' : '0');
      // The value is folded once for the whole search, the row as it is compared.
      const bool noCase = NoCase[i].NoCase;
      if (noCase && !NoCase[i].Value) NoCase[i].Value.emplace(b, TextCodePage(col->GetCharID()));
      if ((AOptions & lopPartialKey) && !nearest) {
        if (noCase) {
          if (!StartsWithNoCase(a, *NoCase[i].Value)) return false;
        } else if (a.compare(0, b.size(), b) != 0) {
          return false;
        }
        continue;
      }
      if (!noCase) {
        cmp = a.compare(b);
        cmp = cmp < 0 ? -1 : (cmp > 0 ? 1 : 0);
      } else if (TIB_Connection* con = GetConnection()) {
        // The column's text took its trimming when it was read; the value
        // is compared as given, as the server compares it.
        cmp = con->DoCompareText(col, a, *NoCase[i].Value);
      } else {
        cmp = CompareTextNoCase(a, *NoCase[i].Value);
      }
    }
    if (!nearest) {
      if (cmp != 0) return false;
      continue;
    }
    // Nearest: the columns compare in turn, each in its own direction; the
    // first one that differs decides.
    if (i < NearestDesc.size() && NearestDesc[i]) cmp = -cmp;
    if (cmp != 0) return cmp > 0;
  }
  return true;
}

std::vector<TIB_BDataset::TNoCaseSearch> TIB_BDataset::NoCaseSearches(const std::vector<TIB_Column*>& Columns,
                                                                         TIB_LocateOptions AOptions) {
  // A NOCASE column is searched by its UPPER() form on the server: the
  // buffer must fold it alike, by the character set its text came in.
  std::vector<TNoCaseSearch> noCase(Columns.size());
  for (size_t i = 0; i < Columns.size(); ++i)
    noCase[i].NoCase = (AOptions & lopCaseInsensitive) || !Columns[i]->GetNoCaseFieldname().empty();
  return noCase;
}

bool TIB_BDataset::ValueFitsScaledColumn(const TIB_Column& Col, const Variant& Value) {
  if (!bdataset::StoresScaledInteger(Col)) return true;
  const int places = -Col.SQLScale();
  if (Value.kind() == Variant::Kind::Text) {
    try {
      return DecimalTextAtPlaces(Value.AsText(), places, FormatSettings().DecimalSeparator).Cut == 0;
    } catch (const std::runtime_error&) {
      return true;  // no number: the column's conversion tells
    }
  }
  if (Value.kind() == Variant::Kind::Double) {
    // Some stored integer whose double is the value.
    const long double scaled = std::nearbyint(static_cast<long double>(Value.AsDouble()) * std::pow(10.0L, places));
    if (!(scaled > -9.2e18L && scaled < 9.2e18L)) return false;
    return ScaledToServerDouble(static_cast<int64_t>(scaled), places) == Value.AsDouble();
  }
  return true;
}

int32_t TIB_BDataset::SysLocateRecord(const std::vector<TIB_Column*>& Columns, const std::vector<Variant>& Values,
                                      TIB_LocateOptions AOptions, int32_t StartPos, int32_t EndPos,
                                      const std::vector<bool>& NearestDesc) {
  const std::string savedKey = BufferRowKey();
  const bool bounded = EndPos < kLastRow;
  const uint32_t gen = FetchingAbortedGen();
  int32_t found = IB_NoRowNum;
  std::vector<TNoCaseSearch> noCase = NoCaseSearches(Columns, AOptions);
  BeginCallbackFetching();
  TScopeGuard end{[this] { EndCallbackFetching(); }};
  try {
    for (int32_t r = std::max(StartPos, FNodeList.GetBofRowNum() + 1); r <= EndPos; ++r) {
      SetBufferRowNum(r);
      if (gen != FetchingAbortedGen()) break;
      if (FNodeList.GetBufRowNum() != r) SetBufferRowNum(r);
      if (FNodeList.GetBufEof() || FNodeList.GetBufRowNum() != r) break;
      if (RowMatches(*FBufferRow, Columns, Values, AOptions, NearestDesc, noCase)) {
        found = r;
        break;
      }
      if (r == kLastRow) break;
    }
  } catch (...) {
    if (!bounded || !IsValueConversionError(std::current_exception())) throw;
    found = IB_NoRowNum;
  }
  if (gen != FetchingAbortedGen()) found = IB_NoRowNum;
  RestoreBufferRow(savedKey);
  return found;
}

std::string TIB_BDataset::BufferRowKey() const {
  const TIB_NodeRef saved = FNodeList.BufRef();
  return saved.Node && !IsSentinel(saved.Node)
             ? std::string(static_cast<const char*>(saved.Node->KeyData), FNodeList.KeyDataLength())
             : std::string();
}

void TIB_BDataset::RestoreBufferRow(const std::string& Key) {
  // Back to its node, buffered or kept.
  TIB_NodeRef back;
  if (Key.empty())
    BufferGotoNULL();
  else if (FNodeList.LookupNode(Key.data(), true, back) && back.Node != FNodeList.BufRef().Node)
    PlaceBuffer(back);
}

bool TIB_BDataset::LocateCachedChange(const std::vector<TIB_Column*>& Columns, const std::vector<Variant>& Values,
                                      TIB_LocateOptions AOptions, bool SyncCursor) {
  std::vector<TNoCaseSearch> noCase = NoCaseSearches(Columns, AOptions);
  const size_t len = FNodeList.KeyDataLength();
  // The buffer row goes back where it was when no row matches.
  const std::string savedKey = BufferRowKey();
  for (const TIB_NodeIndexItem* item = FNodeList.cuList().Head; item; item = item->Next) {
    TIB_Node* node = item->Node;
    if (!node || node->RowFlags.Contains(rfDeleted) || HiddenRow(FNodeList, *node) || !node->KeyData ||
        FKeyRow->BufferLength() != len)
      continue;
    if (!FBufferCursor->QuickFetch(node, false, false) || !RowMatches(*FBufferRow, Columns, Values, AOptions, {}, noCase))
      continue;
    // The row is reached by its key, as a bookmark reaches it.
    std::memcpy(FKeyRow->RowBuffer(), node->KeyData, len);
    if (SyncCursor ? LookupKeyForFields(false) : LookupKeyForBufferFields()) return true;
  }
  RestoreBufferRow(savedKey);
  return false;
}

bool TIB_BDataset::LocateOnServer(const std::string& AKeyFields, const Variant& AKeyValues, TIB_LocateOptions AOptions,
                                  bool SyncCursor, const std::function<bool(TIB_Row&)>& HeldMatches, bool& Tried) {
  Tried = false;
  if (!FLocateCursor) {
    FLocateCursor = new TIB_LocateCursor(this);
    FLocateCursor->SetName("_locatecursor_" + Name());
    // Its errors are the dataset's: the dataset's handlers see them first.
    RouteErrorsHere(*FLocateCursor);
  }
  TIB_LocateCursor& loc = *FLocateCursor;
  try {
    loc.SetLocateKeyFields(AKeyFields);
    loc.SetLocateKeyValues(AKeyValues);
    loc.SetLocateOptions(AOptions);
    loc.SetLocateNearest((AOptions & lopFindNearest) != 0);
    bool match = loc.GetFirstMatch();
    if (loc.CodingFailure()) return false;
    Tried = true;
    const uint32_t gen = FetchingAbortedGen();
    while (match) {
      for (int i = 0; i < FKeyRow->ColumnCount(); ++i) {
        TIB_Column* k = FKeyRow->BySQLNo(i);
        TIB_Column* f = loc.Fields().BySQLNo(i);
        if (k && f) CopyColumnValue(k, f);
      }
      // The server found the values a pending edit here replaced: the row
      // holds others now. (A hidden row is not reached anyway.)
      FKeyRow->CleanBuffers(false);
      TIB_NodeRef held;
      const bool replaced = FNodeList.LookupNode(FKeyRow->RowBuffer(), true, held) &&
                            held.Node->RowFlags.Contains(rfEdited) && !HiddenRow(FNodeList, *held.Node) &&
                            !(PlaceBuffer(held) && HeldMatches(*FBufferRow));
      // A row found on the server may still be out of reach here (filtered
      // in memory): the next match is tried.
      if (!replaced &&
          (SyncCursor ? LookupKeyForFields((AOptions & lopCheckOnServer) != 0) : LookupKeyForBufferFields()))
        return true;
      if (gen != FetchingAbortedGen()) break;
      loc.Next();
      match = loc.Active() && !loc.Eof();
    }
    return false;
  } catch (...) {
    try {
      loc.Unprepare();
    } catch (...) {
      // The first error is the one to report.
    }
    throw;
  }
}

bool TIB_BDataset::LocateRecord(const std::string& AKeyFields, const Variant& AKeyValues, TIB_LocateOptions AOptions,
                                bool SyncCursor) {
  const Variant values = CheckVariant(AKeyValues);
  if (values.IsArray())
    for (const Variant& e : values.AsArray())
      if (e.IsArray()) throw EIB_DatasetError(this, E_UnableToLocateRecord);
  if (!Prepared()) Prepare();
  if (!Active()) SysOpen();
  if (!Active()) return false;
  ResetFetchingAborted(false);
  ++FCurLocateLevel;
  FMaxLocateLevel = std::max(FMaxLocateLevel, FCurLocateLevel);
  TScopeGuard level{[this] { --FCurLocateLevel; }};
  std::vector<TIB_Column*> columns;
  for (const std::string& n : SplitNames(AKeyFields)) {
    TIB_Column* c = nullptr;
    if (!Fields().GetByName(n, c) || !c) {
      TIB_Connection* con = GetConnection();
      if (!con || !Fields().GetByName(con->mkVarIdent(n), c) || !c)
        throw EIB_DatasetError(this, Format(E_FieldNameNotFound, n.c_str()));
    }
    columns.push_back(c);
  }
  const std::vector<Variant> vals = LocateValues(values, static_cast<int>(columns.size()));
  // A value that no row can hold is not rounded to one that a row holds
  // (as the column's key or parameter would round it).
  if ((AOptions & (lopPartialKey | lopFindNearest)) == 0)
    for (size_t i = 0; i < columns.size(); ++i)
      if (!LocateValueIsNull(vals[i]) && !ValueFitsScaledColumn(*columns[i], vals[i])) return false;
  // A nearest locate compares the columns in turn in the directions the
  // server's condition takes; NULL has no place in that order, whichever
  // road answers.
  const bool nearest = (AOptions & lopFindNearest) != 0;
  std::vector<bool> nearestDesc;
  bool nearestNeedsServer = false;
  if (nearest) {
    std::vector<std::string> dirs;
    for (size_t i = 0; i < columns.size(); ++i) {
      if (LocateValueIsNull(vals[i])) throw EIB_DatasetError(this, E_LocateNearestWithNull);
      dirs.push_back(bdataset::NearestOrderDir(SQLOrderLinks(), *columns[i], static_cast<int>(i)));
    }
    nearestDesc = NearestDescending(dirs, nearestNeedsServer);
  }
  const auto moveTo = [&](int32_t RowNum) {
    if (SyncCursor)
      SetRowNum(RowNum);
    else
      SetBufferRowNum(RowNum);
    return true;
  };
  // The key columns themselves: the key is looked up among the nodes.
  bool byKey = (AOptions & (lopPartialKey | lopFindNearest | lopCaseInsensitive)) == 0 &&
               columns.size() == FKeyVARMap.size();
  for (size_t i = 0; byKey && i < columns.size(); ++i) byKey = KeyLinkField(static_cast<int>(i)) == columns[i];
  if (byKey) {
    for (size_t i = 0; i < columns.size(); ++i) {
      TIB_Column* k = FKeyRow->BySQLNo(static_cast<int>(i));
      if (LocateValueIsNull(vals[i]))
        k->SetIsNull(true);
      else
        k->SetAsVariant(vals[i]);
    }
    FKeyRow->CleanBuffers(false);
    FKeyLookupRowData.assign(FKeyRow->RowBuffer(), FKeyRow->BufferLength());
    TIB_NodeRef ref;
    // A text key stored with trailing blanks ('k1  ', a CHAR's padding) is
    // the server's match for 'k1': the buffered keys are compared alike.
    const bool found = SeekKeyAsServerCompares(ref);
    if (found && ref.Pos != StoredNodePos)
      return SyncCursor ? MoveCurrentTo(ref.Pos) : (FBufferRow->RowNode() == ref.Node || PlaceBuffer(ref));
    // A row kept aside by a refresh (an edited row's record) has the key of
    // the row of the list that the refresh read again: that one is found
    // as a bookmark finds it.
    if (found && SyncCursor && LookupKeyForFields(false)) return true;
    // Every row is here: the server has nothing more to say, unless a text
    // key's collation finds equal what differs here ('K1' = 'k1' under a
    // case-insensitive one).
    if (FNodeList.BufferHasBof() && FNodeList.BufferHasEof() && !KeyTextCompare().NeedsServer) return false;
  }
  // FIRST, SKIP or ROWS choose the rows: the server's first match may lie
  // outside them, so the few rows there are are searched here.
  if (HasKeyLinks() && !FKeySQLSelect.empty() && !FSelectIsWindowed && !FKeyVARMap.empty() && FKeyVARMap[0] >= 0) {
    // A nearest locate over columns the ordering does not lead with has
    // its nearest row where only the server's own ordering finds it.
    if (!byKey && !nearestNeedsServer) {
      // Read from the middle of the ordering, a partial or nearest match on
      // the first row read may have earlier ones before it on the server.
      const int32_t first = FNodeList.GetBofRowNum() + 1;
      const bool firstMayFollowMatches =
          (AOptions & (lopPartialKey | lopFindNearest)) && HorizontalRefinement() && !FNodeList.BufferHasBof();
      int32_t found = SysLocateRecord(columns, vals, AOptions, first, FNodeList.GetEofRowNum() - 1, nearestDesc);
      if (found == first && firstMayFollowMatches) found = IB_NoRowNum;
      if (found != IB_NoRowNum) return moveTo(found);
    }
    bool tried = false;
    std::vector<TNoCaseSearch> noCase = NoCaseSearches(columns, AOptions);
    const auto held = [&](TIB_Row& Row) { return RowMatches(Row, columns, vals, AOptions, nearestDesc, noCase); };
    const bool found = LocateOnServer(AKeyFields, values, AOptions, SyncCursor, held, tried);
    // The server knows nothing of the values pending cached changes hold
    // (an edited row a refresh kept aside until its key comes, a new row):
    // those rows are searched here.
    if (tried) return found || (!nearest && LocateCachedChange(columns, vals, AOptions, SyncCursor));
  }
  // Every row, fetching as it goes.
  const int32_t found = SysLocateRecord(columns, vals, AOptions, FNodeList.GetBofRowNum() + 1, kLastRow, nearestDesc);
  return found != IB_NoRowNum && moveTo(found);
}

Variant TIB_BDataset::Lookup(const std::string& AKeyFields, const Variant& AKeyValues,
                             const std::string& AResultFields) {
  const TIB_NodeRef saved = FNodeList.BufRef();
  const std::string savedKey =
      saved.Node && !IsSentinel(saved.Node) ? std::string(static_cast<const char*>(saved.Node->KeyData), FNodeList.KeyDataLength()) : std::string();
  Variant result;
  if (LocateRecord(AKeyFields, AKeyValues, 0, false)) result = FBufferRow->GetColumnValue(AResultFields);
  TIB_NodeRef back;
  if (FNodeList.BufRef().Node != saved.Node) {
    if (savedKey.empty())
      BufferGotoNULL();
    else if (FNodeList.LookupNode(savedKey.data(), true, back))
      PlaceBuffer(back);
  }
  return result;
}

// ---- Following the key source --------------------------------------------------------------------------

void TIB_BDataset::DoKeyDataChange(TIB_Column*) {
  if (!Active()) return;
  TIB_Dataset* source = KeyDataset();
  if (!source) {
    if (KeySeeking()) GotoBOF();
    return;
  }
  if (!source->Prepared() || source->State() == dssSearch) return;
  if (source->Fields().RowState() == rsNone) {
    GotoBOF();
    return;
  }
  CheckKeyLinksMaps();
  const std::vector<TIB_LinkMapEntry>& map = KeyLinksMap();
  bool incomplete = false;
  for (int i = 0; i < FKeyRow->ColumnCount(); ++i) {
    TIB_Column* k = FKeyRow->BySQLNo(i);
    if (!k) continue;
    TIB_Column* other = static_cast<size_t>(i) < map.size() ? map[static_cast<size_t>(i)].Other : nullptr;
    if (!other || other->IsNull()) {
      k->SetIsNull(true);
      incomplete = true;
    } else {
      CopyColumnValue(k, other);
    }
  }
  if (incomplete) {
    GotoBOF();
    return;
  }
  if (!KeySeeking()) {
    // A key without a row here (none on the server, or one a pending
    // delete hides) leaves the buffer on no row.
    if (!LookupKeyForBufferFields()) BufferGotoNULL();
    return;
  }
  if (!Prepared() || !LookupKeyForFields(true)) GotoBOF();
}

// ---- Calculated columns ---------------------------------------------------------------------------------

void TIB_BDataset::CalculateFields() {
  if (!Prepared() || !IsSelectSQL()) return;
  TIB_Row& fields = Fields();
  fields.BeginUpdate();
  {
    TScopeGuard end{[&] { fields.EndUpdate(false); }};
    fields.CalculateFields();
  }
  KeyToChildAction(0, &fields);
  TIB_Node* node = FNodeList.CurRef().Node;
  if (!NeedToPost() && node && !IsSentinel(node) && fields.RowNode() == node && fields.PSQLDA())
    PutRecord(node, fields.PSQLDA(), fields.RowBuffer(), rbtNewRec);
  if (FNodeList.BufRef().Node == node && &BufferFields() != &fields && BufferFields().ColumnCount() > 0) {
    TIB_Row& buffer = BufferFields();
    if (fields.RowState() == rsNone || fields.BufferLength() != buffer.BufferLength()) {
      buffer.ClearBuffers(rsNone);
    } else {
      std::memcpy(buffer.RowBuffer(), fields.RowBuffer(), fields.BufferLength());
      std::memcpy(buffer.OldBuffer(), fields.OldBuffer(), fields.BufferLength());
    }
  }
}

}  // namespace lumbro
