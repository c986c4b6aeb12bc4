// The database layer's link string list.
#include "db/client/IB_StringList.h"

#include <algorithm>
#include <climits>
#include <utility>

#include "db/client/IB_Constants.h"
#include "db/client/IB_Error.h"
#include "db/client/IB_Parse.h"
#include "rtl/rtlText.h"
#include "rtl/rtlScopeGuard.h"

namespace lumbro {

namespace {

// Holds a flag at a value until the scope ends; clears it then.
auto FlagHeld(bool& flag, bool value) {
  // The guard sets the flag back to false, not to the value it had before, so a nested hold on the
  // same flag also clears it when the inner scope ends.
  flag = value;
  return TScopeGuard{[&flag] { flag = false; }};
}

}  // namespace

TIB_StringList::TIB_StringList() = default;

// Every modification runs inside one update bracket, so the version is
// counted before the closing Changed reports it.
template <class F>
void TIB_StringList::Bracketed(F&& f) {
  BeginUpdate();
  // EndUpdate runs whether f returns or throws, so the update bracket is closed on both paths
  // before the exception goes on to the caller.
  try {
    f();
  } catch (...) {
    EndUpdate();
    throw;
  }
  EndUpdate();
}

void TIB_StringList::SetStoresLinks(bool value) {
  if (fStoresLinks == value) return;
  fStoresLinks = value;
  // Sort and KeyOf read this flag, so a sorted list is put in order again under the new
  // comparison, after DropKeys.
  DropKeys();
  if (Sorted()) Sort();
}

void TIB_StringList::SetLinksAreFBNames(bool value) {
  if (fLinksAreFBNames == value) return;
  fLinksAreFBNames = value;
  DropKeys();
  if (Sorted()) Sort();
}

// The trimmed link name, in the form that server identifier names are
// compared in when the list compares them so.
std::string TIB_StringList::KeyOf(const std::string& text) const {
  // Only a list that both stores links and compares server identifier names turns the name into
  // IdentifierCompareKey form; every other list uses the trimmed name as it is.
  std::string name = SplitLinkEntry(text);
  return fStoresLinks && fLinksAreFBNames ? IdentifierCompareKey(name) : name;
}

// ---------------------------------------------------------------------------
// Versions and change handling

void TIB_StringList::IncCurVersion() {
  // Deletes made by RemoveBlankLines count no version, so removing blank lines alone never counts
  // as an actual change.
  if (fRemovingBlankLines) return;
  // On overflow the count restarts at 1 and UpdVersion at 0, so the two still differ and the
  // change is still reported: INT_MAX becomes 1, and CheckActuallyChanged sees 1 against 0.
  if (fCurVersion == INT_MAX) {
    fCurVersion = 1;
    fUpdVersion = 0;
  } else {
    ++fCurVersion;
  }
}

bool TIB_StringList::CheckActuallyChanged() {
  // Reports each version once: a second call without a modification in between returns false and
  // does not call DoActuallyChanged.
  if (fCurVersion == fUpdVersion) return false;
  fUpdVersion = fCurVersion;
  DoActuallyChanged();
  return true;
}

void TIB_StringList::Changing() {
  if (fRemovingBlankLines) return;
  TStringList::Changing();
  // A modification that was counted but not yet reported is reported here, before the next change
  // begins.
  CheckActuallyChanged();
}

void TIB_StringList::Changed() {
  // While an update bracket is open, nothing is reported; the changes made inside the bracket are
  // reported once it has closed.
  if (fRemovingBlankLines || fUpdateState) return;
  // Blank lines are removed only when the list is not empty, does not allow them, and an entry may
  // have become blank since the last removal.
  if (Count() > 0 && !fAllowBlankLines && fMayHoldBlankLines) RemoveBlankLines();
  TStringList::Changed();
  CheckActuallyChanged();
}

void TIB_StringList::SetUpdateState(bool updating) {
  // The flag is stored before the base call, so anything that call triggers already reads the new
  // state.
  fUpdateState = updating;
  TStringList::SetUpdateState(updating);
}

void TIB_StringList::RemoveBlankLines() {
  if (fRemovingBlankLines) return;
  // While the flag is held, the deletes count no version and Changing and Changed return at once.
  // The loop runs backward, so a deletion never shifts an entry that is still to be checked.
  auto removing = FlagHeld(fRemovingBlankLines, true);
  for (int i = Count() - 1; i >= 0; --i) {
    if (IsBlankEntry(Strings(i))) Delete(i);
  }
  fMayHoldBlankLines = false;
}

bool TIB_StringList::IsBlankEntry(const std::string& s) {
  // An empty string counts as blank, and so does any string made only of spaces and control
  // characters (codes up to 32).
  return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) <= ' '; });
}

