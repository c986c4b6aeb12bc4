// The dataset's SQL assembly on text: WHERE lists, ordering items, the
// rebuilt ORDER BY and its link entries, UNION macros, the FOR UPDATE
// decision and cursor names.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "db/client/IB_Error.h"
#include "db/statement/IB_DatasetSQL.h"
#include "rtl/rtlText.h"

namespace lumbro {
namespace {

// "C" followed only by digits.
bool IsCursorNameShape(const std::string& name) {
  // Requires at least one character after 'C', and every one of them a digit.
  if (name.size() < 2 || name[0] != 'C') return false;
  for (size_t i = 1; i < name.size(); ++i) {
    if (name[i] < '0' || name[i] > '9') return false;
  }
  return true;
}

TStringList Lines(const std::vector<std::string>& lines) {
  TStringList l;
  for (const auto& s : lines) l.Add(s);
  return l;
}

// Passes the text through OrderingTextForServer with ':' and then BuildOrderBy, which refills
// links.
std::string OrderBy(const std::string& text, TStringList& links, const TIB_NoCaseLookup& noCase = {}) {
  return BuildOrderBy(OrderingTextForServer(text, ':'), links, noCase);
}

// Item -1 takes the part after ';' of the first entry. The rebuilt ORDER BY keeps DESC and records
// NAME=DESC.
TEST(DatasetSQL, OrderingItemDescendingGivesOrderByAndLink) {
  const TStringList items = Lines({"BYNAME=NAME;NAME DESC", "BYID=ID;ID DESC"});
  const std::string ordering = GetOrderingSQL(items, -1, "ORDER BY X");
  EXPECT_EQ(ordering, "ORDER BY NAME DESC");
  TStringList links;
  EXPECT_EQ(OrderBy(ordering, links), "ORDER BY NAME DESC");
  EXPECT_EQ(links.ToVector(), std::vector<std::string>{"NAME=DESC"});
}

TEST(DatasetSQL, GetOrderingSQLTable) {
  // For entry A, a positive item number gives the part before ';' and a negative one the part
  // after it; item 0 returns the third argument unchanged. Entry B has its only ';' inside a
  // literal, so it has no descending part.
  const TStringList items = Lines({"A=NAME;NAME DESC", "B=' x;y ' || Z", "C="});
  struct Case {
    int itemNo;
    std::string expected;
  } cases[] = {
      {0, "ORDER BY X"},                 // the section itself
      {1, "ORDER BY NAME"},              // ascending part
      {-1, "ORDER BY NAME DESC"},        // descending part
      {2, "ORDER BY ' x;y ' || Z"},      // the ';' inside a literal does not split
      {-2, ""},                          // no descending part
      {3, ""},                           // empty entry
      {4, ""},                           // beyond the list
  };
  for (const auto& c : cases) EXPECT_EQ(GetOrderingSQL(items, c.itemNo, "ORDER BY X"), c.expected) << c.itemNo;
}

// Items without a direction get ASC. An expression is named $EXPR_n after its position, so A + B,
// the second item, is $EXPR_1. Its EXPR text is quoted with doubled quotes, items are joined by
// "\r\n       , ", trailing ';' are dropped and a lower-case direction is upper-cased.
TEST(DatasetSQL, OrderByRebuildTable) {
  struct Case {
    std::string text;
    std::string expected;
    std::vector<std::string> links;
  } cases[] = {
      {"A NULLS LAST, B DESC", "ORDER BY A ASC NULLS LAST\r\n       , B DESC", {"A=ASC", "B=DESC"}},
      {"ORDER BY A + B", "ORDER BY A + B ASC", {"$EXPR_0=ASC;EXPR='A + B'"}},
      {"X, A + B DESC NULLS FIRST", "ORDER BY X ASC\r\n       , A + B DESC NULLS FIRST",
       {"X=ASC", "$EXPR_1=DESC;EXPR='A + B'"}},
      // Direction words count only as whole trailing tokens outside brackets.
      {"A || DESCRIPTION", "ORDER BY A || DESCRIPTION ASC", {"$EXPR_0=ASC;EXPR='A || DESCRIPTION'"}},
      {"COALESCE(X, DESCR)", "ORDER BY COALESCE(X, DESCR) ASC", {"$EXPR_0=ASC;EXPR='COALESCE(X, DESCR)'"}},
      {"COALESCE(X, Y DESC)", "ORDER BY COALESCE(X, Y DESC) ASC", {"$EXPR_0=ASC;EXPR='COALESCE(X, Y DESC)'"}},
      {"'a DESC' || B", "ORDER BY 'a DESC' || B ASC", {"$EXPR_0=ASC;EXPR='''a DESC'' || B'"}},
      {"DESCR desc", "ORDER BY DESCR DESC", {"DESCR=DESC"}},
      {"T.NAME ASC;;", "ORDER BY T.NAME ASC", {"T.NAME=ASC"}},
      {"\"My Col\"\r\n DESC", "ORDER BY \"My Col\" DESC", {"\"My Col\"=DESC"}},
      {"m_time, m_channel_nr", "ORDER BY m_time ASC\r\n       , m_channel_nr ASC", {"m_time=ASC", "m_channel_nr=ASC"}},
      {"", "", {}},
  };
  for (const auto& c : cases) {
    TStringList links;
    // The "stale" entry shows that BuildOrderBy replaces the list rather than appending to it.
    links.Add("stale");
    EXPECT_EQ(OrderBy(c.text, links), c.expected) << c.text;
    EXPECT_EQ(links.ToVector(), c.links) << c.text;
  }
}

TEST(DatasetSQL, NoCaseColumnsAreOrderedByUpperOrTheirParameter) {
  // A true return marks a column as case-insensitive. If param is also filled, that name replaces
  // the column (CITY becomes CITY_KEY), otherwise the column is wrapped in UPPER( ). The links
  // keep the plain column name.
  const TIB_NoCaseLookup noCase = [](const std::string& name, std::string& param) {
    if (name == "NAME") return true;
    if (name == "CITY") {
      param = "CITY_KEY";
      return true;
    }
    return false;
  };
  TStringList links;
  EXPECT_EQ(OrderBy("NAME DESC, CITY, ID", links, noCase),
            "ORDER BY UPPER( NAME ) DESC\r\n       , CITY_KEY ASC\r\n       , ID ASC");
  EXPECT_EQ(links.ToVector(), (std::vector<std::string>{"NAME=DESC", "CITY=ASC", "ID=ASC"}));
}

// Lines between "(" and ")" form a group. Neighbouring conditions are joined with AND unless an OR
// line stands between them. The output is trimmed before the comparison, so spacing is not tested.
TEST(DatasetSQL, WhereListsTable) {
  struct Case {
    std::vector<std::string> lines;
    std::string expected;
  } cases[] = {
      {{"(", "A = 1", "OR", "B = 2", ")"}, "WHERE A = 1 OR B = 2"},
      {{"(", "A = 1", "B = 2", ")"}, "WHERE A = 1 AND B = 2"},
      // NOT after a condition negates the next one and keeps the AND.
      {{"(", "A = 1", "NOT", "B = 2", ")"}, "WHERE A = 1 AND NOT B = 2"},
      {{"(", "not", "A = 1", ")"}, "WHERE NOT A = 1"},
      {{"(", "A = 1", "or", "(", "B = 2", "C = 3", ")", ")"}, "WHERE A = 1 OR (B = 2 AND C = 3)"},
      {{"A = 1"}, "WHERE A = 1"},
      {{" ", ""}, ""},
  };
  for (const auto& c : cases) {
    std::string where;
    ProcessSQLWhereStrings(Lines(c.lines), where, false);
    EXPECT_EQ(Trim(where), c.expected) << Lines(c.lines).Text();
  }
}

// Both bare lines appear in the text. With the third argument true, the new condition is placed
// before the "C = 3" already in the string.
TEST(DatasetSQL, WhereListsWithTwoConditionsAddBoth) {
  std::string where;
  ProcessSQLWhereStrings(Lines({"A = 1", "B = 2"}), where, false);
  EXPECT_NE(where.find("A = 1"), std::string::npos);
  EXPECT_NE(where.find("B = 2"), std::string::npos);
  std::string high = "WHERE C = 3";
  ProcessSQLWhereStrings(Lines({"A = 1"}), high, true);
  EXPECT_LT(high.find("A = 1"), high.find("C = 3"));
}

// An unclosed "(" or a stray ")" raises EIB_Error, and its message ends with the whole list's
// text.
TEST(DatasetSQL, UnbalancedWhereListRaises) {
  for (const auto& lines : {std::vector<std::string>{"(", "A = 1", "OR", "B = 2"},
                            std::vector<std::string>{"A = 1", ")"}}) {
    std::string where;
    const TStringList list = Lines(lines);
    try {
      ProcessSQLWhereStrings(list, where, false);
      FAIL() << list.Text();
    } catch (const EIB_Error& e) {
      EXPECT_EQ(std::string(e.what()), "Invalid syntax: extra or missing parenthesis:\r\n" + list.Text());
    }
  }
}

// Matching ignores case, and "group by" maps to the same section as GROUP. ORDER and UNION give 0.
TEST(DatasetSQL, UnionMacroSections) {
  struct Case {
    std::string name;
    int section;
  } cases[] = {{"select", 1}, {"FROM", 2}, {"Where", 3}, {"GROUP", 4}, {"group by", 4},
               {"HAVING", 5}, {"PLAN", 7},  {"cte", 10},  {"ORDER", 0}, {"UNION", 0}};
  for (const auto& c : cases) EXPECT_EQ(SQLUnionMacroSection(c.name), c.section) << c.name;
}

TEST(DatasetSQL, ForUpdateDecision) {
  // Only RequestLive is set; the scrollable case at 491 shows that Unidirectional is true by
  // default. With the second argument false a live dataset gets fucAdd, and with it true the
  // choice is fucKeep.
  TIB_ForUpdateFacts live;
  live.RequestLive = true;
  EXPECT_EQ(InitForUpdateChoice(live, false), fucAdd);  // live unidirectional, positioned edits
  EXPECT_EQ(InitForUpdateChoice(live, true), fucKeep);

  TIB_ForUpdateFacts readOnly = live;
  readOnly.ReadOnly = true;
  EXPECT_EQ(InitForUpdateChoice(readOnly, false), fucKeep);
  // A read-only dataset with the second argument true gets fucRemove, unless it is a binding
  // cursor.
  EXPECT_EQ(InitForUpdateChoice(readOnly, true), fucRemove);
  readOnly.IsBindingCursor = true;
  EXPECT_EQ(InitForUpdateChoice(readOnly, true), fucKeep);

  TIB_ForUpdateFacts scrollable = live;
  scrollable.Unidirectional = false;
  EXPECT_EQ(InitForUpdateChoice(scrollable, false), fucKeep);
  scrollable.IsBindingCursor = true;
  EXPECT_EQ(InitForUpdateChoice(scrollable, false), fucAdd);

  // Searched edits beside positioned deletes (or the other way round): the
  // positioned write needs the FOR UPDATE cursor; with both searched, or the
  // positioned one written by the user's own statement, nothing is added.
  struct {
    TIB_UpdateMode edit, del;
    bool binding, deleteSQL;
    TIB_ForUpdateChoice choice;
  } modes[] = {{umAllWhereKey, umAllCursorPos, false, false, fucAdd},
               {umModWhereKey, umModCursorPos, false, false, fucAdd},
               {umAllWhereKey, umAllCursorPos, true, false, fucAdd},
               {umAllCursorPos, umAllWhereKey, false, false, fucAdd},
               {umAllWhereKey, umAllWhereKey, false, false, fucKeep},
               {umAllWhereKey, umAllWhereKey, true, false, fucKeep},
               {umAllWhereKey, umAllCursorPos, false, true, fucKeep}};
  for (const auto& m : modes) {
    TIB_ForUpdateFacts f = live;
    f.UpdateModeEdit = m.edit;
    f.UpdateModeDelete = m.del;
    // The searched modes are the ones ordered before umAllCursorPos in TIB_UpdateMode, so these
    // flags follow the chosen modes.
    f.SearchedEdits = m.edit < umAllCursorPos;
    f.SearchedDeletes = m.del < umAllCursorPos;
    f.IsBindingCursor = m.binding;
    f.HasDeleteSQL = m.deleteSQL;
    EXPECT_EQ(InitForUpdateChoice(f, false), m.choice) << m.edit << "/" << m.del << " " << m.binding << m.deleteSQL;
  }

  TIB_ForUpdateFacts allSearched = live;
  allSearched.SearchedEdits = true;
  allSearched.SearchedDeletes = true;
  EXPECT_EQ(InitForUpdateChoice(allSearched, false), fucKeep);

  TIB_ForUpdateFacts notLive;
  // Default facts, with RequestLive false, keep the text as it is.
  EXPECT_EQ(InitForUpdateChoice(notLive, false), fucKeep);
}

TEST(DatasetSQL, ForUpdateAfterAssembly) {
  TIB_ForUpdateFacts f;
  // Default facts keep FOR UPDATE. The check at 534 uses a fresh value with edit and delete SQL
  // both supplied, and that drops it. Pessimistic locking with both statements keeps it, but not
  // once edits are searched.
  EXPECT_TRUE(KeepForUpdateAfterAssembly(f));
  f.HasEditSQL = true;
  EXPECT_FALSE(KeepForUpdateAfterAssembly(TIB_ForUpdateFacts{.HasEditSQL = true, .HasDeleteSQL = true}));
  f.PessimisticLocking = true;
  f.HasDeleteSQL = true;
  EXPECT_TRUE(KeepForUpdateAfterAssembly(f));  // positioned lock
  f.SearchedEdits = true;
  EXPECT_FALSE(KeepForUpdateAfterAssembly(f));
  f.HasDeleteSQL = false;
  EXPECT_TRUE(KeepForUpdateAfterAssembly(f));  // positioned delete
  f.IsBindingCursor = true;
  f.SearchedDeletes = true;
  EXPECT_TRUE(KeepForUpdateAfterAssembly(f));
}

TEST(DatasetSQL, CursorNamesFitAnIdentifier) {
  // An all-ones pointer and maximal values give the longest name: "C" + 10 + 3 + 2 + 2 + 10 digits
  // = 28 characters. The pointer appears as 4294967295, so only 32 of its bits show in the name.
  const void* high = reinterpret_cast<const void*>(static_cast<uintptr_t>(0xFFFFFFFFFFFFFFFFull));
  const std::string name = MakeCursorName(high, 999, 59, 59, 0xFFFFFFFFu);
  EXPECT_EQ(name, "C429496729599959594294967295");
  EXPECT_LE(name.size(), 31u);
  EXPECT_TRUE(IsCursorNameShape(MakeCursorName(&name, 0, 0, 0, 1)));
  // Only the last argument differs here, and it alone is enough to make the names differ.
  EXPECT_NE(MakeCursorName(&name, 5, 6, 7, 1), MakeCursorName(&name, 5, 6, 7, 2));
}

}  // namespace
}  // namespace lumbro
