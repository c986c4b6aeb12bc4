// The general string list.
#include "rtl/rtlStringList.h"

#include <algorithm>
#include <iterator>

#include "rtl/rtlText.h"

namespace lumbro {

// Copies through Assign, so the copy shares the other list's objects and does not own them; the
// TObject base is copied first.
TStringList::TStringList(const TStringList& other) : TObject(other) { Assign(other); }

TStringList& TStringList::operator=(const TStringList& other) {
  // Assign is virtual, so a subclass's override does the copy here too.
  if (this != &other) Assign(other);
  return *this;
}

TStringList::~TStringList() {
  // Objects are deleted only if the list owns them at this point; a list filled by copy or Assign
  // does not, unless SetOwnsObjects(true) is called later.
  if (ownsObjects_) {
    items_.ForEach([](Item& it) { delete it.object; });
  }
}

void TStringList::Error(const std::string& message) const { throw EStringListError(message); }

void TStringList::CheckIndex(int index) const {
  // Valid indexes run from 0 to Count()-1, so on an empty list every index fails; the message
  // carries the index, e.g. "List index out of bounds (5)".
  if (index < 0 || index >= Count()) Error(Format("List index out of bounds (%d)", index));
}

std::string TStringList::Strings(int index) const {
  CheckIndex(index);
  return items_[static_cast<size_t>(index)].text;
}

void TStringList::SetStrings(int index, const std::string& s) {
  // A sorted list keeps its order only through AddObject, so replacing text in place is refused,
  // even before the index is checked.
  if (sorted_) Error("Operation not allowed on sorted list");
  CheckIndex(index);
  Changing();
  Item& item = items_[static_cast<size_t>(index)];
  item.text = s;
  // The cached key was made from the old text; dropping it makes EntryKey rebuild it from the new
  // text on next use.
  item.key.reset();
  Changed();
}

TObject* TStringList::Objects(int index) const {
  CheckIndex(index);
  return items_[static_cast<size_t>(index)].object;
}

void TStringList::SetObjects(int index, TObject* obj) {
  CheckIndex(index);
  Changing();
  auto& slot = items_[static_cast<size_t>(index)].object;
  // The old object is freed only when it differs from the new one, so setting the same pointer
  // again keeps it alive; in an owning list a replaced object is deleted.
  if (slot != obj) FreeObject(slot);
  slot = obj;
  Changed();
}

const std::string& TStringList::EntryKey(int index) const {
  CheckIndex(index);
  const Item& item = items_[static_cast<size_t>(index)];
  // The key is made on first request and stored in the item, which is why Item::key is mutable;
  // later calls return the same string until SetStrings or DropKeys clears it.
  if (!item.key) item.key = std::make_unique<const std::string>(KeyOf(item.text));
  return *item.key;
}

void TStringList::DropKeys() {
  // Every key is rebuilt lazily by EntryKey afterwards.
  items_.ForEach([](Item& it) { it.key.reset(); });
}

void TStringList::FreeObject(TObject* obj) {
  if (ownsObjects_) delete obj;
}

int TStringList::Add(const std::string& s) { return AddObject(s, nullptr); }

int TStringList::AddObject(const std::string& s, TObject* obj) {
  int index;
  if (!sorted_) {
    // An unsorted list always appends; a sorted one takes the position Find gives, which keeps the
    // order.
    index = Count();
  } else if (Find(s, index)) {
    // An equal entry exists: index is a match under dupIgnore and dupError, and the first equal
    // entry under dupAccept, so an accepted duplicate goes in before its equals.
    switch (duplicates_) {
      case TDuplicates::dupIgnore:
        // The entry is not added; an object handed over for it is dropped
        // only when the list would have owned it.
        if (obj != nullptr && obj != items_[static_cast<size_t>(index)].object) FreeObject(obj);
        return index;
      case TDuplicates::dupError:
        // Error never returns, so the handed-over object is freed first when the list owns it; the
        // dupAccept case below is not reached from here.
        if (obj != nullptr) FreeObject(obj);
        Error("String list does not allow duplicates");
      case TDuplicates::dupAccept:
        break;
    }
  }
  // Example: sorted ["a","c"], Add("b"): Find ends with index 1, so "b" is inserted at 1 and 1 is
  // returned.
  InsertItem(index, s, obj);
  return index;
}

void TStringList::AddStrings(const TStringList& other) {
  // Counted once, so that adding a list to itself doubles it and ends.
  const int count = other.Count();
  BeginUpdate();
  try {
    // Each entry goes through AddObject, so a sorted target places and filters the added entries
    // by its own duplicate rule; the objects are shared with the other list.
    for (int i = 0; i < count; ++i) AddObject(other.Strings(i), other.Objects(i));
  } catch (...) {
    // The bracket is closed on failure too, so the update count returns to its old value and
    // Changed fires if this was the outermost bracket.
    EndUpdate();
    throw;
  }
  EndUpdate();
}

void TStringList::Insert(int index, const std::string& s) { InsertObject(index, s, nullptr); }

void TStringList::InsertObject(int index, const std::string& s, TObject* obj) {
  if (sorted_) Error("Operation not allowed on sorted list");
  InsertItem(index, s, obj);
}

// Checks the index itself, so that a list that overrides it raises its own
// message.
void TStringList::InsertItem(int index, const std::string& s, TObject* obj) {
  // Unlike CheckIndex, index == Count() is allowed and appends.
  if (index < 0 || index > Count()) Error(Format("List index out of bounds (%d)", index));
  Changing();
  items_.insert(static_cast<size_t>(index), Item{s, obj, {}});
  Changed();
}

void TStringList::Delete(int index) {
  CheckIndex(index);
  Changing();
  TObject* obj = items_[static_cast<size_t>(index)].object;
  // The entry is removed before its object is freed, so the list no longer refers to the object
  // while it is destroyed.
  items_.erase(static_cast<size_t>(index));
  FreeObject(obj);
  Changed();
}

void TStringList::Clear() {
  if (items_.empty()) return;
  Changing();
  // Items move into a local first, so the list is already empty when owned objects are deleted; an
  // empty list returns early and fires no events.
  TBlockVector<Item> old;
  old.swap(items_);
  if (ownsObjects_) old.ForEach([](Item& it) { delete it.object; });
  Changed();
}

void TStringList::Exchange(int a, int b) {
  CheckIndex(a);
  CheckIndex(b);
  Changing();
  std::swap(items_[static_cast<size_t>(a)], items_[static_cast<size_t>(b)]);
  Changed();
}

void TStringList::Move(int from, int to) {
  if (from == to) return;
  CheckIndex(from);
  CheckIndex(to);
  Changing();
  Item it = std::move(items_[static_cast<size_t>(from)]);
  items_.erase(static_cast<size_t>(from));
  items_.insert(static_cast<size_t>(to), std::move(it));
  Changed();
}

void TStringList::Assign(const TStringList& other) {
  if (&other == this) return;
  BeginUpdate();
  // Clear runs under this list's own ownsObjects_, so objects it owned are deleted before the
  // other list's pointers are taken in.
  Clear();
  sorted_ = other.sorted_;
  caseSensitive_ = other.caseSensitive_;
  duplicates_ = other.duplicates_;
  nameValueSeparator_ = other.nameValueSeparator_;
  // Objects are shared, never owned twice.
  other.items_.ForEach([this](const Item& it) { items_.push_back(Item{it.text, it.object, {}}); });
  // The copied pointers belong to the other list, so this list stops owning; otherwise both lists
  // would delete the same objects.
  if (ownsObjects_) ownsObjects_ = false;
  EndUpdate();
}

bool TStringList::Equals(const TStringList& other) const {
  // Only the texts are compared, byte for byte, whatever CaseSensitive says; objects and settings
  // are ignored.
  if (Count() != other.Count()) return false;
  for (int i = 0; i < Count(); ++i) {
    if (items_[static_cast<size_t>(i)].text != other.items_[static_cast<size_t>(i)].text) return false;
  }
  return true;
}

int TStringList::CompareStrings(const std::string& a, const std::string& b) const {
  // Both return -1, 0 or 1; without case sensitivity bytes compare through the Latin-1 upper-case
  // table.
  return caseSensitive_ ? AnsiCompareStr(a, b) : AnsiCompareText(a, b);
}

int TStringList::IndexOf(const std::string& s) const {
  // A sorted list is searched by Find; an unsorted one returns the first entry equal under
  // CompareStrings.
  if (sorted_) {
    int index;
    return Find(s, index) ? index : -1;
  }
  for (int i = 0; i < Count(); ++i) {
    if (CompareStrings(items_[static_cast<size_t>(i)].text, s) == 0) return i;
  }
  return -1;
}

int TStringList::IndexOfObject(const TObject* obj) const {
  for (int i = 0; i < Count(); ++i) {
    if (items_[static_cast<size_t>(i)].object == obj) return i;
  }
  return -1;
}

bool TStringList::Find(const std::string& s, int& index) const {
  int l = 0;
  int h = Count() - 1;
  bool found = false;
  // Binary search over [l, h]. On a match without dupAccept, l becomes i and h i-1, so the loop
  // ends with index at the match; under dupAccept it keeps narrowing left to the first equal
  // entry. Example, dupAccept, ["a","b","b","c"], "b": i=1 matches, h=0; i=0 is less, l=1; index
  // 1. Without a match l is the insertion point.
  while (l <= h) {
    const int i = (l + h) / 2;
    const int c = CompareStrings(items_[static_cast<size_t>(i)].text, s);
    if (c < 0) {
      l = i + 1;
    } else {
      h = i - 1;
      if (c == 0) {
        found = true;
        if (duplicates_ != TDuplicates::dupAccept) l = i;
      }
    }
  }
  index = l;
  return found;
}

std::string TStringList::Names(int index) const {
  const std::string s = Strings(index);
  // Only the first separator splits, so "a=b=c" gives name "a" and value "b=c"; without a
  // separator both name and value are empty.
  const size_t p = s.find(nameValueSeparator_);
  return p == std::string::npos ? std::string() : s.substr(0, p);
}

std::string TStringList::ValueFromIndex(int index) const {
  const std::string s = Strings(index);
  const size_t p = s.find(nameValueSeparator_);
  return p == std::string::npos ? std::string() : s.substr(p + 1);
}

void TStringList::SetValueFromIndex(int index, const std::string& value) {
  // On a sorted list this raises through SetStrings; an entry without a separator becomes
  // "=value".
  SetStrings(index, Names(index) + nameValueSeparator_ + value);
}

int TStringList::IndexOfName(const std::string& name) const {
  // A linear scan even on a sorted list, since entries are ordered by whole text, not by name;
  // entries without a separator never match.
  for (int i = 0; i < Count(); ++i) {
    const std::string& s = items_[static_cast<size_t>(i)].text;
    const size_t p = s.find(nameValueSeparator_);
    if (p != std::string::npos && CompareStrings(s.substr(0, p), name) == 0) return i;
  }
  return -1;
}

std::string TStringList::Values(const std::string& name) const {
  const int i = IndexOfName(name);
  return i < 0 ? std::string() : ValueFromIndex(i);
}

void TStringList::SetValues(const std::string& name, const std::string& value) {
  const int i = IndexOfName(name);
  const std::string entry = name + nameValueSeparator_ + value;
  // An empty value removes the entry; a sorted list deletes and re-adds so the new entry lands at
  // its ordered place, as SetStrings refuses sorted lists.
  if (value.empty()) {
    if (i >= 0) Delete(i);
  } else if (i < 0) {
    Add(entry);
  } else if (sorted_) {
    Delete(i);
    Add(entry);
  } else {
    SetStrings(i, entry);
  }
}

std::string TStringList::Text() const {
  std::string r;
  size_t size = 0;
  // Two bytes per entry for CR LF, so the result needs one allocation.
  items_.ForEach([&size](const Item& it) { size += it.text.size() + 2; });
  r.reserve(size);
  items_.ForEach([&r](const Item& it) {
    r += it.text;
    r += "\r\n";
  });
  return r;
}

void TStringList::SetText(std::string_view text) {
  BeginUpdate();
  try {
    Clear();
    size_t i = 0;
    while (i < text.size()) {
      size_t j = i;
      while (j < text.size() && text[j] != '\r' && text[j] != '\n') ++j;
      // A line ends at CR, LF or CR LF: "a\r\n\nb" gives "a", "", "b", and a final line break adds
      // no empty entry, so SetText(Text()) keeps the entries.
      Add(std::string(text.substr(i, j - i)));
      if (j < text.size() && text[j] == '\r') ++j;
      if (j < text.size() && text[j] == '\n') ++j;
      i = j;
    }
  } catch (...) {
    EndUpdate();
    throw;
  }
  EndUpdate();
}

void TStringList::SaveToStream(std::ostream* stream) const {
  if (stream == nullptr) return;
  const std::string text = Text();
  stream->write(text.data(), static_cast<std::streamsize>(text.size()));
}

void TStringList::LoadFromStream(std::istream* stream) {
  if (stream == nullptr) return;
  // Reads every byte to the end of the stream without skipping whitespace.
  std::string text((std::istreambuf_iterator<char>(*stream)), std::istreambuf_iterator<char>());
  SetText(text);
}

std::string TStringList::DelimitedText(char delimiter) const {
  std::string r;
  for (int i = 0; i < Count(); ++i) {
    if (i > 0) r += delimiter;
    const std::string& s = items_[static_cast<size_t>(i)].text;
    // An item is quoted when empty or when it holds a blank or control byte, a quote or the
    // delimiter; inside, quotes are doubled, so say "hi" becomes "say ""hi""".
    bool quote = s.empty();
    for (char c : s) {
      if (static_cast<unsigned char>(c) <= ' ' || c == '"' || c == delimiter) quote = true;
    }
    if (!quote) {
      r += s;
      continue;
    }
    r += '"';
    for (char c : s) {
      if (c == '"') r += '"';
      r += c;
    }
    r += '"';
  }
  return r;
}

std::string TStringList::CommaText() const { return DelimitedText(','); }

void TStringList::SetCommaText(std::string_view text) { SetDelimitedText(text, ','); }

void TStringList::SetDelimitedText(std::string_view text, char delimiter) {
  const auto blank = [&](size_t i) {
    return i < text.size() && static_cast<unsigned char>(text[i]) <= ' ';
  };
  BeginUpdate();
  try {
    Clear();
    size_t i = 0;
    while (blank(i)) ++i;
    while (i < text.size()) {
      std::string item;
      if (text[i] == '"') {
        // Quoted item: a doubled quote stands for one; an open quote runs
        // to the end.
        ++i;
        while (i < text.size()) {
          if (text[i] == '"') {
            if (i + 1 < text.size() && text[i + 1] == '"') {
              item += '"';
              i += 2;
              continue;
            }
            ++i;
            break;
          }
          item += text[i++];
        }
      } else {
        const size_t start = i;
        while (i < text.size() && static_cast<unsigned char>(text[i]) > ' ' && text[i] != delimiter) ++i;
        item.assign(text.substr(start, i - start));
      }
      Add(item);
      while (blank(i)) ++i;
      // One delimiter and the blanks after it are consumed; a delimiter right after another yields
      // an empty item, and one at the very end adds a final empty item, so "a,,b," gives "a", "",
      // "b", "".
      if (i < text.size() && text[i] == delimiter) {
        if (i + 1 == text.size()) Add(std::string());
        do {
          ++i;
        } while (blank(i));
      }
    }
  } catch (...) {
    EndUpdate();
    throw;
  }
  EndUpdate();
}

std::vector<std::string> TStringList::ToVector() const {
  std::vector<std::string> r;
  r.reserve(items_.size());
  items_.ForEach([&r](const Item& it) { r.push_back(it.text); });
  return r;
}

void TStringList::SetSorted(bool value) {
  if (sorted_ == value) return;
  // Sorting runs before the flag is set; turning sorting off keeps the current order.
  if (value) Sort();
  sorted_ = value;
}

void TStringList::SetCaseSensitive(bool value) {
  if (caseSensitive_ == value) return;
  caseSensitive_ = value;
  // The order depends on CompareStrings, so a sorted list is re-sorted under the new rule.
  if (sorted_) Sort();
}

void TStringList::Sort() {
  CustomSort([](const TStringList& list, int a, int b) {
    return list.CompareStrings(list.items_[static_cast<size_t>(a)].text,
                               list.items_[static_cast<size_t>(b)].text);
  });
}

void TStringList::CustomSort(const TCompareFunc& compare) {
  // Fewer than two entries need no sort and fire no events.
  if (Count() < 2) return;
  Changing();
  QuickSort(0, Count() - 1, compare);
  Changed();
}

void TStringList::QuickSort(int l, int r, const TCompareFunc& compare) {
  // Index-based quicksort so that the comparison sees the list as it is.
  while (l < r) {
    int i = l;
    int j = r;
    // p is the pivot's index; when a swap moves the pivot item, p follows it, so every comparison
    // in this pass uses the same entry.
    int p = (l + r) / 2;
    do {
      while (compare(*this, i, p) < 0) ++i;
      while (compare(*this, j, p) > 0) --j;
      if (i <= j) {
        if (i != j) std::swap(items_[static_cast<size_t>(i)], items_[static_cast<size_t>(j)]);
        if (p == i) p = j;
        else if (p == j) p = i;
        ++i;
        --j;
      }
    } while (i <= j);
    // Recursing into the smaller part and looping over the larger one keeps the recursion depth
    // logarithmic in Count.
    if (j - l < r - i) {
      if (l < j) QuickSort(l, j, compare);
      l = i;
    } else {
      if (i < r) QuickSort(i, r, compare);
      r = j;
    }
  }
}

void TStringList::BeginUpdate() {
  // Changing fires before the count rises, so it passes the updateCount_ == 0 test; only the
  // outermost BeginUpdate fires it.
  if (updateCount_ == 0) SetUpdateState(true);
  ++updateCount_;
}

void TStringList::EndUpdate() {
  if (updateCount_ <= 0) return;
  // The count drops before SetUpdateState so Changed can fire; an unmatched EndUpdate is ignored.
  --updateCount_;
  if (updateCount_ == 0) SetUpdateState(false);
}

void TStringList::SetUpdateState(bool updating) {
  if (updating) Changing();
  else Changed();
}

void TStringList::Changing() {
  // Inside any bracket both events are held back; the bracket itself reports one Changing and one
  // Changed.
  if (updateCount_ == 0 && OnChanging) OnChanging(*this);
}

void TStringList::Changed() {
  if (updateCount_ == 0 && OnChange) OnChange(*this);
}

}  // namespace lumbro