// ---------------------------------------------------------------------------
// Modifications

void TIB_StringList::InsertItem(int index, const std::string& s, TObject* obj) {
  // Count itself is a valid index: inserting there appends the entry.
  if (index < 0 || index > Count()) throw EIB_Error(this, E_IndexOutOfBounds);
  Bracketed([&] {
    TStringList::InsertItem(index, s, obj);
    // Marks the list for the next blank-line check in Changed.
    if (IsBlankEntry(s)) fMayHoldBlankLines = true;
    IncCurVersion();
  });
}

void TIB_StringList::Delete(int index) {
  CheckIndex(index);
  Bracketed([&] {
    TStringList::Delete(index);
    IncCurVersion();
  });
}

void TIB_StringList::Clear() {
  // Clearing an empty list changes nothing and counts no version.
  if (Count() == 0) return;
  Bracketed([&] {
    TStringList::Clear();
    IncCurVersion();
  });
  // Reports the clear right away; because CheckActuallyChanged reports each version once, the
  // clear is never reported twice.
  CheckActuallyChanged();
}

void TIB_StringList::Exchange(int a, int b) {
  CheckIndex(a);
  CheckIndex(b);
  Bracketed([&] {
    TStringList::Exchange(a, b);
    IncCurVersion();
  });
}

void TIB_StringList::Move(int from, int to) {
  // Moving an entry to its own place is a no-op and counts no version.
  if (from == to) return;
  CheckIndex(from);
  CheckIndex(to);
  Bracketed([&] {
    TStringList::Move(from, to);
    IncCurVersion();
  });
}

void TIB_StringList::SetStrings(int index, const std::string& s) {
  CheckIndex(index);
  // An unsorted list, or a sorted list of plain text, takes the text as it is.
  if (!Sorted() || !fStoresLinks) {
    if (Sorted()) TStringList::SetStrings(index, s);  // raises: not allowed on a sorted list
    Bracketed([&] {
      TStringList::SetStrings(index, s);
      if (IsBlankEntry(s)) fMayHoldBlankLines = true;
      IncCurVersion();
    });
    return;
  }
  Bracketed([&] {
    // A sorted link list is unsorted for the assignment and then sorted again; oldKey keeps the
    // entry's key from before the assignment.
    const std::string oldKey = EntryKey(index);
    SetSorted(false);
    TStringList::SetStrings(index, s);
    if (IsBlankEntry(s)) fMayHoldBlankLines = true;
    {
      // Re-sorts only when the name changed as the list's own order sees
      // it (a case-sensitive list tells b from B), so that the search,
      // which compares alike, finds every entry.
      auto ignoreSort = FlagHeld(fIgnoreSortRequest, CompareLinkNames(oldKey, KeyOf(s)) == 0);
      SetSorted(true);
    }
    IncCurVersion();
  });
}

int TIB_StringList::Add(const std::string& s) {
  // Text that is not blank, or any text added while blank lines are already being removed, goes
  // straight to AddLink.
  if (fRemovingBlankLines || !Trim(s).empty()) return AddLink(s);
  // A blank entry is kept until the next change removes it.
  auto keepBlank = FlagHeld(fRemovingBlankLines, true);
  // While the flag is held, this insertion counts no version and reports no change.
  return AddLink(s);
}

int TIB_StringList::AddLink(const std::string& s) {
  // Only a sorted link list places entries by name; any other list appends.
  if (!Sorted() || !fStoresLinks) return TStringList::Add(s);
  std::string name;
  std::string value;
  SplitLinkEntry(s, name, value);
  int index = 0;
  // Only the name part is searched, so A=1 and A=2 count as duplicates of each other.
  if (FindNearestIndex(name, index)) {
    switch (Duplicates()) {
      case TDuplicates::dupIgnore: {
        std::string oldName;
        std::string oldValue;
        SplitLinkEntry(Strings(index), oldName, oldValue);
        // An equal value leaves the list unchanged. A different value raises unless
        // fUpdateLinkValueOnDupAdd is set, in which case the old entry is overwritten in place.
        if (oldValue != value) {
          if (!fUpdateLinkValueOnDupAdd) throw EIB_Error(this, E_DuplicateLinkEntry);
          SetStrings(index, s);
        }
        return index;
      }
      case TDuplicates::dupError:
        throw EIB_Error(this, E_DuplicateString);
      case TDuplicates::dupAccept:
        break;
    }
  }
  // Not found: index is the insertion point that keeps the order. For dupAccept it is the first
  // entry with the same name, so the new entry goes ahead of it.
  InsertItem(index, s, nullptr);
  return index;
}

