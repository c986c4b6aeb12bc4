/*
 * Checks the runtime library's containers and text helpers. `TStringList` is tested for sorting
 * and duplicates, line and comma text, name=value entries, owned objects and change events.
 * `TBlockVector`, the block sequence beneath the list, is tested against `std::vector`. The
 * Latin-1 case helpers and `StrToIntDef` are checked too. `TIniFile` is tested for
 * case-insensitive names, a parse kept between reads that still follows every change to the file,
 * and holds that pin one state of the file across reads.
 */
#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "rtl/rtlBlockVector.h"
#include "rtl/rtlIniFile.h"
#include "rtl/rtlStringList.h"
#include "rtl/rtlText.h"
#include "tests/support/testServices.h"

namespace lumbro {
namespace {

// Each case sets the flags before adding. Entries are compared with `SameText`, so these checks
// ignore case. Ignoring case, dupIgnore drops "a" after "A". dupAccept keeps "b" and "B" in
// insertion order. dupError throws on "X" and keeps the list as it was, with only "x".
TEST(StringList, SortedListHandlesDuplicatesByMode) {
  struct Case {
    TDuplicates mode;
    bool caseSensitive;
    std::vector<std::string> adds;
    std::vector<std::string> expected;
    bool throws;
  };
  const std::vector<Case> cases = {
      {TDuplicates::dupIgnore, false, {"b", "A", "a", "c"}, {"A", "b", "c"}, false},
      {TDuplicates::dupIgnore, true, {"b", "A", "a"}, {"A", "a", "b"}, false},
      {TDuplicates::dupAccept, false, {"b", "a", "B"}, {"a", "b", "B"}, false},
      {TDuplicates::dupError, false, {"x", "X"}, {"x"}, true},
  };
  for (const auto& c : cases) {
    TStringList list;
    list.SetCaseSensitive(c.caseSensitive);
    list.SetSorted(true);
    list.SetDuplicates(c.mode);
    bool threw = false;
    try {
      for (const auto& s : c.adds) list.Add(s);
    } catch (const EStringListError& e) {
      threw = true;
      EXPECT_STREQ(e.what(), "String list does not allow duplicates");
    }
    EXPECT_EQ(threw, c.throws);
    // Case-insensitive order keeps equal keys in insertion order.
    EXPECT_EQ(list.ToVector().size(), c.expected.size());
    for (size_t i = 0; i < c.expected.size() && i < list.ToVector().size(); ++i) {
      EXPECT_TRUE(SameText(list.Strings(static_cast<int>(i)), c.expected[i]));
    }
  }
}

// `Find` matches ignoring case. On a miss it gives the position the string would be inserted at:
// "bravo" goes at 1 and "zulu" at the end, 3. Inserting at a chosen position into a sorted list
// throws.
TEST(StringList, FindGivesMatchOrInsertionPoint) {
  TStringList list;
  list.SetSorted(true);
  for (const char* s : {"delta", "alpha", "charlie"}) list.Add(s);
  int index = -1;
  EXPECT_TRUE(list.Find("CHARLIE", index));
  EXPECT_EQ(index, 1);
  EXPECT_FALSE(list.Find("bravo", index));
  EXPECT_EQ(index, 1);
  EXPECT_FALSE(list.Find("zulu", index));
  EXPECT_EQ(index, 3);
  EXPECT_THROW(list.Insert(0, "x"), EStringListError);
}

// CR LF, LF and a lone CR all split lines. `Text` ends every line, the last one included, with CR
// LF, and an empty text gives no entries.
TEST(StringList, TextUsesCrLfAndSplitsAnyLineEnd) {
  TStringList list;
  list.SetText("a\r\nb\nc\rd");
  EXPECT_EQ(list.Count(), 4);
  EXPECT_EQ(list.Text(), "a\r\nb\r\nc\r\nd\r\n");
  list.SetText("");
  EXPECT_EQ(list.Count(), 0);
}

// Setting comma text replaces the existing "old" entry. Blanks outside quotes separate items. A
// doubled quote inside quotes is one quote. Two commas give an empty item, as does a trailing
// comma. An unclosed quote takes the rest of the text.
TEST(StringList, CommaTextSplitsAtDelimitersAndBlanksOutsideQuotes) {
  struct {
    const char* text;
    std::vector<std::string> items;
  } const cases[] = {
      {"a,b,c", {"a", "b", "c"}},
      {"  a , b  c ", {"a", "b", "c"}},
      {"\"x y\",\"p,q\",\"say \"\"hi\"\"\"", {"x y", "p,q", "say \"hi\""}},
      {"a,,b", {"a", "", "b"}},
      {"a,", {"a", ""}},
      {"\"open", {"open"}},
      {"", {}},
  };
  for (const auto& c : cases) {
    TStringList list;
    list.Add("old");
    list.SetCommaText(c.text);
    EXPECT_EQ(list.ToVector(), c.items) << c.text;
  }
  TStringList list;
  // A NUL byte splits items the same way a blank does.
  list.SetCommaText(std::string_view("a\0b", 3));
  EXPECT_EQ(list.ToVector(), (std::vector<std::string>{"a", "b"}));
  // What CommaText writes reads back.
  list.SetText("plain\r\nwith blank\r\nq\"uote\r\n\r\nc,d");
  const std::vector<std::string> before = list.ToVector();
  list.SetCommaText(list.CommaText());
  EXPECT_EQ(list.ToVector(), before);
}

// Assigning or adding a list to itself must use a copy of the entries as they were: adding "a",
// "b" to itself gives four entries, not an endless loop.
TEST(StringList, SelfAssignAndSelfAddKeepTheEntries) {
  TStringList list;
  list.Add("a");
  list.Add("b");
  list.Assign(list);
  EXPECT_EQ(list.ToVector(), (std::vector<std::string>{"a", "b"}));
  list.AddStrings(list);
  EXPECT_EQ(list.ToVector(), (std::vector<std::string>{"a", "b", "a", "b"}));
}

TEST(StringList, StreamsCarryTheText) {
  TStringList list;
  std::istringstream in("a\r\nb\nc");
  list.LoadFromStream(&in);
  EXPECT_EQ(list.ToVector(), (std::vector<std::string>{"a", "b", "c"}));
  // A null stream leaves the entries as they are.
  list.LoadFromStream(nullptr);
  EXPECT_EQ(list.Count(), 3);
  std::ostringstream out;
  list.SaveToStream(&out);
  EXPECT_EQ(out.str(), "a\r\nb\r\nc\r\n");
}

// Names are matched ignoring case and may contain blanks. An entry without '=' has an empty name.
// Setting a value appends a new "name=value" entry, and setting an empty value removes the entry.
TEST(StringList, NamesAndValues) {
  TStringList list;
  list.Add("USER NAME=SYSDBA");
  list.Add("plain");
  EXPECT_EQ(list.Values("user name"), "SYSDBA");
  EXPECT_EQ(list.Names(1), "");
  list.SetValues("PATH", "/x");
  EXPECT_EQ(list.IndexOfName("path"), 2);
  list.SetValues("PATH", "");
  EXPECT_EQ(list.IndexOfName("path"), -1);
}

// With `OwnsObjects` set, deleting an entry frees its object, and destroying the list frees the
// rest. `alive` counts the objects still in existence.
TEST(StringList, OwnedObjectsAreFreedWithTheirEntry) {
  static int alive = 0;
  struct Counted : TObject {
    Counted() { ++alive; }
    ~Counted() override { --alive; }
  };
  {
    TStringList list;
    list.SetOwnsObjects(true);
    list.AddObject("1", new Counted);
    list.AddObject("2", new Counted);
    list.Delete(0);
    EXPECT_EQ(alive, 1);
  }
  EXPECT_EQ(alive, 0);
}

// Update calls nest. Changes made inside give a single `OnChange` at the outermost `EndUpdate`,
// and each change outside fires at once.
TEST(StringList, ChangeEventsWaitForTheOutermostEndUpdate) {
  TStringList list;
  int changes = 0;
  list.OnChange = [&](TStringList&) { ++changes; };
  list.BeginUpdate();
  list.BeginUpdate();
  list.Add("a");
  list.Add("b");
  list.EndUpdate();
  EXPECT_EQ(changes, 0);
  list.EndUpdate();
  EXPECT_EQ(changes, 1);
  list.Add("c");
  EXPECT_EQ(changes, 2);
}

// The block sequence under the string list against a plain vector: inserts
// and erases anywhere, across the block boundaries.
TEST(BlockVector, BehavesLikeAVector) {
  // A fixed seed keeps the sequence of operations repeatable. About two steps in three insert, and
  // an empty sequence always inserts.
  std::mt19937 random(7);
  TBlockVector<std::string> blocks;
  std::vector<std::string> plain;
  for (int step = 0; step < 20000; ++step) {
    const bool insert = plain.empty() || random() % 3 != 0;
    if (insert) {
      const size_t at = random() % (plain.size() + 1);
      const std::string s = std::to_string(step);
      blocks.insert(at, s);
      plain.insert(plain.begin() + static_cast<long>(at), s);
    } else {
      const size_t at = random() % plain.size();
      blocks.erase(at);
      plain.erase(plain.begin() + static_cast<long>(at));
    }
    ASSERT_EQ(blocks.size(), plain.size());
    // Every 997th step the whole content is compared, plus every 13th index by position, which
    // keeps the 20000 steps fast.
    if (step % 997 == 0) {
      std::vector<std::string> all;
      blocks.ForEach([&](const std::string& s) { all.push_back(s); });
      ASSERT_EQ(all, plain) << step;
      for (size_t i = 0; i < plain.size(); i += 13) ASSERT_EQ(blocks[i], plain[i]);
    }
  }
  blocks.clear();
  EXPECT_TRUE(blocks.empty());
  blocks.push_back("x");
  EXPECT_EQ(blocks[0], "x");
}

// Growing past a split, shrinking back to a single block (from the front
// and from the back) and growing again keeps every index right.
TEST(BlockVector, ShrinksToOneBlockAndGrowsAgain) {
  // `MaxBlock * 3 + 5` elements force several block splits. Shrinking down to two elements, from
  // the front or from the back, and growing again over three rounds checks that merges keep the
  // indexes right.
  const size_t many = TBlockVector<int>::MaxBlock * 3 + 5;
  for (bool fromFront : {true, false}) {
    TBlockVector<int> blocks;
    std::vector<int> plain;
    const auto check = [&] {
      ASSERT_EQ(blocks.size(), plain.size());
      for (size_t i = 0; i < plain.size(); ++i) ASSERT_EQ(blocks[i], plain[i]) << i;
    };
    for (int round = 0; round < 3; ++round) {
      for (size_t i = 0; i < many; ++i) {
        // Inserting at `(i * 7) % (size + 1)` spreads the inserts over the start, middle and end
        // of the sequence.
        const size_t at = (i * 7) % (plain.size() + 1);
        blocks.insert(at, static_cast<int>(i) + round * 10000);
        plain.insert(plain.begin() + static_cast<long>(at), static_cast<int>(i) + round * 10000);
      }
      check();
      while (plain.size() > 2) {
        const size_t at = fromFront ? 0 : plain.size() - 1;
        blocks.erase(at);
        plain.erase(plain.begin() + static_cast<long>(at));
      }
      check();
    }
  }
}

// A sorted list of many entries in random order: in order, findable, and
// moves, exchanges and deletes keep objects with their entries.
TEST(StringList, ManyEntries) {
  std::vector<std::string> entries;
  for (int i = 0; i < 5000; ++i) entries.push_back("Entry" + std::to_string(i));
  std::mt19937 random(8);
  std::shuffle(entries.begin(), entries.end(), random);
  TStringList sorted;
  sorted.SetSorted(true);
  for (const auto& e : entries) sorted.Add(e);
  std::vector<std::string> expected = entries;
  // The expected order uses the same case-insensitive comparison as the sorted list.
  std::sort(expected.begin(), expected.end(), [](const std::string& a, const std::string& b) { return AnsiCompareText(a, b) < 0; });
  EXPECT_EQ(sorted.ToVector(), expected);
  for (const auto& e : entries) ASSERT_EQ(sorted.Strings(sorted.IndexOf(e)), e);

  struct Tag : TObject {
    explicit Tag(int v) : value(v) {}
    int value;
  };
  TStringList list;
  list.SetOwnsObjects(true);
  for (int i = 0; i < 3000; ++i) list.AddObject(std::to_string(i), new Tag(i));
  // `Move(10, 2900)` leaves the moved entry at index 2900, and `Exchange` swaps the first and last
  // entries. Each entry's text names its `Tag` value, so the loop shows every object still sits
  // with its entry.
  list.Move(10, 2900);
  list.Exchange(0, 2999);
  list.Delete(1500);
  list.Insert(700, "new");
  for (int i = 0; i < list.Count(); ++i) {
    if (list.Strings(i) == "new") continue;
    ASSERT_EQ(std::to_string(static_cast<Tag*>(list.Objects(i))->value), list.Strings(i));
  }
  EXPECT_EQ(list.Strings(2900), "10");
  EXPECT_EQ(list.Strings(0), "2999");
  TStringList copy;
  copy.Assign(list);
  EXPECT_EQ(copy.ToVector(), list.ToVector());
  // Switching an unsorted copy to sorted sorts its entries in place.
  copy.SetSorted(true);
  for (int i = 1; i < copy.Count(); ++i) ASSERT_LE(AnsiCompareText(copy.Strings(i - 1), copy.Strings(i)), 0) << i;
}

// High bytes are changed by the library's own Latin-1 table, not the current locale, so the
// results hold in any locale. Bytes without a case pair pass through unchanged.
TEST(Text, Latin1CaseTableIgnoresLocale) {
  EXPECT_EQ(AnsiUpperCase("abc\xe4\xf6\xfc\xf7\xff"), "ABC\xc4\xd6\xdc\xf7\xff");
  EXPECT_EQ(AnsiLowerCase("ABC\xc4\xd7"), "abc\xe4\xd7");
  EXPECT_EQ(AnsiCompareText("stra\xdf" "e", "STRA\xdf" "E"), 0);
  EXPECT_LT(AnsiCompareText("a", "B"), 0);
}

// Leading blanks and a minus sign are accepted, and "$" and "0x" introduce hex. Empty text,
// trailing letters or a value beyond `int` give the default of 5.
TEST(Text, StrToIntDef) {
  const struct {
    const char* text;
    int expected;
  } cases[] = {{"12", 12}, {" -7", -7}, {"$1F", 31}, {"0x10", 16}, {"abc", 5}, {"", 5},
               {"12a", 5}, {"99999999999", 5}};
  for (const auto& c : cases) EXPECT_EQ(StrToIntDef(c.text, 5), c.expected) << c.text;
}

// Section and key names match ignoring case. Blanks around '=' are dropped, but a trailing blank
// at the end of a value is kept. In "jobs", "A=2" repeats "a" and is merged into it, so
// `ReadSection` lists only the first spelling.
TEST(IniFile, MatchesNamesWithoutCaseAndKeepsTrailingBlanks) {
  test::TempDir dir;
  const std::string path = (dir.path() / "x.ini").string();
  {
    std::ofstream f(path, std::ios::binary);
    f << "; comment\r\n[Mail]\r\nDeleteImportedEMail=Yes \r\nPOP3 Server = mail.example\r\n"
         "[jobs]\r\nB=\r\na=1\r\nA=2\r\n";
  }
  TIniFile ini(path);
  EXPECT_EQ(ini.ReadString("MAIL", "deleteimportedemail", ""), "Yes ");
  EXPECT_EQ(ini.ReadString("mail", "POP3 SERVER", ""), "mail.example");
  EXPECT_EQ(ini.ReadString("mail", "missing", "dflt"), "dflt");
  EXPECT_TRUE(ini.SectionExists("JOBS"));
  EXPECT_FALSE(ini.SectionExists("DB"));
  EXPECT_EQ(ini.ReadSection("Jobs"), (std::vector<std::string>{"B", "a"}));
  // Every read sees the file as it is now.
  {
    std::ofstream f(path, std::ios::binary);
    f << "[Mail]\nDeleteImportedEMail=No\n";
  }
  EXPECT_EQ(ini.ReadString("Mail", "DeleteImportedEMail", ""), "No");
  TIniFile missing((dir.path() / "none.ini").string());
  // A missing file reads as empty, so every value comes back as its default.
  EXPECT_EQ(missing.ReadInteger("x", "y", 10), 10);
  // A file saved with a byte-order mark keeps its first section.
  {
    std::ofstream f(path, std::ios::binary);
    // The UTF-8 byte-order mark before the first section header is skipped.
    f << "\xEF\xBB\xBF[DB]\r\nServer=fbhost\r\n";
  }
  EXPECT_EQ(ini.ReadString("DB", "Server", ""), "fbhost");
}

namespace {

// When `modified` is nonzero, the file's access and modification times are set to it. That allows
// rewrites with a chosen time.
void WriteFile(const std::string& path, const std::string& text, time_t modified = 0) {
  {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f << text;
  }
  if (modified != 0) {
    const timespec times[2] = {{modified, 0}, {modified, 0}};
    ::utimensat(AT_FDCWD, path.c_str(), times, 0);
  }
}

}  // namespace

// The parsed file is kept between reads; every way a file can change
// between two reads still shows at the second.
TEST(IniFile, KeptParseFollowsEveryChange) {
  test::TempDir dir;
  const std::string path = (dir.path() / "x.ini").string();
  // An hour ago, so a later rewrite with the current time certainly differs in time, and a rewrite
  // set back to `hourAgo` matches the first write exactly.
  const time_t hourAgo = ::time(nullptr) - 3600;
  WriteFile(path, "[DB]\nServer=aaaa\n", hourAgo);
  TIniFile ini(path);
  EXPECT_EQ(ini.ReadString("DB", "Server", ""), "aaaa");
  EXPECT_EQ(ini.ReadString("db", "SERVER", ""), "aaaa");
  // Same size, written now.
  WriteFile(path, "[DB]\nServer=bbbb\n");
  EXPECT_EQ(ini.ReadString("DB", "Server", ""), "bbbb");
  // Same size again within the same moment: still seen.
  WriteFile(path, "[DB]\nServer=cccc\n");
  EXPECT_EQ(ini.ReadString("DB", "Server", ""), "cccc");
  // Same size, its time set back to the first one's.
  WriteFile(path, "[DB]\nServer=dddd\n", hourAgo);
  EXPECT_EQ(ini.ReadString("DB", "Server", ""), "dddd");
  // Another file put in its place, with the same size and time.
  const std::string other = (dir.path() / "y.ini").string();
  WriteFile(other, "[DB]\nServer=eeee\n", hourAgo);
  // The rename puts a different file in place with the same size and time. It has to be noticed as
  // a new file.
  std::filesystem::rename(other, path);
  EXPECT_EQ(ini.ReadString("DB", "Server", ""), "eeee");
  // Gone, and back.
  std::filesystem::remove(path);
  EXPECT_EQ(ini.ReadString("DB", "Server", "none"), "none");
  EXPECT_FALSE(ini.SectionExists("DB"));
  WriteFile(path, "[DB]\nServer=ffff\n", hourAgo);
  EXPECT_EQ(ini.ReadString("DB", "Server", ""), "ffff");
}

// While a hold lives, reads see the file as it was when the first hold began. A nested hold does
// not read the file again. Once the last hold ends, reads see the current file.
TEST(IniFile, HoldReadsOneStateOfTheFile) {
  test::TempDir dir;
  const std::string path = (dir.path() / "x.ini").string();
  WriteFile(path, "[A]\nk=1\n");
  TIniFile ini(path);
  EXPECT_EQ(ini.ReadString("A", "k", ""), "1");
  WriteFile(path, "[A]\nk=2\n");
  {
    const TIniFile::THold hold(ini);
    EXPECT_EQ(ini.ReadString("A", "k", ""), "2");  // a hold starts from the file as it is
    WriteFile(path, "[A]\nk=3\n[B]\n");
    const TIniFile::THold nested(ini);
    EXPECT_EQ(ini.ReadString("A", "k", ""), "2");
    EXPECT_FALSE(ini.SectionExists("B"));
  }
  EXPECT_EQ(ini.ReadString("A", "k", ""), "3");
  EXPECT_TRUE(ini.SectionExists("b"));
}

// Many sections and keys, repeated ones merged: the first spelling and the
// first value of a key count.
TEST(IniFile, LargeFileWithRepeatedNames) {
  test::TempDir dir;
  const std::string path = (dir.path() / "x.ini").string();
  std::string text;
  for (int s = 0; s < 300; ++s) {
    text += "[Sec" + std::to_string(s) + "]\n";
    for (int k = 0; k < 30; ++k) text += "Key" + std::to_string(k) + "=" + std::to_string(s * 100 + k) + "\n";
  }
  text += "[SEC7]\nkey3=late\nExtra=x\n";
  WriteFile(path, text);
  TIniFile ini(path);
  EXPECT_EQ(ini.ReadInteger("sec299", "KEY29", 0), 29929);
  EXPECT_EQ(ini.ReadString("Sec7", "Key3", ""), "703");
  EXPECT_EQ(ini.ReadString("Sec7", "extra", ""), "x");
  const auto keys = ini.ReadSection("sec7");
  ASSERT_EQ(keys.size(), 31u);
  EXPECT_EQ(keys.front(), "Key0");
  EXPECT_EQ(keys.back(), "Extra");
}

}  // namespace
}  // namespace lumbro
