// The link string list and the link-entry helpers.
#include <algorithm>
#include <climits>
#include <random>
#include <sstream>

#include <gtest/gtest.h>

#include "db/client/IB_Error.h"
#include "db/client/IB_Parse.h"
#include "db/client/IB_StringList.h"
#include "db/client/IB_Utils.h"
#include "rtl/rtlText.h"

namespace lumbro {
namespace {

std::vector<std::string> Entries(const TStringList& l) { return l.ToVector(); }

template <class F>
std::string ErrorOf(F&& f) {
  try {
    f();
  } catch (const EIB_Error& e) {
    return e.what();
  }
  return "";
}

// ---------------------------------------------------------------------------
// Link syntax

TEST(IB_StringList, LinkSyntax) {
  struct {
    const char* entry;
    const char* name;   // SplitLinkEntry: trimmed
    const char* value;  // as it stands
    const char* indexName;  // IndexNames: untrimmed
    const char* rel;
    const char* col;
  } const cases[] = {
      {"A=1", "A", "1", "A", "A", "A"},
      {" A = 1", "A", " 1", " A ", "A", "A"},
      {"\"x=y\"=1", "\"x=y\"", "1", "\"x=y\"", "\"x=y\"", "\"x=y\""},  // = inside double quotes does not split
      {"'x=y'=1", "'x", "y'=1", "'x", "'x", "'x"},                    // single quotes do not protect
      {"T.COL=5", "T.COL", "5", "T.COL", "T", "COL"},
      {"\"a.b\".C=1", "\"a.b\".C", "1", "\"a.b\".C", "\"a.b\"", "C"},
      {"NAME", "NAME", "", "NAME", "NAME", "NAME"},
      {"=1", "", "1", "", "", ""},
      {"A==", "A", "=", "A", "A", "A"},
  };
  for (const auto& c : cases) {
    std::string name;
    std::string value;
    SplitLinkEntry(c.entry, name, value);
    EXPECT_EQ(name, c.name) << c.entry;
    EXPECT_EQ(value, c.value) << c.entry;
    EXPECT_EQ(SplitLinkEntry(c.entry), c.name) << c.entry;
    TIB_StringList l;
    l.Add(c.entry);
    EXPECT_EQ(l.IndexNames(0), c.indexName) << c.entry;
    EXPECT_EQ(l.IndexValues(0), c.value) << c.entry;
    EXPECT_EQ(l.IndexNamesRel(0), c.rel) << c.entry;
    EXPECT_EQ(l.IndexNamesCol(0), c.col) << c.entry;
    EXPECT_EQ(l.IndexNamesRel(1), "");
    EXPECT_EQ(l.IndexNamesCol(-1), "");
  }
}

TEST(IB_StringList, CompareIdentifierNames) {
  struct {
    const char* a;
    const char* b;
    bool equal;
  } const cases[] = {
      {"abc", "ABC", true},
      {"abc", "\"ABC\"", true},
      {"\"abc\"", "ABC", false},
      {"t.\"Col\"", "T.\"Col\"", true},
      {"t.\"Col\"", "T.COL", false},
      {" A ", "A", true},
      {"A\tB", "A B", true},
      {"'x'", "'X'", false},  // single-quoted text keeps its case
      {"\"a.b\"", "A.B", false},
      {" \"A\" . C ", "A . C", false},  // blanks around the dot stay
      {"\"A\"\"B\"", "A\"B", true},
      {"\xC3\xA9", "\xC3\x89", true},            // é and É in UTF-8, the system code page
      {"\xE4\xB8\xAD", "\xC4\xB8\xAD", false},  // 中 is not ĸ and a stray byte
      {"\xE9", "\xC9", false},                    // not UTF-8: compared as they are
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CompareIdentifierNames(c.a, c.b) == 0, c.equal) << c.a << " vs " << c.b;
    EXPECT_EQ(IdentsMatch(c.a, c.b), c.equal) << c.a << " vs " << c.b;
  }
  // With a Latin-1 system code page the bytes are Latin-1 letters.
  SetSystemCodePage(28591);
  EXPECT_EQ(CompareIdentifierNames("\xE9", "\xC9"), 0);
  SetSystemCodePage(65001);
  EXPECT_LT(CompareIdentifierNames("A", "B"), 0);
  EXPECT_GT(CompareIdentifierNames("b", "A"), 0);
  EXPECT_EQ(CompareIdentifierLinks("abc=1", " ABC =2"), 0);
  EXPECT_NE(CompareIdentifierLinks("abc=1", "abd=1"), 0);
}

// ---------------------------------------------------------------------------
// Duplicates

struct DupCase {
  const char* name;
  TDuplicates dup;
  bool updateOnDup;
  std::vector<std::string> adds;
  std::vector<std::string> result;
  const char* error;  // raised by the last add; the list stays as it was
};

TEST(IB_StringList, DuplicateLinkEntries) {
  const DupCase cases[] = {
      {"ignore, other value", TDuplicates::dupIgnore, false, {"A=1", "a=2"}, {"A=1"},
       "Unable to ignore duplicate link entry"},
      {"ignore, update on add", TDuplicates::dupIgnore, true, {"A=1", "a=2"}, {"a=2"}, ""},
      {"ignore, same value", TDuplicates::dupIgnore, false, {"A=1", " a =1"}, {"A=1"}, ""},
      {"ignore, value case counts", TDuplicates::dupIgnore, false, {"A=x", "A=X"}, {"A=x"},
       "Unable to ignore duplicate link entry"},
      {"error", TDuplicates::dupError, false, {"A=1", "a=1"}, {"A=1"}, "Duplicate String Error"},
      {"accept: before the first equal name", TDuplicates::dupAccept, false, {"A=1", "B=1", "a=2"},
       {"a=2", "A=1", "B=1"}, ""},
      {"quoted names differ", TDuplicates::dupError, false, {"A=1", "\"a\"=1"}, {"A=1", "\"a\"=1"}, ""},
      {"REL.COL is its own name", TDuplicates::dupError, false, {"T.A=1", "A=1"}, {"A=1", "T.A=1"}, ""},
  };
  for (const auto& c : cases) {
    TIB_StringProperty l;
    l.SetSorted(true);
    l.SetDuplicates(c.dup);
    l.SetUpdateLinkValueOnDupAdd(c.updateOnDup);
    std::string error;
    for (const auto& s : c.adds) error = ErrorOf([&] { l.Add(s); });
    EXPECT_EQ(error, c.error) << c.name;
    EXPECT_EQ(Entries(l), c.result) << c.name;
  }
}

TEST(IB_StringList, AddReturnsTheIndex) {
  TIB_StringCache l;
  EXPECT_EQ(l.Add("B=1"), 0);
  EXPECT_EQ(l.Add("A=1"), 0);
  EXPECT_EQ(l.Add("C=1"), 2);
  EXPECT_EQ(l.Add("b=1"), 1);  // ignored, same value: the existing index
  EXPECT_EQ(Entries(l), (std::vector<std::string>{"A=1", "B=1", "C=1"}));
  // AddObject looks up the whole text.
  TObject obj;
  EXPECT_EQ(l.AddObject("B", &obj), 1);
  EXPECT_EQ(l.Objects(1), nullptr);
  EXPECT_EQ(l.Count(), 3);
}

// ---------------------------------------------------------------------------
// Sorted search

TEST(IB_StringList, FindNearestIndexAgreesWithLowerBound) {
  // Lists of every size up to 12, probed with names at, between and outside
  // the entries, in an order that moves the last-found hint around.
  const std::vector<std::string> all = {"B", "D", "F", "H", "J", "L", "N", "P", "R", "T", "V", "X"};
  const std::vector<std::string> queries = {"A", "B", "C", "X", "Y", "H", "I", "G", "F", "E",
                                            "W", "V", "N", "M", "O", "D", "L", "K", "J", "T"};
  for (size_t n = 0; n <= all.size(); ++n) {
    TIB_StringCache l;
    for (size_t i = 0; i < n; ++i) l.Add(all[i] + "=" + std::to_string(i));
    for (const auto& q : queries) {
      const auto it = std::lower_bound(all.begin(), all.begin() + static_cast<long>(n), q);
      const int expected = static_cast<int>(it - all.begin());
      const bool present = it != all.begin() + static_cast<long>(n) && *it == q;
      int index = -7;
      EXPECT_EQ(l.FindNearestIndex(q, index), present) << n << " " << q;
      EXPECT_EQ(index, expected) << n << " " << q;
      EXPECT_EQ(l.FindIndex(q, index), present);
      EXPECT_EQ(index, present ? expected : -1);
      std::string value;
      EXPECT_EQ(l.FindValue(q, value), present);
      EXPECT_EQ(value, present ? std::to_string(expected) : "");
    }
  }
}

TEST(IB_StringList, SortedInsertKeepsOrder) {
  TIB_StringCache l;
  const std::vector<std::string> names = {"M", "c", "\"lower\"", "Z", "a", "T.X", "b", "Q", "K", "y", "E"};
  for (const auto& n : names) l.Add(n + "=v");
  for (int i = 1; i < l.Count(); ++i) {
    EXPECT_LT(CompareIdentifierLinks(l.Strings(i - 1), l.Strings(i)), 0) << l.Strings(i);
  }
  int index = 0;
  EXPECT_TRUE(l.FindIndex("t.x", index));
  EXPECT_TRUE(l.FindIndex("\"lower\"", index));
  EXPECT_FALSE(l.FindIndex("LOWER", index));
  // Find takes the name part of its argument.
  EXPECT_TRUE(l.Find("c=anything", index));
  EXPECT_EQ(l.IndexOf("C"), index);
}

TEST(IB_StringList, SearchErrorsNeedASortedList) {
  TIB_StringProperty l;  // links, not sorted
  l.Add("A=1");
  int index = 0;
  EXPECT_EQ(ErrorOf([&] { l.Find("A", index); }), "Stringlist must be sorted");
  EXPECT_EQ(ErrorOf([&] { l.FindNearestIndex("A", index); }), "Stringlist must be sorted for this operation");
  TIB_StringList plain;  // no links: the base search, sorted or not
  plain.Add("A");
  EXPECT_TRUE(plain.Find("A", index));
}

TEST(IB_StringList, SortUsesLinkNames) {
  TIB_StringList l;
  l.SetStoresLinks(true);
  l.Add("b =2");
  l.Add("\"x=y\"=1");
  l.Add("a=3");
  l.SetSorted(true);
  EXPECT_EQ(Entries(l), (std::vector<std::string>{"\"x=y\"=1", "a=3", "b =2"}));
  int index = 0;
  EXPECT_TRUE(l.FindIndex("B", index));
  EXPECT_EQ(index, 2);
  EXPECT_TRUE(l.FindIndex("\"x=y\"", index));
  EXPECT_EQ(index, 0);
  l.SetCaseSensitive(true);
  EXPECT_FALSE(l.FindIndex("B", index));

  // Switching to server identifier names sorts the list again: a quoted
  // name then stands for its exact content.
  TIB_StringList ids;
  ids.SetStoresLinks(true);
  ids.SetSorted(true);
  for (const char* e : {"\"b\"=1", "a=2", "C=3"}) ids.Add(e);
  EXPECT_EQ(Entries(ids), (std::vector<std::string>{"\"b\"=1", "a=2", "C=3"}));
  ids.SetLinksAreFBNames(true);
  EXPECT_EQ(Entries(ids), (std::vector<std::string>{"a=2", "C=3", "\"b\"=1"}));
  EXPECT_TRUE(ids.FindIndex("\"b\"", index));
  EXPECT_EQ(index, 2);
  EXPECT_TRUE(ids.FindIndex("A", index));
  EXPECT_EQ(index, 0);
}

TEST(IB_StringList, PutOnASortedLinkList) {
  TIB_StringCache l;
  l.Add("A=1");
  l.Add("B=2");
  l.Add("C=3");
  l.SetIndexValues(0, "9");  // same name: stays
  EXPECT_EQ(Entries(l), (std::vector<std::string>{"A=9", "B=2", "C=3"}));
  l.SetIndexNames(0, " D ");  // renamed: sorted again
  EXPECT_EQ(Entries(l), (std::vector<std::string>{"B=2", "C=3", "D=9"}));
  l.SetIndexNames(0, "  ");  // empty name deletes
  EXPECT_EQ(Entries(l), (std::vector<std::string>{"C=3", "D=9"}));

  TIB_StringList sortedPlain;
  sortedPlain.SetSorted(true);
  sortedPlain.Add("A");
  EXPECT_THROW(sortedPlain.SetStrings(0, "B"), EStringListError);
}

// ---------------------------------------------------------------------------
// Link lookup

// Replacing a name re-sorts the list whenever its own order sees a new
// name: a case-sensitive list tells b from B and \xDB\xC4 from \xDB\xE4,
// though the server's identifier rules would not. Every entry is found
// afterwards.
TEST(IB_StringList, PutKeepsASortedCaseSensitiveListSearchable) {
  const struct {
    std::vector<std::string> entries;
    int index;
    std::string replacement;
  } cases[] = {
      {{"a=1", "b=2"}, 1, "B=2"},
      {{"A=1", "c=2"}, 0, "a=1"},
      {{"\xDB\xC4", "\xDB\xD0"}, 0, "\xDB\xE4"},
  };
  for (const auto& c : cases) {
    TIB_StringList l;
    l.SetStoresLinks(true);
    l.SetCaseSensitive(true);
    l.SetSorted(true);
    for (const auto& e : c.entries) l.Add(e);
    l.SetStrings(c.index, c.replacement);
    for (int i = 1; i < l.Count(); ++i)
      EXPECT_LT(AnsiCompareStr(SplitLinkEntry(l.Strings(i - 1)), SplitLinkEntry(l.Strings(i))), 0) << c.replacement;
    for (int i = 0; i < l.Count(); ++i) {
      int index = -1;
      EXPECT_TRUE(l.FindIndex(SplitLinkEntry(l.Strings(i)), index)) << c.replacement << " " << l.Strings(i);
      EXPECT_EQ(index, i) << c.replacement;
    }
  }
}

TEST(IB_StringList, RelColLookups) {
  struct {
    const char* link;
    const char* value;
  } const cases[] = {
      {"T.COL", "5"}, {"t.col", "5"}, {"COL", "5"},  {"X.COL", "5"},  // retry with the column part
      {"PLAIN", "7"}, {"R.PLAIN", "7"}, {"\"col\"", ""}, {"NONE", ""},
  };
  for (bool sorted : {false, true}) {
    TIB_StringProperty l;
    l.SetSorted(sorted);
    l.Add("T.COL=5");
    l.Add("PLAIN=7");
    l.Add("OTHER");
    for (const auto& c : cases) {
      EXPECT_EQ(l.LinkValues(c.link), c.value) << c.link << (sorted ? " sorted" : "");
    }
    EXPECT_GE(l.LinkIndex("OTHER"), 0);
  }
  TIB_StringList noLinks;
  noLinks.Add("T.COL=5");
  EXPECT_EQ(noLinks.LinkIndex("COL"), -1);
  EXPECT_EQ(noLinks.LinkIndex("T.COL"), 0);
}

TEST(IB_StringList, LinkValuesWrite) {
  TIB_StringProperty l;
  l.SetLinkValues("A", "1");  // appended
  l.Add("B");
  l.SetLinkValues("b", "2");  // = appended to an entry without one
  l.SetLinkValues("A", "3");  // value replaced
  EXPECT_EQ(Entries(l), (std::vector<std::string>{"A=3", "B=2"}));
}

// ---------------------------------------------------------------------------
// Versions

class TVersionedList : public TIB_StringProperty {
 public:
  int actualChanges = 0;
  using TIB_StringList::SetVersions;
  using TIB_StringList::InsertItem;