int TIB_StringList::AddObject(const std::string& s, TObject* obj) {
  if (!Sorted() || !fStoresLinks) return TStringList::AddObject(s, obj);
  // The place of an entry is the place of its link name, as for Add.
  int index = 0;
  if (FindNearestIndex(SplitLinkEntry(s), index)) {
    switch (Duplicates()) {
      case TDuplicates::dupIgnore:
        // When the list owns its objects, an object that goes unstored is deleted, unless it is
        // the object already held at that index.
        if (obj != nullptr && OwnsObjects() && obj != Objects(index)) delete obj;
        return index;
      case TDuplicates::dupError:
        if (obj != nullptr && OwnsObjects()) delete obj;
        throw EIB_Error(this, E_DuplicateString);
      case TDuplicates::dupAccept:
        break;
    }
  }
  InsertItem(index, s, obj);
  return index;
}

void TIB_StringList::Assign(const TStringList& other) {
  if (&other == this) return;
  // Assigning one empty list to another counts no version.
  if (Count() == 0 && other.Count() == 0) return;
  Bracketed([&] {
    TStringList::Assign(other);
    // Copied entries are not checked one by one, so the next Changed checks all of them for blank
    // lines.
    fMayHoldBlankLines = true;
    IncCurVersion();
  });
  // After the bracket has closed, the source's counters replace this list's own, if the source is
  // a TIB_StringList.
  if (const auto* src = dynamic_cast<const TIB_StringList*>(&other)) {
    fCurVersion = src->fCurVersion;
    fUpdVersion = src->fUpdVersion;
  }
}

void TIB_StringList::SetSafeCommaText(const std::string& text) {
  Bracketed([&] {
    Clear();
    if (text.empty()) return;
    // Positions are 1-based, and getLitSafePos gives 0 when no comma is left. Example: a, "b,c" ,d
    // gives three entries: a, "b,c" and d.
    int pos = 1;
    for (;;) {
      const int comma = getLitSafePos(',', text, pos, true, false);
      const size_t end = comma == 0 ? text.size() : static_cast<size_t>(comma - 1);
      // Each item goes through Add, so empty items and the duplicate rules of a sorted link list
      // apply to it as they do to any other entry.
      Add(Trim(text.substr(static_cast<size_t>(pos - 1), end - static_cast<size_t>(pos - 1))));
      if (comma == 0) break;
      pos = comma + 1;
    }
  });
}

// ---------------------------------------------------------------------------
// Ordering and search

int TIB_StringList::CompareStrings(const std::string& a, const std::string& b) const {
  // Only a list that both stores links and compares server identifier names uses
  // CompareIdentifierNames; every other list uses the base comparison.
  if (fStoresLinks && fLinksAreFBNames) return CompareIdentifierNames(a, b);
  return TStringList::CompareStrings(a, b);
}

// Sorting compares the same trimmed link names that the search compares, so
// a sorted list is always searchable. a and b are the entries' keys.
int TIB_StringList::CompareLinkNames(const std::string& a, const std::string& b) const {
  // Server identifier names are compared exactly, because they arrive already in
  // IdentifierCompareKey form; other names follow CaseSensitive.
  if (fLinksAreFBNames) return AnsiCompareStr(a, b);
  return CaseSensitive() ? AnsiCompareStr(a, b) : AnsiCompareText(a, b);
}

// CompareStrings of entry i's trimmed link name and a name; key is
// IdentifierCompareKey(name) when the list compares server identifiers.
int TIB_StringList::CompareEntryName(int i, const std::string& name, const std::string& key) const {
  // key is computed once per search in FindNearestIndex, so each probe compares without converting
  // the name again.
  if (fStoresLinks && fLinksAreFBNames) return AnsiCompareStr(EntryKey(i), key);
  return CompareStrings(EntryKey(i), name);
}

void TIB_StringList::Sort() {
  // Set by SetStrings when a changed entry keeps its place in the order.
  if (fIgnoreSortRequest) return;
  if (!fStoresLinks) {
    TStringList::Sort();
    return;
  }
  // Link lists are sorted by entry keys rather than by the whole text.
  CustomSort([](const TStringList& list, int a, int b) {
    const auto& self = static_cast<const TIB_StringList&>(list);
    return self.CompareLinkNames(self.EntryKey(a), self.EntryKey(b));
  });
}

