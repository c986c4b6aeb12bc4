// The buffered dataset: finding rows by key and by column values.
#include "db/buffered/IB_BDataset.h"

#include <cstring>
#include <stdexcept>

#include "db/client/IB_Constants.h"
#include "db/client/IB_Error.h"
#include "db/client/IB_HexText.h"
#include "db/client/IB_Parse.h"
#include "db/statement/IB_DatasetLinkSQL.h"
#include "db/connection/IB_Transaction.h"
#include "rtl/rtlScopeGuard.h"
#include "rtl/rtlText.h"

#include "db/buffered/IB_BDatasetShared.h"

namespace lumbro {

using bdataset::IsSentinel;
using bdataset::SplitNames;

int TIB_BDataset::ScanForKey(const void* ABuffer, int ABufLen, int MaxRows) {
  if (ABufLen != FKeyRow->BufferLength() && ABufLen != CursorFields().BufferLength())
    throw EIB_Error(this, E_InvalidBufferLength);
  const uint32_t cursorGen = CursorGen();
  const uint32_t abortGen = FetchingAbortedGen();
  while (Active() && FCursorIsOpen && !FCursorEof) {
    if (!TIB_Dataset::SysFetchNext()) continue;
    if (cursorGen != CursorGen()) return 3;
    if (abortGen != FetchingAbortedGen()) return 2;
    if (std::memcmp(FKeyRow->RowBuffer(), ABuffer, static_cast<size_t>(FKeyRow->BufferLength())) == 0) return 0;
    // Without a limit (MaxRows 0) the scan goes to the end.
    if (MaxRows > 0 && FCursorRowNum % MaxRows == 0) return 5;
  }
  if (!Active() || abortGen != FetchingAbortedGen()) return 2;
  return 1;
}

bool TIB_BDataset::LookupKeyForFields() {
  if (!Prepared()) Prepare();
  if (!Active()) SysOpen();
  if (!Active()) return false;
  const std::string key(FKeyRow->RowBuffer(), FKeyRow->BufferLength());
  TIB_NodeRef ref;
  if (!FNodeList.LookupNode(key.data(), false, ref)) {
    if (ScanForKey(key.data(), static_cast<int>(key.size()), 0) != 0) return false;
    if (!FNodeList.LookupNode(key.data(), false, ref)) return false;
  }
  SysBeforeScroll();
  FNodeList.SetCurrentPos(ref.Pos);
  const bool loaded = LoadRow(false);
  DataChange();
  SysAfterScroll();
  return loaded;
}

// ---- Locate -----------------------------------------------------------------------------------------

bool TIB_BDataset::RowMatches(TIB_Row& Row, const std::vector<TIB_Column*>& Columns,
                              const std::vector<Variant>& Values, TIB_LocateOptions AOptions) {
  for (size_t i = 0; i < Columns.size(); ++i) {
    TIB_Column* col = Row.BySQLNo(Columns[i]->FieldNo());
    if (!col) return false;
    const Variant& v = Values[i];
    if (LocateValueIsNull(v) || col->IsNull()) {
      if (!(LocateValueIsNull(v) && col->IsNull())) return false;
      continue;
    }
    const bool nearest = (AOptions & lopFindNearest) != 0;
    int cmp = 0;
    if (!col->IsText() && (v.kind() == Variant::Kind::Int64 || v.kind() == Variant::Kind::Integer)) {
      const int64_t a = col->GetAsInt64(), b = v.AsInt();
      cmp = a < b ? -1 : (a > b ? 1 : 0);
    } else if (!col->IsText() && v.kind() == Variant::Kind::Double) {
      const double a = col->GetAsDouble(), b = v.AsDouble();
      cmp = a < b ? -1 : (a > b ? 1 : 0);
    } else {
      std::string a = col->AsString();
      std::string b = v.kind() == Variant::Kind::Text ? v.AsText() : std::string();
      if (v.kind() == Variant::Kind::Boolean) b = v.AsBool() ? "1" : "0";
      if (AOptions & lopCaseInsensitive) {
        a = AnsiUpperCase(a);
        b = AnsiUpperCase(b);
      }
      if ((AOptions & lopPartialKey) && !nearest) {
        if (a.compare(0, b.size(), b) != 0) return false;
        continue;
      }
      cmp = a.compare(b);
    }
    if (nearest ? cmp < 0 : cmp != 0) return false;
  }
  return true;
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
  const std::vector<std::string> names = SplitNames(AKeyFields);
  std::vector<TIB_Column*> columns;
  for (const std::string& n : names) {
    TIB_Column* c = nullptr;
    if (!Fields().GetByName(n, c) || !c) throw EIB_DatasetError(this, "Field " + n + " not found");
    columns.push_back(c);
  }
  const std::vector<Variant> vals = LocateValues(values, static_cast<int>(columns.size()));
  // The key columns themselves: the key is looked up among the nodes.
  bool byKey = (AOptions & (lopPartialKey | lopFindNearest | lopCaseInsensitive)) == 0 &&
               columns.size() == FKeyVARMap.size();
  for (size_t i = 0; byKey && i < columns.size(); ++i) byKey = FKeyVARMap[i] == columns[i]->FieldNo();
  if (byKey) {
    for (size_t i = 0; i < columns.size(); ++i) {
      TIB_Column* k = FKeyRow->BySQLNo(static_cast<int>(i));
      if (LocateValueIsNull(vals[i]))
        k->SetIsNull(true);
      else
        k->SetAsVariant(vals[i]);
    }
    TIB_NodeRef ref;
    if (FNodeList.LookupNode(FKeyRow->RowBuffer(), false, ref) ||
        (!FNodeList.BufferHasEof() && ScanForKey(FKeyRow->RowBuffer(), FKeyRow->BufferLength(), 0) == 0 &&
         FNodeList.LookupNode(FKeyRow->RowBuffer(), false, ref))) {
      if (SyncCursor) {
        SysBeforeScroll();
        FNodeList.SetCurrentPos(ref.Pos);
        LoadRow(false);
        DataChange();
        SysAfterScroll();
      } else {
        FNodeList.SetBufferPos(ref.Pos);
        LoadRow(true);
      }
      return true;
    }
    return false;
  }
  // A scan of the rows, fetching as it goes.
  const std::string saved = BufferBookmark();
  int32_t found = 0;
  bool haveMatch = false;
  for (int32_t r = FNodeList.GetBofRowNum() + 1;; ++r) {
    SetBufferRowNum(r);
    if (FNodeList.GetBufEof() || FNodeList.GetBufRowNum() != r) break;
    if (RowMatches(*FBufferRow, columns, vals, AOptions)) {
      found = r;
      haveMatch = true;
      break;
    }
  }
  if (haveMatch && SyncCursor) {
    SetRowNum(found);
    return true;
  }
  if (!haveMatch && !saved.empty()) SetBufferBookmark(saved);
  return haveMatch;
}

Variant TIB_BDataset::Lookup(const std::string& AKeyFields, const Variant& AKeyValues,
                             const std::string& AResultFields) {
  const std::string saved = BufferBookmark();
  Variant result;
  if (LocateRecord(AKeyFields, AKeyValues, 0, false)) result = FBufferRow->GetColumnValue(AResultFields);
  if (BufferBookmark() != saved) SetBufferBookmark(saved);
  return result;
}

}  // namespace lumbro