 protected:
  void DoActuallyChanged() override { ++actualChanges; }
};

TEST(IB_StringList, EveryModificationCountsOnceAndReportsAtOnce) {
  struct {
    const char* name;
    std::function<void(TVersionedList&)> change;
  } const cases[] = {
      {"Add", [](TVersionedList& l) { l.Add("D=4"); }},
      {"Insert", [](TVersionedList& l) { l.Insert(1, "D=4"); }},
      {"Delete", [](TVersionedList& l) { l.Delete(1); }},
      {"Put", [](TVersionedList& l) { l.SetStrings(1, "X=9"); }},
      {"Exchange", [](TVersionedList& l) { l.Exchange(0, 2); }},
      {"Move", [](TVersionedList& l) { l.Move(0, 2); }},
      {"Clear", [](TVersionedList& l) { l.Clear(); }},
      {"SetLinkValues", [](TVersionedList& l) { l.SetLinkValues("B", "7"); }},
  };
  for (const auto& c : cases) {
    TVersionedList l;
    l.Add("A=1");
    l.Add("B=2");
    l.Add("C=3");
    int changes = 0;
    l.OnChange = [&](TStringList&) { ++changes; };
    const int before = l.CurVersion();
    l.actualChanges = 0;
    c.change(l);
    EXPECT_EQ(l.CurVersion(), before + 1) << c.name;
    EXPECT_EQ(l.UpdVersion(), l.CurVersion()) << c.name;
    EXPECT_EQ(l.actualChanges, 1) << c.name;
    EXPECT_EQ(changes, 1) << c.name;
  }
}

TEST(IB_StringList, VersionWrap) {
  TVersionedList l;
  l.SetVersions(INT_MAX, INT_MAX);
  l.Add("A=1");
  EXPECT_EQ(l.CurVersion(), 1);
  EXPECT_EQ(l.UpdVersion(), 1);
  EXPECT_EQ(l.actualChanges, 1);
  EXPECT_FALSE(l.CheckActuallyChanged());

  // By the end of an update bracket every change is reported.
  l.BeginUpdate();
  l.Add("B=1");
  l.Add("C=1");
  l.EndUpdate();
  EXPECT_EQ(l.CurVersion(), 3);
  EXPECT_EQ(l.UpdVersion(), 3);

  // Clearing an empty list is no change.
  TVersionedList empty;
  empty.Clear();
  EXPECT_EQ(empty.CurVersion(), 0);
  EXPECT_EQ(empty.actualChanges, 0);
}

TEST(IB_StringList, InsertItemOutOfBounds) {
  TVersionedList l;
  l.Add("A=1");
  EXPECT_EQ(ErrorOf([&] { l.InsertItem(5, "X", nullptr); }), "Index out of bounds");
  EXPECT_EQ(ErrorOf([&] { l.InsertItem(-1, "X", nullptr); }), "Index out of bounds");
  // The public inserts reach the same check.
  EXPECT_EQ(ErrorOf([&] { l.Insert(5, "X"); }), "Index out of bounds");
  EXPECT_EQ(ErrorOf([&] { l.InsertObject(-1, "X", nullptr); }), "Index out of bounds");
  EXPECT_EQ(Entries(l), std::vector<std::string>{"A=1"});
  TIB_StringList empty;
  EXPECT_EQ(ErrorOf([&] { empty.Insert(5, "x"); }), "Index out of bounds");
  EXPECT_EQ(empty.Count(), 0);
}

TEST(IB_StringList, AssignCopiesVersionsAndKeepsSorted) {
  TIB_StringCache src;
  src.Add("B=1");
  src.Add("A=1");
  TVersionedList dst;  // a property: unsorted
  dst.Assign(src);
  EXPECT_FALSE(dst.Sorted());
  EXPECT_EQ(Entries(dst), (std::vector<std::string>{"A=1", "B=1"}));
  EXPECT_EQ(dst.actualChanges, 1);
  EXPECT_EQ(dst.CurVersion(), src.CurVersion());
  EXPECT_EQ(dst.UpdVersion(), src.UpdVersion());

  TVersionedList a;
  TIB_StringList b;
  a.Assign(b);  // both empty: nothing happens
  EXPECT_EQ(a.actualChanges, 0);
}

// ---------------------------------------------------------------------------
// Blank lines and comma text

TEST(IB_StringList, BlankLines) {
  TIB_StringProperty l;
  l.Add("A=1");
  l.Add("");
  EXPECT_EQ(l.Count(), 2);  // kept until the next change
  l.Add("  ");
  EXPECT_EQ(l.Count(), 3);
  l.Add("B=2");
  EXPECT_EQ(Entries(l), (std::vector<std::string>{"A=1", "B=2"}));

  TIB_StringList keeps;  // blank lines allowed by default
  keeps.Add("");
  keeps.Add("A");
  EXPECT_EQ(keeps.Count(), 2);
}

// Blank lines come in through adds, replacements, assigns and lists that
// allowed them before: whichever way, the next change takes them all out.
TEST(IB_StringList, EveryBlankLineGoesAtTheNextChange) {
  TIB_StringProperty l;
  for (const char* e : {"A=1", "B=2", "C=3"}) l.Add(e);
  l.SetStrings(1, " ");
  EXPECT_EQ(Entries(l), (std::vector<std::string>{"A=1", "C=3"}));

  TIB_StringList source;
  for (const char* e : {"", "X=1", "\t"}) source.Add(e);
  l.Assign(source);
  EXPECT_EQ(Entries(l), (std::vector<std::string>{"X=1"}));

  TIB_StringList allowed;
  for (const char* e : {"A", "", "B", " "}) allowed.Add(e);
  allowed.SetAllowBlankLines(false);
  EXPECT_EQ(allowed.Count(), 4);  // nothing changed yet
  allowed.Add("C");
  EXPECT_EQ(Entries(allowed), (std::vector<std::string>{"A", "B", "C"}));
  // An earlier kept blank goes with a later change even when that one adds
  // nothing blank.
  allowed.Add("");
  allowed.Delete(0);
  EXPECT_EQ(Entries(allowed), (std::vector<std::string>{"B", "C"}));
}

// Thousands of entries in random order: the sorted inserts keep the list in
// order and every name findable, also after renames, deletes and a switch
// of the comparison.
TEST(IB_StringList, ManySortedLinks) {
  std::vector<std::string> names;
  for (int i = 0; i < 3000; ++i) names.push_back("R" + std::to_string(i % 7) + ".\"Col " + std::to_string(i) + "\"");
  std::mt19937 random(12);
  std::shuffle(names.begin(), names.end(), random);
  TIB_StringCache l;
  for (const auto& n : names) l.Add(n + "=" + n);
  ASSERT_EQ(l.Count(), 3000);
  for (int i = 1; i < l.Count(); ++i) ASSERT_LT(CompareIdentifierLinks(l.Strings(i - 1), l.Strings(i)), 0) << i;
  for (const auto& n : names) {
    int index = -1;
    ASSERT_TRUE(l.FindIndex(n, index)) << n;
    EXPECT_EQ(l.IndexValues(index), n);
  }
  // A rename moves the entry to its new place.
  int index = -1;
  ASSERT_TRUE(l.FindIndex(names[0], index));
  l.SetStrings(index, "A.FIRST=1");
  EXPECT_EQ(l.Strings(0), "A.FIRST=1");
  EXPECT_FALSE(l.FindIndex(names[0], index));
  EXPECT_TRUE(l.FindIndex("a.first", index));
  for (int i = l.Count() - 1; i >= 0; i -= 2) l.Delete(i);
  for (int i = 1; i < l.Count(); ++i) ASSERT_LT(CompareIdentifierLinks(l.Strings(i - 1), l.Strings(i)), 0) << i;
  // Plain names: the quoted columns lose their quotes' meaning.
  l.SetLinksAreFBNames(false);
  for (int i = 1; i < l.Count(); ++i)
    ASSERT_LE(AnsiCompareText(SplitLinkEntry(l.Strings(i - 1)), SplitLinkEntry(l.Strings(i))), 0) << i;
  EXPECT_TRUE(l.FindIndex(SplitLinkEntry(l.Strings(l.Count() / 2)), index));
  EXPECT_EQ(index, l.Count() / 2);
}

TEST(IB_StringList, SafeCommaText) {
  struct {
    const char* text;
    std::vector<std::string> entries;
  } const cases[] = {
      {"a, \"b,c\" ,d", {"a", "\"b,c\"", "d"}},
      {"", {}},
      {"single", {"single"}},
      {"'x,y'", {"'x", "y'"}},
  };
  for (const auto& c : cases) {
    TIB_StringList l;
    l.Add("old");
    l.SetSafeCommaText(c.text);
    EXPECT_EQ(Entries(l), c.entries) << c.text;
  }
}

TEST(IB_StringList, SaveToStream) {
  TIB_StringList l;
  l.Add("A=1");
  l.Add("B");
  std::ostringstream out;
  l.SaveToStream(&out);
  EXPECT_EQ(out.str(), "A=1\r\nB\r\n");
  l.SaveToStream(nullptr);
}

// ---------------------------------------------------------------------------
// Parameters inside a link value

struct ParamCase {
  const char* text;
  const char* param;
  bool found;
  std::string value;
  int beg, end;
  bool terminator;
};

TEST(IB_StringList, ExtractListLinkParam) {
  const ParamCase cases[] = {
      {"A;AB=1", "AB", true, "1", 3, 7, false},
      {"ABC", "AB", false, "", -1, -1, false},
      {"DV='x;FT=9';FT=5", "FT", true, "5", 13, 17, false},  // a quoted value is one item
      {"DV=a;FT=9;FT=5", "FT", true, "9", 6, 11, true},
      {"X=1; Y = 2 ;Z", "y", true, " 2 ", 6, 13, true},
      {"P", "P", true, "", 1, 2, false},
      {"P;Q", "p", true, "", 1, 3, true},
      {"P Q", "P", true, "", 1, 2, false},
      {"A B=1", "B", true, "1", 3, 6, false},
      {"XP=1;P=2", "P", true, "2", 6, 9, false},
      {"P='it''s';Q", "P", true, "it's", 1, 11, true},
      {"P='a'#13#10'b'", "P", true, "a\r\nb", 1, 15, false},
      {"P=#13#10;Q", "P", true, "\r\n", 1, 10, true},
      {"P=#45x", "P", true, "-x", 1, 7, false},
      {"P=#37", "P", true, "%", 1, 6, false},
      {"P=#233", "P", true, "\xE9", 1, 7, false},
      {"P=a#13", "P", true, "a\r", 1, 7, false},
      {"P=\\A\\[\\;x;Q", "P", true, std::string("\0\x1a;x", 4), 1, 11, true},
      {"P='a' || 'b' + 'c'", "P", true, "abc", 1, 19, false},
      {"P=\"q\"", "P", true, "\"q\"", 1, 6, false},  // only ' or # starts a literal
      {"P='a' rest;Q", "P", true, "a", 1, 7, false},
      {"P=x'y", "P", true, "x'y", 1, 6, false},
      {"", "P", false, "", -1, -1, false},
      {"P", " ", false, "", -1, -1, false},
  };
  for (const auto& c : cases) {
    int b = 0;
    int e = 0;
    std::string value = "stale";
    bool term = !c.terminator;
    EXPECT_EQ(ExtractListLinkParam(c.text, c.param, b, e, value, term), c.found) << c.text;
    EXPECT_EQ(value, c.value) << c.text;
    EXPECT_EQ(b, c.beg) << c.text;
    EXPECT_EQ(e, c.end) << c.text;
    if (c.found) {
      EXPECT_EQ(term, c.terminator) << c.text;
    }
  }
}

TEST(IB_StringList, MalformedParamValue) {
  for (const char* text : {"P='a' +", "P='open", "P=#13'x", "Q='bad;P=1"}) {
    int b = 0;
    int e = 0;
    std::string value;
    bool term = false;
    EXPECT_EQ(ErrorOf([&] { ExtractListLinkParam(text, "P", b, e, value, term); }), "Invalid param value format")
        << text;
  }
}

TEST(IB_StringList, SetListLinkParamValue) {
  struct {
    const char* text;
    const char* param;
    const char* value;
    bool changed;
    const char* result;
  } const cases[] = {
      {"X", "P", "it's", true, "X;P='it''s'"},
      {"", "P", "1", true, "P='1'"},
      {"X;", "P", "", true, "X;P"},
      {"X\\;", "P", "1", true, "X\\;;P='1'"},
      {"P='1';Q", "P", "1", false, "P='1';Q"},
      {"P='1';Q", "P", "2", true, "P='2';Q"},
      {"P=1", "p", "", true, "p"},
      {"Q;P=1", "P", "a\r\nb", true, "Q;P='a'#13#10'b'"},
      {"P;Q", "P", "", false, "P;Q"},
      {"P Q", "P", "x", true, "P='x' Q"},
      {"DV='x;FT=9';FT=5", "FT", "6", true, "DV='x;FT=9';FT='6'"},
  };
  for (const auto& c : cases) {
    std::string s = c.text;
    EXPECT_EQ(SetListLinkParamValue(s, c.param, c.value), c.changed) << c.text;
    EXPECT_EQ(s, c.result) << c.text;
  }
  // Whatever is written reads back.
  for (const std::string value : {"it's", "a;b", "\t", "x'#13'y", "-", "%", "\xE9", " lead"}) {
    std::string s = "A=1;P;B";
    ASSERT_TRUE(SetListLinkParamValue(s, "P", value)) << value;
    int b = 0;
    int e = 0;
    std::string read;
    bool term = false;
    ASSERT_TRUE(ExtractListLinkParam(s, "P", b, e, read, term)) << s;
    EXPECT_EQ(read, value) << s;
    ASSERT_TRUE(ExtractListLinkParam(s, "B", b, e, read, term)) << s;
  }
}

TEST(IB_StringList, ParamsThroughTheList) {
  TIB_StringProperty l;
  l.Add("T.COL=DISPLAYWIDTH=10;READONLY;LABEL='it''s'");
  EXPECT_EQ(l.LinkParamValue("COL", "displaywidth"), "10");
  EXPECT_TRUE(l.LinkParamIsSet("T.COL", "READONLY"));
  EXPECT_EQ(l.LinkParamValue("T.COL", "READONLY"), "");
  EXPECT_EQ(l.IndexParamValue(0, "LABEL"), "it's");
  EXPECT_FALSE(l.IndexParamIsSet(0, "VISIBLE"));
  EXPECT_FALSE(l.LinkParamIsSet("NONE", "READONLY"));
  EXPECT_EQ(l.LinkParamValue("NONE", "READONLY"), "");
}

}  // namespace
}  // namespace lumbro