bool TIB_StringList::Find(const std::string& s, int& index) const {
  if (!fStoresLinks) return TStringList::Find(s, index);
  // Searching by the name part of s: Find("A=1") finds the entry A=2.
  if (!Sorted()) throw EIB_Error(const_cast<TIB_StringList*>(this), E_StringListMustBeSorted);
  return FindIndex(SplitLinkEntry(s), index);
}

bool TIB_StringList::Probe(const std::string& name, const std::string& key, int lo, int hi, int& index,
                           int& lastCmp) const {
  while (lo <= hi) {
    // A plain binary search over lo..hi.
    const int mid = (lo + hi) / 2;
    lastCmp = CompareEntryName(mid, name, key);
    if (lastCmp < 0) {
      lo = mid + 1;
    } else if (lastCmp > 0) {
      hi = mid - 1;
    } else {
      index = mid;
      // With dupAccept, the search walks back to the first of several equal names.
      if (Duplicates() == TDuplicates::dupAccept) {
        while (index > 0 && CompareEntryName(index - 1, name, key) == 0) --index;
      }
      return true;
    }
  }
  // Not found: lo is the position where name would be inserted.
  index = lo;
  return false;
}

bool TIB_StringList::FindNearestIndex(const std::string& name, int& index) const {
  if (!Sorted()) throw EIB_Error(const_cast<TIB_StringList*>(this), E_StringListMustBeSortedForOp);
  const int count = Count();
  int lo = 0;
  int hi = count - 1;
  index = 0;
  // -99 only marks that no comparison has been made yet.
  int lastCmp = -99;
  bool found = false;
  // The key is left empty when CompareEntryName does not use it.
  const std::string key = fStoresLinks && fLinksAreFBNames ? IdentifierCompareKey(name) : std::string();
  // Probe the sections where lookups usually land first: the head, the tail
  // and around the last hit.
  auto probeSection = [&](int s, int e) {
    if (s < lo) s = lo;
    if (e > hi) e = hi;
    if (s > e) return;
    int ip = 0;
    if (Probe(name, key, s, e, ip, lastCmp)) {
      found = true;
      index = ip;
      return;
    }
    // The name sorts after the whole section, so the search goes on above it.
    if (ip > e && lastCmp < 0) {
      lo = e + 1;
    } else if (ip == s && lastCmp > 0) {
      // The name sorts before the whole section, so the search goes on below it.
      hi = s - 1;
    } else {
      // The name falls between two entries of the section: the range is emptied, and lo keeps ip
      // as the insertion point.
      lo = ip;
      hi = ip - 1;
    }
  };
  // Example with 10 entries: the head 0..1 lies below the name, so lo = 2; entry 8 lies above it,
  // so hi = 7; after that, only the last hit and then 2..7 are searched.
  if (count >= 5) {
    probeSection(0, 1);
    if (!found && lo <= hi) probeSection(count - 2, count - 1);
    // The last hit is probed only when a window of three entries around it fits inside the list.
    if (!found && lo <= hi && fLastFoundIndex > 0 && fLastFoundIndex < count - 1) {
      probeSection(fLastFoundIndex - 1, fLastFoundIndex + 1);
    }
  }
  if (!found) {
    if (lo <= hi) {
      found = Probe(name, key, lo, hi, index, lastCmp);
    } else {
      // An emptied range leaves lo as the insertion point.
      index = lo;
    }
  }
  // The index is kept for the next search (the field is mutable, so a const search can set it).
  if (found) fLastFoundIndex = index;
  return found;
}

bool TIB_StringList::FindIndex(const std::string& name, int& index) const {
  const bool found = FindNearestIndex(name, index);
  if (!found) index = -1;
  return found;
}

bool TIB_StringList::FindValue(const std::string& name, std::string& value) const {
  int index = -1;
  const bool found = FindIndex(name, index);
  // The value is the text after the first '=' outside quotes, or empty when the name is not found.
  value = found ? IndexValues(index) : std::string();
  return found;
}

int TIB_StringList::LookupName(const std::string& name) const {
  if (Sorted()) {
    int index = -1;
    return FindIndex(name, index) ? index : -1;
  }
  // An unsorted list falls back to the base list's name lookup.
  return IndexOfName(name);
}

int TIB_StringList::LinkIndex(const std::string& link) const {
  const int index = LookupName(link);
  // A plain-text list, or a name that was found, ends the lookup here.
  if (index >= 0 || !fStoresLinks) return index;
  const int dot = getLitSafePos('.', link, 1, true, false);
  // The part after the first dot outside quotes is tried next: A.B.C tries B.C, then C.
  if (dot > 0) return LinkIndex(link.substr(static_cast<size_t>(dot)));
  // With no dot left, the name is compared with the column part of each entry, so COL finds
  // REL.COL.
  for (int i = 0; i < Count(); ++i) {
    if (CompareStrings(IndexNamesCol(i), link) == 0) return i;
  }
  return -1;
}

