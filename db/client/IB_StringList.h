// The database layer's link string list. An entry is plain text or a link
// name=value: the name ends at the first '=' outside double quotes and may
// be REL.COL; the value may hold ';'-separated parameters (name or
// name=value). On top of TStringList it adds link access by index and by
// name, server identifier comparison of names, a sorted insert that keeps
// the list sorted, removal of blank lines and a pair of version counters
// that tell whether the content actually changed.
#pragma once

#include <string>

#include "rtl/rtlStringList.h"

namespace lumbro {

class TIB_StringList : public TStringList {
 public:
  TIB_StringList();
  TIB_StringList(const TIB_StringList&) = delete;
  TIB_StringList& operator=(const TIB_StringList&) = delete;

  // Flags
  bool AllowBlankLines() const { return fAllowBlankLines; }
  void SetAllowBlankLines(bool value) { fAllowBlankLines = value; }
  bool RemovingBlankLines() const { return fRemovingBlankLines; }
  bool UpdateState() const { return fUpdateState; }
  bool StoresLinks() const { return fStoresLinks; }
  void SetStoresLinks(bool value);
  bool LinksAreFBNames() const { return fLinksAreFBNames; }
  void SetLinksAreFBNames(bool value);
  bool UpdateLinkValueOnDupAdd() const { return fUpdateLinkValueOnDupAdd; }
  void SetUpdateLinkValueOnDupAdd(bool value) { fUpdateLinkValueOnDupAdd = value; }

  // Versions: CurVersion counts modifications, UpdVersion is the one last
  // reported as an actual change.
  int CurVersion() const { return fCurVersion; }
  int UpdVersion() const { return fUpdVersion; }
  virtual void IncCurVersion();
  bool CheckActuallyChanged();

  // Link access by entry index (0-based)
  std::string IndexNames(int index) const;  // untrimmed name part
  void SetIndexNames(int index, const std::string& name);
  std::string IndexNamesRel(int index) const;
  std::string IndexNamesCol(int index) const;
  std::string IndexValues(int index) const;
  void SetIndexValues(int index, const std::string& value);
  std::string IndexParamValue(int index, const std::string& param) const;
  bool IndexParamIsSet(int index, const std::string& param) const;

  // Link access by name
  int LinkIndex(const std::string& link) const;
  std::string LinkValues(const std::string& link) const;
  void SetLinkValues(const std::string& link, const std::string& value);
  std::string LinkParamValue(const std::string& link, const std::string& param) const;
  bool LinkParamIsSet(const std::string& link, const std::string& param) const;

  // Sorted search by name. FindIndex: index -1 when not found.
  // FindNearestIndex: index is the insertion point when not found.
  bool FindIndex(const std::string& name, int& index) const;
  bool FindNearestIndex(const std::string& name, int& index) const;
  bool FindValue(const std::string& name, std::string& value) const;

  // Clears the list and adds the items of a comma list (commas inside
  // double quotes do not split), each trimmed.
  void SetSafeCommaText(const std::string& text);
  void RemoveBlankLines();

  // Overrides of the base list
  int Add(const std::string& s) override;
  int AddObject(const std::string& s, TObject* obj) override;
  void SetStrings(int index, const std::string& s) override;
  void Delete(int index) override;
  void Clear() override;
  void Exchange(int a, int b) override;
  void Move(int from, int to) override;
  void Assign(const TStringList& other) override;
  bool Find(const std::string& s, int& index) const override;
  void Sort() override;
  int CompareStrings(const std::string& a, const std::string& b) const override;

 protected:
  // Called once for every actual change of the content.
  virtual void DoActuallyChanged() {}
  void Changing() override;
  void Changed() override;
  void SetUpdateState(bool updating) override;
  void InsertItem(int index, const std::string& s, TObject* obj) override;
  std::string KeyOf(const std::string& text) const override;
  void SetVersions(int cur, int upd) {
    fCurVersion = cur;
    fUpdVersion = upd;
  }

 private:
  template <class F>
  void Bracketed(F&& f);
  int AddLink(const std::string& s);
  bool IndexParam(int index, const std::string& param, std::string& value) const;
  int LookupName(const std::string& name) const;
  int CompareLinkNames(const std::string& a, const std::string& b) const;
  int CompareEntryName(int i, const std::string& name, const std::string& key) const;
  // Binary search of index range lo..hi; true when found (index set), else
  // index is the insertion point; lastCmp the last comparison.
  bool Probe(const std::string& name, const std::string& key, int lo, int hi, int& index, int& lastCmp) const;
  static bool IsBlankEntry(const std::string& s);

  bool fAllowBlankLines = true;
  bool fRemovingBlankLines = false;
  // Set when an entry may be blank; Changed removes blank lines only then.
  bool fMayHoldBlankLines = false;
  bool fUpdateState = false;
  bool fStoresLinks = false;
  bool fLinksAreFBNames = false;
  bool fUpdateLinkValueOnDupAdd = false;
  mutable int fLastFoundIndex = -1;
  bool fIgnoreSortRequest = false;
  int fCurVersion = 0;
  int fUpdVersion = 0;
};

// The class of the layer's published list properties: links with server
// identifier names, blank lines removed.
class TIB_StringProperty : public TIB_StringList {
 public:
  TIB_StringProperty();
  // Keeps this list's own Sorted setting.
  void Assign(const TStringList& other) override;
};

// The schema cache's list: sorted links with server identifier names.
class TIB_StringCache : public TIB_StringList {
 public:
  TIB_StringCache();
};

}  // namespace lumbro