namespace lumbro {
namespace {

// A sorted link list of server names keeps every entry findable by its own
// name, whatever bytes the names hold, whichever way the entries came in
// (Add, AddObject, AddStrings) and whenever the comparison flags were
// switched on: the order the adds keep and the order the search walks are
// one order.
TEST(IB_StringList, SortedLinkListFindsEveryEntry) {
  const std::string alphabet = std::string("\". =@aA\t'") + "\xDB\xE4\xC4\xE9\x81";
  std::mt19937 random(41);
  const auto pick = [&](int n) { return std::uniform_int_distribution<int>(0, n - 1)(random); };
  for (int round = 0; round < 3000; ++round) {
    TIB_StringList l;
    std::vector<std::string> entries;
    if (round == 0) {
      entries = {"", "", " ", "@", "\xDB\xE4=1"};
    } else {
      for (int i = pick(8) + 1; i > 0; --i) {
        std::string e;
        for (int j = pick(5); j > 0; --j) e += alphabet[static_cast<size_t>(pick(static_cast<int>(alphabet.size())))];
        entries.push_back(e);
      }
    }
    // The four flags in a different order each round, switched on before
    // the first entry or between two.
    std::vector<int> flags = {0, 1, 2, 3};
    std::shuffle(flags.begin(), flags.end(), random);
    const size_t flagsAt = round == 0 ? 0 : static_cast<size_t>(pick(static_cast<int>(entries.size()) + 1));
    std::string added;
    for (size_t k = 0; k <= entries.size(); ++k) {
      if (k == flagsAt) {
        added += " <flags>";
        for (int flag : flags) {
          switch (flag) {
            case 0: l.SetStoresLinks(true); break;
            case 1: l.SetLinksAreFBNames(true); break;
            case 2: l.SetSorted(true); break;
            default: l.SetCaseSensitive(true); break;
          }
        }
      }
      if (k == entries.size()) break;
      const int how = round == 0 ? 1 : pick(3);
      added += std::string(" ") + "AOS"[how] + "[" + entries[k] + "]";
      try {
        if (how == 0) {
          l.Add(entries[k]);
        } else if (how == 1) {
          l.AddObject(entries[k], nullptr);
        } else {
          TStringList more;
          more.Add(entries[k]);
          l.AddStrings(more);
        }
      } catch (const std::exception&) {
        // The same server name with another value: a duplicate link.
      }
    }
    for (int i = 0; i < l.Count(); ++i) {
      const std::string name = SplitLinkEntry(l.Strings(i));
      int index = -1;
      ASSERT_TRUE(l.FindIndex(name, index)) << "round " << round << ": [" << name << "] of" << added;
      EXPECT_EQ(CompareIdentifierNames(SplitLinkEntry(l.Strings(index)), name), 0);
    }
  }
}

}  // namespace
}  // namespace lumbro