// ---------------------------------------------------------------------------
// Link access

std::string TIB_StringList::IndexNames(int index) const {
  const std::string s = Strings(index);
  const int p = getLitSafePos('=', s, 1, true, false);
  // With no '=' outside quotes, the whole entry is the name.
  return p == 0 ? s : s.substr(0, static_cast<size_t>(p - 1));
}

void TIB_StringList::SetIndexNames(int index, const std::string& name) {
  const std::string n = Trim(name);
  // A blank name deletes the whole entry.
  if (n.empty()) {
    Delete(index);
    return;
  }
  const std::string s = Strings(index);
  const int p = getLitSafePos('=', s, 1, true, false);
  // The '=' and the value are kept: entry A=1 with name B becomes B=1.
  SetStrings(index, p == 0 ? n : n + s.substr(static_cast<size_t>(p - 1)));
}

namespace {

// The relation and column parts of an entry's name; both empty for an
// index outside the list.
std::pair<std::string, std::string> RelColOf(const TIB_StringList& list, int index) {
  std::pair<std::string, std::string> rc;
  // An index outside the list gives two empty parts instead of raising.
  if (index >= 0 && index < list.Count()) SplitLinkRelCol(SplitLinkEntry(list.Strings(index)), rc.first, rc.second);
  return rc;
}

}  // namespace

std::string TIB_StringList::IndexNamesRel(int index) const { return RelColOf(*this, index).first; }

std::string TIB_StringList::IndexNamesCol(int index) const { return RelColOf(*this, index).second; }

std::string TIB_StringList::IndexValues(int index) const {
  const std::string s = Strings(index);
  const int p = getLitSafePos('=', s, 1, true, false);
  // Only the first '=' splits: A=x=y has the value x=y.
  return p == 0 ? std::string() : s.substr(static_cast<size_t>(p));
}

void TIB_StringList::SetIndexValues(int index, const std::string& value) {
  const std::string s = Strings(index);
  const int p = getLitSafePos('=', s, 1, true, false);
  // An entry without '=' gets one appended. Otherwise the text up to and including the '=' is
  // kept, so A=1 with value 2 becomes A=2.
  SetStrings(index, p == 0 ? s + "=" + value : s.substr(0, static_cast<size_t>(p)) + value);
}

std::string TIB_StringList::LinkValues(const std::string& link) const {
  const int index = LinkIndex(link);
  return index < 0 ? std::string() : IndexValues(index);
}

void TIB_StringList::SetLinkValues(const std::string& link, const std::string& value) {
  const int index = LinkIndex(link);
  // An unknown link is added through Add, so a sorted link list places it by its name.
  if (index < 0) Add(link + "=" + value);
  else SetIndexValues(index, value);
}

bool TIB_StringList::IndexParam(int index, const std::string& param, std::string& value) const {
  int b = 0;
  int e = 0;
  bool term = false;
  // Only the found flag and the value are used here; the bounds and the terminator flag are
  // dropped.
  return ExtractListLinkParam(IndexValues(index), param, b, e, value, term);
}

std::string TIB_StringList::IndexParamValue(int index, const std::string& param) const {
  std::string value;
  IndexParam(index, param, value);
  return value;
}

bool TIB_StringList::IndexParamIsSet(int index, const std::string& param) const {
  std::string value;
  return IndexParam(index, param, value);
}

std::string TIB_StringList::LinkParamValue(const std::string& link, const std::string& param) const {
  const int index = LinkIndex(link);
  return index < 0 ? std::string() : IndexParamValue(index, param);
}

bool TIB_StringList::LinkParamIsSet(const std::string& link, const std::string& param) const {
  const int index = LinkIndex(link);
  return index >= 0 && IndexParamIsSet(index, param);
}

// ---------------------------------------------------------------------------

TIB_StringProperty::TIB_StringProperty() {
  SetStoresLinks(true);
  SetLinksAreFBNames(true);
  SetAllowBlankLines(false);
}

void TIB_StringProperty::Assign(const TStringList& other) {
  // Keeps this list's Sorted setting whatever the source's is; a change of it brought by Assign is
  // undone.
  const bool sorted = Sorted();
  TIB_StringList::Assign(other);
  if (Sorted() != sorted) SetSorted(sorted);
}

TIB_StringCache::TIB_StringCache() {
  SetStoresLinks(true);
  SetLinksAreFBNames(true);
  SetSorted(true);
}

}  // namespace lumbro
