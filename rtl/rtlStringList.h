// General string list: optional sorting, duplicate handling, attached
// objects, update brackets and change events. Indexes count from 0.
// Text joins the entries with CR LF.
#pragma once

#include <functional>
#include <istream>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "rtl/rtlBlockVector.h"
#include "rtl/rtlObject.h"

namespace lumbro {

class EStringListError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

enum class TDuplicates { dupIgnore, dupAccept, dupError };

class TStringList : public TObject {
 public:
  using TNotifyEvent = std::function<void(TStringList&)>;
  using TCompareFunc = std::function<int(const TStringList&, int, int)>;

  TStringList() = default;
  TStringList(const TStringList& other);
  TStringList& operator=(const TStringList& other);
  ~TStringList() override;

  // Entries
  int Count() const { return static_cast<int>(items_.size()); }
  virtual std::string Strings(int index) const;
  virtual void SetStrings(int index, const std::string& s);
  TObject* Objects(int index) const;
  void SetObjects(int index, TObject* obj);
  std::string operator[](int index) const { return Strings(index); }

  virtual int Add(const std::string& s);
  virtual int AddObject(const std::string& s, TObject* obj);
  void AddStrings(const TStringList& other);
  void Append(const std::string& s) { Add(s); }
  virtual void Insert(int index, const std::string& s);
  virtual void InsertObject(int index, const std::string& s, TObject* obj);
  virtual void Delete(int index);
  virtual void Clear();
  virtual void Exchange(int a, int b);
  virtual void Move(int from, int to);
  virtual void Assign(const TStringList& other);
  bool Equals(const TStringList& other) const;

  // Search
  virtual int IndexOf(const std::string& s) const;
  int IndexOfObject(const TObject* obj) const;
  // Binary search of a sorted list: true when found; index is the match or
  // the insertion point.
  virtual bool Find(const std::string& s, int& index) const;

  // Name=value entries
  char NameValueSeparator() const { return nameValueSeparator_; }
  void SetNameValueSeparator(char c) { nameValueSeparator_ = c; }
  std::string Names(int index) const;
  std::string ValueFromIndex(int index) const;
  void SetValueFromIndex(int index, const std::string& value);
  std::string Values(const std::string& name) const;
  void SetValues(const std::string& name, const std::string& value);
  virtual int IndexOfName(const std::string& name) const;

  // Text: entries joined with CR LF (each entry followed by CR LF). Setting
  // splits at CR LF, LF or CR.
  std::string Text() const;
  virtual void SetText(std::string_view text);
  // Items separated by the delimiter or by blanks; an item in double quotes
  // keeps its blanks and delimiters (a doubled quote stands for one).
  std::string CommaText() const;
  void SetCommaText(std::string_view text);
  std::string DelimitedText(char delimiter) const;
  void SetDelimitedText(std::string_view text, char delimiter);
  std::vector<std::string> ToVector() const;
  // Writes Text to the stream; a null stream writes nothing.
  virtual void SaveToStream(std::ostream* stream) const;
  // Replaces the entries by the stream's text (split as SetText); a null
  // stream changes nothing.
  void LoadFromStream(std::istream* stream);

  // Ordering
  bool Sorted() const { return sorted_; }
  void SetSorted(bool value);
  TDuplicates Duplicates() const { return duplicates_; }
  void SetDuplicates(TDuplicates d) { duplicates_ = d; }
  bool CaseSensitive() const { return caseSensitive_; }
  void SetCaseSensitive(bool value);
  virtual void Sort();
  virtual void CustomSort(const TCompareFunc& compare);
  // Compares two entries the way this list orders and searches them.
  virtual int CompareStrings(const std::string& a, const std::string& b) const;

  // Attached objects are deleted with their entry when the list owns them.
  bool OwnsObjects() const { return ownsObjects_; }
  void SetOwnsObjects(bool value) { ownsObjects_ = value; }

  // Update brackets: nested; change events fire only outside them.
  void BeginUpdate();
  void EndUpdate();
  int UpdateCount() const { return updateCount_; }

  TNotifyEvent OnChange;
  TNotifyEvent OnChanging;

 protected:
  virtual void Changing();
  virtual void Changed();
  virtual void SetUpdateState(bool updating);
  virtual void InsertItem(int index, const std::string& s, TObject* obj);
  void CheckIndex(int index) const;
  [[noreturn]] void Error(const std::string& message) const;

  // A key kept beside each entry for a subclass's comparisons: KeyOf of the
  // entry's text, made on first use and kept until the text changes or
  // DropKeys is called (a subclass calls it when KeyOf would change).
  const std::string& EntryKey(int index) const;
  virtual std::string KeyOf(const std::string& text) const { return text; }
  void DropKeys();

 private:
  struct Item {
    std::string text;
    TObject* object = nullptr;
    mutable std::unique_ptr<const std::string> key;  // small, so that entries move fast
  };
  void FreeObject(TObject* obj);
  void QuickSort(int l, int r, const TCompareFunc& compare);

  TBlockVector<Item> items_;
  bool sorted_ = false;
  bool caseSensitive_ = false;
  bool ownsObjects_ = false;
  TDuplicates duplicates_ = TDuplicates::dupIgnore;
  char nameValueSeparator_ = '=';
  int updateCount_ = 0;
};

// Holds a list in an update bracket for the guard's lifetime.
class TUpdateGuard {
 public:
  explicit TUpdateGuard(TStringList& list) : list_(list) { list_.BeginUpdate(); }
  ~TUpdateGuard() { list_.EndUpdate(); }
  TUpdateGuard(const TUpdateGuard&) = delete;
  TUpdateGuard& operator=(const TUpdateGuard&) = delete;

 private:
  TStringList& list_;
};

}  // namespace lumbro
